/*
 * Checks UtcTime, Duration and the RFC 3339 reader and writer, mostly by tables of texts and
 * numbers and then by long seeded walks. Texts go through parse_rfc3339 to an instant and back
 * through format_rfc3339, so most tables compare text with text. One representation runs through
 * the tests: whole seconds rounded down plus nanoseconds counted forward, where 1,000,000,000
 * nanoseconds or more on a second 59 mean a leap second. The last test holds parse_rfc3339 against
 * parse_rfc3339_general, which must give the same answers.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace time_test {

using dva::Subsec;
using dva::TimeError;
using dva::UtcTime;

// A failure becomes text with the prefix "error: ", so a table row can expect a refusal in the
// same column as a time.
std::string read_back(std::string_view text) {
  const auto t = dva::parse_rfc3339(text);
  if (!t) return std::string("error: ") + std::string(dva::time_error_text(t.error()));
  return dva::format_rfc3339(*t);
}

// A refused value is reported and replaced by the epoch, which lets the calling test go on without
// reading a result that holds an error.
UtcTime unix(std::int64_t secs, std::uint32_t nanos = 0) {
  auto t = UtcTime::from_unix(secs, nanos);
  EXPECT_TRUE(t.ok()) << secs << " " << nanos;
  return t.value_or(UtcTime{});
}

TEST(Rfc3339, ReadsAnyOffsetIntoUtc) {
  struct Case {
    const char* text;
    const char* utc;
  };
  // The offset is subtracted: 12:00 at +02:00 is 10:00Z, and at -05:30 it is 17:30Z. Fraction
  // digits after the ninth are dropped, not rounded, and the writer uses none, three, six or nine
  // digits, so .5 returns as .500. The minus-sign row is split into two literals because the hex
  // escape would otherwise swallow the 05 that follows it.
  const Case cases[] = {
      {"2024-03-01T12:00:00+02:00", "2024-03-01T10:00:00Z"},
      {"2021-05-04T23:10:00+02:00", "2021-05-04T21:10:00Z"},
      {"2024-03-01T12:00:00-05:30", "2024-03-01T17:30:00Z"},
      {"2024-03-01T12:00:00+0530", "2024-03-01T06:30:00Z"},
      {"2024-03-01T12:00:00\xE2\x88\x92"
       "05:00",
       "2024-03-01T17:00:00Z"},  // U+2212 minus sign
      {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
      {"2023-12-31T23:30:00-01:00", "2024-01-01T00:30:00Z"},
      {"2024-03-01T12:00:00+23:59", "2024-02-29T12:01:00Z"},
      {"2024-03-01T12:00:00-00:00", "2024-03-01T12:00:00Z"},
      // Lenient forms.
      {"2024-03-01 12:00:00Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01t12:00:00z", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00 UTC", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00utc", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00 +02:00", "2024-03-01T10:00:00Z"},
      {"2024-03-01T12:00:00Z \t\r\n", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00Z\xC2\xA0\xE3\x80\x80", "2024-03-01T12:00:00Z"},  // no-break and ideographic spaces
      {"2024-03-01T12:00:00+02 : 00", "2024-03-01T10:00:00Z"},
      {"2024-3-1T1:2:3Z", "2024-03-01T01:02:03Z"},
      {" 2012-  12-12T12:  12:12Z", "2012-12-12T12:12:12Z"},
      // Fractions.
      {"2024-03-01T12:00:00.5Z", "2024-03-01T12:00:00.500Z"},
      {"2024-03-01T12:00:00.250000Z", "2024-03-01T12:00:00.250Z"},
      {"2024-03-01T12:00:00.000001Z", "2024-03-01T12:00:00.000001Z"},
      {"2024-03-01T12:00:00.0000001Z", "2024-03-01T12:00:00.000000100Z"},
      {"2024-03-01T12:00:00.123456789Z", "2024-03-01T12:00:00.123456789Z"},
      {"2024-03-01T12:00:00.1234567899999Z", "2024-03-01T12:00:00.123456789Z"},
      {"2024-03-01T12:00:00.000000000Z", "2024-03-01T12:00:00Z"},
      // Leap seconds are kept and written as second 60.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:60Z"},
      // Years outside 0..9999 carry a sign and at least four digits.
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"10000-01-01T00:00:00Z", "error: input contains invalid characters"},
      {"+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z"},
      {"-0001-12-31T00:00:00Z", "-0001-12-31T00:00:00Z"},
      {"-1-12-31T00:00:00Z", "-0001-12-31T00:00:00Z"},
      {"+0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"0000-01-01T00:30:00+01:00", "-0001-12-31T23:30:00Z"},
      {"+262142-12-31T23:59:59.999999999Z", "+262142-12-31T23:59:59.999999999Z"},
      {"-262143-01-01T00:00:00Z", "-262143-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_back(c.text), c.utc) << c.text;
}

TEST(Rfc3339, RejectsBadTextWithTheReaderMessages) {
  struct Case {
    // A std::string and not a plain pointer, because one row carries a NUL at its end that must be
    // counted in the length.
    std::string text;
    TimeError error;
  };
  // The kind of error tells where reading stopped: text ran out, a character did not fit,
  // something followed a complete time, or a value was outside its range. Order matters when two
  // apply. "2024-13-01Tjunk" reports the month, met first, while "+25:00junk" reports the trailing
  // text, so the offset's size is judged after the end of the input.
  const Case cases[] = {
      {"", TimeError::TooShort},
      {"2024-03-01", TimeError::TooShort},
      {"2024-03-01T", TimeError::TooShort},
      {"2024-03-01T12:00", TimeError::TooShort},
      {"2024-03-01T12:00:00", TimeError::TooShort},
      {"2024-03-01T12:00:00.", TimeError::TooShort},
      {"2024-03-01T12:00:00+01", TimeError::TooShort},
      {"2024-03-01T12:00:00+0", TimeError::TooShort},
      {"2024-03-01T12:00:00+01:", TimeError::TooShort},
      {"2024-", TimeError::TooShort},
      {"-", TimeError::TooShort},
      {"abc", TimeError::Invalid},
      {"2024/03/01T12:00:00Z", TimeError::Invalid},
      {"2024-03-01X12:00:00Z", TimeError::Invalid},
      {"2024-03-01T12:00:00.Z", TimeError::Invalid},
      {"2024-03-01T12:00:00+1:00", TimeError::Invalid},
      {"2024-03-01T12:00:00+01:x0", TimeError::Invalid},
      {"2024-03-01T12:00:00 GMT", TimeError::Invalid},
      {"2024-03-01T12:00:00\xC3\x9C", TimeError::Invalid},
      {"2024-03-01T12:00:00\xC2", TimeError::Invalid},
      {"2024-03-01T12:00:00Z\xE2\x80", TimeError::TooLong},
      {"2024-03-01T12h00:00Z", TimeError::Invalid},
      {"2024-03-01T12:00:00Zjunk", TimeError::TooLong},
      {"2024-03-01T12:00:00Z Z", TimeError::TooLong},
      {"2024-03-01T12:00:00+01:00:00", TimeError::TooLong},
      {std::string("2024-03-01T12:00:00Z\0", 21), TimeError::TooLong},
      {"2024-03-01T12:00:00+25:00junk", TimeError::TooLong},
      // Fields out of their ranges, and dates the calendar lacks.
      {"2024-13-01T00:00:00Z", TimeError::OutOfRange},
      {"2024-00-10T00:00:00Z", TimeError::OutOfRange},
      {"2024-01-32T00:00:00Z", TimeError::OutOfRange},
      {"2024-01-00T00:00:00Z", TimeError::OutOfRange},
      {"2023-02-29T00:00:00Z", TimeError::OutOfRange},
      {"2024-02-30T00:00:00Z", TimeError::OutOfRange},
      {"2024-04-31T00:00:00Z", TimeError::OutOfRange},
      {"1900-02-29T00:00:00Z", TimeError::OutOfRange},
      {"2024-01-01T24:00:00Z", TimeError::OutOfRange},
      {"2024-01-01T23:60:00Z", TimeError::OutOfRange},
      {"2024-01-01T23:59:61Z", TimeError::OutOfRange},
      {"2024-01-01T00:00:00+24:00", TimeError::OutOfRange},
      {"2024-01-01T00:00:00-99:00", TimeError::OutOfRange},
      {"2024-01-01T00:00:00+01:60", TimeError::OutOfRange},
      {"2024-13-01Tjunk", TimeError::OutOfRange},
      {"+262143-01-01T00:00:00Z", TimeError::OutOfRange},
      {"-262144-12-31T23:59:59Z", TimeError::OutOfRange},
      {"+262142-12-31T23:59:59-00:01", TimeError::OutOfRange},
      {"-262143-01-01T00:00:00+00:01", TimeError::OutOfRange},
      {"+2147483648-01-01T00:00:00Z", TimeError::OutOfRange},
      {"-99999999999999999999999999-01-01T00:00:00Z", TimeError::OutOfRange},
  };
  for (const auto& c : cases) {
    const auto t = dva::parse_rfc3339(c.text);
    // The message dereferences t, which is sound because it is evaluated just when the assertion
    // fails, that is when t does hold a time.
    ASSERT_FALSE(t.ok()) << c.text << " read as " << dva::format_rfc3339(*t);
    // Comparing the texts instead of the enum values makes a failure readable.
    EXPECT_EQ(dva::time_error_text(t.error()), dva::time_error_text(c.error)) << c.text;
  }
}

// Callers see these exact words. Impossible and NotEnough have no row in the rejection table
// above, so their texts are pinned here.
TEST(Rfc3339, ErrorTexts) {
  EXPECT_EQ(dva::time_error_text(TimeError::OutOfRange), "input is out of range");
  EXPECT_EQ(dva::time_error_text(TimeError::Impossible), "no possible date and time matching input");
  EXPECT_EQ(dva::time_error_text(TimeError::NotEnough), "input is not enough for unique date and time");
  EXPECT_EQ(dva::time_error_text(TimeError::Invalid), "input contains invalid characters");
  EXPECT_EQ(dva::time_error_text(TimeError::TooShort), "premature end of input");
  EXPECT_EQ(dva::time_error_text(TimeError::TooLong), "trailing input");
}

TEST(Rfc3339, WritesFixedFractionsTruncated) {
  // With no Subsec argument the writer picks the shortest of its fraction lengths that loses
  // nothing; a given one fixes the length, dropping digits or padding with zeros. Second 59 with
  // 1,500,000,000 nanoseconds is written as second 60 and a half.
  const UtcTime t = unix(1710408413, 589'123'456);
  EXPECT_EQ(dva::format_rfc3339(t), "2024-03-14T09:26:53.589123456Z");
  EXPECT_EQ(dva::format_rfc3339(t, Subsec::Millis), "2024-03-14T09:26:53.589Z");
  EXPECT_EQ(dva::format_rfc3339(t, Subsec::Micros), "2024-03-14T09:26:53.589123Z");
  EXPECT_EQ(dva::format_rfc3339(t, Subsec::Nanos), "2024-03-14T09:26:53.589123456Z");
  EXPECT_EQ(dva::format_rfc3339(unix(1797188400), Subsec::Nanos), "2026-12-13T19:00:00.000000000Z");
  EXPECT_EQ(dva::format_rfc3339(unix(59, 1'500'000'000), Subsec::Millis), "1970-01-01T00:00:60.500Z");
  // The append form must leave what the string already holds, here the bracket.
  std::string out = "[";
  dva::append_rfc3339(out, unix(0));
  EXPECT_EQ(out, "[1970-01-01T00:00:00Z");
}

TEST(UtcDisplay, DateBlankTimeBlankUtc) {
  struct Case {
    std::int64_t secs;
    std::uint32_t nanos;
    const char* text;
  };
  // -62167219200 is the first second of year 0, so one day less falls in year -1. 253402300800 is
  // the first second of year 10000, where the sign appears. The fraction follows the same rule of
  // three, six or nine digits as the RFC 3339 form.
  const Case cases[] = {
      {1704164645, 0, "2024-01-02 03:04:05 UTC"},
      {1704164645, 500'000'000, "2024-01-02 03:04:05.500 UTC"},
      {1704164645, 250'000, "2024-01-02 03:04:05.000250 UTC"},
      {1704164645, 7, "2024-01-02 03:04:05.000000007 UTC"},
      {1677672000, 0, "2023-03-01 12:00:00 UTC"},
      {-62167219200 - 86400, 0, "-0001-12-31 00:00:00 UTC"},
      {253402300800, 0, "+10000-01-01 00:00:00 UTC"},
      {1483228799, 1'000'000'000, "2016-12-31 23:59:60 UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(dva::format_utc_display(unix(c.secs, c.nanos)), c.text);
}

TEST(UtcTime, UnixSecondsAndMillis) {
  struct Case {
    const char* text;
    std::int64_t secs;
    std::int64_t millis;
  };
  // Seconds round down, also before the epoch: half a second before 1970 is second -1 plus
  // 500,000,000 ns, and its milliseconds are -1000 + 500 = -500. For the leap second the
  // milliseconds run on into the next second: 1483228799000 + 1500 = 1483228800500.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2015-07-30T15:26:13Z", 1438269973, 1438269973000},
      {"1969-12-31T23:59:59.5Z", -1, -500},
      {"1969-12-31T23:59:59.999999999Z", -1, -1},
      {"2024-03-14T09:26:53.589Z", 1710408413, 1710408413589},
      {"2016-12-31T23:59:60.5Z", 1483228799, 1483228800500},  // the leap second counts as second 59
      {"+100000-03-01T00:00:00Z", 3093533164800, 3093533164800000},
      {"-262000-02-29T00:00:00Z", -8330083545600, -8330083545600000},
  };
  for (const auto& c : cases) {
    const auto t = dva::parse_rfc3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t->unix_seconds(), c.secs) << c.text;
    EXPECT_EQ(t->unix_millis(), c.millis) << c.text;
    // A nanosecond count from 1,000,000,000 up marks a leap second; that row is left out of the
    // way back from Unix seconds.
    if (t->nanosecond() < 1'000'000'000) {
      const auto back = UtcTime::from_unix(c.secs, t->nanosecond());
      ASSERT_TRUE(back.ok()) << c.text;
      EXPECT_EQ(*back, *t) << c.text;
    }
  }
}

TEST(UtcTime, ConversionsRefuseWhatLeavesTheRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The two ends are taken from the reader, and the checks below then step one second beyond each
  // of them.
  const auto first = dva::parse_rfc3339("-262143-01-01T00:00:00Z");
  const auto last = dva::parse_rfc3339("+262142-12-31T23:59:59Z");
  ASSERT_TRUE(first.ok() && last.ok());
  EXPECT_TRUE(UtcTime::from_unix(first->unix_seconds()).ok());
  EXPECT_TRUE(UtcTime::from_unix(last->unix_seconds(), 999'999'999).ok());
  EXPECT_TRUE(UtcTime::from_unix(last->unix_seconds(), 1'999'999'999).ok());  // a leap second at the end
  // Besides the range ends and the integer limits, two rows concern the nanoseconds: second 58
  // cannot carry a leap second, and 2,000,000,000 is one more than the largest count accepted for
  // a second 59.
  const struct {
    std::int64_t secs;
    std::uint32_t nanos;
  } refused[] = {
      {first->unix_seconds() - 1, 0}, {last->unix_seconds() + 1, 0}, {kMax, 0}, {kMin, 0},
      {58, 1'000'000'000},  // a leap second only follows second 59
      {59, 2'000'000'000},
  };
  for (const auto& r : refused) {
    const auto t = UtcTime::from_unix(r.secs, r.nanos);
    ASSERT_FALSE(t.ok()) << r.secs;
    EXPECT_EQ(t.error(), TimeError::OutOfRange);
  }
  EXPECT_FALSE(UtcTime::from_unix_millis(kMax).ok());
  EXPECT_FALSE(UtcTime::from_unix_millis(kMin).ok());
  // -1 ms is stored as second -1 plus 999 ms, so rounding toward zero here would give a time after
  // the epoch.
  EXPECT_EQ(dva::format_rfc3339(UtcTime::from_unix_millis(-1).value()), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(dva::format_rfc3339(UtcTime::from_unix_millis(1710408413589).value()), "2024-03-14T09:26:53.589Z");

  // Signed 64-bit nanoseconds reach from 1677 to 2262, well inside the calendar range, so
  // from_unix_nanos returns a plain time with no error to test.
  EXPECT_EQ(dva::format_rfc3339(UtcTime::from_unix_nanos(kMax)), "2262-04-11T23:47:16.854775807Z");
  EXPECT_EQ(dva::format_rfc3339(UtcTime::from_unix_nanos(kMin)), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(UtcTime::from_unix_nanos(kMax).unix_nanos().value(), kMax);
  // The hard case for the way back: the smallest value is second -9223372037 plus 145,224,192 ns,
  // and that second times 1,000,000,000 alone does not fit 64 bits, although the sum does.
  EXPECT_EQ(UtcTime::from_unix_nanos(kMin).unix_nanos().value(), kMin);
  // The moved instant is still a valid UtcTime; it is the conversion to 64-bit nanoseconds that
  // must refuse.
  EXPECT_FALSE(UtcTime::from_unix_nanos(kMax).plus_seconds(1).value().unix_nanos().ok());
  EXPECT_FALSE(UtcTime::from_unix_nanos(kMin).plus_seconds(-1).value().unix_nanos().ok());
}

TEST(UtcTime, PlusSecondsIsChecked) {
  const UtcTime genesis = unix(1438269973);
  // 12,000 seconds are 3 h 20 min, which takes 15:26:13 to 18:46:13.
  EXPECT_EQ(dva::format_rfc3339(genesis.plus_seconds(12 * 1000).value()), "2015-07-30T18:46:13Z");
  EXPECT_EQ(genesis.plus_seconds(-1438269973).value(), UtcTime{});
  // Two kinds of failure are covered: sums near the integer limits, and 2^50 seconds, which adds
  // without overflow but lands beyond the last year.
  EXPECT_FALSE(genesis.plus_seconds(std::numeric_limits<std::int64_t>::max()).ok());
  EXPECT_FALSE(genesis.plus_seconds(std::numeric_limits<std::int64_t>::min()).ok());
  EXPECT_FALSE(genesis.plus_seconds(std::int64_t{1} << 50).ok());
  // A leap second moves as second 59 with its fraction kept: 59.3 + 10 gives 00:00:09.3 and 59.3 -
  // 10 gives 49.3. A move of zero must leave it as second 60 and not turn it into 59.3.
  const UtcTime leap = dva::parse_rfc3339("2016-12-31T23:59:60.3Z").value();
  EXPECT_EQ(leap.plus_seconds(0).value(), leap);
  EXPECT_EQ(dva::format_rfc3339(leap.plus_seconds(10).value()), "2017-01-01T00:00:09.300Z");
  EXPECT_EQ(dva::format_rfc3339(leap.plus_seconds(-10).value()), "2016-12-31T23:59:49.300Z");
}

TEST(UtcTime, CivilFieldsRoundTrip) {
  const dva::CivilTime c{2024, 2, 29, 23, 59, 58, 123};
  const auto t = UtcTime::from_civil(c);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->civil(), c);
  EXPECT_EQ(dva::format_rfc3339(*t), "2024-02-29T23:59:58.000000123Z");
  // Each row breaks one rule: the day, month, hour, minute, second, nanosecond or year is out of
  // range. Second 60 is refused as a field, and 1,000,000,000 ns is refused on second 58 because
  // just a second 59 may carry a leap.
  const dva::CivilTime refused[] = {
      {2023, 2, 29, 0, 0, 0, 0},  {2024, 13, 1, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
      {2024, 1, 1, 0, 60, 0, 0},  {2024, 1, 1, 0, 0, 60, 0},  {2024, 1, 1, 0, 0, 58, 1'000'000'000},
      {262143, 1, 1, 0, 0, 0, 0}, {-262144, 12, 31, 0, 0, 0, 0},
  };
  for (const auto& r : refused) EXPECT_FALSE(UtcTime::from_civil(r).ok()) << r.year << "-" << r.month << "-" << r.day;
}

// Walks the whole range in uneven steps: every instant written and read back
// is the same instant, and consecutive days follow each other in the
// calendar (this crosses many 400-year cycles and the year 0).
TEST(UtcTime, TextRoundTripAcrossTheRange) {
  const auto first = dva::parse_rfc3339("-262143-01-01T00:00:00Z").value().unix_seconds();
  const auto last = dva::parse_rfc3339("+262142-12-31T23:59:59Z").value().unix_seconds();
  // A fixed start value makes the walk the same on each run, so a failure can be repeated.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  // One is added so that the last second of the range can be drawn as well.
  const auto span = static_cast<std::uint64_t>(last - first) + 1;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves 53 bits, more than the span needs, and drops the low bits, which repeat
    // quickly in a generator of this kind.
    const auto secs = first + static_cast<std::int64_t>((state >> 11) % span);
    // The count stays below 1,000,000,000, so this walk holds no leap seconds.
    const auto nanos = static_cast<std::uint32_t>((state >> 3) % 1'000'000'000);
    const UtcTime t = unix(secs, nanos);
    const std::string text = dva::format_rfc3339(t);
    const auto back = dva::parse_rfc3339(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_EQ(*back, t) << text;
    ASSERT_EQ(UtcTime::from_civil(t.civil()).value(), t) << text;
  }
  // Starts one day in so that the day before is still inside the range. 997 has no common factor
  // with the 146,097 days of a 400-year cycle, so the steps keep reaching other days of the cycle.
  for (std::int64_t day = first + 86400; day <= last; day += 86400 * 997) {
    const dva::CivilTime c = unix(day).civil();
    const dva::CivilTime before = unix(day - 86400).civil();
    // A following day is the next number in the same month, or day 1 of the next month, or 1
    // January after a December. For example 29 February 2024 and 1 March pass by the second way.
    const bool next_in_month = before.year == c.year && before.month == c.month && before.day + 1 == c.day;
    const bool next_month = c.day == 1 && ((before.year == c.year && before.month + 1 == c.month) ||
                                           (before.year + 1 == c.year && before.month == 12 && c.month == 1));
    ASSERT_TRUE(next_in_month || next_month) << dva::format_rfc3339(unix(day));
  }
}

TEST(UtcTime, HashWordsPackTheDate) {
  struct Case {
    const char* text;
    std::int32_t year;
    std::uint32_t ordinal;
    // Written in octal, so 016 is 8 + 6: a common year starting on a Monday.
    std::uint32_t kind;  // 8 for a common year, plus a code of the weekday of 1 January
    std::uint32_t secs;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {"2000-01-01T00:00:00Z", 2000, 1, 004, 0, 0},  // leap, Saturday
      {"2001-01-01T00:00:01Z", 2001, 1, 016, 1, 0},  // common, Monday
      {"2002-12-31T00:00:00Z", 2002, 365, 017, 0, 0},  // common, Tuesday
      {"2004-02-29T00:00:00Z", 2004, 60, 002, 0, 0},  // leap, Thursday
      {"2024-03-01T12:00:00.5Z", 2024, 61, 006, 43200, 500'000'000},  // leap, Monday
      {"2016-12-31T23:59:60.25Z", 2016, 366, 003, 86399, 1'250'000'000},  // leap, Friday
      {"-262143-01-01T00:00:00Z", -262143, 1, 012, 0, 0},
      {"+262142-12-31T00:00:00Z", 262142, 365, 016, 0, 0},
  };
  for (const auto& c : cases) {
    const auto words = dva::parse_rfc3339(c.text).value().hash_words();
    // The kind takes the low 4 bits, the day of the year the next 9, and the year the rest.
    // 2000-01-01 gives 2000 * 8192 + 1 * 16 + 4 = 16384020. The year is made unsigned before the
    // shift so that negative years wrap in a defined way. Changing this layout changes the words
    // and so any hash built from them.
    const auto date = static_cast<std::uint32_t>(c.year) << 13 | c.ordinal << 4 | c.kind;
    EXPECT_EQ(words[0], date) << c.text;
    EXPECT_EQ(words[1], c.secs) << c.text;
    EXPECT_EQ(words[2], c.nanos) << c.text;
  }
}

// The leap second sorts by its nanoseconds: on the same second 59, 900,000,000 comes before
// 1,000,000,000, and the next second comes after both. The check of now depends on the machine's
// clock being set past Unix second 1,700,000,000.
TEST(UtcTime, OrderFollowsTheInstantAndNowIsRecent) {
  const auto a = dva::parse_rfc3339("2016-12-31T23:59:59.9Z").value();
  const auto leap = dva::parse_rfc3339("2016-12-31T23:59:60Z").value();
  const auto b = dva::parse_rfc3339("2017-01-01T00:00:00Z").value();
  EXPECT_LT(a, leap);
  EXPECT_LT(leap, b);
  EXPECT_GT(UtcTime::now().unix_seconds(), 1'700'000'000);
}

}  // namespace time_test

namespace time_test {

// Damaged texts never crash the reader; whatever it accepts writes back to a
// text that reads as the same instant.
TEST(Rfc3339, DamagedTextsFailCleanlyOrReadConsistently) {
  const std::string seeds[] = {"2024-03-01T12:00:00.123+02:00", "+262142-12-31T23:59:60.999999999Z",
                               "1969-12-31 23:59:59 utc", "-0001-01-01t00:00:00-23:59"};
  // The three bytes of the U+2212 minus sign are in here singly, so edits also produce broken
  // UTF-8.
  const char alphabet[] = "0123456789-+:.TtZzUuCc \t\xE2\x88\x92x";
  std::uint64_t state = 42;
  // Returns a number below bound from the high 31 bits of the state; bound must not be zero.
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 30000; ++i) {
    std::string text = seeds[next(std::size(seeds))];
    for (int edits = 1 + static_cast<int>(next(3)); edits > 0; --edits) {
      // The position may be one past the end, which insertion allows; erasing and replacing check
      // for it below. Adding one also keeps the bound above zero if the text becomes empty.
      const std::size_t at = next(text.size() + 1);
      // One less than the array size leaves out the closing NUL of the literal.
      const char c = alphabet[next(sizeof(alphabet) - 1)];
      switch (next(3)) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    const auto t = dva::parse_rfc3339(text);
    // A refusal is a good outcome here; the checks below apply to the damaged texts that are still
    // accepted.
    if (!t) continue;
    const auto again = dva::parse_rfc3339(dva::format_rfc3339(*t));
    ASSERT_TRUE(again.ok()) << text;
    ASSERT_EQ(*again, *t) << text;
  }
}

}  // namespace time_test

namespace time_test {

using dva::Duration;

// The stored form rounds down: -1.5 s is -2 s plus 500,000,000 ns, so the nanosecond part stays
// between 0 and 999,999,999. The whole_ methods round toward zero instead and give -1 s for the
// same value. Zero does not count as positive.
TEST(Duration, NanosecondsAreAlwaysAddedToTheSeconds) {
  struct Case {
    const char* name;
    Duration d;
    std::int64_t secs, nanos, whole_secs, whole_millis;
    bool positive;
  } cases[] = {
      {"-1.5 s", Duration::millis(-1500), -2, 500'000'000, -1, -1500, false},
      {"1.9 s", Duration::millis(1900), 1, 900'000'000, 1, 1900, true},
      {"-1.0005 s", Duration::nanos(-1'000'500'000), -2, 999'500'000, -1, -1000, false},
      {"zero", Duration{}, 0, 0, 0, 0, false},
      {"one nanosecond", Duration::nanos(1), 0, 1, 0, 0, true},
      {"minus one nanosecond", Duration::nanos(-1), -1, 999'999'999, 0, 0, false},
      {"one day", Duration::days(1), 86400, 0, 86400, 86'400'000, true},
      {"carried parts", Duration::from_parts(3, -2'500'000'000), 0, 500'000'000, 0, 500, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.secs(), c.secs) << c.name;
    EXPECT_EQ(c.d.subsec_nanos(), c.nanos) << c.name;
    EXPECT_EQ(c.d.whole_seconds(), c.whole_secs) << c.name;
    EXPECT_EQ(c.d.whole_millis(), c.whole_millis) << c.name;
    EXPECT_EQ(c.d.is_positive(), c.positive) << c.name;
    // With a fraction present, negating must also borrow a second: (-2 s, 500,000,000 ns) turns
    // into (1 s, 500,000,000 ns). A bare sign change on both parts would break the stored form.
    EXPECT_EQ(-(-c.d), c.d) << c.name;
    EXPECT_EQ(c.d + (-c.d), Duration{}) << c.name;
  }
  Duration product;
  ASSERT_TRUE(Duration::millis(-1500).checked_mul(3, product));
  EXPECT_EQ(product, Duration::millis(-4500));
  // 2^62 seconds times 4 is 2^64, beyond 64 bits, so the call reports failure.
  EXPECT_FALSE(Duration::seconds(std::int64_t{1} << 62).checked_mul(4, product));
  // whole_millis has no way to report an overflow; it stops at the largest 64-bit value instead.
  EXPECT_EQ(Duration::seconds(std::numeric_limits<std::int64_t>::max()).whole_millis(),
            std::numeric_limits<std::int64_t>::max());
}

// since and plus undo each other: 12 s less 250 ms is 11,750 ms, in both directions.
TEST(Duration, TimesDifferAndMoveExactly) {
  const UtcTime a = unix(1438269973, 250'000'000);
  const UtcTime b = unix(1438269985, 0);
  EXPECT_EQ(b.since(a), Duration::millis(11'750));
  EXPECT_EQ(a.since(b), Duration::millis(-11'750));
  EXPECT_EQ(a.plus(b.since(a)).value(), b);
  EXPECT_EQ(b.plus(Duration::millis(-11'750)).value(), a);
  EXPECT_FALSE(a.plus(Duration::seconds(std::int64_t{1} << 50)).ok());
  const UtcTime leap = dva::parse_rfc3339("2016-12-31T23:59:60.3Z").value();
  // Again the leap second counts as second 59: one second on from 60.3 is 00:00:00.3, and its
  // distance from 23:59:59 is 300 ms, not 1,300.
  EXPECT_EQ(dva::format_rfc3339(leap.plus(Duration::millis(1000)).value()), "2017-01-01T00:00:00.300Z");
  EXPECT_EQ(leap.since(dva::parse_rfc3339("2016-12-31T23:59:59Z").value()), Duration::millis(300));
}

}  // namespace time_test

namespace time_test {

// The written layout is read in place and every other text by the general
// reader: both answer alike (the same instant, or the same error) on a table
// of edge cases and on seeded random edits of written texts.
std::string general_outcome(std::string_view text) {
  const auto t = dva::parse_rfc3339_general(text);
  if (!t) return std::string("error: ") + std::string(dva::time_error_text(t.error()));
  return dva::format_rfc3339(*t, Subsec::Nanos);
}

std::string outcome(std::string_view text) {
  const auto t = dva::parse_rfc3339(text);
  if (!t) return std::string("error: ") + std::string(dva::time_error_text(t.error()));
  return dva::format_rfc3339(*t, Subsec::Nanos);
}

TEST(Rfc3339, WrittenLayoutReadsAsTheGeneralReaderReadsIt) {
  // Many rows miss the written layout by a single character: one digit fewer, a blank, a
  // lower-case letter, a sign in front. The expected result is not listed, as the general reader
  // supplies it.
  const char* cases[] = {
      "2024-01-13T12:00:00Z",
      "2024-01-13T12:00:00.5Z",           // one fraction digit
      "2024-01-13T12:00:00.123456789Z",   // nine
      "2024-01-13T12:00:00.1234567891Z",  // ten: truncated by the general reader
      "2024-01-13T12:00:00.Z",            // a point without digits
      "0000-01-01T00:00:00Z",             // the first written year
      "9999-12-31T23:59:59.999999999Z",   // the last
      "1969-12-31T23:59:59.75Z",          // before the epoch
      "2024-02-29T00:00:00Z",             // a leap day
      "2023-02-29T00:00:00Z",             // none that year
      "1900-02-29T00:00:00Z",             // nor in a century
      "2000-02-29T00:00:00Z",             // but in the fourth
      "2024-04-31T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2024-13-10T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-01-13T24:00:00Z",
      "2024-01-13T23:60:00Z",
      "2016-12-31T23:59:60Z",             // a leap second
      "2016-12-31T23:59:60.5Z",
      "2024-01-13T23:59:61Z",
      "2024-01-13t12:00:00z",             // lower-case letters
      "2024-01-13 12:00:00Z",
      "2024-01-13T12:00:00+00:00",
      "2024-01-13T12:00:00-01:30",
      "2024-01-13T12:00:00 Z",
      "2024-01-13T12:00:00Z ",
      " 2024-01-13T12:00:00Z",
      "+2024-01-13T12:00:00Z",
      "-0001-01-13T12:00:00Z",
      "2024-1-13T12:00:00Z",
      "2024-01-13T12:00:0Z",
      "2024-01-13T12:00:00",
      "2024-01-13T12:00:00ZZ",
      "2024-01-13T12:00:00.1x3Z",
      "2024-01-13T12:00:00,5Z",
      "2024-01-13X12:00:00Z",
      "2024/01/13T12:00:00Z",
      "2024-01-13T12-00:00Z",
      "20a4-01-13T12:00:00Z",
      "2024-01-13T12:00:00.\xE2\x88\x92Z",
      "",
      "Z",
  };
  for (const char* c : cases) EXPECT_EQ(outcome(c), general_outcome(c)) << c;

  std::uint64_t state = 7;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  const char alphabet[] = "0123456789-:.TZ t+9";
  for (int i = 0; i < 50000; ++i) {
    const auto t = UtcTime::from_unix(static_cast<std::int64_t>(next(400'000'000'000)) - 62'167'219'200,
                                      static_cast<std::uint32_t>(next(1'000'000'000)));
    ASSERT_TRUE(t.ok());
    std::string text = dva::format_rfc3339(*t, static_cast<Subsec>(next(4)));
    // About half of the texts stay as written and exercise the in-place path; the others get one
    // edit. The text is not empty here, so the position is valid for replacing, inserting and
    // erasing without further checks.
    if (next(2) == 0) {
      const std::size_t at = next(text.size());
      const char c = alphabet[next(sizeof(alphabet) - 1)];
      switch (next(3)) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1);
      }
    }
    // Compares the time or the error message, so a text refused by both readers for different
    // reasons fails too.
    ASSERT_EQ(outcome(text), general_outcome(text)) << text;
  }
}

}  // namespace time_test
