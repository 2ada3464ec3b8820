// Run outputs: CSV and JSON texts against what Python's csv and json
// modules write for the same series (tests/fixtures/simulator/
// gen_run_outputs.py), the documented JSON example, the rows of the
// dictionary form, and whole runs collected from a simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "serial/json.hpp"
#include "simulator/outputs.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace outputs_test {

using namespace testing;

// Unix seconds the default clock gives block 0. The expected times below add 12 seconds a block,
// so block 2 falls at 1438269973 + 24 = 1438269997.
constexpr std::int64_t kGenesis = 1438269973;

// Binary mode keeps the bytes as they are on disk, line ends included. A file that can't be opened
// gives an empty string here, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns what the writers only look at: names[i] goes with points[i], so both vectors need the same
// length. named() hands out pointers into points, so its result is valid only while this object
// lives and points is not changed.
struct OwnedSeries {
  std::vector<std::string> names;
  std::vector<std::vector<engine::SeriesPoint>> points;
  std::vector<NamedSeries> named() const {
    std::vector<NamedSeries> out;
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back(NamedSeries{names[i], &points[i]});
    return out;
  }
};

TEST(RunOutputs, CsvAndJsonTextsAreThoseOfPythonsWriters) {
  auto doc = serial::parse_json(read_file(DVA_SOURCE_DIR "/tests/fixtures/simulator/run_outputs.json"));
  ASSERT_TRUE(doc.ok());
  OwnedSeries series;
  for (const serial::Value& s : doc->find("series")->children()) {
    series.names.push_back(s.find("name")->text());
    std::vector<engine::SeriesPoint> points;
    for (const serial::Value& p : s.find("points")->children()) {
      // A point is a pair of block and value. The value is a text, so its scale survives (2.500 is
      // not cut to 2.5), and null becomes an absent value.
      points.push_back(engine::SeriesPoint{p[0].as_uint(), p[1].is_null() ? std::nullopt : dec(p[1].text())});
    }
    series.points.push_back(std::move(points));
  }
  const clock::SimulationTime time;
  EXPECT_EQ(csv_text(series.named(), time).value(), doc->find("csv")->text());
  EXPECT_EQ(json_text(series.named(), time).value(), doc->find("json")->text());
}

TEST(RunOutputs, JsonHasTheDocumentedLayout) {
  // Given as b then a, but expected as a then b: the JSON is sorted by name. The absent value of b
  // is written as null.
  OwnedSeries series{{"b", "a"}, {{{0, std::nullopt}}, {{0, dec("1.5")}}}};
  const char* expected = R"({
  "a": {
    "block_timestamps": [
      1438269973
    ],
    "values": [
      1.5
    ]
  },
  "b": {
    "block_timestamps": [
      1438269973
    ],
    "values": [
      null
    ]
  }
})";
  EXPECT_EQ(json_text(series.named(), clock::SimulationTime{}).value(), expected);
}

TEST(RunOutputs, CsvRecordsQuoteOnlyWhatNeedsIt) {
  struct Case {
    std::vector<std::string_view> fields;
    const char* expected;
  };
  // A comma, a quote, a line feed or a carriage return puts a field in quotes, and inner quotes
  // are doubled. An empty field and a tab stay bare, and the record ends in a lone line feed.
  const Case cases[] = {
      {{"plain", "2.500"}, "plain,2.500\n"},
      {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\"\n"},
      {{"line\nfeed", "carriage\rreturn"}, "\"line\nfeed\",\"carriage\rreturn\"\n"},
      {{"", "tab\there"}, ",tab\there\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_csv_record(out, c.fields);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(RunOutputs, APointTheClockCannotPlaceFailsTheTextsAndIsLeftOutOfTheRows) {
  // At 12 seconds a block, 2^62 blocks come to about 5.5e19 seconds, beyond the largest int64 of
  // about 9.2e18.
  const std::uint64_t beyond = std::uint64_t{1} << 62;
  OwnedSeries series{{"x"}, {{{0, dec("1")}, {beyond, dec("NaN")}}}};
  const clock::SimulationTime time;
  // Taken from the clock itself, so the test holds both writers to passing its error on unchanged
  // without fixing the wording.
  const std::string clock_error = time.try_timestamp_at_block(beyond).error().message();
  EXPECT_EQ(csv_text(series.named(), time).error().message(), clock_error);
  EXPECT_EQ(json_text(series.named(), time).error().message(), clock_error);

  // The point is dropped from timestamps and values alike, so the two lists stay in step.
  const auto rows = dictionary_rows(series.named(), time);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "x");
  EXPECT_EQ(rows[0].block_timestamps, std::vector<std::int64_t>{kGenesis});
  EXPECT_EQ(rows[0].values, std::vector<double>{1.0});
}

TEST(RunOutputs, RowsKeepTheSeriesOrderAndGiveNaNForAbsentValues) {
  // Unlike the JSON text, the rows are not sorted: b stays ahead of a.
  OwnedSeries series{{"b", "a"}, {{{1, dec("2.500")}, {2, std::nullopt}}, {{0, dec("1")}}}};
  const auto rows = dictionary_rows(series.named(), clock::SimulationTime{});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "b");
  EXPECT_EQ(rows[0].block_timestamps, (std::vector<std::int64_t>{kGenesis + 12, kGenesis + 24}));
  ASSERT_EQ(rows[0].values.size(), 2u);
  EXPECT_EQ(rows[0].values[0], 2.5);
  EXPECT_TRUE(std::isnan(rows[0].values[1]));
  EXPECT_EQ(rows[1].name, "a");
}

// A simulator over blocks 0..4 observing p.a (valued by block) every two blocks.
Simulator observed_run() {
  const auto params = sealed_knowing({"p.a"});
  Simulator sim = simulator_over(0, 4, params);
  // Over blocks 0 to 4 this observes blocks 0, 2 and 4, hence three points.
  sim.observe_all_interval = 2;
  sim.collect_all_observables = true;
  add_protocol(sim, std::make_unique<ValuesProtocol>("p")).block_valued = {field(params, "p.a")};
  return sim;
}

TEST(RunOutputs, AWholeRunIsCollectedIntoEachForm) {
  Simulator for_csv = observed_run();
  std::string expected = "block_number,block_timestamp,p.a\n";
  // The value equals the block number, so block 2 gives "2,1438269997,2".
  for (int b : {0, 2, 4}) expected += std::to_string(b) + "," + std::to_string(kGenesis + 12 * b) + "," + std::to_string(b) + "\n";
  EXPECT_EQ(write_outputs_csv(for_csv).value(), expected);

  // Needs its own simulator, since writing the CSV has already run the first one to its end.
  Simulator for_json = observed_run();
  auto json = outputs_to_json(for_json);
  ASSERT_TRUE(json.ok());
  auto parsed = serial::parse_json(json.value()).value();
  const serial::Value* a = parsed.find("p.a");
  ASSERT_NE(a, nullptr) << json.value();
  EXPECT_EQ(a->find("values")->children().size(), 3u);

  // A run that has ended gives the header alone, "{}" and no rows.
  EXPECT_EQ(write_outputs_csv(for_csv).value(), "block_number,block_timestamp\n");
  EXPECT_EQ(outputs_to_json(for_json).value(), "{}");
  EXPECT_TRUE(collect_run_outputs(for_csv).value().series.empty());
}

TEST(RunOutputs, AFailingRunGivesItsErrorAndNoOutput) {
  Simulator sim = observed_run();
  auto& g = add_generator(sim, std::make_unique<ScriptedGenerator>("g"));
  // The turn fails at block 2 only, after block 0 has been observed, so the run has data by then
  // and must still return just the error.
  g.script = [](std::uint64_t b) { return Turn{{}, std::nullopt, b == 2}; };
  auto r = write_outputs_csv(sim);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Generic errors: [g failed at 2]");
}

}  // namespace outputs_test
}  // namespace dva::simulator
