// ValidatedText<Rule>: a shared text checked once against its rule when made,
// so that holding one proves the text valid. Identifier and TokenSymbol are
// its two uses; a Rule gives
//   kName     the type's name in its debug form ("Identifier(ArcStr("x"))")
//   kPattern  the pattern a refused text is reported against
//   kWhat     what a refused literal is called ("identifier")
//   accepts   the check itself
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/fault.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/validation.hpp"

namespace dva {

template <class Rule>
class ValidatedText {
 public:
  // The text, or a report with the one entry "[0]: does not match pattern /<kPattern>/".
  static Result<ValidatedText, ValidationReport> parse(const ArcStr& text) {
    if (!Rule::accepts(text.as_str())) return err(refusal());
    return ValidatedText(text);
  }
  static Result<ValidatedText, ValidationReport> parse(std::string_view text) {
    if (!Rule::accepts(text)) return err(refusal());
    return ValidatedText(ArcStr(text));
  }
  // For texts fixed in the program: an invalid one is a programming error.
  static ValidatedText literal(std::string_view text) {
    if (!Rule::accepts(text)) stop("invalid " + std::string(Rule::kWhat) + " literal: " + std::string(text));
    return ValidatedText(ArcStr(text));
  }

  const ArcStr& text() const noexcept { return text_; }
  std::string_view as_str() const noexcept { return text_.as_str(); }
  std::string debug() const { return std::string(Rule::kName) + "(" + text_.debug() + ")"; }

  friend bool operator==(const ValidatedText& a, const ValidatedText& b) noexcept { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const ValidatedText& a, const ValidatedText& b) noexcept {
    return a.text_ <=> b.text_;
  }
  void hash_into(SipHasher13& h) const noexcept { text_.hash_into(h); }
  std::uint64_t hash() const noexcept { return text_.hash(); }

 private:
  explicit ValidatedText(ArcStr t) noexcept : text_(std::move(t)) {}
  static ValidationReport refusal() {
    ValidationReport r;
    ValidationPath root;
    r.add_pattern_mismatch(root.index(0), Rule::kPattern);
    return r;
  }
  ArcStr text_;
};

// Adds the pattern mismatch at path when the held text breaks the rule.
template <class Rule>
void validate_text(const ValidatedText<Rule>& v, const ValidationPath& path, ValidationReport& report) {
  if (!Rule::accepts(v.as_str())) report.add_pattern_mismatch(path.index(0), Rule::kPattern);
}

}  // namespace dva
