// The `blocksFromInterval` query of the data service: the blocks of an interval. Its variables,
// its root `Data` and row `GQlBlocksFromInterval` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql::blocks_from_interval {

struct Variables {
  std::string blockchain;
  std::optional<std::string> begin;
  std::optional<std::string> end;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

struct GQlBlocksFromInterval {
  std::vector<std::int64_t> number;
  std::vector<UtcTime> timestamp;
};

struct Data {
  GQlBlocksFromInterval blocksFromInterval;
};

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::blocks_from_interval

DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::GQlBlocksFromInterval);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::Data);
