#include "vediduzo/graphql/queries/compound_v2_globals.hpp"

namespace q = dva::vediduzo::graphql::compound_v2_globals;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("begin", &q::Variables::begin)
      .field("end", &q::Variables::end);
  return r;
}

const Record<q::GQlCompoundV2GlobalsTimeseries>& dva::serial::Codec<q::GQlCompoundV2GlobalsTimeseries>::describe() {
  static const Record<q::GQlCompoundV2GlobalsTimeseries> r = Record<q::GQlCompoundV2GlobalsTimeseries>("GQlCompoundV2GlobalsTimeseries")
      .field("timestamp", &q::GQlCompoundV2GlobalsTimeseries::timestamp)
      .field("closeFactor", &q::GQlCompoundV2GlobalsTimeseries::closeFactor)
      .field("liquidationIncentive", &q::GQlCompoundV2GlobalsTimeseries::liquidationIncentive);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("compoundV2Globals", &q::Data::compoundV2Globals);
  return r;
}
