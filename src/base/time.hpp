// UtcTime: an instant in UTC to the nanosecond, with the readers and writers
// of its text forms.
//
// Range: 1 January of year -262143 to 31 December of year 262142; anything
// that would leave it is an error, never a wrap. A leap second is held as
// second 59 with a sub-second part of one second or more (up to
// 1,999,999,999 ns) and is written as second 60.
//
// Text forms:
// - RFC 3339, written in UTC with "Z": 2024-01-13T12:00:00Z,
//   2024-01-13T12:00:00.500Z. The fraction appears only when not zero, with
//   3, 6 or 9 digits, the fewest that hold it exactly (or a fixed count on
//   request, truncated). Years outside 0..9999 carry a sign and at least four
//   digits (+10000, -0001).
// - The display form used in query texts: 2024-01-02 03:04:05 UTC, the
//   fraction as above.
// Reading accepts RFC 3339 with any offset and converts it to UTC, and is
// lenient in the usual ways: "T", "t" or a blank between date and time,
// white space (Unicode White_Space) before numbers, separators and the
// offset and after the offset, one-digit fields, "Z", "z", "UTC" in any case
// or a numeric offset (colon optional, less than a day). More than nine
// fraction digits are truncated to the nanosecond. Years without a sign have
// at most four digits.
#pragma once

#include <array>
#include <climits>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dva {

// Why a time could not be read or made. The texts are those of
// time_error_text().
enum class TimeError : std::uint8_t {
  OutOfRange,  // "input is out of range"
  Impossible,  // "no possible date and time matching input"
  NotEnough,   // "input is not enough for unique date and time"
  Invalid,     // "input contains invalid characters"
  TooShort,    // "premature end of input"
  TooLong,     // "trailing input"
};

std::string_view time_error_text(TimeError e) noexcept;

// Calendar fields of a UtcTime. `second` is 0..59; a leap second has
// second 59 and a nanosecond of 1,000,000,000 or more.
struct CivilTime {
  std::int32_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// A signed span of time: whole seconds and a nanosecond part 0..999,999,999
// that is always added to them, so -1.5 s is -2 s plus 500,000,000 ns. Two
// durations are equal when both parts are; zero is not positive.
class Duration {
 public:
  static constexpr std::int64_t kNanosPerSec = 1'000'000'000;

  constexpr Duration() noexcept = default;
  // Any nanosecond count is carried into the seconds.
  static constexpr Duration from_parts(std::int64_t seconds, std::int64_t nanos) noexcept {
    std::int64_t carry = nanos / kNanosPerSec;
    std::int64_t rest = nanos % kNanosPerSec;
    if (rest < 0) {
      rest += kNanosPerSec;
      --carry;
    }
    return Duration(seconds + carry, static_cast<std::uint32_t>(rest));
  }
  static constexpr Duration seconds(std::int64_t s) noexcept { return Duration(s, 0); }
  static constexpr Duration millis(std::int64_t ms) noexcept { return from_parts(ms / 1000, (ms % 1000) * 1'000'000); }
  static constexpr Duration nanos(std::int64_t ns) noexcept { return from_parts(0, ns); }
  static constexpr Duration days(std::int64_t d) noexcept { return Duration(d * 86'400, 0); }

  // The floor of the span in seconds, and the nanoseconds added to it.
  constexpr std::int64_t secs() const noexcept { return secs_; }
  constexpr std::uint32_t subsec_nanos() const noexcept { return nanos_; }

  // Whole seconds and whole milliseconds, truncated toward zero: 1.9 s counts
  // 1 s, -1.5 s counts -1 s and -1,500 ms, -1.0005 s counts -1,000 ms.
  // Milliseconds beyond the 64-bit range saturate (spans over 292 million years).
  constexpr std::int64_t whole_seconds() const noexcept { return secs_ < 0 && nanos_ > 0 ? secs_ + 1 : secs_; }
  constexpr std::int64_t whole_millis() const noexcept {
    const __int128 total = static_cast<__int128>(secs_) * 1000 + nanos_ / 1'000'000 + (secs_ < 0 && nanos_ % 1'000'000 ? 1 : 0);
    if (total > INT64_MAX) return INT64_MAX;
    if (total < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(total);
  }
  // The whole span in nanoseconds, when it fits in 64 bits (about 292 years).
  constexpr bool to_nanos(std::int64_t& out) const noexcept {
    std::int64_t s = 0;
    return !__builtin_mul_overflow(secs_, kNanosPerSec, &s) && !__builtin_add_overflow(s, std::int64_t{nanos_}, &out);
  }

  constexpr bool is_positive() const noexcept { return secs_ > 0 || (secs_ == 0 && nanos_ > 0); }
  constexpr bool is_zero() const noexcept { return secs_ == 0 && nanos_ == 0; }

  constexpr Duration operator-() const noexcept { return nanos_ == 0 ? Duration(-secs_, 0) : Duration(-secs_ - 1, static_cast<std::uint32_t>(kNanosPerSec - nanos_)); }
  friend constexpr Duration operator+(Duration a, Duration b) noexcept { return from_parts(a.secs_ + b.secs_, std::int64_t{a.nanos_} + b.nanos_); }
  friend constexpr Duration operator-(Duration a, Duration b) noexcept { return a + (-b); }
  // The exact product; false when the seconds leave the 64-bit range.
  constexpr bool checked_mul(std::int64_t k, Duration& out) const noexcept {
    const __int128 total = (static_cast<__int128>(secs_) * kNanosPerSec + nanos_) * k;
    const __int128 s = total >= 0 ? total / kNanosPerSec : -((-total + kNanosPerSec - 1) / kNanosPerSec);
    if (s > INT64_MAX || s < INT64_MIN) return false;
    out = Duration(static_cast<std::int64_t>(s), static_cast<std::uint32_t>(total - s * kNanosPerSec));
    return true;
  }

  friend constexpr bool operator==(const Duration&, const Duration&) = default;
  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

 private:
  friend class UtcTime;  // builds differences whose parts are already in range
  constexpr Duration(std::int64_t secs, std::uint32_t nanos) noexcept : secs_(secs), nanos_(nanos) {}

  std::int64_t secs_ = 0;
  std::uint32_t nanos_ = 0;
};

class UtcTime {
 public:
  static constexpr std::int32_t kMinYear = -262143;
  static constexpr std::int32_t kMaxYear = 262142;

  // 1970-01-01T00:00:00Z.
  constexpr UtcTime() noexcept = default;

  // Seconds since 1970-01-01T00:00:00Z plus a sub-second part below one
  // second (or below two at second 59, a leap second).
  static Result<UtcTime, TimeError> from_unix(std::int64_t seconds, std::uint32_t nanos = 0) noexcept;
  static Result<UtcTime, TimeError> from_unix_millis(std::int64_t millis) noexcept;
  // Every 64-bit nanosecond count lies within the range.
  static UtcTime from_unix_nanos(std::int64_t nanos) noexcept;
  // Fails with OutOfRange on any field outside its calendar range.
  static Result<UtcTime, TimeError> from_civil(const CivilTime& civil) noexcept;
  // The system clock.
  static UtcTime now() noexcept;

  // Whole seconds since the epoch, the fraction dropped (so a time before
  // 1970 counts down: 1969-12-31T23:59:59.5Z gives -1). A leap second gives
  // the same value as the second 59 it follows.
  std::int64_t unix_seconds() const noexcept { return secs_; }
  // unix_seconds() * 1000 plus the whole milliseconds of the sub-second part
  // (which, in a leap second, reach into the next second).
  std::int64_t unix_millis() const noexcept;
  // Fails with OutOfRange outside about 1677..2262.
  Result<std::int64_t, TimeError> unix_nanos() const noexcept;
  // The sub-second part, 0..1,999,999,999 (one second or more only in a leap second).
  std::uint32_t nanosecond() const noexcept { return nanos_; }

  CivilTime civil() const noexcept;

  // This time moved by whole seconds. A leap second, once moved, counts as
  // the second 59 it follows.
  Result<UtcTime, TimeError> plus_seconds(std::int64_t seconds) const noexcept;
  // This time moved by an exact duration; OutOfRange when the result leaves
  // the range. A leap second counts as the second 59 it follows.
  Result<UtcTime, TimeError> plus(Duration d) const noexcept;
  // The exact span from `earlier` to this time (negative when this time is
  // earlier). Leap seconds count as the second 59 they follow. Inline: series
  // checks take it once per point.
  Duration since(UtcTime earlier) const noexcept {
    constexpr std::int64_t kSec = Duration::kNanosPerSec;
    const auto own = [](std::uint32_t n) { return std::int64_t{n >= kSec ? n - kSec : n}; };
    // Both parts lie below one second, so their difference borrows at most one.
    std::int64_t nanos = own(nanos_) - own(earlier.nanos_);
    std::int64_t secs = secs_ - earlier.secs_;
    if (nanos < 0) {
      nanos += kSec;
      --secs;
    }
    return Duration(secs, static_cast<std::uint32_t>(nanos));
  }

  // The three 32-bit words that identify the time in structural hashes: the
  // date packed as year * 2^13 + day of the year * 2^4 + the year's kind
  // (4 bits: common or leap, weekday of 1 January), the seconds within the
  // day and the sub-second nanoseconds.
  std::array<std::uint32_t, 3> hash_words() const noexcept;

  friend constexpr bool operator==(const UtcTime&, const UtcTime&) = default;
  friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;

 private:
  constexpr UtcTime(std::int64_t secs, std::uint32_t nanos) noexcept : secs_(secs), nanos_(nanos) {}

  std::int64_t secs_ = 0;     // floor of the seconds since the epoch
  std::uint32_t nanos_ = 0;   // sub-second part, >= 1e9 only in a leap second
};

// Fraction digits of a written time.
enum class Subsec : std::uint8_t {
  Auto,    // none when zero, else 3, 6 or 9 digits, the fewest that hold it exactly
  Millis,  // always 3 digits, truncated
  Micros,  // always 6 digits, truncated
  Nanos,   // always 9 digits
};

// RFC 3339 text as described above.
Result<UtcTime, TimeError> parse_rfc3339(std::string_view text) noexcept;
// The same reading without the in-place road for the written layout: every
// text through the lenient reader (parse_rfc3339 gives the same answer).
Result<UtcTime, TimeError> parse_rfc3339_general(std::string_view text) noexcept;

std::string format_rfc3339(UtcTime t, Subsec subsec = Subsec::Auto);
void append_rfc3339(std::string& out, UtcTime t, Subsec subsec = Subsec::Auto);

// "YYYY-MM-DD HH:MM:SS[.fff] UTC".
std::string format_utc_display(UtcTime t);
void append_utc_display(std::string& out, UtcTime t);

}  // namespace dva
