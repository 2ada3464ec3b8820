// The fourteen queries of the data service: their documents, their variables
// as sent, and their `Data` read from JSON values by the rules every record of
// the route follows.
#include <gtest/gtest.h>

#include "vediduzo/graphql/queries/all_token_info.hpp"
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"
#include "vediduzo/graphql/queries/compound_v2_globals.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_borrow_index.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_calls.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_list.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_snapshot.hpp"
#include "vediduzo/graphql/queries/token_info.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_calls.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_exchange_rate.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_info.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_liquidity_positions.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_slot0_data.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_token_pair_pools.hpp"
#include "vediduzo/graphql/response.hpp"
#include "vediduzo/graphql/graphql_server.hpp"

namespace dva::vediduzo::graphql {
namespace queries_test {

// Checks the shape shared by the fourteen documents through a table, then spells out two of them
// in full and the wrapped lines of a third. A field added to a query's record changes its length
// here and its text in the next test, so both tables must be updated together.
TEST(GraphqlQueries, DocumentsHaveTheirLayoutAndLengths) {
  // The root field's name doubles as the label printed when a row fails, so a broken document can
  // be told from the others.
  struct Case {
    const char* root;
    const std::string& text;
    std::size_t bytes;
  } cases[] = {
      {"uniswapV3PoolInfo", uniswap_v3_pool_info::Query::document(), 348},
      {"uniswapV3TokenPairPools", uniswap_v3_token_pair_pools::Query::document(), 493},
      {"uniswapV3PoolExchangeRate", uniswap_v3_pool_exchange_rate::Query::document(), 481},
      {"uniswapV3PoolSlot0Data", uniswap_v3_pool_slot0_data::Query::document(), 265},
      {"uniswapV3PoolLiquidityPositions", uniswap_v3_pool_liquidity_positions::Query::document(), 371},
      {"uniswapV3PoolCalls", uniswap_v3_pool_calls::Query::document(), 499},
      {"tokenInfo", token_info::Query::document(), 270},
      {"allTokenInfo", all_token_info::Query::document(), 198},
      {"blocksFromInterval", blocks_from_interval::Query::document(), 416},
      {"compoundV2MarketSnapshot", compound_v2_market_snapshot::Query::document(), 870},
      {"compoundV2MarketList", compound_v2_market_list::Query::document(), 163},
      {"compoundV2MarketCalls", compound_v2_market_calls::Query::document(), 551},
      {"compoundV2MarketBorrowIndex", compound_v2_market_borrow_index::Query::document(), 331},
      {"compoundV2Globals", compound_v2_globals::Query::document(), 227},
  };
  // The checks are EXPECT and not ASSERT, so a wrong document does not keep the rows after it from
  // being tested.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.bytes) << c.root;
    // Five characters are a line break and four spaces: the document starts on a fresh line and
    // the word query is indented by one level.
    EXPECT_EQ(c.text.substr(0, 5), "\n    ") << c.root;
    // The root field sits two levels deep, hence the eight spaces. What follows its name is left
    // open, because it is a parenthesis when there are arguments and a space and a brace when
    // there are none.
    EXPECT_NE(c.text.find("        " + std::string(c.root)), std::string::npos) << c.root;
    // The tail is 1 + 8 + 1 + 1 + 4 + 1 = 16 characters, with no line break after the last brace.
    // The text must hold at least 16 characters, since the subtraction is unsigned and substr
    // throws when the start lies past the end.
    EXPECT_EQ(c.text.substr(c.text.size() - 16), "\n        }\n    }") << c.root;
  }
  // The case of a single variable: declaration and argument both stay on one line, and the
  // variable contract is passed as the argument contractAddress.
  EXPECT_EQ(uniswap_v3_pool_info::Query::document(),
            "\n    query($contract: String!) {\n        uniswapV3PoolInfo(contractAddress: $contract) {\n"
            "            token0\n            token1\n            token0Symbol\n            token1Symbol\n"
            "            token0Decimals\n            token1Decimals\n            createdAtTimestamp\n"
            "            createdAtBlock\n            feeTier\n            tickSpacing\n        }\n    }");
  // Without variables the parentheses disappear from both the query line and the root field, as an
  // empty pair is not valid GraphQL.
  EXPECT_EQ(compound_v2_market_list::Query::document(),
            "\n    query {\n        compoundV2MarketList {\n            symbol\n            underlyingSymbol\n"
            "            marketAddress\n            underlyingAddress\n        }\n    }");
  // A second variable goes on its own line, aligned under the first: four spaces plus the six
  // characters of "query(" give the ten spaces expected here.
  EXPECT_NE(blocks_from_interval::Query::document().find("query($_blockchain: String!,\n          $begin: String,\n"),
            std::string::npos);
  // Arguments align in the same way under the first one: 8 spaces, 18 letters of
  // blocksFromInterval and the parenthesis give 27. The variable keeps its leading underscore
  // while the argument it feeds is plain blockchain.
  EXPECT_NE(blocks_from_interval::Query::document().find(
                "blocksFromInterval(blockchain: $_blockchain,\n                           begin: $begin,\n"),
            std::string::npos);
}

// Every document byte for byte as the service receives it: the variables'
// declarations, the root field's arguments and the selection.
TEST(GraphqlQueries, DocumentsAreSentByteForByte) {
  // The expected texts are raw literals, so their line breaks and spaces count. The break right
  // after the opening parenthesis is the document's own first character, and the last brace
  // touches the closing parenthesis because the document has no final line break. Reindenting
  // these literals with the code around them would make the comparison fail.
  struct Case {
    const char* name;
    const std::string& got;
    const char* expected;
  } cases[] = {
      {"uniswap_v3_pool_info", uniswap_v3_pool_info::Query::document(),
       R"gql(
    query($contract: String!) {
        uniswapV3PoolInfo(contractAddress: $contract) {
            token0
            token1
            token0Symbol
            token1Symbol
            token0Decimals
            token1Decimals
            createdAtTimestamp
            createdAtBlock
            feeTier
            tickSpacing
        }
    })gql"},
      {"uniswap_v3_token_pair_pools", uniswap_v3_token_pair_pools::Query::document(),
       R"gql(
    query($token0: String!,
          $token1: String) {
        uniswapV3TokenPairPools(token0: $token0,
                                token1: $token1) {
            poolAddress
            createdAt
            token0Address
            token0Symbol
            token0Decimals
            token1Address
            token1Symbol
            token1Decimals
            feeTier
            evaluatedAt
            totalValueLockedUsd
            volumeUsd
            feesUsd
        }
    })gql"},
      {"uniswap_v3_pool_exchange_rate", uniswap_v3_pool_exchange_rate::Query::document(),
       R"gql(
    query($contract: String!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        uniswapV3PoolExchangeRate(contractAddress: $contract,
                                  begin: $begin,
                                  end: $end,
                                  limit: $limit,
                                  offset: $offset) {
            timestamp
            blockNumber
            exchangeRate
        }
    })gql"},
      {"uniswap_v3_pool_slot0_data", uniswap_v3_pool_slot0_data::Query::document(),
       R"gql(
    query($contract: String!,
          $at: String) {
        uniswapV3PoolSlot0Data(contractAddress: $contract,
                               at: $at) {
            timestamp
            blockNumber
            tick
            sqrtPriceRatioX96
        }
    })gql"},
      {"uniswap_v3_pool_liquidity_positions", uniswap_v3_pool_liquidity_positions::Query::document(),
       R"gql(
    query($contract: String!,
          $at: String!) {
        uniswapV3PoolLiquidityPositions(contractAddress: $contract,
                                        at: $at) {
            tokenId
            owner
            tickLower
            tickUpper
            lpAmount
            initialTimestamp
            latestTimestamp
            nbEvent
        }
    })gql"},
      {"uniswap_v3_pool_calls", uniswap_v3_pool_calls::Query::document(),
       R"gql(
    query($contract: String!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        uniswapV3PoolCalls(contractAddress: $contract,
                           begin: $begin,
                           end: $end,
                           limit: $limit,
                           offset: $offset) {
            timestamp
            blockNumber
            traceIndex
            callName
            from
            data
        }
    })gql"},
      {"token_info", token_info::Query::document(),
       R"gql(
    query($_blockchain: String!,
          $descriptor: String!) {
        tokenInfo(blockchain: $_blockchain,
                  descriptor: $descriptor) {
            address
            name
            symbol
            decimals
            verified
        }
    })gql"},
      {"all_token_info", all_token_info::Query::document(),
       R"gql(
    query($_blockchain: String!) {
        allTokenInfo(blockchain: $_blockchain) {
            address
            name
            symbol
            decimals
            verified
        }
    })gql"},
      {"blocks_from_interval", blocks_from_interval::Query::document(),
       R"gql(
    query($_blockchain: String!,
          $begin: String,
          $end: String,
          $limit: Number,
          $offset: Number) {
        blocksFromInterval(blockchain: $_blockchain,
                           begin: $begin,
                           end: $end,
                           limit: $limit,
                           offset: $offset) {
            number
            timestamp
        }
    })gql"},
      {"compound_v2_market_snapshot", compound_v2_market_snapshot::Query::document(),
       R"gql(
    query($market: String!,
          $exclusive_upper_bound: Boolean!,
          $at: String) {
        compoundV2MarketSnapshot(market: $market,
                                 exclusiveUpperBound: $exclusive_upper_bound,
                                 at: $at) {
            timestamp
            eventBlockNumber
            eventIndex
            underlyingDecimals
            underlyingPriceEth
            underlyingPriceUsd
            cash
            exchangeRate
            collateralFactor
            reserveFactor
            reserves
            totalSupply
            borrowRate
            totalBorrow
            supplyRate
            utilization
            multiplier
            baseRate
            multiplierPerBlock
            jumpMultiplierPerBlock
            blocksPerYear
            kink
            baseRatePerBlock
        }
    })gql"},
      {"compound_v2_market_list", compound_v2_market_list::Query::document(),
       R"gql(
    query {
        compoundV2MarketList {
            symbol
            underlyingSymbol
            marketAddress
            underlyingAddress
        }
    })gql"},
      {"compound_v2_market_calls", compound_v2_market_calls::Query::document(),
       R"gql(
    query($markets: [String!]!,
          $begin: String!,
          $end: String,
          $limit: Number,
          $offset: Number) {
        compoundV2MarketCalls(markets: $markets,
                              begin: $begin,
                              end: $end,
                              limit: $limit,
                              offset: $offset) {
            callName
            timestamp
            blockNumber
            traceIndex
            from
            marketAddress
            data
            value
        }
    })gql"},
      {"compound_v2_market_borrow_index", compound_v2_market_borrow_index::Query::document(),
       R"gql(
    query($market: String!,
          $event_type: String!,
          $at: String) {
        compoundV2MarketBorrowIndex(market: $market,
                                    eventType: $event_type,
                                    at: $at) {
            timestamp
            blockNumber
            borrowIndex
        }
    })gql"},
      {"compound_v2_globals", compound_v2_globals::Query::document(),
       R"gql(
    query($begin: String,
          $end: String) {
        compoundV2Globals(begin: $begin,
                          end: $end) {
            timestamp
            closeFactor
            liquidationIncentive
        }
    })gql"},
  };
  // Comparing a std::string with a C string compares contents, not addresses. The label is the
  // query's namespace, since the two texts printed on failure are long.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// Variables are written in the order of their record, under the names the documents declare with a
// dollar sign. An optional one without a value is written as null and not left out, so the set of
// keys does not depend on the values given.
TEST(GraphqlQueries, VariablesWriteEveryMemberInOrder) {
  // Rows give the label, the produced text and the wanted text. They cover an empty record, which
  // becomes {}, an empty list, which becomes [] and not null, and a limit of 0, which stays
  // distinct from an absent limit. The offset 4294967295 is 2^32 - 1, the largest 32-bit unsigned
  // value, and must come out in full. In the escapes row a quote, a line break and a backslash
  // each turn into a two-character sequence.
  struct Case {
    std::string name, got, expected;
  } cases[] = {
      {"slot0 without a time", serial::to_json_text(uniswap_v3_pool_slot0_data::Variables{"0xab", std::nullopt}),
       R"({"contract":"0xab","at":null})"},
      {"market snapshot", serial::to_json_text(compound_v2_market_snapshot::Variables{"m", true, std::nullopt}),
       R"({"market":"m","exclusive_upper_bound":true,"at":null})"},
      {"blocks with a begin only",
       serial::to_json_text(blocks_from_interval::Variables{"ethereum", "b", std::nullopt, std::nullopt, std::nullopt}),
       R"({"_blockchain":"ethereum","begin":"b","end":null,"limit":null,"offset":null})"},
      {"limits at the ends", serial::to_json_text(uniswap_v3_pool_calls::Variables{"c", "b", "e", 0u, 4294967295u}),
       R"({"contract":"c","begin":"b","end":"e","limit":0,"offset":4294967295})"},
      {"escapes", serial::to_json_text(token_info::Variables{"eth", "a\"b\nc\\"}),
       R"({"_blockchain":"eth","descriptor":"a\"b\nc\\"})"},
      {"market list", serial::to_json_text(compound_v2_market_list::Variables{}), "{}"},
      {"no markets", serial::to_json_text(compound_v2_market_calls::Variables{{}, "b", std::nullopt, 1u, std::nullopt}),
       R"({"markets":[],"begin":"b","end":null,"limit":1,"offset":null})"},
      {"borrow index", serial::to_json_text(compound_v2_market_borrow_index::Variables{"m", "Borrow", "t"}),
       R"({"market":"m","event_type":"Borrow","at":"t"})"},
      {"token pair", serial::to_json_text(uniswap_v3_token_pair_pools::Variables{"A", std::nullopt}),
       R"({"token0":"A","token1":null})"},
  };
  // An exact text comparison, so a change in key order or added white space fails here even though
  // the JSON would mean the same.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// Gives the message with which a payload is refused as Data. The JSON itself has to be well
// formed: the refusals under test come from turning a parsed value into a record, not from the
// parser.
template <class Data>
std::string read_error(std::string_view json) {
  // Parsing is a separate step, with its own expectation that prints the payload, so a typing
  // mistake in a test's JSON is not taken for a refusal by the record.
  auto v = serial::parse_json(json);
  EXPECT_TRUE(v.ok()) << json;
  auto d = json_value_to_struct<Data>(std::move(v).value());
  // A payload that is accepted yields the marker <read>, which equals none of the expected
  // messages. The row then fails with a readable difference, and error() is not asked of a
  // successful result.
  return d.ok() ? std::string("<read>") : d.error().message;
}

TEST(GraphqlQueries, RefusesPayloadsWithTheReadersText) {
  namespace er = uniswap_v3_pool_exchange_rate;
  namespace ti = token_info;
  namespace pi = uniswap_v3_pool_info;
  // The wanted message stands before the obtained one, the reverse of the tables above. When
  // verified and decimals are both bad, decimals is reported although verified comes first in the
  // text, so the order of the payload does not pick the error. A misspelt BlockNumber counts as an
  // unknown member, which leaves blockNumber missing. In array form the length must match the
  // record: two or four columns for three fields are refused, with different messages for too few
  // and too many.
  struct Case {
    std::string name, message, got;
  } cases[] = {
      {"null column set", "invalid type: null, expected struct GQlCompoundV2MarketCallsTimeseries",
       read_error<compound_v2_market_calls::Data>(R"({"compoundV2MarketCalls":null})")},
      {"absent column set", "missing field `compoundV2MarketCalls`",
       read_error<compound_v2_market_calls::Data>("{}")},
      {"null all tokens", "invalid type: null, expected struct GQlAllTokenInfo",
       read_error<all_token_info::Data>(R"({"allTokenInfo":null})")},
      {"null block number", "invalid type: null, expected i64",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":[null],"exchangeRate":[]}})")},
      {"block number as text", "invalid type: string \"5\", expected i64",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":["5"],"exchangeRate":[]}})")},
      {"block number as 12.0", "invalid type: floating point `12.0`, expected i64",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":[12.0],"exchangeRate":[]}})")},
      {"decimals 256", "invalid value: integer `256`, expected u8",
       read_error<ti::Data>(R"({"tokenInfo":{"address":"a","decimals":256,"verified":true}})")},
      {"decimals -1", "invalid value: integer `-1`, expected u8",
       read_error<ti::Data>(R"({"tokenInfo":{"address":"a","decimals":-1,"verified":true}})")},
      {"decimals 18.0", "invalid type: floating point `18.0`, expected u8",
       read_error<ti::Data>(R"({"tokenInfo":{"address":"a","decimals":18.0,"verified":true}})")},
      {"trace index 2^32", "invalid value: integer `4294967296`, expected u32",
       read_error<uniswap_v3_pool_calls::Data>(
           R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[4294967296],"callName":[],"from":[],"data":[]}})")},
      {"decimals as text", "invalid type: string \"18\", expected u8",
       read_error<ti::Data>(R"({"tokenInfo":{"address":"a","decimals":"18","verified":true}})")},
      {"trace index -1", "invalid value: integer `-1`, expected u32",
       read_error<uniswap_v3_pool_calls::Data>(
           R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[-1],"callName":[],"from":[],"data":[]}})")},
      {"created at block 2^63", "invalid value: integer `9223372036854775808`, expected i64",
       read_error<pi::Data>(
           R"({"uniswapV3PoolInfo":{"token0":"a","token1":"b","token0Decimals":1,"token1Decimals":1,"createdAtTimestamp":"2021-05-04T23:10:00+02:00","createdAtBlock":9223372036854775808,"feeTier":"0.3","tickSpacing":1}})")},
      {"no decimals", "missing field `decimals`", read_error<ti::Data>(R"({"tokenInfo":{"address":"a","verified":true}})")},
      {"no address nor decimals", "missing field `address`", read_error<ti::Data>(R"({"tokenInfo":{"verified":true}})")},
      {"two bad members: the first by name", "invalid type: string \"x\", expected u8",
       read_error<ti::Data>(R"({"tokenInfo":{"verified":"y","decimals":"x","address":"a"}})")},
      {"member names are case-sensitive", "missing field `blockNumber`",
       read_error<uniswap_v3_pool_slot0_data::Data>(
           R"({"uniswapV3PoolSlot0Data":{"timestamp":"2024-01-01T00:00:00Z","BlockNumber":1,"tick":0,"sqrtPriceRatioX96":"1"}})")},
      {"two of three columns", "invalid length 2, expected struct GQlUniswapV3PoolExchangeRateTimeseries with 3 elements",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":[[],[]]})")},
      {"four columns", "invalid length 4, expected fewer elements in array",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":[[],[],[],[]]})")},
      {"empty root array", "invalid length 0, expected struct Data with 1 element", read_error<er::Data>("[]")},
      {"date without offset", "premature end of input",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":["2024-01-01T00:30:00"],"blockNumber":[],"exchangeRate":[]}})")},
      {"date alone", "premature end of input",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":["2024-01-01"],"blockNumber":[],"exchangeRate":[]}})")},
      {"date as a number", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string",
       read_error<er::Data>(R"({"uniswapV3PoolExchangeRate":{"timestamp":[5],"blockNumber":[],"exchangeRate":[]}})")},
      {"call data as a list", "invalid type: sequence, expected a map",
       read_error<uniswap_v3_pool_calls::Data>(
           R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[],"callName":[],"from":[],"data":[[1]]}})")},
      {"call data null", "invalid type: null, expected a map",
       read_error<uniswap_v3_pool_calls::Data>(
           R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[],"callName":[],"from":[],"data":[null]}})")},
      {"fee tier of a pair pool as text", "invalid type: string \"x\", expected f64",
       read_error<uniswap_v3_token_pair_pools::Data>(
           R"({"uniswapV3TokenPairPools":{"poolAddress":[],"createdAt":[],"token0Address":[],"token0Symbol":[],"token0Decimals":[],"token1Address":[],"token1Symbol":[],"token1Decimals":[],"feeTier":["x"],"evaluatedAt":[],"totalValueLockedUsd":[],"volumeUsd":[],"feesUsd":[]}})")},
      {"fee tier of pool information as a number", "invalid type: floating point `0.0005`, expected a string",
       read_error<pi::Data>(
           R"({"uniswapV3PoolInfo":{"token0":"a","token1":"b","token0Decimals":1,"token1Decimals":1,"createdAtTimestamp":"2021-05-04T23:10:00+02:00","createdAtBlock":1,"feeTier":0.0005,"tickSpacing":1}})")},
      {"pool information of nine elements", "invalid length 9, expected struct GQlUniswapV3PoolInfo with 10 elements",
       read_error<pi::Data>(R"({"uniswapV3PoolInfo":["a","b",null,null,1,1,"2021-05-04T21:10:00Z",1,"0.3"]})")},
      {"pool information as a number", "invalid type: integer `5`, expected struct GQlUniswapV3PoolInfo",
       read_error<pi::Data>(R"({"uniswapV3PoolInfo":5})")},
      {"a null tick lower", "invalid type: null, expected i32",
       read_error<uniswap_v3_pool_liquidity_positions::Data>(
           R"({"uniswapV3PoolLiquidityPositions":{"tokenId":[null],"owner":[],"tickLower":[null],"tickUpper":[],"lpAmount":[],"initialTimestamp":[],"latestTimestamp":[],"nbEvent":[]}})")},
  };
  // The payloads were already read while the table was being built, so this loop just compares
  // texts and names the failing row.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.message) << c.name;
}

// Counterpart of read_error for payloads that must be accepted. Failures are recorded as
// expectations, and the caller gets a Data in either case.
template <class Data>
Data read_ok(std::string_view json) {
  auto v = serial::parse_json(json);
  EXPECT_TRUE(v.ok()) << json;
  auto d = json_value_to_struct<Data>(std::move(v).value());
  // The message is streamed just when the expectation fails, and then shows both the payload and
  // the reason for the refusal.
  EXPECT_TRUE(d.ok()) << json << ": " << (d.ok() ? "" : d.error().message);
  // An empty Data stands in for a refused payload so that the calling test can go on. Its later
  // comparisons may fail as well, but the failure recorded above is the cause to look at.
  return d.ok() ? std::move(d).value() : Data{};
}

// Builds an expected time. The text must be a valid RFC 3339 time with its offset, because the
// result is unwrapped without a check.
UtcTime utc(std::string_view text) { return parse_rfc3339(text).value(); }

// Covers what the reader tolerates: absent optional records, unknown members, members in a
// different order, and records given as arrays of their fields.
TEST(GraphqlQueries, ReadsPayloadsInObjectAndArrayForms) {
  namespace er = uniswap_v3_pool_exchange_rate;
  // Four ways to have no record: an explicit null, a missing member, a null in the array form, and
  // an object holding nothing but an unknown member. A refused payload would also leave the field
  // empty, but read_ok has recorded that failure by then.
  for (const char* none : {R"({"uniswapV3PoolSlot0Data":null})", "{}", "[null]", R"({"other":{"x":[1]}})"})
    EXPECT_FALSE(read_ok<uniswap_v3_pool_slot0_data::Data>(none).uniswapV3PoolSlot0Data.has_value()) << none;
  // The other optional roots behave alike, whether the member is missing or null. Column sets
  // differ: the test above shows them refused in both situations.
  EXPECT_FALSE(read_ok<token_info::Data>("{}").tokenInfo.has_value());
  EXPECT_FALSE(read_ok<compound_v2_market_snapshot::Data>(R"({"compoundV2MarketSnapshot":null})").compoundV2MarketSnapshot);
  EXPECT_FALSE(read_ok<compound_v2_market_borrow_index::Data>("{}").compoundV2MarketBorrowIndex);
  EXPECT_FALSE(read_ok<uniswap_v3_pool_info::Data>(R"({"uniswapV3PoolInfo":null})").uniswapV3PoolInfo);

  // The three columns have two, one and three entries on purpose: reading does not require equal
  // lengths, so code that walks the columns side by side cannot take equal lengths from a
  // successful read.
  const auto rates = read_ok<er::Data>(
      R"({"uniswapV3PoolExchangeRate":{"timestamp":["2024-01-01T00:30:00+02:00","2024-03-01 12:00:00Z"],"blockNumber":[7],"exchangeRate":[null,5,1.5]}})")
                         .uniswapV3PoolExchangeRate;
  // Times are converted to UTC: 00:30 at +02:00 is 22:30 of the previous day, here also the
  // previous year. The second entry has a space instead of the T between date and time, which is
  // accepted.
  EXPECT_EQ(rates.timestamp, (std::vector<UtcTime>{utc("2023-12-31T22:30:00Z"), utc("2024-03-01T12:00:00Z")}));
  EXPECT_EQ(rates.blockNumber, std::vector<std::int64_t>{7});
  // A null entry keeps its place as an empty optional, so later entries do not shift. The integer
  // 5 is taken as 5.0, whereas the opposite direction, a floating point number for an integer, is
  // refused.
  EXPECT_EQ(rates.exchangeRate, (std::vector<std::optional<double>>{std::nullopt, 5.0, 1.5}));

  // Array form, where fields are found by position and not by name: times first, then block
  // numbers, then rates. The inner arrays are the columns themselves. Reordering the fields of the
  // record would change what such a payload means.
  const auto array_form =
      read_ok<er::Data>(R"({"uniswapV3PoolExchangeRate":[["2024-01-01T00:00:00Z"],[1],[null]]})").uniswapV3PoolExchangeRate;
  EXPECT_EQ(array_form.blockNumber, std::vector<std::int64_t>{1});
  EXPECT_EQ(array_form.exchangeRate, std::vector<std::optional<double>>{std::nullopt});

  // The members come in a different order from the usual one, an unknown member with nested
  // content is skipped, and name and symbol are missing.
  const auto token = read_ok<token_info::Data>(
                         R"({"tokenInfo":{"verified":true,"decimals":18,"address":"0xa","extra":{"anything":[]}}})")
                         .tokenInfo;
  // ASSERT ends the test here, since the lines below dereference the optional.
  ASSERT_TRUE(token);
  // A missing optional member reads as empty, with no error; compare the missing decimals of the
  // refusal test.
  EXPECT_FALSE(token->name);
  EXPECT_FALSE(token->symbol);
  EXPECT_EQ(token->decimals, 18);

  // Ten values for ten fields. The two nulls are the symbols: they may be empty, yet in array form
  // they must still hold their places. The decimals 0 and 255 are the two ends of u8.
  const auto pool = read_ok<uniswap_v3_pool_info::Data>(
                        R"({"uniswapV3PoolInfo":["0xa","0xb",null,null,0,255,"2021-05-04T23:10:00+02:00",-1,"0.3",60]})")
                        .uniswapV3PoolInfo;
  ASSERT_TRUE(pool);
  // The offset of two hours is taken off: 23:10 at +02:00 becomes 21:10 UTC on the same day.
  EXPECT_EQ(pool->createdAtTimestamp, utc("2021-05-04T21:10:00Z"));
  // Block numbers are signed, so a negative one is read as it stands and not refused.
  EXPECT_EQ(pool->createdAtBlock, -1);
  // 255 is the last value accepted; 256 is refused in the test above.
  EXPECT_EQ(pool->token1Decimals, 255);

  // The fee tier is a nullable number in this query, while the pool information query takes it as
  // a string. The integer 3000 reads as 3000.0, and a null entry stays in the column as an empty
  // optional.
  const auto pairs = read_ok<uniswap_v3_token_pair_pools::Data>(
                         R"({"uniswapV3TokenPairPools":{"poolAddress":["p"],"createdAt":[],"token0Address":[],"token0Symbol":[null],"token0Decimals":[],"token1Address":[],"token1Symbol":[],"token1Decimals":[],"feeTier":[3000,null],"evaluatedAt":[],"totalValueLockedUsd":[],"volumeUsd":[],"feesUsd":[]}})")
                         .uniswapV3TokenPairPools;
  EXPECT_EQ(pairs.feeTier, (std::vector<std::optional<double>>{3000.0, std::nullopt}));

  // The entries of data must be objects, but their content is free: an empty object, nested
  // objects, lists and nulls are kept without a fixed record.
  const auto calls = read_ok<uniswap_v3_pool_calls::Data>(
                         R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[],"callName":[],"from":[],"data":[{},{"b":{"z":[1,{"y":null}]},"a":2}]}})")
                         .uniswapV3PoolCalls;
  // Checked with ASSERT because the next lines index into the vector.
  ASSERT_EQ(calls.data.size(), 2u);
  EXPECT_TRUE(calls.data[0].empty());
  // Writing the value back shows that nothing was lost. The keys come out in name order, a before
  // b, though the payload had b first, while the order inside the list z is kept.
  EXPECT_EQ(serial::to_json_text(calls.data[1]), R"({"a":2,"b":{"z":[1,{"y":null}]}})");
}

// One query end to end against the scripted service: the body as sent and the
// payload read back.
TEST(GraphqlQueries, RunsAQueryWithItsDocumentAndVariables) {
  // Brings in the server that the rest of the test talks to, so it has to stay the first line.
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  // Not named again below, but it must exist before the query runs and lives until the end of the
  // test.
  test::ServiceClientEnv client(server);
  // The key queries-slot0 appears here, in the scripted path, in the endpoint's address and in the
  // lookup of the requests. All four have to agree, or the test would look at the wrong exchange.
  server.forget("queries-slot0");
  // The answer has the GraphQL envelope, with the record under data and then under the root field.
  // The body is two adjacent raw literals, joined by the compiler with nothing in between. The
  // price ratio travels as text because it does not fit a 64-bit integer.
  server.script("/t/queries-slot0",
                {test::ScriptedAnswer{200, {{"content-type", "application/json"}},
                                      R"({"data":{"uniswapV3PoolSlot0Data":{"timestamp":"2024-01-01T00:00:00Z",)"
                                      R"("blockNumber":19000000,"tick":-5,"sqrtPriceRatioX96":"79228162514264337593543950336"}}})"}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/queries-slot0");
  namespace s0 = uniswap_v3_pool_slot0_data;
  // The missing time is left empty on purpose, so that the sent body shows a null variable.
  const std::string variables = serial::to_json_text(s0::Variables{"0x00000000000000000000000000000000000000aa", std::nullopt});
  // Document and variables come from the same namespace as the Data to be read. The call takes
  // them as plain texts, so a mismatched pair would still compile.
  auto data = run_graphql_query<s0::Data>(e, s0::Query::document(), variables);
  // A failed call ends the test here, with its error text, before the result is dereferenced.
  ASSERT_TRUE(data.ok()) << data.error().chain_text();
  ASSERT_TRUE(data->uniswapV3PoolSlot0Data);
  EXPECT_EQ(data->uniswapV3PoolSlot0Data->tick, -5);
  EXPECT_EQ(data->uniswapV3PoolSlot0Data->blockNumber, 19000000);
  const auto seen = server.requests("queries-slot0");
  // One request in all: the query is sent once and not repeated. The check also guards the access
  // to the first element below.
  ASSERT_EQ(seen.size(), 1u);
  // The expected body is put together by hand and not by the code that sends it, so that a change
  // in the envelope shows up.
  std::string expected = "{\"query\":";
  // The document contains line breaks, which a JSON string must carry in escaped form, so it
  // cannot be pasted in as it is. This call also supplies the surrounding quotes.
  serial::append_json_string(expected, s0::Query::document());
  // The last two braces close the variables and the body.
  expected += ",\"variables\":{\"contract\":\"0x00000000000000000000000000000000000000aa\",\"at\":null}}";
  // Compared as text: query comes before variables, and there is no white space between the
  // members.
  EXPECT_EQ(seen[0].body, expected);
  // The exchange must have run over HTTP/2; a fall back to an older protocol would fail here even
  // with a correct answer.
  EXPECT_EQ(seen[0].http_version, "2");
}

}  // namespace queries_test
}  // namespace dva::vediduzo::graphql
