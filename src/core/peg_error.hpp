// Furthest-failure syntax errors for hand-written parsing-expression parsers.
//
// A parser runs once without recording. When it fails, it runs again with a
// recorder: every failed attempt reports what it wanted at its position; only
// the attempts at the furthest position are kept. Labelled rules silence the
// attempts made inside them (Quiet) and report their own label instead. The
// error gives that position as line and column and the wanted items sorted:
// "error at 2:5: expected one of \",\", identifier".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dva {

class FurthestFailure {
 public:
  explicit FurthestFailure(bool recording = false) noexcept : recording_(recording) {}

  bool recording() const noexcept { return recording_; }
  // A failed attempt at pos wanted `label` (which must outlive the recorder:
  // labels are constants of the grammar).
  void expected(std::size_t pos, std::string_view label) {
    if (!recording_ || quiet_ > 0) return;
    if (!any_ || pos > pos_) {
      pos_ = pos;
      labels_.clear();
      any_ = true;
    }
    if (pos == pos_) labels_.push_back(label);
  }

  // While alive, attempts made inside a labelled rule are not reported.
  class Quiet {
   public:
    explicit Quiet(FurthestFailure& f) noexcept : f_(f) { ++f_.quiet_; }
    ~Quiet() { --f_.quiet_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    FurthestFailure& f_;
  };

  bool any() const noexcept { return any_; }
  std::size_t position() const noexcept { return pos_; }
  // The distinct labels at the furthest position, in byte order.
  std::vector<std::string> sorted_labels() const;

 private:
  bool recording_;
  bool any_ = false;
  int quiet_ = 0;
  std::size_t pos_ = 0;
  std::vector<std::string_view> labels_;
};

struct PegSyntaxError {
  std::size_t offset = 0;
  std::size_t line = 1;    // 1 + line feeds before the offset
  std::size_t column = 1;  // 1 + characters after the last line feed
  std::vector<std::string> expected;  // sorted

  // "error at <line>:<column>: expected <items>"
  std::string message() const;
  friend bool operator==(const PegSyntaxError&, const PegSyntaxError&) = default;
};

// One item as itself, several as "one of a, b", none as "<unreported>".
std::string format_expected(const std::vector<std::string>& items);
PegSyntaxError make_syntax_error(std::string_view text, const FurthestFailure& f);

}  // namespace dva
