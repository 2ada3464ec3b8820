/*
 * Describes the variables shared by the pool calls and exchange rate queries; the field order
 * becomes the order of declarations and arguments.
 */
#include "vediduzo/graphql/queries/contract_interval.hpp"

using dva::serial::Record;
using V = dva::vediduzo::graphql::ContractIntervalVariables;

const Record<V>& dva::serial::Codec<V>::describe() {
  static const Record<V> r = Record<V>("Variables")
      .field("contract", &V::contract)
      .field("begin", &V::begin)
      .field("end", &V::end)
      .field("limit", &V::limit)
      .field("offset", &V::offset);
  return r;
}
