// Output columns against the series of the general merge rule
// (ObserverOutputs::merge: a hash look-up and a binary search per value):
// seeded record streams, in block order and out of it, must give the same
// fields in the same order, the same blocks and the same values bit for bit
// (kept as whole runs of equal values), the same dictionary rows, and the CSV
// and JSON texts that the plain rules write from those series (one point
// looked up at a time, the JSON through the value tree's writer).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "serial/json.hpp"
#include "serial/value.hpp"
#include "simulator/output_columns.hpp"
#include "simulator/outputs.hpp"
#include "simulator_test_support.hpp"

namespace dva::simulator {
namespace output_columns_test {

using namespace testing;

// The texts written straight from series by their rules, one point looked up
// at a time: the oracle of the column writers.
std::vector<NamedSeries> sorted_by_name(std::vector<NamedSeries> series) {
  std::stable_sort(series.begin(), series.end(), [](const NamedSeries& a, const NamedSeries& b) { return a.name < b.name; });
  return series;
}

std::string plain_csv(const std::vector<NamedSeries>& unsorted, const clock::SimulationTime& time) {
  const auto series = sorted_by_name(unsorted);
  std::vector<std::uint64_t> blocks;
  for (const auto& s : series) {
    for (const auto& p : *s.points) blocks.push_back(p.block);
  }
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  std::string out;
  std::vector<std::string_view> header{"block_number", "block_timestamp"};
  for (const auto& s : series) header.push_back(s.name);
  append_csv_record(out, header);
  for (std::uint64_t b : blocks) {
    std::vector<std::string> cells{std::to_string(b), std::to_string(time.try_timestamp_at_block(b).value().unix_seconds())};
    for (const auto& s : series) {
      auto it = std::lower_bound(s.points->begin(), s.points->end(), b,
                                 [](const engine::SeriesPoint& p, std::uint64_t x) { return p.block < x; });
      if (it == s.points->end() || it->block != b) {
        cells.push_back("<missing>");
      } else {
        cells.push_back(it->value ? it->value->to_string() : "NaN");
      }
    }
    append_csv_record(out, std::vector<std::string_view>(cells.begin(), cells.end()));
  }
  return out;
}

std::string plain_json(const std::vector<NamedSeries>& unsorted, const clock::SimulationTime& time) {
  serial::Value root = serial::Value::object();
  for (const auto& s : sorted_by_name(unsorted)) {
    std::vector<serial::Value> times, values;
    for (const auto& p : *s.points) {
      times.push_back(serial::Value::json_integer(time.try_timestamp_at_block(p.block).value().unix_seconds()));
      values.push_back(serial::Value::floating(p.value ? p.value->to_f64() : std::nan("")));
    }
    serial::Value inner = serial::Value::object();
    inner.insert(serial::Value::string("block_timestamps"), serial::Value::array(std::move(times)));
    inner.insert(serial::Value::string("values"), serial::Value::array(std::move(values)));
    root.insert(serial::Value::string(s.name), std::move(inner));
  }
  return serial::to_json(root, serial::Layout::Pretty);
}

const std::vector<std::string> kNames = {"p.a", "p.b", "p.c", "q.a", "q.z", "Z.x"};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const Decimal& a, const Decimal& b) { return a.identical(b); }

// A column's runs cover its points from the first, each holds at least one
// point, and no run repeats the value of the run before it: the readers make
// one text or one float object per run, so a run split in two would give two
// objects for one run of equal values.
template <class V>
void expect_whole_runs(const typename OutputColumns<V>::Column& c, const std::string& where) {
  ASSERT_EQ(c.starts.size(), c.values.size()) << where;
  if (c.size() == 0) {
    EXPECT_EQ(c.runs(), 0u) << where;
    return;
  }
  ASSERT_GT(c.runs(), 0u) << where;
  EXPECT_EQ(c.starts[0], 0u) << where;
  for (std::size_t j = 0; j < c.runs(); ++j) {
    EXPECT_LT(c.starts[j], c.run_end(j)) << where << " run " << j;
    if (j > 0) {
      EXPECT_FALSE(same_bits(c.values[j - 1], c.values[j])) << where << " run " << j;
    }
  }
}

// Values that repeat often, as a run's do, with absent and NaN values, equal
// numbers of different scales and mantissas beyond 53 bits.
engine::ObservationValue random_value(std::mt19937_64& rng) {
  static const char* const kTexts[] = {"1",    "1.50", "1.5",  "-0.000", "0",  "123456789012345678901234.5",
                                       "1e-20", "NaN", "2.25", "-7.125", "3.14159265358979323846264"};
  const std::size_t n = std::size(kTexts);
  const auto i = rng() % (n + 1);
  if (i == n) return Decimal::nan();
  return dec(kTexts[i]);
}

struct Stream {
  const char* name;
  int records;
  int backward_percent;  // records at or before the highest block so far
  int repeat_percent;    // a value equal to the field's previous one
  int skip_percent;      // a field left out of a record
  bool shuffle_keys;     // the key order changes from record to record
};

TEST(OutputColumns, MatchTheGeneralMergeRule) {
  const Stream streams[] = {
      {"in block order, every field at every block", 300, 0, 90, 0, false},
      {"in block order, fields left out and coming late", 300, 0, 50, 30, false},
      {"in block order, key order changing", 300, 0, 50, 10, true},
      {"in block order, a field now and then left out", 400, 0, 80, 1, false},
      {"now and then an earlier block", 400, 5, 80, 1, false},
      {"repeated and earlier blocks", 300, 20, 50, 20, true},
      {"mostly earlier blocks", 200, 70, 30, 40, true},
      {"one record", 1, 0, 0, 0, false},
      {"in block order, more changes than the change log holds", 15000, 0, 0, 0, false},
  };
  const auto params = sealed_knowing(kNames);
  std::vector<SimulationField> fields;
  for (const auto& n : kNames) fields.push_back(field(params, n));
  const clock::SimulationTime time;

  for (const Stream& s : streams) {
    std::mt19937_64 rng(20261214);
    ObserverOutputs oracle;
    OutputColumns<double> doubles;
    OutputColumns<Decimal> decimals;
    std::uint64_t block = 100;
    std::vector<engine::ObservationValue> previous(fields.size());
    for (int r = 0; r < s.records; ++r) {
      SingleStepObservables record;
      if (static_cast<int>(rng() % 100) < s.backward_percent) {
        // Half of them at the last block itself: its points are replaced.
        record.block = rng() % 2 ? block : 100 + rng() % (block - 99);
      } else {
        block += 1 + rng() % 3;
        record.block = block;
      }
      std::vector<std::size_t> order(fields.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      if (s.shuffle_keys) std::shuffle(order.begin(), order.end(), rng);
      for (std::size_t i : order) {
        if (static_cast<int>(rng() % 100) < s.skip_percent) continue;
        if (static_cast<int>(rng() % 100) >= s.repeat_percent) previous[i] = random_value(rng);
        record.observables.insert_unrecorded(fields[i], previous[i]);
      }
      oracle.merge(record);
      doubles.merge(record);
      decimals.merge(record);
    }
    doubles.finish();
    decimals.finish();

    ASSERT_EQ(doubles.columns().size(), oracle.series.size()) << s.name;
    ASSERT_EQ(decimals.columns().size(), oracle.series.size()) << s.name;
    std::size_t i = 0;
    for (const auto& [f, points] : oracle.series) {
      const auto& d = doubles.columns()[i];
      const auto& e = decimals.columns()[i];
      ++i;
      ASSERT_TRUE(d.field == f) << s.name << " column " << i;
      ASSERT_TRUE(e.field == f) << s.name << " column " << i;
      ASSERT_EQ(d.size(), points.size()) << s.name << " column " << i;
      ASSERT_EQ(e.size(), points.size()) << s.name << " column " << i;
      expect_whole_runs<double>(d, std::string(s.name) + " doubles column " + std::to_string(i));
      expect_whole_runs<Decimal>(e, std::string(s.name) + " decimals column " + std::to_string(i));
      for (std::size_t k = 0; k < points.size(); ++k) {
        const Decimal want = points[k].value ? *points[k].value : Decimal::nan();
        EXPECT_EQ(doubles.block_of(d, k), points[k].block) << s.name << " column " << i << " point " << k;
        EXPECT_EQ(decimals.block_of(e, k), points[k].block) << s.name << " column " << i << " point " << k;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d.value(k)), std::bit_cast<std::uint64_t>(want.to_f64()))
            << s.name << " column " << i << " point " << k;
        EXPECT_EQ(e.value(k).to_string(), want.to_string()) << s.name << " column " << i << " point " << k;
      }
    }

    auto series = named_series(oracle, params).value();
    auto names = column_names(doubles, params).value();
    EXPECT_EQ(csv_text(decimals, names, time).value(), plain_csv(series, time)) << s.name;
    EXPECT_EQ(json_text(doubles, names, time).value(), plain_json(series, time)) << s.name;
    const auto rows = dictionary_rows(doubles, names, time);
    const auto want_rows = dictionary_rows(series, time);
    ASSERT_EQ(rows.size(), want_rows.size()) << s.name;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].name, want_rows[k].name) << s.name;
      EXPECT_EQ(rows[k].block_timestamps, want_rows[k].block_timestamps) << s.name;
      ASSERT_EQ(rows[k].values.size(), want_rows[k].values.size()) << s.name;
      for (std::size_t v = 0; v < rows[k].values.size(); ++v) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(rows[k].values[v]), std::bit_cast<std::uint64_t>(want_rows[k].values[v]))
            << s.name;
      }
    }
  }
}

// A column keeps a value once for a run of points: the decimals column for
// each run of the same decimal, the doubles column for each run of the same
// double's bits (1.5 and 1.50 are one double), an absent value as NaN in
// both, and a change in the middle of a span starts a run there.
TEST(OutputColumns, AColumnKeepsOneValueForARunOfEqualValues) {
  const auto params = sealed_knowing({"p.a", "p.b"});
  const SimulationField a = field(params, "p.a");
  const SimulationField b = field(params, "p.b");
  const std::vector<const char*> texts = {"1.5", "1.50", "1.5", "1.5", "2", "NaN", "nan", "nan", "-0", "0", "0"};
  OutputColumns<double> doubles;
  OutputColumns<Decimal> decimals;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    SingleStepObservables record;
    record.block = 10 + k;
    record.observables.insert_unrecorded(a, dec(texts[k]));
    record.observables.insert_unrecorded(b, dec("7"));
    doubles.merge(record);
    decimals.merge(record);
  }
  doubles.finish();
  decimals.finish();
  const auto& d = doubles.columns()[0];
  EXPECT_EQ(d.size(), texts.size());
  EXPECT_EQ(d.starts, (std::vector<std::uint32_t>{0, 4, 5, 8, 9}));
  ASSERT_EQ(d.runs(), 5u);
  EXPECT_EQ(d.values[0], 1.5);
  EXPECT_EQ(d.values[1], 2.0);
  EXPECT_TRUE(std::isnan(d.values[2]));
  EXPECT_TRUE(std::signbit(d.values[3]));
  EXPECT_FALSE(std::signbit(d.values[4]));
  EXPECT_EQ(d.run_end(4), texts.size());
  const auto& e = decimals.columns()[0];
  EXPECT_EQ(e.starts, (std::vector<std::uint32_t>{0, 1, 2, 4, 5, 8, 9}));
  for (std::size_t k = 0; k < texts.size(); ++k) {
    EXPECT_TRUE(e.value(k).identical(dec(texts[k]).value_or(Decimal::nan()))) << k;
  }
  EXPECT_EQ(doubles.columns()[1].runs(), 1u);
  EXPECT_EQ(decimals.columns()[1].runs(), 1u);
}

// A record at the column's last block replaces the last point's value: the
// point joins the run before it when its new value repeats that run's (the
// doubles by their bits, the decimals by their representation), and leaves
// a longer run to start its own run when it changes.
TEST(OutputColumns, AReplacedLastPointJoinsOrLeavesItsNeighbouringRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, const char*>> records;  // block and value of p.a
    std::vector<std::uint32_t> double_starts;
    std::vector<std::uint32_t> decimal_starts;
  };
  const Case cases[] = {
      {"back to the run before", {{10, "1.5"}, {11, "2"}, {11, "1.5"}}, {0}, {0}},
      {"back to the run before at another scale", {{10, "1.5"}, {11, "2"}, {11, "1.50"}}, {0}, {0, 1}},
      {"back to NaN", {{10, "NaN"}, {11, "1"}, {11, "NaN"}}, {0}, {0}},
      {"zero after negative zero", {{10, "-0"}, {11, "1"}, {11, "0"}}, {0, 1}, {0, 1}},
      {"the same number at another scale", {{10, "1.5"}, {11, "2"}, {11, "2.0"}}, {0, 1}, {0, 1}},
      {"out of a longer run", {{10, "1.5"}, {11, "1.5"}, {11, "2"}}, {0, 1}, {0, 1}},
      {"out of a longer run and back", {{10, "1.5"}, {11, "1.5"}, {11, "2"}, {11, "1.5"}}, {0}, {0}},
      {"the first point", {{10, "1.5"}, {10, "2"}}, {0}, {0}},
  };
  const auto params = sealed_knowing({"p.a"});
  const SimulationField a = field(params, "p.a");
  for (const Case& c : cases) {
    OutputColumns<double> doubles;
    OutputColumns<Decimal> decimals;
    for (const auto& [block, text] : c.records) {
      SingleStepObservables record;
      record.block = block;
      record.observables.insert_unrecorded(a, dec(text));
      doubles.merge(record);
      decimals.merge(record);
    }
    doubles.finish();
    decimals.finish();
    const auto& d = doubles.columns()[0];
    const auto& e = decimals.columns()[0];
    EXPECT_EQ(d.starts, c.double_starts) << c.name;
    EXPECT_EQ(e.starts, c.decimal_starts) << c.name;
    ASSERT_EQ(d.size(), e.size()) << c.name;
    // Each block's point holds the value of its block's last record.
    for (std::size_t k = 0; k < d.size(); ++k) {
      const char* last = nullptr;
      for (const auto& [block, text] : c.records) {
        if (block == doubles.block_of(d, k)) last = text;
      }
      ASSERT_NE(last, nullptr) << c.name;
      const Decimal want = dec(last).value_or(Decimal::nan());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(d.value(k)), std::bit_cast<std::uint64_t>(want.to_f64())) << c.name;
      EXPECT_TRUE(e.value(k).identical(want)) << c.name << " point " << k;
    }
  }
}

// The comparison of a record's values with the last ones by their bytes
// against the general rule (an absent value is NaN; a change is a value not
// identical to the last one): the same positions, in order. The table holds
// pairs that differ in one part of the representation only, equal numbers
// that differ (scale, sign of zero) and NaN against absent; the random
// records draw from the same values.
TEST(OutputColumns, FindChangesListsTheValuesNotIdenticalToTheLastOnes) {
  const engine::ObservationValue absent;
  const auto d = [](const char* text) { return dec(text).value(); };
  struct Pair {
    const char* name;
    engine::ObservationValue now;
    Decimal last;
    bool changed;
  };
  const Pair pairs[] = {
      {"the same decimal", d("1.5"), d("1.5"), false},
      {"the same number at another scale", d("1.5"), d("1.50"), true},
      {"the scale alone", d("0.1"), d("1"), true},
      {"the sign alone", d("-1"), d("1"), true},
      {"negative zero after zero", d("-0"), d("0"), true},
      {"negative zero again", d("-0"), d("-0"), false},
      {"zero at another scale", d("0"), d("0.000"), true},
      {"the high word alone", d("18446744073709551617"), d("1"), true},
      {"the low word alone", d("123456789012345678901234.5"), d("123456789012345678901234.6"), true},
      {"a mantissa beyond 64 bits again", d("123456789012345678901234.5"), d("123456789012345678901234.5"), false},
      {"absent after NaN", absent, Decimal::nan(), false},
      {"NaN after absent", Decimal::nan(), Decimal::nan(), false},
      {"absent after zero", absent, d("0"), true},
      {"zero after absent", d("0"), Decimal::nan(), true},
      {"NaN after a number", Decimal::nan(), d("2.25"), true},
  };
  // The general rule, value by value.
  const auto general = [](const std::vector<engine::ObservationValue>& values, const std::vector<Decimal>& last) {
    std::vector<std::uint32_t> changed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!(values[i] ? *values[i] : Decimal::nan()).identical(last[i])) changed.push_back(static_cast<std::uint32_t>(i));
    }
    return changed;
  };
  const auto fast = [](const std::vector<engine::ObservationValue>& values, const std::vector<Decimal>& last) {
    std::vector<std::uint32_t> changed(values.size());
    changed.resize(find_changes(values.data(), last.data(), values.size(), changed.data()));
    return changed;
  };

  std::vector<engine::ObservationValue> values;
  std::vector<Decimal> last;
  for (const Pair& p : pairs) {
    values.assign(1, p.now);
    last.assign(1, p.last);
    EXPECT_EQ(fast(values, last).size(), p.changed ? 1u : 0u) << p.name;
    EXPECT_EQ(fast(values, last), general(values, last)) << p.name;
  }
  values.clear();
  last.clear();
  for (const Pair& p : pairs) {
    values.push_back(p.now);
    last.push_back(p.last);
  }
  EXPECT_EQ(fast(values, last), general(values, last)) << "the table in one record";

  // Records of many values: mostly changing, mostly repeating with some
  // absent, and repeating in long stretches with a change here and there
  // (the common record: whole chunks of present values the same as before).
  struct Draw {
    int repeat_per_mille;
    int absent_per_mille;
  };
  const Draw draws[] = {{300, 50}, {800, 50}, {995, 2}};
  std::mt19937_64 rng(20261214);
  std::vector<Decimal> pool;
  for (const Pair& p : pairs) pool.push_back(p.last);
  for (const Draw& draw : draws) {
    for (const std::size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 64, 1000, 2214}) {
      for (int record = 0; record < 20; ++record) {
        values.resize(n);
        last.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          last[i] = pool[rng() % pool.size()];
          const auto at = static_cast<int>(rng() % 1000);
          if (at < draw.repeat_per_mille) {
            values[i] = last[i].is_nan() && rng() % 2 ? absent : engine::ObservationValue(last[i]);
          } else if (at < draw.repeat_per_mille + draw.absent_per_mille) {
            values[i] = absent;
          } else {
            values[i] = pool[rng() % pool.size()];
          }
        }
        EXPECT_EQ(fast(values, last), general(values, last))
            << n << " values, " << draw.repeat_per_mille << " per mille repeated, record " << record;
      }
    }
  }
}

TEST(OutputColumns, AColumnKeepsNoRowNumbersWhileItsPointsAreConsecutive) {
  const auto params = sealed_knowing({"p.a", "p.b"});
  const SimulationField a = field(params, "p.a");
  const SimulationField b = field(params, "p.b");
  OutputColumns<double> columns;
  auto merge = [&](std::uint64_t block, std::vector<SimulationField> keys) {
    SingleStepObservables record;
    record.block = block;
    for (const auto& k : keys) record.observables.insert_unrecorded(k, dec("1"));
    columns.merge(record);
  };
  merge(1, {a});
  merge(2, {a, b});
  merge(3, {b, a});
  merge(5, {a});  // b has no point here: its next point needs row numbers
  merge(6, {a, b});
  columns.finish();
  ASSERT_EQ(columns.columns().size(), 2u);
  EXPECT_TRUE(columns.columns()[0].dense);
  EXPECT_TRUE(columns.columns()[0].rows.empty());
  EXPECT_FALSE(columns.columns()[1].dense);
  EXPECT_EQ(columns.columns()[1].rows, (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(columns.row_blocks(), (std::vector<std::uint64_t>{1, 2, 3, 5, 6}));
  EXPECT_TRUE(columns.in_block_order());
}

}  // namespace output_columns_test
}  // namespace dva::simulator
