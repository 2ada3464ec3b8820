// Validation of values against their rules: a path to the value being checked
// and a report that collects every failure. Paths live on the caller's stack
// as a chain of frames and are only turned into text when a failure is added,
// so checking well-formed values allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dva {

class ValidationPath {
 public:
  // The empty path: the value checked is the root.
  constexpr ValidationPath() noexcept = default;

  // A member of the value at this path. The new frame refers to this one, so
  // it may not be taken from a temporary (name each level instead); the key
  // text must outlive the frame too.
  ValidationPath key(std::string_view name) const& noexcept {
    return ValidationPath(this, Kind::Key, name, 0);
  }
  // An element (or the single payload, at 0) of the value at this path.
  ValidationPath index(std::size_t i) const& noexcept {
    return ValidationPath(this, Kind::Index, {}, i);
  }
  ValidationPath key(std::string_view) const&& = delete;
  ValidationPath index(std::size_t) const&& = delete;

  using Component = std::variant<std::string, std::size_t>;
  std::vector<Component> components() const;
  // Members joined by "." (none before the first component), positions as "[i]".
  std::string text() const;

 private:
  enum class Kind : std::uint8_t { Root, Key, Index };
  constexpr ValidationPath(const ValidationPath* parent, Kind kind, std::string_view key,
                           std::size_t index) noexcept
      : parent_(parent), kind_(kind), key_(key), index_(index) {}

  const ValidationPath* parent_ = nullptr;
  Kind kind_ = Kind::Root;
  std::string_view key_{};
  std::size_t index_ = 0;
};

struct ValidationEntry {
  std::vector<ValidationPath::Component> path;
  std::string message;
  // A combined entry's own entries, by their keys within it (its message is
  // their report's text); none for an entry of one rule.
  std::vector<ValidationEntry> within;

  std::string path_text() const;
  friend bool operator==(const ValidationEntry& a, const ValidationEntry& b);
};

class ValidationReport {
 public:
  void add(const ValidationPath& path, std::string message);
  // The "does not match pattern /<pattern>/" failure of a pattern rule.
  void add_pattern_mismatch(const ValidationPath& path, std::string_view pattern);
  // The entries of `inner` as one entry at `path` whose message is inner's
  // text, when inner has any (the combined list rule).
  void add_combined(const ValidationPath& path, ValidationReport inner);

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const std::vector<ValidationEntry>& entries() const noexcept { return entries_; }

  // One line per entry: the path, ": " and the message (the message alone for
  // the root path), each line ending with a line break.
  std::string text() const;
  // Report { errors: [...] } with each entry's path and message.
  std::string debug() const;

  friend bool operator==(const ValidationReport&, const ValidationReport&) = default;

 private:
  std::vector<ValidationEntry> entries_;
};

// Text forms of the fixed patterns, as quoted in failure messages.
inline constexpr std::string_view kIdentifierPattern = "^[a-zA-Z_][a-zA-Z0-9_]*$";
inline constexpr std::string_view kTokenSymbolPattern = "^[^/]+$";
inline constexpr std::string_view kWrittenAddressPattern = "^0x[0-9a-fA-F]{40}$";

}  // namespace dva
