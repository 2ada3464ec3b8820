// The `blocksFromInterval` query of the data service: the blocks of an interval. Its variables,
// its root `Data` and row `GQlBlocksFromInterval` (parallel lists, one element a row),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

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

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = blocks_from_interval::Variables;
  using Data = blocks_from_interval::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::blocks_from_interval

DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::GQlBlocksFromInterval);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::blocks_from_interval::Data);
