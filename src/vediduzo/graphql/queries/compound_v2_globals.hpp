// The `compoundV2Globals` query of the data service: the protocol-wide settings of Compound V2 over time. Its variables,
// its root `Data` and row `GQlCompoundV2GlobalsTimeseries` (parallel lists, one element a row),
// and its document, made from the variables and the data (query_document.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "vediduzo/graphql/envelope.hpp"
#include "vediduzo/graphql/query_document.hpp"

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

// The query as a data set declares its GraphQL half (datasets/route.hpp);
// `Query::document()` is the document as sent, made from the two records above.
using Query = graphql::Query<Variables, Data>;

}  // namespace dva::vediduzo::graphql::compound_v2_globals

DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::Variables);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::GQlCompoundV2GlobalsTimeseries);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::compound_v2_globals::Data);
