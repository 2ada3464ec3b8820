// Metric-name options: matching the options written in a composed name to
// the options a field declares, and writing a field's name back with its
// options.
//
// Matching (every parser, built in or configured): named options go into a
// table where a name written twice keeps its last text; each declared option
// at position k takes its name from the table and, when it may be written
// without a name, the positional option at k (both given:
// DuplicateParameter); a required option given neither way is
// MissingNamedPosParameter. Afterwards the named options nobody took fail by
// the smallest name (UnknownNamedParameter), then the first positional option
// nobody claimed (UnknownPositionalParameter).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/composed_identifier.hpp"

namespace dva::fields {

struct ConfigFieldParameterError {
  enum class Kind : std::uint8_t {
    UnknownPositionalParameter,
    UnknownNamedParameter,
    MissingNamedPosParameter,
    DuplicateParameter,
    MissingNamedParameter,
  };
  Kind kind = Kind::UnknownPositionalParameter;
  ArcStr name;          // named, missing and duplicate
  ArcStr text;          // the text (the named one for a duplicate)
  ArcStr positional;    // duplicate: the text given by position
  std::uint64_t position = 0;

  // "Unknown positional parameter <position>: <text>",
  // "Unknown named parameter <name>: <text>",
  // "Missing named positional parameter <name>(<position>)",
  // "Duplicate parameter <name>: <named text> and <positional text> at position <position>",
  // "Missing named parameter <name>"
  std::string message() const;
  std::string debug() const;
  ChainedError into_error() const { return ChainedError::carrying(*this, message()); }
  friend bool operator==(const ConfigFieldParameterError&, const ConfigFieldParameterError&) = default;
};

class OptionMatcher {
 public:
  explicit OptionMatcher(const ComposedIdentifier& id);

  // The text of the declared option `name` at position k: from the table
  // and, for a positional option, the positional option at k.
  Result<std::optional<std::string_view>, ConfigFieldParameterError> take(std::string_view name, bool positional,
                                                                          std::size_t k);
  // As take, failing with MissingNamedPosParameter when neither is given.
  Result<std::string_view, ConfigFieldParameterError> take_required(std::string_view name, bool positional,
                                                                    std::size_t k);
  // A required option that is only ever written by name: MissingNamedParameter
  // when it is not.
  Result<std::string_view, ConfigFieldParameterError> take_required_named(std::string_view name);
  // The options nobody took.
  Result<void, ConfigFieldParameterError> finish() const;

 private:
  struct Named {
    std::string_view name;
    std::string_view text;
    bool taken = false;
  };
  const ComposedIdentifier& id_;
  std::vector<Named> named_;  // one per name, sorted by name
  std::uint64_t claimed_ = 0;          // positions below 64
  std::vector<std::size_t> claimed_far_;  // positions from 64 up
};

// A name without options: its options fail as undeclared.
Result<void, ChainedError> expect_no_options(const ComposedIdentifier& id);

// A failed conversion of an option's value under the context
// "Error in option <name>:" with the conversion's error as its cause.
ChainedError option_error(std::string_view name, ChainedError cause);
template <class T, class E>
Result<T, ChainedError> add_option_context(std::string_view name, Result<T, E> r) {
  if (r.ok()) return std::move(r).value();
  const E& e = r.error();
  return err(option_error(name, ChainedError::carrying(e, e.message())));
}

// One option handed to write_composed_name; no value: not written.
struct ComposedNameOption {
  std::string_view key;
  std::optional<std::string_view> value;
};

// The parts joined by "."; then, when an option has a value, ":{", the set
// options sorted by key (stable) as key="value" joined by ", ", and "}".
// Values are written unescaped.
void write_composed_name(std::string& out, std::initializer_list<std::string_view> parts,
                         std::initializer_list<ComposedNameOption> options = {});

}  // namespace dva::fields
