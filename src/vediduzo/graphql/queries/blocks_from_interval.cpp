/*
 * Describes the records of the `blocksFromInterval` query, whose answer is two parallel columns,
 * block numbers and their times. Element i of one column belongs with element i of the other, and
 * the descriptions themselves do not compare the lengths.
 */
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"

namespace blocks_query = dva::vediduzo::graphql::blocks_from_interval;
using dva::serial::Record;

const Record<blocks_query::Variables>& dva::serial::Codec<blocks_query::Variables>::describe() {
  // The blockchain is the one required variable; the interval's ends and the paging pair are
  // optional.
  static const Record<blocks_query::Variables> r = Record<blocks_query::Variables>("Variables")
      .field("_blockchain", &blocks_query::Variables::blockchain)
      .field("begin", &blocks_query::Variables::begin)
      .field("end", &blocks_query::Variables::end)
      .field("limit", &blocks_query::Variables::limit)
      .field("offset", &blocks_query::Variables::offset);
  return r;
}

const Record<blocks_query::GQlBlocksFromInterval>& dva::serial::Codec<blocks_query::GQlBlocksFromInterval>::describe() {
  // Numbers arrive signed; ensure_non_negative is the helper that turns such a count into an
  // unsigned one.
  static const Record<blocks_query::GQlBlocksFromInterval> r = Record<blocks_query::GQlBlocksFromInterval>("GQlBlocksFromInterval")
      .field("number", &blocks_query::GQlBlocksFromInterval::number)
      .field("timestamp", &blocks_query::GQlBlocksFromInterval::timestamp);
  return r;
}

const Record<blocks_query::Data>& dva::serial::Codec<blocks_query::Data>::describe() {
  static const Record<blocks_query::Data> r = Record<blocks_query::Data>("Data").field("blocksFromInterval", &blocks_query::Data::blocksFromInterval);
  return r;
}
