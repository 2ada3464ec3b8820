// Regular expressions of schemas and configuration rules, on PCRE2 (JIT when
// available). "$" matches at the very end only, as in the schemas' own
// dialect. Every match runs under a match limit and a depth limit, so that a
// hostile expression or text ends in bounded time; a match that runs into a
// limit counts as no match.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dva::serial {

class Regex {
 public:
  // The compiled expression, or the compiler's message with the offset.
  static Result<Regex, std::string> compile(std::string_view source);

  // True when the expression matches somewhere in text.
  bool search(std::string_view text) const;
  const std::string& source() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The pattern rule of typed checks: nothing when re matches somewhere in
// text, else "does not match pattern /<source>/".
std::optional<std::string> pattern_rule(std::string_view text, const Regex& re);

}  // namespace dva::serial
