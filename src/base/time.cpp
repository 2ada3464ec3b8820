/*
 * Converts between seconds since 1970 and calendar dates, and reads and writes RFC 3339 text. A
 * time is a second count plus nanoseconds, where 10^9 or more nanoseconds mark a leap second
 * riding on a second 59. Calendar work goes through days_from_civil and civil_from_days, which
 * shift years into one 400-year cycle for the date library. parse_rfc3339 reads the common layout
 * itself and hands other text to Rfc3339Reader, while the writers take the fields from civil() and
 * fill a stack buffer.
 */
#include "base/time.hpp"

#include "base/white_space.hpp"

#include <date/date.h>

#include <chrono>

namespace dva {
namespace {

constexpr std::int64_t kSecsPerDay = 86400;
constexpr std::uint32_t kNanosPerSec = 1'000'000'000;
constexpr std::int64_t kDaysPer400Years = 146097;  // also a whole number of weeks

// Rounds towards minus infinity, where C++ division rounds towards zero. Times before 1970 depend
// on it: second -1 belongs to day -1, while -1 / 86400 would put it on day 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The calendar library's years stop at +-32767, so dates are moved by whole
// 400-year cycles into years 0..399 (the Gregorian calendar repeats every
// 400 years, weekdays included) and moved back afterwards.
struct ShiftedYear {
  std::int64_t cycles;
  int year;  // 0..399
};

// Flooring keeps the year in 0..399 for negative input too: year -1 becomes cycle -1, year 399.
constexpr ShiftedYear shift_year(std::int64_t y) noexcept {
  const std::int64_t cycles = floor_div(y, 400);
  return {cycles, static_cast<int>(y - cycles * 400)};
}

// The range tests on month and day come before the library types are built, because those store a
// single byte and 257 would turn into 1. ok() then settles month lengths and leap days, which are
// the same in the shifted year.
constexpr bool valid_date(std::int64_t y, unsigned m, unsigned d) noexcept {
  if (y < UtcTime::kMinYear || y > UtcTime::kMaxYear || m < 1 || m > 12 || d < 1 || d > 31) return false;
  return date::year_month_day{date::year{shift_year(y).year}, date::month{m}, date::day{d}}.ok();
}

// Days since 1970-01-01 of a valid date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // 1970 splits into 4 cycles and year 370; 0370-01-01 is day -584388, and 4 * 146097 brings
  // 1970-01-01 back to 0.
  const ShiftedYear s = shift_year(y);
  const date::sys_days days = date::year{s.year} / date::month{m} / date::day{d};
  return days.time_since_epoch().count() + s.cycles * kDaysPer400Years;
}

struct Ymd {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr std::int64_t kDaysOfYear0 = days_from_civil(0, 1, 1);

constexpr Ymd civil_from_days(std::int64_t days) noexcept {
  // Cycles are counted from the first day of year 0, so that the shifted date falls in years
  // 0..399. Day 0 lies 719528 days after that start, which is 4 full cycles, and so comes out as
  // year 370 + 1600.
  const std::int64_t cycles = floor_div(days - kDaysOfYear0, kDaysPer400Years);
  const auto in_cycle = static_cast<int>(days - cycles * kDaysPer400Years);
  const date::year_month_day ymd{date::sys_days{date::days{in_cycle}}};
  return {static_cast<int>(ymd.year()) + cycles * 400, static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

constexpr std::int64_t kMinSecs = days_from_civil(UtcTime::kMinYear, 1, 1) * kSecsPerDay;
// The last valid second itself, 23:59:59 on the final day, so in_range compares inclusively.
constexpr std::int64_t kMaxSecs = days_from_civil(UtcTime::kMaxYear, 12, 31) * kSecsPerDay + kSecsPerDay - 1;

constexpr bool in_range(std::int64_t secs) noexcept { return secs >= kMinSecs && secs <= kMaxSecs; }

// True for second 59 of any minute, whether or not a leap second was ever inserted there. Flooring
// makes it hold for -1, the last second of 1969.
constexpr bool is_leap_second_slot(std::int64_t secs) noexcept { return secs - floor_div(secs, 60) * 60 == 59; }

// ---- reading -------------------------------------------------------------

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A cursor over the text, good for one read(). Each step either moves p_ forward or stores a fault
// through fail() and returns false; the callers stop at the first false, so error_ names the
// earliest fault in the text.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) noexcept : p_(text.data()), end_(text.data() + text.size()) {}

  Result<UtcTime, TimeError> read() noexcept {
    if (!read_fields()) return err(error_);
    if (!valid_date(year_, month_, day_)) return err(TimeError::OutOfRange);
    // read_offset accepts any two-digit hour, so an offset such as +99:00 is turned down here.
    if (offset_ <= -kSecsPerDay || offset_ >= kSecsPerDay) return err(TimeError::OutOfRange);
    std::uint32_t nanos = nanos_;
    unsigned second = second_;
    // Second 60 is kept as second 59 with 10^9 added to the nanoseconds: 23:59:60.5 becomes second
    // 59 with 1,500,000,000.
    if (second == 60) {
      second = 59;
      nanos += kNanosPerSec;
    }
    const std::int64_t local =
        days_from_civil(year_, month_, day_) * kSecsPerDay + hour_ * 3600 + minute_ * 60 + second;
    if (!in_range(local)) return err(TimeError::OutOfRange);
    // The offset counts seconds east, so it is subtracted: 1970-01-01T01:00:00+02:00 gives 3600 -
    // 7200 = -3600, or 23:00 the day before. A local time near either end of the range can leave
    // it by this step, hence the second check.
    auto utc = UtcTime::from_unix(local - offset_, 0);
    if (!utc) return err(TimeError::OutOfRange);
    // The leap part rides on the converted second 59 (offsets are whole minutes).
    return UtcTime::from_unix(utc->unix_seconds(), nanos);
  }

 private:
  bool fail(TimeError e) noexcept {
    error_ = e;
    return false;
  }

  void skip_spaces() noexcept {
    while (p_ != end_) {
      const std::size_t n = white_space_length(p_, end_);
      if (n == 0) return;
      p_ += n;
    }
  }

  bool literal(char c) noexcept {
    skip_spaces();
    if (p_ == end_) return fail(TimeError::TooShort);
    if (*p_ != c) return fail(TimeError::Invalid);
    ++p_;
    return true;
  }

  // One to max_digits decimal digits, after optional blanks.
  bool number(int max_digits, std::int64_t limit, std::int64_t& value) noexcept {
    skip_spaces();
    return digits(max_digits, limit, value);
  }

  // Stops after max_digits and leaves further digits for the next step, which then fails on them.
  // Testing the limit after each digit keeps value from overflowing however long the run is.
  bool digits(int max_digits, std::int64_t limit, std::int64_t& value) noexcept {
    if (p_ == end_) return fail(TimeError::TooShort);
    if (!is_digit(*p_)) return fail(TimeError::Invalid);
    value = 0;
    for (int n = 0; n < max_digits && p_ != end_ && is_digit(*p_); ++n, ++p_) {
      value = value * 10 + (*p_ - '0');
      if (value > limit) return fail(TimeError::OutOfRange);
    }
    return true;
  }

  // Two digits cannot pass the limit of 99, so the lo and hi test decides. One digit is enough: a
  // month written "1" is accepted.
  bool field(int max_digits, std::int64_t lo, std::int64_t hi, unsigned& out) noexcept {
    std::int64_t v = 0;
    if (!number(max_digits, 99, v)) return false;
    if (v < lo || v > hi) return fail(TimeError::OutOfRange);
    out = static_cast<unsigned>(v);
    return true;
  }

  // Without a sign at most four digits are taken, so "12024-" stops after 1202 and then misses its
  // hyphen. A sign lifts the cap, as put_year relies on for years past 9999.
  bool read_year() noexcept {
    skip_spaces();
    // The limit lets the magnitude 2147483648 through because it is valid after a minus sign; the
    // check on v below rejects it after a plus.
    constexpr std::int64_t kLimit = 2147483648;  // beyond any 32-bit year
    std::int64_t v = 0;
    if (p_ != end_ && (*p_ == '-' || *p_ == '+')) {
      const bool negative = *p_++ == '-';
      if (!digits(1 << 30, kLimit, v)) return false;
      v = negative ? -v : v;
      if (v > INT32_MAX || v < INT32_MIN) return fail(TimeError::OutOfRange);
    } else if (!digits(4, kLimit, v)) {
      return false;
    }
    year_ = v;
    return true;
  }

  // An absent fraction is a success and leaves nanos_ at 0, but a point must be followed by a
  // digit. Short fractions are scaled up to nine digits: ".5" reads 5 and is multiplied by ten
  // eight times, to 500,000,000.
  bool read_fraction() noexcept {
    if (p_ == end_ || *p_ != '.') return true;
    ++p_;
    if (p_ == end_) return fail(TimeError::TooShort);
    if (!is_digit(*p_)) return fail(TimeError::Invalid);
    std::uint32_t v = 0;
    int n = 0;
    for (; n < 9 && p_ != end_ && is_digit(*p_); ++n, ++p_) v = v * 10 + static_cast<std::uint32_t>(*p_ - '0');
    for (; n < 9; ++n) v *= 10;
    while (p_ != end_ && is_digit(*p_)) ++p_;  // beyond the nanosecond: dropped
    nanos_ = v;
    return true;
  }

  std::size_t left() const noexcept { return static_cast<std::size_t>(end_ - p_); }

  bool read_offset() noexcept {
    // Setting bit 0x20 folds ASCII letters to lower case, so "UTC" matches in any mix of cases.
    if (left() >= 3 && (p_[0] | 0x20) == 'u' && (p_[1] | 0x20) == 't' && (p_[2] | 0x20) == 'c') {
      p_ += 3;
      offset_ = 0;
      return true;
    }
    if (p_ == end_) return fail(TimeError::TooShort);
    bool negative = false;
    if (*p_ == 'Z' || *p_ == 'z') {
      ++p_;
      offset_ = 0;
      return true;
    } else if (*p_ == '+') {
      ++p_;
    } else if (*p_ == '-') {
      negative = true;
      ++p_;
    } else if (left() >= 3 && static_cast<unsigned char>(p_[0]) == 0xE2 &&
               static_cast<unsigned char>(p_[1]) == 0x88 && static_cast<unsigned char>(p_[2]) == 0x92) {
      negative = true;  // U+2212 MINUS SIGN
      p_ += 3;
    } else {
      return fail(TimeError::Invalid);
    }
    // Minutes are required, so "+05" ends as TooShort, while the separator between is optional and
    // "+0530" passes. "-05:30" yields -(18000 + 1800) = -19800.
    if (left() < 2) return fail(TimeError::TooShort);
    if (!is_digit(p_[0]) || !is_digit(p_[1])) return fail(TimeError::Invalid);
    const int hours = (p_[0] - '0') * 10 + (p_[1] - '0');
    p_ += 2;
    // Any run of colons and white space may part hours from minutes.
    while (p_ != end_) {
      const std::size_t n = *p_ == ':' ? 1 : white_space_length(p_, end_);
      if (n == 0) break;
      p_ += n;
    }
    if (left() < 2) return fail(TimeError::TooShort);
    if (!is_digit(p_[1]) || !is_digit(p_[0])) return fail(TimeError::Invalid);
    // The tens digit alone decides, as any minute from 60 up starts with 6 or more. The digit test
    // must come first, or a letter would be reported as out of range.
    if (p_[0] >= '6') return fail(TimeError::OutOfRange);
    const int minutes = (p_[0] - '0') * 10 + (p_[1] - '0');
    p_ += 2;
    offset_ = (negative ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
  }

  // Runs the steps in text order, and short-circuiting ends at the first fault. Blanks may stand
  // around the hyphens and colons, but the date must be followed directly by T, t or a space, and
  // a fraction directly by its point.
  bool read_fields() noexcept {
    if (!read_year() || !literal('-') || !field(2, 1, 12, month_) || !literal('-') || !field(2, 1, 31, day_))
      return false;
    if (p_ == end_) return fail(TimeError::TooShort);
    if (*p_ != 'T' && *p_ != 't' && *p_ != ' ') return fail(TimeError::Invalid);
    ++p_;
    if (!field(2, 0, 23, hour_) || !literal(':') || !field(2, 0, 59, minute_) || !literal(':') ||
        !field(2, 0, 60, second_) || !read_fraction())
      return false;
    skip_spaces();
    if (!read_offset()) return false;
    skip_spaces();
    if (p_ != end_) return fail(TimeError::TooLong);
    return true;
  }

  const char* p_;
  const char* end_;
  TimeError error_ = TimeError::Invalid;
  std::int64_t year_ = 0;
  unsigned month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
  std::uint32_t nanos_ = 0;
  std::int64_t offset_ = 0;  // seconds east of UTC
};

// ---- writing -------------------------------------------------------------

char* put2(char* p, unsigned v) noexcept {
  // Holds for v below 100 only; a larger tens part would give a character that is not a digit.
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Fills from the right, padding with zeros on the left. The width must cover the value, as higher
// digits would be dropped silently.
char* put_digits(char* p, std::uint64_t v, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

// Years 0 to 9999 take four bare digits. Others need a sign and at least four digits, so -1 is
// written "-0001" and 12024 "+12024".
char* put_year(char* p, std::int64_t y) noexcept {
  if (y >= 0 && y <= 9999) return put_digits(p, static_cast<std::uint64_t>(y), 4);
  *p++ = y < 0 ? '-' : '+';
  const std::uint64_t mag = y < 0 ? static_cast<std::uint64_t>(-y) : static_cast<std::uint64_t>(y);
  int width = 4;
  for (std::uint64_t t = mag / 10000; t != 0; t /= 10) ++width;
  return put_digits(p, mag, width);
}

// Auto picks the shortest of none, 3, 6 or 9 digits that loses nothing: 250,000,000 gives ".250".
// The fixed widths cut off rather than round, so 999,999,999 in Millis is ".999" and no carry
// reaches the seconds. nanos must be below 10^9 here, which put_date_time ensures by first taking
// off the leap part.
char* put_fraction(char* p, std::uint32_t nanos, Subsec subsec) noexcept {
  switch (subsec) {
    case Subsec::Auto:
      if (nanos == 0) return p;
      *p++ = '.';
      if (nanos % 1'000'000 == 0) return put_digits(p, nanos / 1'000'000, 3);
      if (nanos % 1'000 == 0) return put_digits(p, nanos / 1'000, 6);
      return put_digits(p, nanos, 9);
    case Subsec::Millis:
      *p++ = '.';
      return put_digits(p, nanos / 1'000'000, 3);
    case Subsec::Micros:
      *p++ = '.';
      return put_digits(p, nanos / 1'000, 6);
    case Subsec::Nanos:
      *p++ = '.';
      return put_digits(p, nanos, 9);
  }
  return p;
}

// Writes date, `separator`, time and fraction; returns the end.
char* put_date_time(char* p, UtcTime t, char separator, Subsec subsec) noexcept {
  const CivilTime c = t.civil();
  std::uint32_t nanos = c.nanosecond;
  unsigned second = c.second;
  // Undoes the storage form of a leap second, showing 59 with 1,500,000,000 nanoseconds as second
  // 60 and half a second.
  if (nanos >= kNanosPerSec) {
    nanos -= kNanosPerSec;
    second = 60;
  }
  p = put_year(p, c.year);
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = separator;
  p = put2(p, c.hour);
  *p++ = ':';
  p = put2(p, c.minute);
  *p++ = ':';
  p = put2(p, second);
  return put_fraction(p, nanos, subsec);
}

// The put functions do not check for space, so a wider year range or a longer suffix must still
// fit in this size.
constexpr std::size_t kMaxText = 48;  // "-262143-12-31T23:59:60.999999999 UTC" and margin

}  // namespace

std::string_view time_error_text(TimeError e) noexcept {
  switch (e) {
    case TimeError::OutOfRange:
      return "input is out of range";
    case TimeError::Impossible:
      return "no possible date and time matching input";
    case TimeError::NotEnough:
      return "input is not enough for unique date and time";
    case TimeError::Invalid:
      return "input contains invalid characters";
    case TimeError::TooShort:
      return "premature end of input";
    case TimeError::TooLong:
      return "trailing input";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, which lets
  // the compiler warn when a new one is not handled.
  return "input contains invalid characters";
}

// Keeps the rule the rest of the class builds on: seconds in range, and nanoseconds below 10^9
// except on a second 59, where they may run up to just under 2 * 10^9.
Result<UtcTime, TimeError> UtcTime::from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
  if (!in_range(seconds)) return err(TimeError::OutOfRange);
  if (nanos >= 2 * kNanosPerSec || (nanos >= kNanosPerSec && !is_leap_second_slot(seconds)))
    return err(TimeError::OutOfRange);
  return UtcTime(seconds, nanos);
}

Result<UtcTime, TimeError> UtcTime::from_unix_millis(std::int64_t millis) noexcept {
  // Flooring leaves a remainder of 0 to 999, so the unsigned cast cannot wrap: -1 ms becomes
  // second -1 with 999,000,000 nanoseconds.
  const std::int64_t secs = floor_div(millis, 1000);
  return from_unix(secs, static_cast<std::uint32_t>(millis - secs * 1000) * 1'000'000U);
}

// Has no failure path, since 64-bit nanoseconds reach only about 292 years either side of 1970.
// Division truncates, so a negative rest borrows a second: -1 becomes second -1 with 999,999,999.
UtcTime UtcTime::from_unix_nanos(std::int64_t nanos) noexcept {
  std::int64_t secs = nanos / kNanosPerSec;
  std::int64_t rest = nanos % kNanosPerSec;
  if (rest < 0) {
    rest += kNanosPerSec;
    --secs;
  }
  return UtcTime(secs, static_cast<std::uint32_t>(rest));
}

// The inverse of civil(). A leap second must come as second 59 with 10^9 or more nanoseconds; a
// plain second of 60 is refused, unlike in text.
Result<UtcTime, TimeError> UtcTime::from_civil(const CivilTime& c) noexcept {
  if (!valid_date(c.year, c.month, c.day) || c.hour > 23 || c.minute > 59 || c.second > 59 ||
      c.nanosecond >= 2 * kNanosPerSec || (c.nanosecond >= kNanosPerSec && c.second != 59))
    return err(TimeError::OutOfRange);
  return UtcTime(days_from_civil(c.year, c.month, c.day) * kSecsPerDay + c.hour * 3600 + c.minute * 60 + c.second,
                 c.nanosecond);
}

UtcTime UtcTime::now() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return from_unix_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// The leap part counts on: second 59 with 1,500,000,000 nanoseconds adds 1500 ms, and so gives the
// same figure as half a second into the next minute.
std::int64_t UtcTime::unix_millis() const noexcept { return secs_ * 1000 + nanos_ / 1'000'000; }

Result<std::int64_t, TimeError> UtcTime::unix_nanos() const noexcept {
  // Multiplied in 128 bits because the product outgrows 64 bits for years past 2262, well inside
  // the range of UtcTime.
  const __int128 total = static_cast<__int128>(secs_) * kNanosPerSec + nanos_;
  if (total > INT64_MAX || total < INT64_MIN) return err(TimeError::OutOfRange);
  return static_cast<std::int64_t>(total);
}

CivilTime UtcTime::civil() const noexcept {
  // Flooring keeps the second of day in 0..86399 before 1970 as well: second -1 is day -1 and
  // 86399, hence 23:59:59 on 1969-12-31.
  const std::int64_t days = floor_div(secs_, kSecsPerDay);
  const auto sod = static_cast<unsigned>(secs_ - days * kSecsPerDay);
  const Ymd ymd = civil_from_days(days);
  return CivilTime{static_cast<std::int32_t>(ymd.year), ymd.month, ymd.day, sod / 3600, sod / 60 % 60, sod % 60,
                   nanos_};
}

Result<UtcTime, TimeError> UtcTime::plus_seconds(std::int64_t seconds) const noexcept {
  // A move by zero keeps a leap second as it is. Any other move drops the extra 10^9 below, since
  // the new second need not be a 59: 23:59:60.5 plus one second is 00:00:00.5.
  if (seconds == 0) return *this;
  std::int64_t moved = 0;
  if (__builtin_add_overflow(secs_, seconds, &moved) || !in_range(moved)) return err(TimeError::OutOfRange);
  return UtcTime(moved, nanos_ >= kNanosPerSec ? nanos_ - kNanosPerSec : nanos_);
}

Result<UtcTime, TimeError> UtcTime::plus(Duration d) const noexcept {
  // The leap part goes first, even for a zero duration, unlike in plus_seconds. With both parts
  // below 10^9 the sum fits 32 bits and carries at most one second: 0.7 s plus 0.6 s leaves
  // 300,000,000 and a carry of 1.
  const std::uint32_t own = nanos_ >= kNanosPerSec ? nanos_ - kNanosPerSec : nanos_;
  std::uint32_t nanos = own + d.subsec_nanos();
  std::int64_t carry = 0;
  if (nanos >= kNanosPerSec) {
    nanos -= kNanosPerSec;
    carry = 1;
  }
  std::int64_t moved = 0;
  if (__builtin_add_overflow(secs_, d.secs(), &moved) || __builtin_add_overflow(moved, carry, &moved) ||
      !in_range(moved))
    return err(TimeError::OutOfRange);
  return UtcTime(moved, nanos);
}

// Packs the date into one word: year from bit 13 up, day of the year (at most 366, nine bits) from
// bit 4, and the kind of year in the low four. The other words are the second of day and the
// nanoseconds, leap part included. Changing the layout changes every hash made from these words.
std::array<std::uint32_t, 3> UtcTime::hash_words() const noexcept {
  const std::int64_t days = floor_div(secs_, kSecsPerDay);
  const Ymd ymd = civil_from_days(days);
  const std::int64_t jan1 = days_from_civil(ymd.year, 1, 1);
  const auto ordinal = static_cast<std::uint32_t>(days - jan1 + 1);
  const ShiftedYear s = shift_year(ymd.year);
  const date::weekday first{date::sys_days{date::days{static_cast<int>(jan1 - s.cycles * kDaysPer400Years)}}};
  const bool leap = date::year{s.year}.is_leap();
  // Bit 3 marks a common year and the low three bits, 1 to 7, follow the weekday of January 1. For
  // 2024-01-13, a leap year begun on a Monday, that is (1 + 4) % 7 + 1 = 6, and the word is 2024
  // << 13 | 13 << 4 | 6.
  const std::uint32_t kind = (leap ? 0U : 8U) | ((first.c_encoding() + 4) % 7 + 1);
  const std::uint32_t date_word = (static_cast<std::uint32_t>(static_cast<std::int32_t>(ymd.year)) << 13) |
                                  (ordinal << 4) | kind;
  return {date_word, static_cast<std::uint32_t>(secs_ - days * kSecsPerDay), nanos_};
}

Result<UtcTime, TimeError> parse_rfc3339_general(std::string_view text) noexcept {
  return Rfc3339Reader(text).read();
}

Result<UtcTime, TimeError> parse_rfc3339(std::string_view text) noexcept {
  // The layout every writer here makes, "2024-01-13T12:00:00Z" with no
  // fraction or 1 to 9 fraction digits before the "Z", is read in place;
  // any other text, and every fault, goes to the general reader, which
  // alone says what is wrong.
  const std::size_t n = text.size();
  const char* t = text.data();
  // The length test comes first so that the fixed indexes stay inside the text. Length 20 has no
  // fraction, 22 to 30 have 1 to 9 digits, and 21 would be a point with no digit after it.
  if (n < 20 || n == 21 || n > 30 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
      t[n - 1] != 'Z' || (n > 20 && t[19] != '.'))
    return parse_rfc3339_general(text);
  unsigned f[14];
  static constexpr unsigned char kAt[14] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (int i = 0; i < 14; ++i) {
    // Unsigned subtraction wraps characters below '0' to huge values, so one comparison catches
    // both sides.
    f[i] = static_cast<unsigned>(static_cast<unsigned char>(t[kAt[i]]) - '0');
    if (f[i] > 9) return parse_rfc3339_general(text);
  }
  std::uint32_t nanos = 0;
  std::size_t digits = 0;
  // Runs from after the point up to the Z. For ".25Z" it leaves nanos at 25 and digits at 2, and
  // the loop below multiplies by ten seven times to reach 250,000,000.
  for (std::size_t i = 20; i + 1 < n; ++i, ++digits) {
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(t[i]) - '0');
    if (d > 9) return parse_rfc3339_general(text);
    nanos = nanos * 10 + d;
  }
  for (; digits < 9; ++digits) nanos *= 10;
  const auto year = static_cast<std::int64_t>(f[0] * 1000 + f[1] * 100 + f[2] * 10 + f[3]);
  const unsigned month = f[4] * 10 + f[5];
  const unsigned day = f[6] * 10 + f[7];
  const unsigned hour = f[8] * 10 + f[9];
  const unsigned minute = f[10] * 10 + f[11];
  const unsigned second = f[12] * 10 + f[13];
  // Second 60 also goes to the general reader, which turns it into a leap second instead of
  // failing.
  if (hour > 23 || minute > 59 || second > 59 || !valid_date(year, month, day)) return parse_rfc3339_general(text);
  return UtcTime::from_unix(days_from_civil(year, month, day) * kSecsPerDay + hour * 3600 + minute * 60 + second,
                            nanos);
}

// Adds to whatever out already holds, so several pieces can be built in one string; a leap second
// comes out as second 60.
void append_rfc3339(std::string& out, UtcTime t, Subsec subsec) {
  char buf[kMaxText];
  char* p = put_date_time(buf, t, 'T', subsec);
  *p++ = 'Z';
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string format_rfc3339(UtcTime t, Subsec subsec) {
  std::string out;
  append_rfc3339(out, t, subsec);
  return out;
}

void append_utc_display(std::string& out, UtcTime t) {
  char buf[kMaxText];
  // Differs from the RFC 3339 form by the space before the time, the " UTC" ending and a fraction
  // fixed to the shortest exact length.
  char* p = put_date_time(buf, t, ' ', Subsec::Auto);
  for (char c : {' ', 'U', 'T', 'C'}) *p++ = c;
  out.append(buf, static_cast<std::size_t>(p - buf));
}

std::string format_utc_display(UtcTime t) {
  std::string out;
  append_utc_display(out, t);
  return out;
}

}  // namespace dva
