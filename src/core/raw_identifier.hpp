// RawIdentifier: a name as written inside an expression, before it is
// resolved: the written (possibly composed) name, its options in the order
// written and its position in the expression text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace dva {

// How an option is addressed: by its place in the list, or by name.
struct OptionName {
  std::variant<Unit, std::string> v;  // Positional, Named(name)

  static OptionName positional() { return OptionName{Unit{}}; }
  static OptionName named(std::string name) { return OptionName{std::move(name)}; }
  bool is_positional() const noexcept { return v.index() == 0; }
  std::string debug() const;
  friend bool operator==(const OptionName&, const OptionName&) = default;
};

// The value of an option: its one form is the text as written.
struct OptionValue {
  std::variant<std::string> v;  // String(text)

  static OptionValue string(std::string s) { return OptionValue{std::move(s)}; }
  const std::string& text() const noexcept { return std::get<0>(v); }
  std::string debug() const;
  friend bool operator==(const OptionValue&, const OptionValue&) = default;
};

struct RawIdentifier {
  std::string name;
  std::vector<std::pair<OptionName, OptionValue>> options;
  std::uint64_t position = 0;

  std::string debug() const;
  friend bool operator==(const RawIdentifier&, const RawIdentifier&) = default;
};

}  // namespace dva
