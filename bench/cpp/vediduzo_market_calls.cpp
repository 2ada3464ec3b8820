// The Compound V2 market-calls data set's per-row cost on one core, as
// throughput over a mix of the ten calls (rows a second).
// BM_ReadMarketCallRow: one database row (eight text or byte cells, as the
// MySQL-protocol client holds them) read into a market-call row: the
// columns, the selector's lookup, the parameter object parsed, read as the
// call and written back in the normalised notation, the value's digits.
// BM_NormaliseMarketCall: the call's read and write alone, on an already
// parsed parameter object: the share of a row that the normalisation costs.
// Baseline: BM_ParseParameterText, parsing the same JSON texts only.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/json.hpp"
#include "vediduzo/datasets/compound_v2_call.hpp"
#include "vediduzo/datasets/compound_v2_market_calls.hpp"

namespace {

using dva::vediduzo::ColumnInfo;
using dva::vediduzo::DatabaseRow;
using dva::vediduzo::SqlType;

const std::string kBorrower = "\"0x" + std::string(40, 'A') + "\"";
const std::string kCollateral = "\"0x4ddc2d193948926d02f9b1fe9e1daa0718270ed5\"";

// The parameter object of each call, in the notations a database may use.
const std::vector<std::string>& parameter_texts() {
  static const std::vector<std::string> texts = {
      R"({"mintAmount":"1000000000000000000"})",
      R"({"redeemTokens":4999999999})",
      R"({"redeemAmount":"0x0de0b6b3a7640000"})",
      R"({"borrowAmount":"1_000_000"})",
      R"({"repayAmount":"115792089237316195423570985008687907853269984665640564039457584007913129639935"})",
      R"({"borrower":)" + kBorrower + R"(,"repayAmount":"12345"})",
      R"({"borrower":)" + kBorrower + R"(,"cTokenCollateral":)" + kCollateral + R"(,"repayAmount":"777"})",
      "{}",
      R"({"borrower":)" + kBorrower + R"(,"cTokenCollateral":)" + kCollateral + "}",
      R"({"borrower":)" + kBorrower + "}",
  };
  return texts;
}

std::vector<DatabaseRow> rows() {
  const auto columns = std::make_shared<const std::vector<ColumnInfo>>(std::vector<ColumnInfo>{
      {SqlType::DateTime, "DATETIME"}, {SqlType::Integer, "BIGINT"}, {SqlType::Integer, "INT"},
      {SqlType::Text, "VARCHAR"}, {SqlType::Bytes, "VARBINARY"}, {SqlType::Bytes, "VARBINARY"},
      {SqlType::Text, "VARCHAR"}, {SqlType::Text, "VARCHAR"}});
  std::vector<DatabaseRow> out;
  const auto& selectors = dva::vediduzo::compound_v2_call_selectors();
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    out.emplace_back(dva::vediduzo::DatabaseDriver::StarRocks, columns,
                     std::vector<std::optional<std::string>>{"2023-04-14 12:00:11", "17000000", std::to_string(i),
                                                             selectors[i], std::string(20, '\x11'),
                                                             std::string(20, '\x22'), parameter_texts()[i],
                                                             i % 2 == 0 ? std::optional<std::string>("1000000000")
                                                                        : std::nullopt});
  }
  return out;
}

void BM_ReadMarketCallRow(benchmark::State& state) {
  const auto all = rows();
  for (auto _ : state) {
    for (const auto& r : all) benchmark::DoNotOptimize(dva::vediduzo::read_market_call_row(r));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_ReadMarketCallRow);

void BM_NormaliseMarketCall(benchmark::State& state) {
  std::vector<dva::serial::Value> parsed;
  for (const auto& t : parameter_texts()) parsed.push_back(dva::serial::parse_json(t).value());
  for (auto _ : state) {
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      const auto kind = static_cast<dva::vediduzo::CompoundV2MarketCallKind>(i);
      auto call = dva::vediduzo::decode_market_call(dva::vediduzo::compound_v2_call_name(kind), parsed[i]);
      benchmark::DoNotOptimize(dva::vediduzo::encode_market_call(call.value()));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(parsed.size()));
}
BENCHMARK(BM_NormaliseMarketCall);

void BM_ParseParameterText(benchmark::State& state) {
  const auto& texts = parameter_texts();
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(dva::serial::parse_json(t));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
}
BENCHMARK(BM_ParseParameterText);

}  // namespace
