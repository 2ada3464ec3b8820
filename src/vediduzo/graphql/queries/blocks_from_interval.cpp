#include "vediduzo/graphql/queries/blocks_from_interval.hpp"

namespace q = dva::vediduzo::graphql::blocks_from_interval;
using dva::serial::Record;

const Record<q::Variables>& dva::serial::Codec<q::Variables>::describe() {
  static const Record<q::Variables> r = Record<q::Variables>("Variables")
      .field("_blockchain", &q::Variables::blockchain)
      .field("begin", &q::Variables::begin)
      .field("end", &q::Variables::end)
      .field("limit", &q::Variables::limit)
      .field("offset", &q::Variables::offset);
  return r;
}

const Record<q::GQlBlocksFromInterval>& dva::serial::Codec<q::GQlBlocksFromInterval>::describe() {
  static const Record<q::GQlBlocksFromInterval> r = Record<q::GQlBlocksFromInterval>("GQlBlocksFromInterval")
      .field("number", &q::GQlBlocksFromInterval::number)
      .field("timestamp", &q::GQlBlocksFromInterval::timestamp);
  return r;
}

const Record<q::Data>& dva::serial::Codec<q::Data>::describe() {
  static const Record<q::Data> r = Record<q::Data>("Data").field("blocksFromInterval", &q::Data::blocksFromInterval);
  return r;
}
