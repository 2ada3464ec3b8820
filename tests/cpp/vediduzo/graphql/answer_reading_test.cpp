// The service's answers read straight from the body into each query's data,
// against the road through the answer's whole canonical tree (parse_json,
// then json_value_to_struct) as the oracle: the same data or the same
// failure text, and the same JSON quoted in the failures that quote it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vediduzo/graphql/queries/all_token_info.hpp"
#include "vediduzo/graphql/queries/blocks_from_interval.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_calls.hpp"
#include "vediduzo/graphql/queries/compound_v2_market_snapshot.hpp"
#include "vediduzo/graphql/queries/token_info.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_calls.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_exchange_rate.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_info.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_liquidity_positions.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_pool_slot0_data.hpp"
#include "vediduzo/graphql/queries/uniswap_v3_token_pair_pools.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo::graphql {
namespace answer_reading_test {

template <class T>
std::string tree_road(std::string_view body) {
  auto v = serial::parse_json(body);
  if (!v) return "syntax: " + v.error().message;
  auto r = json_value_to_struct<T>(std::move(v).value());
  return r ? "ok: " + serial::to_json_text(r.value()) : "error: " + r.error().message;
}

template <class T>
std::string text_road(std::string_view body) {
  auto r = json_text_to_struct<T>(body);
  if (!r) return (r.error().syntax ? "syntax: " : "error: ") + r.error().message;
  return "ok: " + serial::to_json_text(r.value());
}

// The body as the data alone and inside the envelope.
template <class Data>
void expect_both_roads_agree(const std::vector<std::string>& data_bodies) {
  for (const std::string& body : data_bodies) {
    EXPECT_EQ(text_road<Data>(body), tree_road<Data>(body)) << body;
    for (const std::string& answer :
         {"{\"data\":" + body + "}", "{\"errors\":null,\"data\":" + body + ",\"extensions\":{\"b\":[1],\"a\":2}}",
          "[" + body + ",null,null]", "{\"data\":" + body + ",\"data\":null}", "{\"data\":null,\"data\":" + body + "}"})
      EXPECT_EQ(text_road<Response<Data>>(answer), tree_road<Response<Data>>(answer)) << answer;
  }
}

TEST(GraphqlAnswerReading, EveryQuerysDataReadsAsThroughItsTree) {
  expect_both_roads_agree<blocks_from_interval::Data>({
      R"({"blocksFromInterval":{"number":[1,2,3],"timestamp":["2023-05-01T00:00:00Z"]}})",
      R"({"blocksFromInterval":{"number":[1,-2,"3"],"timestamp":[]}})",
      R"({"blocksFromInterval":{"timestamp":[5],"number":[1.5]}})",
      R"({"blocksFromInterval":{"number":[9223372036854775808]}})",
      R"({"blocksFromInterval":[[1],["2023-05-01 00:00:00+01:00"]]})",
      R"({"blocksFromInterval":[[1]]})",
      R"({"blocksFromInterval":[[1],[],[]]})",
      R"({"blocksFromInterval":null})",
      R"({"blocksFromInterval":{"number":[[1,2],{"a":[3]}],"timestamp":[]}})",
      "{}",
  });
  expect_both_roads_agree<uniswap_v3_pool_calls::Data>({
      R"({"uniswapV3PoolCalls":{"timestamp":["2021-05-04T21:10:00Z"],"blockNumber":[12376729],"traceIndex":[4],)"
      R"("callName":["Mint"],"from":["0xAAAA"],"data":[{"tickUpper":"10","amount":"5","amount":6,"z":{"b":1,"a":[]}}]}})",
      R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[4294967296],"callName":[],"from":[],"data":[]}})",
      R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[],"callName":[],"from":[],"data":[[1]]}})",
      R"({"uniswapV3PoolCalls":{"timestamp":[],"blockNumber":[],"traceIndex":[],"callName":[],"from":[],"data":[null]}})",
      R"({"uniswapV3PoolCalls":{"data":[{"big":18446744073709551616,"neg":-0,"f":1.50}],"from":[7]}})",
  });
  expect_both_roads_agree<uniswap_v3_pool_exchange_rate::Data>({
      R"({"uniswapV3PoolExchangeRate":{"timestamp":["2024-01-01T00:30:00+02:00"],"blockNumber":[7],"exchangeRate":[null,5,1.5]}})",
      R"({"uniswapV3PoolExchangeRate":{"timestamp":["2024-01-01"],"blockNumber":[],"exchangeRate":[]}})",
      R"({"uniswapV3PoolExchangeRate":[[],[],[],[]]})",
      R"({"uniswapV3PoolExchangeRate":[[],[]]})",
      R"({"uniswapV3PoolExchangeRate":{"timestamp":[],"blockNumber":[12.0],"exchangeRate":["x"]}})",
  });
  expect_both_roads_agree<token_info::Data>({
      R"({"tokenInfo":{"verified":true,"decimals":18,"address":"0xa","extra":{"anything":[]}}})",
      R"({"tokenInfo":{"verified":"y","decimals":"x","address":"a"}})",
      R"({"tokenInfo":{"address":"a","decimals":256,"verified":true}})",
      R"({"tokenInfo":{"verified":true}})",
      R"({"tokenInfo":["a",null,"S",6,false]})",
  });
  expect_both_roads_agree<all_token_info::Data>({
      R"({"allTokenInfo":{"address":["a"],"name":[null,"n"],"symbol":[],"decimals":[6,-1],"verified":[true]}})",
      R"({"allTokenInfo":null})",
  });
  expect_both_roads_agree<uniswap_v3_pool_info::Data>({
      R"({"uniswapV3PoolInfo":["0xa","0xb",null,null,0,255,"2021-05-04T23:10:00+02:00",-1,"0.3",60]})",
      R"({"uniswapV3PoolInfo":["a","b",null,null,1,1,"2021-05-04T21:10:00Z",1,"0.3"]})",
      R"({"uniswapV3PoolInfo":{"token0":"a","token1":"b","token0Decimals":1,"token1Decimals":1,"createdAtTimestamp":"2021-05-04T23:10:00+02:00","createdAtBlock":1,"feeTier":0.0005,"tickSpacing":1}})",
      R"({"uniswapV3PoolInfo":5})",
  });
  expect_both_roads_agree<uniswap_v3_pool_slot0_data::Data>({
      R"({"uniswapV3PoolSlot0Data":{"timestamp":"2024-01-01T00:00:00Z","BlockNumber":1,"tick":0,"sqrtPriceRatioX96":"1"}})",
      R"({"uniswapV3PoolSlot0Data":{"timestamp":"2024-01-01T00:00:00Z","blockNumber":1,"tick":-5,"sqrtPriceRatioX96":"7"}})",
      "[null]",
      R"({"other":{"x":[1]}})",
  });
  expect_both_roads_agree<uniswap_v3_pool_liquidity_positions::Data>({
      R"({"uniswapV3PoolLiquidityPositions":{"tokenId":[null],"owner":[],"tickLower":[null],"tickUpper":[],"lpAmount":[],"initialTimestamp":[],"latestTimestamp":[],"nbEvent":[]}})",
  });
  expect_both_roads_agree<uniswap_v3_token_pair_pools::Data>({
      R"({"uniswapV3TokenPairPools":{"poolAddress":["p"],"createdAt":[],"token0Address":[],"token0Symbol":[null],"token0Decimals":[],"token1Address":[],"token1Symbol":[],"token1Decimals":[],"feeTier":[3000,null],"evaluatedAt":[],"totalValueLockedUsd":[],"volumeUsd":[],"feesUsd":[]}})",
  });
  expect_both_roads_agree<compound_v2_market_calls::Data>({
      R"({"compoundV2MarketCalls":null})",
      R"({"compoundV2MarketCalls":{"callName":["mint"],"timestamp":[],"blockNumber":[],"traceIndex":[],"from":[],"marketAddress":[],"data":[{}],"value":[null,"1"]}})",
  });
  expect_both_roads_agree<compound_v2_market_snapshot::Data>({
      R"({"compoundV2MarketSnapshot":null})",
      R"({"compoundV2MarketSnapshot":{"timestamp":"2024-01-01T00:00:00Z"}})",
  });
}

TEST(GraphqlAnswerReading, TheEnvelopeReadsAsThroughItsTree) {
  using R = Response<token_info::Data>;
  const char* const answers[] = {
      "{}",
      R"({"errors":[{"message":"first"},{"message":"second","path":["a",-3,"7"],"locations":[{"line":2,"column":5}]}]})",
      R"({"errors":[{"path":[]}]})",
      R"({"errors":[{"message":"m","path":[1.5]}]})",
      R"({"errors":[{"message":"m","path":[[1,2,{"a":[]}]]}]})",
      R"({"errors":[{"message":"m","path":[2147483648]}]})",
      R"({"errors":[{"message":"m","locations":[{"line":2.0,"column":1}]}]})",
      R"({"errors":[{"message":"m","extensions":5}]})",
      R"({"errors":{}})",
      R"({"errors":7,"data":{"tokenInfo":{"address":"a","decimals":"x","verified":true}}})",
      R"({"extensions":5})",
      R"({"extensions":{"cost":{"x":1},"cost":[]}})",
      "[null]",
      "[null,null,null,null]",
      R"("text")",
      "5",
      R"({"data":[]})",
      R"({"data":{"tokenInfo":null}} x)",
      // Trailing text wins over a failure of the reader before it.
      R"({"data":5} x)",
      R"({"data":{"tokenInfo":{"decimals":"x"}}}])",
      R"({"data":{"tokenInfo":{"decimals":"x"}},"errors":[})",
      "",
  };
  for (const char* answer : answers) EXPECT_EQ(text_road<R>(answer), tree_road<R>(answer)) << answer;
}

// Random answers of the pool-call query: each member mostly well-formed,
// sometimes repeated, missing, or of another kind, and the text sometimes
// cut short.
TEST(GraphqlAnswerReading, RandomPoolCallAnswersReadAsThroughTheirTree) {
  std::mt19937 rng(51);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const char* const columns[] = {"timestamp", "blockNumber", "traceIndex", "callName", "from", "data"};
  const char* const good[] = {"\"2021-05-04T21:10:00Z\"", "12376729", "4", "\"Swap\"", "\"0xAb\"",
                              "{\"b\":\"1\",\"a\":true,\"b\":[2]}"};
  const char* const odd[] = {"null", "-1", "4294967296", "1.5", "\"x\"", "[]", "{}", "[1,{\"a\":null}]", "true"};
  for (int i = 0; i < 5000; ++i) {
    std::string body = "{\"data\":{\"uniswapV3PoolCalls\":{";
    bool first = true;
    for (unsigned c = 0; c < 6; ++c) {
      for (unsigned times = pick(12) == 0 ? 0 : pick(10) == 0 ? 2 : 1; times > 0; --times) {
        if (!first) body += ',';
        first = false;
        body += '"';
        body += columns[c];
        body += "\":[";
        for (unsigned k = 0, n = pick(4); k < n; ++k) {
          if (k) body += ',';
          body += pick(10) == 0 ? odd[pick(9)] : good[c];
        }
        body += ']';
      }
    }
    body += "}}";
    if (pick(4) == 0) body += ",\"errors\":" + std::string(pick(2) ? "[{\"message\":\"m\"}]" : "null");
    body += '}';
    if (pick(10) == 0) body.resize(pick(static_cast<unsigned>(body.size())));
    using R = Response<uniswap_v3_pool_calls::Data>;
    ASSERT_EQ(text_road<R>(body), tree_road<R>(body)) << body;
  }
}

// The forms a hostile or broken service can send, in each kind of place of
// an answer (a column's element, a call's free data, the envelope's own
// members, a key): numbers at and past their edges, bad escapes and bytes
// that are not UTF-8, every cut of the body, and nesting at and past the
// limit of 128 levels (every level counted, the records' included).
TEST(GraphqlAnswerReading, EdgeFormsCutsAndDepthsReadAsThroughTheirTree) {
  using R = Response<uniswap_v3_pool_calls::Data>;
  const std::string places[][2] = {
      {R"({"data":{"uniswapV3PoolCalls":{"data":[{"x":)", "}]}}}"},
      {R"({"data":{"uniswapV3PoolCalls":{"blockNumber":[)", "]}}}"},
      {R"({"data":{"uniswapV3PoolCalls":{"traceIndex":[)", "]}}}"},
      {R"({"data":{"uniswapV3PoolCalls":{"timestamp":[)", "]}}}"},
      {R"({"data":{"uniswapV3PoolCalls":{"other":[)", "]}}}"},
      {R"({"errors":[{"message":"m","path":[)", "]}]}"},
      {R"({"extensions":{"a":)", "}}"},
      {R"([null,null,{"a":)", "}]"},
  };
  const char* const forms[] = {
      "-0", "1e400", "-1e400", "1e-400", "99999999999999999999999", "-9223372036854775809", "18446744073709551616",
      "01", "-01", "-", "1.e5", "1e+", ".5", "+1",
      "-0.0", "0e0", "1E5", "1e-5", "123e-2", "1e+2", "-1e-400", "00", "-a", "1.5x",
      "-9223372036854775808", "18446744073709551615", "1.7976931348623157e308", "2e308", "4.9e-324",
      R"("\ud800")", R"("\ud800\u0041")", R"("\udc00")", R"("\ud800\ud800")", R"("\u12G4")",
      R"("\ud83d\ude00")", R"("\uD83D\uDE00")", R"("\u0000\/\b")", R"("\x")", R"("\ud800x")", R"("\ud800\n")",
      "\"\xff\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"a\x01\"", "tru",
      "\"\xe0\x80\xaf\"",          // overlong, three bytes
      "\"\xf0\x80\x80\xaf\"",      // overlong, four bytes
      "\"\xe2\x82\"",              // a character cut by the quote
      "\"\x1f\"",                  // the last control character
      "\"\xf0\x9f\x98\x80\xc3\xa9\"",  // well-formed, four and two bytes
  };
  for (const auto& place : places) {
    for (const char* form : forms) {
      const std::string body = place[0] + form + place[1];
      for (std::size_t n = 0; n <= body.size(); ++n) {
        const std::string cut = body.substr(0, n);
        ASSERT_EQ(text_road<R>(cut), tree_road<R>(cut)) << cut;
      }
    }
    // Every text form as a name as well.
    for (const char* form : forms) {
      if (form[0] != '"') continue;
      const std::string key = place[0] + "{" + form + ":1}" + place[1];
      EXPECT_EQ(text_road<R>(key), tree_road<R>(key)) << key;
    }
    for (int depth = 123; depth <= 129; ++depth) {
      const std::string arrays = place[0] + std::string(depth, '[') + std::string(depth, ']') + place[1];
      std::string objects = place[0];
      for (int i = 0; i < depth; ++i) objects += "{\"a\":";
      objects.append("1").append(depth, '}').append(place[1]);
      EXPECT_EQ(text_road<R>(arrays), tree_road<R>(arrays)) << depth << " " << place[0];
      EXPECT_EQ(text_road<R>(objects), tree_road<R>(objects)) << depth << " " << place[0];
    }
    // Far deeper nesting is refused without exhausting the stack.
    const std::string deep = place[0] + std::string(1000000, '[');
    EXPECT_EQ(text_road<R>(deep), tree_road<R>(deep)) << place[0];
  }
}

TEST(GraphqlAnswerReading, QuotesTheAnswerAsItsCanonicalTreeIsWritten) {
  const std::string long_text(150, 'x');
  const std::string accents = std::string(97, 'a') + "\xc3\xa9\xc3\xa9";  // a character across the limit
  const std::string bodies[] = {
      R"({"data":{"count":"7"},"errors":[{"message":"e"}]})",
      R"({"z":1,"data":null,"a":[1.50,-0,1e2,18446744073709551616],"data":{"b":{},"a":[]}})",
      "{\"data\":\"" + long_text + "\"}",
      "{\"k\":\"" + accents + "\",\"j\":\"\\u0001\\u00e9\"}",
      "[" + std::string(60, '1') + "," + std::string(60, '2') + "]",
      "{}",
  };
  for (const std::string& body : bodies) {
    serial::Value tree = serial::parse_json(body).value();
    serial::canonicalize_object(tree, true);
    EXPECT_EQ(deserialize_failure("m", body).message(),
              "Failed to deserialize response. Error: m\nJSON: " + truncate_for_message(serial::to_json(tree), 100))
        << body;
    EXPECT_EQ(missing_data(body).message(),
              "Query failed: missing data\nRaw response: " +
                  truncate_for_message(serial::to_json(tree, serial::Layout::Pretty), 100))
        << body;
  }
}

}  // namespace answer_reading_test
}  // namespace dva::vediduzo::graphql
