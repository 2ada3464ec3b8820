// The `compoundV2Globals` query of the data service: the protocol-wide settings of Compound V2 over time. Its variables,
// its root `Data` and row `GQlCompoundV2GlobalsTimeseries` (parallel lists, one element a row),
// and its document, made from the row's members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"

namespace dva::vediduzo::graphql::compound_v2_globals {

struct Variables {
  std::optional<std::string> begin;
  std::optional<std::string> end;
};

struct GQlCompoundV2GlobalsTimeseries {
  std::vector<UtcTime> timestamp;
  std::vector<std::string> closeFactor;
  std::vector<std::string> liquidationIncentive;
};

struct Data {
  GQlCompoundV2GlobalsTimeseries compoundV2Globals;
};

// The document as sent (its root field, arguments and selection above).
const std::string& query_document();

// The query as a data set declares its GraphQL half (datasets/route.hpp).
struct Query {
  using Variables = compound_v2_globals::Variables;
  using Data = compound_v2_globals::Data;
  static const std::string& document() { return query_document(); }
};

}  // namespace dva::vediduzo::graphql::compound_v2_globals

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::GQlCompoundV2GlobalsTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::Data);
