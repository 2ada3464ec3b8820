/*
 * Fetches blocks with their times between two optional bounds, and checks them before a run relies
 * on them. The arguments go one of two ways: fetch_sql opens connections and runs the SQL template
 * with variables built from the bounds, while graphql_variables and from_graphql shape a data
 * service request and turn its two columns into rows. Both ways end in the same vector of
 * BlockInfo, which read_answer then tests for times that Python can hold. check_run_block_times is
 * a separate, stricter test for gaps, repeats and times going back. The codec at the end stores
 * and reads single rows.
 */
#include "vediduzo/datasets/blocks.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "serial/common_codecs.hpp"
#include "serial/record_msgpack_map.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo {

// Both bounds are inclusive, and an absent one leaves no condition behind. WHERE TRUE lets each
// condition begin with AND whichever of them are present: bounds of 10 and 12 add "AND number >=
// 10" and "AND number <= 12". The ordering by number is what gives LIMIT and OFFSET a fixed
// meaning from one call to the next.
const std::string_view kBlocksTemplate =
    "SELECT number, timestamp\n"
    "from ethereum.blocks\n"
    "WHERE TRUE\n"
    "    {% if begin_block_number is defined %} AND number >= {{ begin_block_number }} {% endif %}\n"
    "    {% if end_block_number is defined %} AND number <= {{ end_block_number }} {% endif %}\n"
    "    {% if begin_timestamp is defined %} AND timestamp >= '{{ begin_timestamp }}' {% endif %}\n"
    "    {% if end_timestamp is defined %} AND timestamp <= '{{ end_timestamp }}' {% endif %}\n"
    "ORDER by number\n"
    "{% if limit is defined %} LIMIT {{ limit }}{% endif %}\n"
    "{% if offset is defined %} OFFSET {{ offset }} {% endif %}";

namespace {

// Built on first use and shared by later calls, since nothing in it depends on the arguments;
// those arrive only as template variables.
const SqlDataset<BlockInfo>& blocks_sql_dataset() {
  static const SqlDataset<BlockInfo> d{
      SqlTemplatePair{"", std::string(kBlocksTemplate)}, {}, &read_block_info_row, "blocks_from_interval",
      kBlocksTarget,
  };
  return d;
}

}  // namespace

Result<BlockInfo, QueryError> read_block_info_row(const DatabaseRow& row) { return read_sql_row<BlockInfo>(row); }

// An absent bound inserts no variable, so the template's "is defined" tests drop its condition.
// The blockchain is not passed on, as the template names ethereum.blocks itself.
TemplateContext blocks_template_variables(const BlocksFromIntervalDataSet::Args& args) {
  TemplateContext variables;
  if (args.begin) insert_bound(variables, "begin", *args.begin);
  if (args.end) insert_bound(variables, "end", *args.end);
  insert_page(variables, args.limit, args.offset);
  return variables;
}

Result<std::vector<BlockInfo>, QueryError> request_blocks_from_interval(const ConnectionSet& set,
                                                                        const BlocksFromIntervalDataSet::Args& args) {
  return run_sql_dataset(set, blocks_sql_dataset(), blocks_template_variables(args));
}

// The text names the call in messages, as check_run_block_times does when the rows came from no
// file.
std::string BlocksFromIntervalDataSet::Args::text() const {
  return ArgText()
      .arg("blockchain", clock::blockchain_name(blockchain))
      .optional("begin", bound_display(begin))
      .optional("end", bound_display(end))
      .optional("limit", count_display(limit))
      .optional("offset", count_display(offset))
      .text();
}

Result<std::vector<BlockInfo>, QueryError> BlocksFromIntervalDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                               const Args& args) {
  // A failed connection returns here with its error, before any query is made. The set is local,
  // so it lives just as long as the request that uses it.
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return request_blocks_from_interval(set, args);
}

// The values follow the order of the Variables members. Unlike the SQL path, this one sends the
// blockchain by name.
BlocksFromIntervalDataSet::Query::Variables BlocksFromIntervalDataSet::graphql_variables(const Args& args) {
  return Query::Variables{std::string(clock::blockchain_name(args.blockchain)), optional_query_text(args.begin),
                          optional_query_text(args.end), args.limit, args.offset};
}

Result<std::vector<BlockInfo>, QueryError> BlocksFromIntervalDataSet::from_graphql(Query::Data data) {
  // A reference into data, which the function owns by value, so it stays valid for the whole loop.
  const graphql::blocks_from_interval::GQlBlocksFromInterval& c = data.blocksFromInterval;
  DVA_TRY(const std::size_t n, column_length({{"number", c.number.size()}, {"timestamp", c.timestamp.size()}}));
  std::vector<BlockInfo> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The service's number is checked for a negative value before it becomes unsigned; the first
    // bad row ends the reading, and its index goes into the error.
    DVA_TRY(std::uint64_t number, in_row(graphql::ensure_non_negative(c.number[i], "number"), i));
    rows.push_back(BlockInfo{number, c.timestamp[i]});
  }
  return rows;
}

// The two uses of Result differ here: the return type is the library's result template, while the
// parameter, looked up inside the class, is the vector of rows. Rows are counted from 1 for the
// check, so index 0 is reported as row 1.
Result<void, QueryError> BlocksFromIntervalDataSet::read_answer(const Result& rows, const AnswerOrigin& origin) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    DVA_CHECK(check_python_datetime(rows[i].timestamp, origin, "timestamp", i + 1));
  return {};
}

// Sorts a copy of the rows by number and walks neighbouring pairs, so the caller's order does not
// matter and is not changed. Rows outside the range asked for are not refused for that, but they
// must still join up with the others. The first problem found is the one reported.
Result<void, QueryError> check_run_block_times(const std::vector<BlockInfo>& rows,
                                               const BlocksFromIntervalDataSet::Args& args, const std::string& file) {
  const std::string where =
      file.empty() ? "The answer of " + quoted_call(call_text(BlocksFromIntervalDataSet::kCallName, args.text()))
                   : "Cache file '" + serial::utf8_lossy(file) + "'";
  auto refuse = [&](const std::string& why) { return err(QueryError(where + ": " + why)); };
  // Null when the bound is absent or is a time. Only block bounds can say which numbers must be
  // present, so the end checks below are skipped for the others.
  const clock::BlockNumber* first_asked = args.begin ? args.begin->as_block() : nullptr;
  const clock::BlockNumber* last_asked = args.end ? args.end->as_block() : nullptr;
  // A range such as 12 to 10 holds no blocks, so nothing can be lacking and the rows are not
  // examined.
  if (first_asked != nullptr && last_asked != nullptr && first_asked->value > last_asked->value) return {};
  std::vector<std::pair<std::uint64_t, UtcTime>> sorted;
  sorted.reserve(rows.size());
  for (const BlockInfo& b : rows) sorted.emplace_back(b.number, b.timestamp);
  const auto by_block = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Rows from the databases already come by number, and the test spares them the sort.
  if (!std::is_sorted(sorted.begin(), sorted.end(), by_block)) std::stable_sort(sorted.begin(), sorted.end(), by_block);
  // One block asked alone is asked for its time, which no row does not give.
  const bool one_block = first_asked != nullptr && last_asked != nullptr && first_asked->value == last_asked->value;
  const std::string range =
      one_block ? std::string(", the one block asked for")
      : first_asked != nullptr && last_asked != nullptr
          ? " of the range asked for (blocks " + std::to_string(first_asked->value) + " to " +
                std::to_string(last_asked->value) + ")"
          : std::string(" of the range asked for");
  auto lack = [&](std::uint64_t block) { return refuse("the block times lack block " + std::to_string(block) + range); };
  // With two block bounds an empty answer lacks at least the first block. With a time bound or an
  // open end, no particular block can be named, so it passes.
  if (sorted.empty()) {
    if (first_asked != nullptr && last_asked != nullptr) return lack(first_asked->value);
    return {};
  }
  // Bounds 10 to 12 with rows 11 and 12 fail here, naming block 10.
  if (first_asked != nullptr && sorted.front().first > first_asked->value) return lack(first_asked->value);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const std::uint64_t before = sorted[i - 1].first;
    const std::uint64_t block = sorted[i].first;
    // Repeats are tested before gaps, as a repeated number would also fail the next test and be
    // reported as a missing block. Past this line block is greater than before, so before + 1
    // cannot wrap.
    if (block == before) return refuse("block " + std::to_string(block) + " is listed twice");
    if (block != before + 1) return lack(before + 1);
    // Equal times on neighbouring blocks pass; only a step back is refused.
    if (sorted[i].second < sorted[i - 1].second)
      return refuse("block times are not in ascending order at block " + std::to_string(block));
  }
  // Bounds 10 to 12 with rows 10 and 11 reach this line and report block 12. The addition cannot
  // overflow, as the last row is below the bound.
  if (last_asked != nullptr && sorted.back().first < last_asked->value) return lack(sorted.back().first + 1);
  return {};
}

}  // namespace dva::vediduzo

// The order of the fields matters: read_json_plain takes the first as the number and the second as
// the time by their index.
const dva::serial::Record<dva::clock::BlockInfo>& dva::serial::Codec<dva::clock::BlockInfo>::describe() {
  using R = dva::clock::BlockInfo;
  static const Record<R> r = Record<R>("BlockInfo").field("number", &R::number).field("timestamp", &R::timestamp);
  return r;
}

bool dva::serial::Codec<dva::clock::BlockInfo>::read_msgpack(MsgpackCursor& c, dva::clock::BlockInfo& out) {
  return read_record_msgpack_row(describe(), c, &out);
}

bool dva::serial::Codec<dva::clock::BlockInfo>::read_json_plain(std::string_view text, std::size_t& at,
                                                                dva::clock::BlockInfo& out) {
  // Views into the names held by the static record, which outlives them.
  static const std::array<std::string_view, 2> names{describe().fields[0].name, describe().fields[1].name};
  PlainJson p{text, at};
  if (!p.punct('{')) return false;
  // One bit per field read: 1 for the number, 2 for the timestamp, 3 when both are in.
  unsigned seen = 0;
  do {
    // The writer's order first, then any other.
    unsigned field = seen & 1u;
    // With nothing seen the guess is field 0, and after the number it is field 1. After a
    // timestamp that came first, seen is 2 and the guess is field 0 again. Once both are in, no
    // guess is made, and a third member fails as unknown or repeated.
    if (seen == 3u || !p.known_key(names[field])) {
      std::string_view key;
      if (!p.key(key)) return false;
      if (key == names[0])
        field = 0;
      else if (key == names[1])
        field = 1;
      else
        return false;
    }
    if ((seen & (1u << field)) != 0) return false;
    seen |= 1u << field;
    if (field == 0) {
      if (!p.unsigned_integer(out.number)) return false;
    } else {
      std::string_view s;
      if (!p.string(s)) return false;
      auto t = parse_rfc3339(s);
      if (!t) return false;
      out.timestamp = t.value();
    }
  } while (p.punct(','));
  if (!p.punct('}') || seen != 3u) return false;
  // The caller's position moves only on success, so after a false return the general reader can
  // start again from the same place. The contents of out may already be partly written by then.
  at = p.at;
  return true;
}
