// The data library's per-query costs outside the database: parsing a data
// set's template into a fresh engine (paid by every query), rendering it
// with escaped values, and decoding typed columns of a row. Each figure is
// the latency of one whole operation (items processed = templates or rows).
// Baseline: BM_CopyTemplateText, the cost of copying the template text alone.
#include <benchmark/benchmark.h>

#include <string>

#include "vediduzo/db/database_row.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace {

using namespace dva::vediduzo;

// The shape of the data sets' templates: an edition switch, optional range
// bounds, a list of addresses and a limit.
const std::string kTemplate =
    "{% if db_version.provider == \"celerdata\" %}{% set calls = \"iceberg_catalog_glue.ethereum.traces_v4_1\" %}"
    "{% elif db_version.provider == \"community\" %}{% set calls = \"ethereum.traces_v4_1\" %}"
    "{% else %}{{ throw(message=\"db_version with provider not supported\") }}{% endif %}\n"
    "SELECT call_block_time, call_block_number, call_tx_index, unhex(substr(`from`, 3)), call_data\n"
    "FROM {{ calls }}\n"
    "WHERE to_address IN ({% for a in addresses %}'{{ a }}'{% if not loop.last %}, {% endif %}{% endfor %})\n"
    "{% if begin_block_number is defined %}  AND call_block_number >= {{ begin_block_number }}\n{% endif %}"
    "{% if end_block_number is defined %}  AND call_block_number < {{ end_block_number }}\n{% endif %}"
    "ORDER BY call_block_number, call_tx_index\n"
    "{% if limit is defined %}LIMIT {{ limit }}{% endif %}\n";

TemplateContext context() {
  TemplateContext ctx;
  TemplateValue::List addresses;
  for (int i = 0; i < 8; ++i) addresses.push_back(TemplateValue::text("0x8ad599c3a0ff1de082011efddc58f1908eb6e6d" + std::to_string(i)));
  ctx.insert("addresses", TemplateValue::list(std::move(addresses)));
  ctx.insert("begin_block_number", TemplateValue::unsigned_integer(12'370'000));
  ctx.insert("end_block_number", TemplateValue::unsigned_integer(12'380'000));
  ctx.insert("limit", TemplateValue::unsigned_integer(4'294'967'295u));
  ctx.insert("db_version", TemplateValue::record({{"provider", TemplateValue::text("community")},
                                                  {"id", TemplateValue::text("3.3")}}));
  return ctx;
}

void BM_CopyTemplateText(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = kTemplate;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseTemplate(benchmark::State& state) {
  for (auto _ : state) {
    TemplateEngine engine(SqlDialect::MySql);
    auto r = engine.set_template("template.sql", kTemplate);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RenderTemplate(benchmark::State& state) {
  TemplateEngine engine(SqlDialect::MySql);
  (void)engine.set_template("template.sql", kTemplate);
  const TemplateContext ctx = context();
  for (auto _ : state) {
    auto sql = engine.render(ctx);
    benchmark::DoNotOptimize(sql.value().data());
  }
  state.SetItemsProcessed(state.iterations());
}

// One raw pool-call row: time, block, index, 20 address bytes, call data.
void BM_DecodeRow(benchmark::State& state) {
  auto columns = std::make_shared<std::vector<ColumnInfo>>(std::vector<ColumnInfo>{
      {SqlType::DateTime, "DATETIME"}, {SqlType::Integer, "BIGINT"}, {SqlType::Integer, "INT"},
      {SqlType::Bytes, "VARBINARY"}, {SqlType::Bytes, "BLOB"}});
  const DatabaseRow row(DatabaseDriver::StarRocks, columns,
                        {std::string("2021-05-04 03:02:01.250000"), std::string("12370001"), std::string("17"),
                         std::string(20, '\x8a'), std::string(68, '\x01')});
  for (auto _ : state) {
    auto t = get_column<dva::UtcTime>(row, 0);
    auto block = get_column<std::int64_t>(row, 1);
    auto index = get_column<std::int32_t>(row, 2);
    RowCursor cursor{row, 3};
    auto from = next_column_as_address(cursor);
    auto data = get_column<Bytes>(row, 4);
    benchmark::DoNotOptimize(t.ok() && block.ok() && index.ok() && from.ok() && data.ok());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CopyTemplateText);
BENCHMARK(BM_ParseTemplate);
BENCHMARK(BM_RenderTemplate);
BENCHMARK(BM_DecodeRow);
