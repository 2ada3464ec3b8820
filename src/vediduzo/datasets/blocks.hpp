// The blocks-from-interval data set: the Ethereum blocks whose number or
// time lies between two optional bounds, with their times, in the order the
// source gives them (the databases by number; the data service as it
// answers), never sorted, checked or deduplicated here. The clock's block
// table and the Python block functions both come from this one cached call,
// "blocks_from_interval", and share its cache files.
//
// A row is stored as [number, "2023-04-13T11:54:23Z"] in MessagePack and as
// {"number": ..., "timestamp": ...} in JSON; times are read in any offset
// (and the usual lenient spellings) and kept in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "serial/json_plain.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

using clock::BlockInfo;
using clock::BlockNumberOrTimestamp;

inline constexpr std::string_view kBlocksTarget = "vovidere_ze::block_number::blocks_from_interval";

// The analytical database's template (there is no PostgreSQL text).
extern const std::string_view kBlocksTemplate;

// Column 0 as the block number (a negative one is refused), column 1 as the
// block's UTC time.
Result<BlockInfo, QueryError> read_block_info_row(const DatabaseRow& row);

struct BlocksFromIntervalDataSet {
  static constexpr std::string_view kCallName = "blocks_from_interval";
  // blockchain = Ethereum, begin = Some(BlockNumber(99)), end = None, limit = None, offset = None
  struct Args {
    clock::Blockchain blockchain = clock::Blockchain::Ethereum;
    std::optional<BlockNumberOrTimestamp> begin;
    std::optional<BlockNumberOrTimestamp> end;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::string text() const;
  };
  using Row = BlockInfo;
  using Result = std::vector<BlockInfo>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::blocks_from_interval::Query;
  static Query::Variables graphql_variables(const Args& args);
  // The answer's two lists paired up to the shorter one.
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
  // Every row's time within the years Python's datetime holds
  // (check_python_datetime), as get_timestamps_from_interval and the run's
  // clock give them.
  static dva::Result<void, QueryError> read_answer(const Result& rows, const AnswerOrigin& origin);
};

// The block times a run is given must hold each block of the range asked
// for once, its times never going back: a block missing would be given a
// time made up from its neighbours, one listed twice one of two times. A
// range of blocks (begin up to end) must hold each of its blocks, one block
// asked alone its own row ("... the block times lack block <n>, the one
// block asked for"); a range of times each block between its first and last
// rows. `file` is the cache
// file the rows were read from (empty for the source's answer), named in
// the refusal: "Cache file '<path>': the block times lack block <n> of the
// range asked for (blocks <a> to <b>)", "... block <n> is listed twice",
// "... block times are not in ascending order at block <n>".
Result<void, QueryError> check_run_block_times(const std::vector<BlockInfo>& rows,
                                               const BlocksFromIntervalDataSet::Args& args, const std::string& file);

// The template's variables for the arguments (bounds, then offset and limit).
TemplateContext blocks_template_variables(const BlocksFromIntervalDataSet::Args& args);
// The rows on the call's databases.
Result<std::vector<BlockInfo>, QueryError> request_blocks_from_interval(const ConnectionSet& set,
                                                                        const BlocksFromIntervalDataSet::Args& args);

}  // namespace dva::vediduzo

// JSON rows of the writer's plain form are also read straight from the text,
// and MessagePack rows written as maps straight from the bytes as arrays are.
template <>
struct dva::serial::Codec<dva::clock::BlockInfo> : dva::serial::RecordCodec<dva::clock::BlockInfo> {
  static const dva::serial::Record<dva::clock::BlockInfo>& describe();
  // An array of the two fields or a map of them, each once under its name
  // (serial/record_msgpack_map.hpp); anything else is left to the tree.
  static bool read_msgpack(dva::serial::MsgpackCursor& c, dva::clock::BlockInfo& out);
  // An object of the two fields, each once: the number as plain digits, the
  // time an ASCII string without escapes that reads as a time. Anything else
  // is left to the general reader.
  static bool read_json_plain(std::string_view text, std::size_t& at, dva::clock::BlockInfo& out);
};
