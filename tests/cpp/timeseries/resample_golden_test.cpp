// Resampling irregular series equals, bit for bit, a plain Python
// transcription of it: tests/fixtures/timeseries/resample_golden.txt, written
// by gen_resample_golden.py beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timeseries/resample.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace resample_golden_test {

// "<unix seconds>.<9 digits of nanoseconds>".
UtcTime read_time(const std::string& token) {
  // The fraction must be padded to nine digits, because it is read as a whole count of
  // nanoseconds: "5.000000250" gives 250 ns, whereas "5.25" would give 25 ns.
  const auto dot = token.find('.');
  const auto nanos = static_cast<std::uint32_t>(std::stoul(token.substr(dot + 1)));
  return UtcTime::from_unix(std::stoll(token.substr(0, dot)), nanos).value();
}

// The tokens of the next line after its tag, which must be `tag`.
std::vector<std::string> tagged_line(std::istream& in, const std::string& tag) {
  // Takes the next line from the caller's stream, so calls must follow the order of the lines in
  // the fixture.
  std::string line;
  std::getline(in, line);
  std::istringstream words(line);
  std::string word;
  words >> word;
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
  EXPECT_EQ(word, tag);
  std::vector<std::string> out;
  while (words >> word) out.push_back(word);
  return out;
}

// A "series" record sets the current series, and each "step" record after it resamples that same
// series until the next one replaces it.
TEST(ResampleGolden, GridAndValuesMatchThePythonTranscriptionExactly) {
  std::ifstream file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/timeseries/resample_golden.txt");
  ASSERT_TRUE(file) << "missing resample_golden.txt";
  std::string line;
  std::string name;
  SingleTimeseries series;
  std::size_t compared = 0;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "series") {
      in >> name;
      // Starts from an empty series, as the loops below append and would otherwise extend the
      // previous one.
      series = SingleTimeseries{};
      for (const std::string& t : tagged_line(file, "times")) series.timestamps.push_back(read_time(t));
      // strtod also accepts nan and inf in words, which extracting a double from a stream does not
      // do reliably.
      for (const std::string& v : tagged_line(file, "values")) series.values.push_back(std::strtod(v.c_str(), nullptr));
      ASSERT_TRUE(series.check_integrity().ok()) << name;
    } else {
      // Any other tag stops the test, since the lines after it could no longer be matched to their
      // meaning.
      ASSERT_EQ(tag, "step");
      std::int64_t secs = 0;
      std::int64_t nanos = 0;
      std::size_t count = 0;
      in >> secs >> nanos >> count;
      const Duration step = Duration::from_parts(secs, nanos);
      std::vector<UtcTime> grid;
      for (const std::string& t : tagged_line(file, "grid")) grid.push_back(read_time(t));
      std::vector<double> expected;
      for (const std::string& v : tagged_line(file, "resampled")) expected.push_back(std::strtod(v.c_str(), nullptr));
      // The count written on the step line guards against a grid line that was cut short.
      ASSERT_EQ(grid.size(), count);

      const auto got = resample_timeseries(series, step);
      ASSERT_TRUE(got.ok()) << name << ": " << error_text(got);
      EXPECT_EQ(got->sampling, step) << name;
      // The grid is compared first and fatally: values on a different grid would differ for no
      // reason of their own.
      ASSERT_EQ(got->timestamps, grid) << name << " every " << secs << " s " << nanos << " ns";
      ASSERT_EQ(got->values.size(), expected.size()) << name;
      for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_TRUE(same_double(got->values[k], expected[k]))
            << name << " every " << secs << " s " << nanos << " ns [" << k << "]: " << got->values[k] << " vs "
            << expected[k];
      compared += expected.size();
    }
  }
  // Without this floor a truncated or empty fixture would pass, having compared nothing.
  EXPECT_GT(compared, 3000u);
}

}  // namespace resample_golden_test
}  // namespace dva::timeseries::test
