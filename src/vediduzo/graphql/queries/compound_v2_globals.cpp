/*
 * Describes the records of the `compoundV2Globals` query: an optional time range going out, and
 * parallel columns of times and settings coming back. The row record is reached through the single
 * field of Data, so its name there must match the root field of the query.
 */
#include "vediduzo/graphql/queries/compound_v2_globals.hpp"

namespace globals_query = dva::vediduzo::graphql::compound_v2_globals;
using dva::serial::Record;

const Record<globals_query::Variables>& dva::serial::Codec<globals_query::Variables>::describe() {
  // Neither bound is required, so a default-constructed Variables is a valid value.
  static const Record<globals_query::Variables> r = Record<globals_query::Variables>("Variables")
      .field("begin", &globals_query::Variables::begin)
      .field("end", &globals_query::Variables::end);
  return r;
}

const Record<globals_query::GQlCompoundV2GlobalsTimeseries>& dva::serial::Codec<globals_query::GQlCompoundV2GlobalsTimeseries>::describe() {
  // Both settings stay as text here, so no precision is lost to floating point while reading.
  static const Record<globals_query::GQlCompoundV2GlobalsTimeseries> r = Record<globals_query::GQlCompoundV2GlobalsTimeseries>("GQlCompoundV2GlobalsTimeseries")
      .field("timestamp", &globals_query::GQlCompoundV2GlobalsTimeseries::timestamp)
      .field("closeFactor", &globals_query::GQlCompoundV2GlobalsTimeseries::closeFactor)
      .field("liquidationIncentive", &globals_query::GQlCompoundV2GlobalsTimeseries::liquidationIncentive);
  return r;
}

const Record<globals_query::Data>& dva::serial::Codec<globals_query::Data>::describe() {
  static const Record<globals_query::Data> r = Record<globals_query::Data>("Data").field("compoundV2Globals", &globals_query::Data::compoundV2Globals);
  return r;
}
