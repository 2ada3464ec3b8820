// A query's document derived from its records: each variable's GraphQL type
// from its codec, its argument name from its own, the root and the selection
// from the data record; records the service cannot take stop.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vediduzo/graphql/query_document.hpp"

namespace query_document_test {

// One member for each kind of variable, so that a single document shows the whole mapping from C++
// types to GraphQL types.
struct EveryKind {
  std::string contract;
  std::string chain_name;
  std::int64_t from_block{};
  // An optional drops the exclamation mark: Number here, against Number! for from_block. The width
  // of the integer does not show in the type.
  std::optional<std::uint8_t> page_size;
  bool is_final{};
  std::vector<std::string> pools;
  // Here the list itself may be null, which gives [String!].
  std::optional<std::vector<std::string>> tags;
  // Here the entries may be null but the list may not, which gives [String]!.
  std::vector<std::optional<std::string>> notes;
};
struct Item {
  std::string poolAddress;
  std::int64_t blockNumber{};
};
// The root is a list of records; the selection is taken from the element type, Item.
struct Items {
  std::vector<Item> someRoot;
};
struct NoVariables {};
// Serves two refusals: as variables, because a double has no GraphQL type, and as data, because
// its one field is not a record.
struct WithFloat {
  double rate{};
};
struct TwoRoots {
  Item first;
  Item second;
};

}  // namespace query_document_test

namespace t = query_document_test;
// These stand at global scope and before the describe() definitions below, which define members of
// the Codec specialisations and need them declared first.
DVA_SERIAL_RECORD(t::EveryKind);
DVA_SERIAL_RECORD(t::Item);
DVA_SERIAL_RECORD(t::Items);
DVA_SERIAL_RECORD(t::NoVariables);
DVA_SERIAL_RECORD(t::WithFloat);
DVA_SERIAL_RECORD(t::TwoRoots);

using dva::serial::Record;

// The record is a function-local static, built on the first call, so the returned reference stays
// valid. The order of the field calls is the order in the document, and the names given here, not
// those of the C++ members, are what it prints: chain_name appears as __chain_name.
const Record<t::EveryKind>& dva::serial::Codec<t::EveryKind>::describe() {
  static const Record<t::EveryKind> r = Record<t::EveryKind>("EveryKind")
                                            .field("contract", &t::EveryKind::contract)
                                            .field("__chain_name", &t::EveryKind::chain_name)
                                            .field("from_block", &t::EveryKind::from_block)
                                            .field("page_size", &t::EveryKind::page_size)
                                            .field("is_final", &t::EveryKind::is_final)
                                            .field("pools", &t::EveryKind::pools)
                                            .field("tags", &t::EveryKind::tags)
                                            .field("notes", &t::EveryKind::notes);
  return r;
}
const Record<t::Item>& dva::serial::Codec<t::Item>::describe() {
  static const Record<t::Item> r =
      Record<t::Item>("Item").field("poolAddress", &t::Item::poolAddress).field("blockNumber", &t::Item::blockNumber);
  return r;
}
const Record<t::Items>& dva::serial::Codec<t::Items>::describe() {
  static const Record<t::Items> r = Record<t::Items>("Items").field("someRoot", &t::Items::someRoot);
  return r;
}
// A record without fields is allowed and stands for a query without variables.
const Record<t::NoVariables>& dva::serial::Codec<t::NoVariables>::describe() {
  static const Record<t::NoVariables> r = Record<t::NoVariables>("NoVariables");
  return r;
}
const Record<t::WithFloat>& dva::serial::Codec<t::WithFloat>::describe() {
  static const Record<t::WithFloat> r = Record<t::WithFloat>("WithFloat").field("rate", &t::WithFloat::rate);
  return r;
}
const Record<t::TwoRoots>& dva::serial::Codec<t::TwoRoots>::describe() {
  static const Record<t::TwoRoots> r =
      Record<t::TwoRoots>("TwoRoots").field("first", &t::TwoRoots::first).field("second", &t::TwoRoots::second);
  return r;
}

namespace dva::vediduzo::graphql {
namespace query_document_test {

// Argument names follow from variable names: leading underscores go and snake case turns into
// camel case, so __chain_name gives chainName and page_size gives pageSize. The variable contract
// becomes contractAddress instead.
TEST(GraphqlQueryDocument, DeclaresEachVariableByItsCodecAndNamesItsArgument) {
  using EveryKindQuery = Query<t::EveryKind, t::Items>;
  using NoVariablesQuery = Query<t::NoVariables, t::Items>;
  // Arguments are aligned under the first one: eight spaces, someRoot and its parenthesis make 17
  // columns.
  EXPECT_EQ(EveryKindQuery::document(), R"gql(
    query($contract: String!,
          $__chain_name: String!,
          $from_block: Number!,
          $page_size: Number,
          $is_final: Boolean!,
          $pools: [String!]!,
          $tags: [String!],
          $notes: [String]!) {
        someRoot(contractAddress: $contract,
                 chainName: $__chain_name,
                 fromBlock: $from_block,
                 pageSize: $page_size,
                 isFinal: $is_final,
                 pools: $pools,
                 tags: $tags,
                 notes: $notes) {
            poolAddress
            blockNumber
        }
    })gql");
  // With no fields to declare, neither parenthesis is written, while the selection is the same as
  // above.
  EXPECT_EQ(NoVariablesQuery::document(), R"gql(
    query {
        someRoot {
            poolAddress
            blockNumber
        }
    })gql");
}

// In each case one of the two records is acceptable, so the expected message can come from the
// other alone.
TEST(GraphqlQueryDocument, StopsOnRecordsTheServiceCannotTake) {
  using serial::Codec;
  test_support::expect_stop([] { make_query_document(Codec<t::WithFloat>::describe(), Codec<t::Items>::describe()); },
                            "the GraphQL variable rate has no GraphQL type");
  // The data record must have exactly one field, as that field names the root.
  test_support::expect_stop(
      [] { make_query_document(Codec<t::NoVariables>::describe(), Codec<t::TwoRoots>::describe()); },
      "the GraphQL data TwoRoots has no single root field");
  // One field is present, but a double has no members from which to build a selection.
  test_support::expect_stop(
      [] { make_query_document(Codec<t::NoVariables>::describe(), Codec<t::WithFloat>::describe()); },
      "the GraphQL root rate selects no record");
}

}  // namespace query_document_test
}  // namespace dva::vediduzo::graphql
