// The Compound V2 globals: their rows' stored forms against Python's
// msgpack, json and decimal, the bounds' merge and argument text, the
// template's bound conditions, the SQL road on the scripted MySQL-protocol
// server (the template's window functions are the analytical database's
// dialect), the GraphQL road on the scripted service and the cached call.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compound_v2_test_support.hpp"
#include "graphql/graphql_server.hpp"
#include "python_value_cases.hpp"
#include "scripted_mysql.hpp"
#include "serial/serial.hpp"
#include "series_test_support.hpp"
#include "test_support.hpp"
#include "vediduzo/datasets/compound_v2_globals.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace compound_v2_globals_test {

using Rows = std::vector<CompoundV2GlobalsRowData>;
using clock::BlockNumberOrTimestamp;
// Short name for the helper that turns an RFC 3339 text into a UtcTime.
const auto at = &test::utc;

// Flattens rows into one string, so a single comparison covers count, order and values. No rows
// give an empty string.
std::string text(const Rows& rows) {
  std::string out;
  for (const auto& r : rows) {
    // The decimals keep their written scale, so 0.5 and 0.500000000000000000 give different texts.
    // The tests below rely on this to tell which answer a row came from.
    out += format_rfc3339(r.timestamp) + " " + r.close_factor.to_string() + " " + r.liquidation_incentive.to_string() + "|";
  }
  return out;
}

TEST(GlobalsRows, StoredFormsMatchPythonsMsgpackJsonAndDecimalByteForByte) {
  const auto cases = test::compound_v2_cases("globals");
  // Guards the next check: with an empty or shortened case list, the round trips would pass while
  // testing less than intended.
  ASSERT_EQ(cases.size(), 5u);
  test::expect_python_round_trips<Rows>(cases);
  EXPECT_EQ(serial::to_json_text(Rows()), "[]");
  // 90 is MessagePack's one-byte form of an array with no entries.
  EXPECT_EQ(test_support::hex(serial::to_msgpack(Rows(), true)), "90");
  // Both decimals are present and valid here, so the missing timestamp is the only reason left to
  // refuse the row.
  auto refused = serial::from_json<Rows>(R"([{"close_factor":"1","liquidation_incentive":"1"}])");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("missing field `timestamp`"), std::string::npos) << refused.error().text();
}

// The four arguments are lower block, lower time, upper block and upper time, and each side is
// merged on its own. Given block 100 and a time below, just BlockNumber(100) remains. Fractions of
// a second are written in groups of three digits: .5 becomes .500, a microsecond takes six digits
// and a nanosecond nine.
TEST(GlobalsArgs, ABlockWinsOverATimeOnEachSideBeforeTheTextIsWritten) {
  const UtcTime t = at("2021-01-01T00:00:00Z");
  struct Case {
    std::string name;
    GlobalsArgs args;
    std::string text;
  } cases[] = {
      {"both on the lower side", globals_bounds(100, t, std::nullopt, std::nullopt),
       "begin = Some(BlockNumber(100)), end = None"},
      {"only an upper time", globals_bounds(std::nullopt, std::nullopt, std::nullopt, t),
       "begin = None, end = Some(Timestamp(2021-01-01T00:00:00Z))"},
      {"nothing", globals_bounds(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "begin = None, end = None"},
      {"both on the upper side", globals_bounds(std::nullopt, at("2021-01-01T00:00:01.5Z"), 7, t),
       "begin = Some(Timestamp(2021-01-01T00:00:01.500Z)), end = Some(BlockNumber(7))"},
      {"microseconds", globals_bounds(std::nullopt, at("2021-01-01T00:00:00.000001Z"), std::nullopt, std::nullopt),
       "begin = Some(Timestamp(2021-01-01T00:00:00.000001Z)), end = None"},
      {"nanoseconds", globals_bounds(std::nullopt, at("2021-01-01T00:00:00.000000001Z"), std::nullopt, std::nullopt),
       "begin = Some(Timestamp(2021-01-01T00:00:00.000000001Z)), end = None"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.args.text(), c.text) << c.name;
}

// Builds the statement from the same template and variables that the server test later expects to
// find in the recorded queries.
std::string render(const GlobalsArgs& args) { return test::render_template(kGlobalsTemplate, globals_variables(args)); }

// The place of each condition matters. The upper bound cuts events inside the inner query, while
// the lower one filters the finished rows, so an event before the lower bound can still feed the
// running values of later rows.
TEST(GlobalsSql, PutsTheUpperBoundBeforeTheRunningValuesAndTheLowerAfter) {
  // Pins the template's length in bytes, so any edit that adds or removes text shows up here.
  EXPECT_EQ(kGlobalsTemplate.size(), 1214u);
  // Each bound brings its own AND, so with no bounds the word must not occur at all.
  const std::string unbounded = render({});
  EXPECT_EQ(unbounded.find(" AND "), std::string::npos);
  const std::string s = render(globals_bounds(17, std::nullopt, std::nullopt, at("2021-05-01T00:00:00Z")));
  // Marks where the inner query closes and the outer select begins; the two conditions must fall
  // on opposite sides of it.
  const std::size_t outer = s.find(")\nselect");
  const std::size_t upper = s.find(" AND evt_block_timestamp <= '2021-05-01 00:00:00 UTC' ");
  const std::size_t lower = s.find(" AND evt_block_number >= '17' ");
  ASSERT_NE(upper, std::string::npos) << s;
  // Needed before the comparison below: a missing condition would give npos, the largest position,
  // and so count as lying after the outer select.
  ASSERT_NE(lower, std::string::npos) << s;
  EXPECT_LT(upper, outer);
  EXPECT_GT(lower, outer);
  // The mirrored pair, a time below and a block above, shows that either kind of bound works on
  // either side. The quarter second is written as .250.
  EXPECT_NE(render(globals_bounds(std::nullopt, at("2021-05-01T00:00:00.25Z"), 9, std::nullopt))
                .find(" AND evt_block_timestamp >= '2021-05-01 00:00:00.250 UTC' "),
            std::string::npos);
  EXPECT_NE(render(globals_bounds(std::nullopt, std::nullopt, std::nullopt, at("2021-05-01T00:00:00.000001Z")))
                .find("'2021-05-01 00:00:00.000001 UTC'"),
            std::string::npos);
}

using test::on_scripted;

// The scripted server answers with prepared rows and records the statements it gets, so one test
// checks both the decoding and the SQL that was sent.
TEST(GlobalsSql, ReadsTheRowsInTheirOrderAndSendsTheRenderedBounds) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  // The first member is left empty and the second names the MySQL-protocol database; the last case
  // of this test fills them the other way round.
  const DirectConnectionDescriptor d{std::nullopt, test::scripted_database(port, "globals_order")};
  // Scripted once and served to both fetches below. The second row carries half a second and a
  // nonzero incentive, to check fractions and scale.
  on_scripted(d, R"(/*dva:script*/ {"columns": [["timestamp", "DATETIME"], ["close_factor", "DECIMAL"],)"
                 R"( ["liquidation_incentive", "DECIMAL"]], "rows": [["2021-05-01 00:00:00", "0.500000000000000000", "0"],)"
                 R"( ["2021-05-02 00:00:12.5", "0.500000000000000000", "1.080000000000000000"]]})");
  (void)on_scripted(d, "/*dva:recorded*/");
  // A time is given beside the block, so the recorded statement also shows that the block wins on
  // the way to the server.
  const GlobalsArgs by_block = globals_bounds(100, at("2020-01-01T00:00:00Z"), std::nullopt, std::nullopt);
  const GlobalsArgs by_time = globals_bounds(std::nullopt, std::nullopt, std::nullopt, at("2021-05-03T00:00:00Z"));
  for (const GlobalsArgs& args : {by_block, by_time}) {
    auto rows = fetch<GlobalsDataSet>(d, args);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(text(rows.value()),
              "2021-05-01T00:00:00Z 0.500000000000000000 0|2021-05-02T00:00:12.500Z 0.500000000000000000 "
              "1.080000000000000000|");
  }
  // The recording was read and discarded before the fetches, so exactly their two statements are
  // expected here, in the order they were sent.
  const auto sent = on_scripted(d, "/*dva:recorded*/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(get_column<std::string>(sent[0], 0).value(), render(by_block));
  EXPECT_EQ(get_column<std::string>(sent[1], 0).value(), render(by_time));
  // The close factor is now a text column holding x. Columns count from zero in the error, so the
  // second one is reported as column 1.
  on_scripted(d, R"(/*dva:script*/ {"columns": [["timestamp", "DATETIME"], ["close_factor", "VARCHAR"],)"
                 R"( ["liquidation_incentive", "DECIMAL"]], "rows": [["2021-05-01 00:00:00", "x", "0"]]})");
  auto mistyped = fetch<GlobalsDataSet>(d, GlobalsArgs{});
  ASSERT_FALSE(mistyped);
  EXPECT_TRUE(mistyped.error().message().starts_with("error occurred while decoding column 1 (`close_factor`): ")) << mistyped.error().message();
  on_scripted(d, R"(/*dva:script*/ {"columns": [], "rows": []})");
  // Only the first member is set, for which this data set has no template, so the fetch fails on
  // choosing a driver and not on the scripted answer.
  auto postgres_only = fetch<GlobalsDataSet>(DirectConnectionDescriptor{test::mariadb(port), std::nullopt}, {});
  ASSERT_FALSE(postgres_only);
  EXPECT_EQ(postgres_only.error().message(), "No matching DB driver for available SQL templates");
}

// The service answers with three parallel lists, and entry i of each makes row i. Lengths are
// compared before any decimal is parsed: the case with 3, 2 and 3 entries also holds an x, yet the
// length error is the one reported.
TEST(GlobalsGraphql, PairsListsOfOneLengthAndFailsOnTheFirstBadDecimal) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // Wraps the lists in the response envelope; cases that test the envelope itself write out their
  // whole body.
  const auto answer = [](const std::string& lists) { return R"({"data":{"compoundV2Globals":)" + lists + "}}"; };
  const std::string times = R"(["2021-05-01T00:00:00Z","2021-05-02T00:00:00Z","2021-05-03T00:00:00Z"])";
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"3 entries each",
       answer(R"({"timestamp":)" + times + R"(,"closeFactor":["0.5","0.500000000000000000","1"],"liquidationIncentive":["1.08","1","2"]})"),
       "2021-05-01T00:00:00Z 0.5 1.08|2021-05-02T00:00:00Z 0.500000000000000000 1|2021-05-03T00:00:00Z 1 2|"},
      {"3, 2 and 3 entries",
       answer(R"({"timestamp":)" + times + R"(,"closeFactor":["0.5","0.500000000000000000"],"liquidationIncentive":["1.08","1","x"]})"),
       "The answer of compound_v2_globals("},
      {"no times", answer(R"({"timestamp":[],"closeFactor":["1"],"liquidationIncentive":["1"]})"),
       "The answer of compound_v2_globals("},
      {"none at all", answer(R"({"timestamp":[],"closeFactor":[],"liquidationIncentive":[]})"), ""},
      {"a bad close factor after a good one",
       answer(R"({"timestamp":)" + times + R"(,"closeFactor":["0.5","x","1"],"liquidationIncentive":["1","1","1"]})"),
       "invalid digit found in string (field `closeFactor`)"},
      {"no member", R"({"data":{}})", "Failed to deserialize response. Error: missing field `compoundV2Globals`"},
      {"empty errors beside data",
       R"({"errors":[],"data":{"compoundV2Globals":{"timestamp":[],"closeFactor":[],"liquidationIncentive":[]}}})",
       "GraphQL errors returned"},
  };
  // Runs on through both loops, giving each scripted service a name of its own so that no case
  // meets another's answer.
  int n = 0;
  for (const auto& c : cases) {
    auto rows = fetch<GlobalsDataSet>(test::scripted_service(server, "globals-" + std::to_string(n++), c.body), {});
    // Rows are compared in full, but an error only over the length of the wanted text, since some
    // messages go on with further details.
    EXPECT_EQ(rows ? text(rows.value()) : test::with_member(rows.error()).substr(0, c.want.size()), c.want) << c.name;
  }
  // Absent bounds are sent as explicit nulls, and a block number goes out as text, 17 becoming
  // "17", in the same field that otherwise holds a time.
  struct Sent {
    GlobalsArgs args;
    std::string variables;
  } sent[] = {
      {{}, R"({"begin":null,"end":null})"},
      {globals_bounds(17, std::nullopt, std::nullopt, at("2021-05-01T00:00:00.25Z")),
       R"({"begin":"17","end":"2021-05-01 00:00:00.250 UTC"})"},
  };
  for (const auto& s : sent) {
    // Empty lists are a valid answer, which keeps the fetch from failing while the request body is
    // captured.
    const std::string body = test::sent_body(
        server, "globals-vars-" + std::to_string(n++),
        answer(R"({"timestamp":[],"closeFactor":[],"liquidationIncentive":[]})"),
        [&](const auto& service) { return fetch<GlobalsDataSet>(service, s.args); });
    // The variables are the last member of the request, so matching the end leaves the query text
    // before them free to change.
    EXPECT_TRUE(body.ends_with(R"(,"variables":)" + s.variables + "}")) << body;
  }
  server.forget("globals-201");
  // The body would decode without error, so the status alone causes the refusal: 201 is a success
  // code in HTTP, but not accepted here.
  server.script("/t/globals-201", {test::ScriptedAnswer{201, {{"content-type", "application/json"}},
                                                         answer(R"({"timestamp":[],"closeFactor":[],"liquidationIncentive":[]})")}});
  EndpointDescriptor created;
  created.url = server.https_url("/t/globals-201");
  auto status = fetch<GlobalsDataSet>(ConnectionDescriptor(created), {});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("Request failed with status: 201 Created\n")) << status.error().message();
}

// Follows one entry through its life: stored from the service, verified against newer answers,
// then read back with no connection.
TEST(GlobalsCachedCall, ReadsBackTheRowsAndVerifiesWithoutAMismatch) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  const std::string a = R"({"data":{"compoundV2Globals":{"timestamp":["2021-05-01T00:00:00Z"],)"
                        R"("closeFactor":["0.500000000000000000"],"liquidationIncentive":["1.08"]}}})";
  // Equal in value to the answer above but with a shorter scale. Verification must compare the
  // numbers, not their text, or this would count as a mismatch.
  const std::string b = R"({"data":{"compoundV2Globals":{"timestamp":["2021-05-01T00:00:00Z"],)"
                        R"("closeFactor":["0.5"],"liquidationIncentive":["1.08"]}}})";
  const test::ScratchCache cache("globals");
  // Used for the stored and the offline call alike; other bounds would ask for a different entry.
  const GlobalsArgs args = globals_bounds(100, std::nullopt, std::nullopt, std::nullopt);
  // The three answers are used up in order, so the last verification sees the short form, and that
  // is the result returned and checked below.
  auto fresh = test::verify_before_and_after(
      cache.context(test::scripted_service(server, "globals-verify", {a, a, b}), CacheAction::Cache), cache.dir(),
      [&](const DataProviderContext& c) { return cached<GlobalsDataSet>(c, args); }, [] {});
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(text(fresh.value()), "2021-05-01T00:00:00Z 0.5 1.08|");
  // The descriptor names no database at all, so rows can come only from the cache.
  DataProviderContext offline = cache.context(DirectConnectionDescriptor{}, CacheAction::Read);
  auto read = cached<GlobalsDataSet>(offline, args);
  ASSERT_TRUE(read) << read.error().message();
  // The 18 decimals are those of the first answer: verifying returned the newer form without
  // replacing the stored one.
  EXPECT_EQ(text(read.value()), "2021-05-01T00:00:00Z 0.500000000000000000 1.08|");
}

}  // namespace compound_v2_globals_test
}  // namespace dva::vediduzo
