// The rolling measures of generated daily series equal, bit for bit, those of
// a plain Python transcription of their formulas: tests/fixtures/timeseries/
// rolling_golden.txt, written by gen_rolling_golden.py beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "measures_test_support.hpp"
#include "timeseries_test_support.hpp"

namespace dva::timeseries::test {
namespace rolling_golden_test {

// Stops early when the line runs out, so the result can be shorter than count; callers compare the
// sizes. Reading goes through strtod because it accepts texts such as nan and inf, which stream
// extraction into a double does not.
std::vector<double> read_numbers(std::istringstream& in, std::size_t count) {
  std::vector<double> out;
  std::string token;
  for (std::size_t k = 0; k < count && in >> token; ++k) out.push_back(std::strtod(token.c_str(), nullptr));
  return out;
}

TEST(RollingGolden, MeasuresMatchThePythonTranscriptionExactly) {
  std::ifstream file(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/timeseries/rolling_golden.txt");
  ASSERT_TRUE(file) << "missing rolling_golden.txt";
  std::map<std::string, NamedMeasure> measures;
  for (const NamedMeasure& m : all_measures()) measures.emplace(m.name, m);

  std::string line;
  // The name, series and window carry over from line to line: a measure's line is run on the
  // series and window read last before it, so the order of the fixture's lines matters.
  std::string name;
  SingleTimeseries series;
  std::int64_t window_days = 0;
  std::size_t compared = 0;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "series") {
      std::size_t n = 0;
      in >> name >> n;
      // The values stand on the line after the series header. Reading it here keeps the outer loop
      // from taking it for a measure.
      std::getline(file, line);
      std::istringstream values_line(line);
      values_line >> tag;
      ASSERT_EQ(tag, "values");
      series = daily(read_numbers(values_line, n));
      // Catches a values line that holds fewer numbers than its header announces.
      ASSERT_EQ(series.len(), n) << name;
    } else if (tag == "window") {
      in >> window_days;
    } else {
      const auto m = measures.find(tag);
      // An unknown tag fails the test instead of being passed over.
      ASSERT_NE(m, measures.end()) << tag;
      std::size_t count = 0;
      in >> count;
      const std::vector<double> expected = read_numbers(in, count);
      const auto got = m->second.run(series, kDay, Duration::days(window_days));
      ASSERT_TRUE(got.ok()) << name << " " << tag << ": " << error_text(got);
      // The loop below indexes both vectors by the expected size, so unequal lengths must stop
      // here.
      ASSERT_EQ(got->values.size(), expected.size()) << name << " window " << window_days << " " << tag;
      for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_TRUE(same_double(got->values[k], expected[k]))
            << name << " window " << window_days << " " << tag << "[" << k << "]: " << got->values[k] << " vs "
            << expected[k];
      // The last window ends on the series' last point.
      if (!expected.empty()) {
        EXPECT_EQ(got->timestamps.back(), series.timestamps.back()) << name << " " << tag;
      }
      compared += expected.size();
    }
  }
  // Without this count, a fixture with no measure lines would pass, since the loop would then
  // compare nothing.
  EXPECT_GT(compared, 5000u);
}

}  // namespace rolling_golden_test
}  // namespace dva::timeseries::test
