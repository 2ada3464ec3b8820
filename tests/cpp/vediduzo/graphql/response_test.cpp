// What a query makes of the service's answer: the order of checks, the
// quoted pieces and their bounds, the status texts and the body's charset.
#include "vediduzo/graphql/response.hpp"

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "vediduzo/graphql/graphql_server.hpp"
#include "vediduzo/graphql/raw_http_peer.hpp"

namespace {

// The one-member record that the query tests ask for as the answer's data. Those tests script an
// answer under a path, point an EndpointDescriptor at it, run run_graphql_query<CountData> and
// compare the error's own text and its whole chain, or the value, with a table row. The
// GraphqlMessages tests need no service: they call the text helpers directly with bytes held in
// memory. Since count is optional, a data object may leave it out, while a member of the wrong
// type is refused.
struct CountData {
  std::optional<std::int64_t> count;
};

}  // namespace

// The codec belongs to dva::serial, so the macro and the definition below stand at global scope,
// after the unnamed namespace has closed and before the dva namespaces open. Inside either of them
// the qualified definition of describe() would not compile.
DVA_SERIAL_RECORD(CountData);
const dva::serial::Record<CountData>& dva::serial::Codec<CountData>::describe() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // reference handed out stays valid.
  static const Record<CountData> r = Record<CountData>("Data").field("count", &CountData::count);
  return r;
}

namespace dva::vediduzo::graphql {
namespace {

using test::RawHttpPeer;
using test::ScriptedAnswer;

// The first three bytes are one UTF-8 character, the ellipsis. Tests append the length of the
// whole source text in bytes and the words that close the bracket. The suffix comes on top of the
// 100-byte limit and is not counted in it.
const std::string kSuffixStart = "\xE2\x80\xA6 (truncated; was ";

// Joins the part to itself the given number of times; zero gives an empty string. It spells out
// the runs of six-byte escapes that std::string's fill constructor cannot make, as that repeats a
// single character.
std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// The cases sit on both sides of the 100-byte limit. Newline and tab pass through, while carriage
// return and the other controls become escapes. A character is taken if its source bytes still
// fit, so 99 letters and a carriage return come out as 105 bytes without a suffix. Because the
// limit looks at bytes written, a source of 96 bytes can be cut too: one escape (6) and 93 letters
// make 99, and a two-byte character would make 101.
TEST(GraphqlMessages, TruncatesToWholeCharactersAndEscapesControls) {
  const std::string two_byte = "\xc3\xa9";  // é
  std::string fifty, fifty_one;
  // Fifty characters of two bytes fill the limit of 100 exactly and stay whole. The fifty-first
  // makes 102 bytes, so it is dropped and the suffix names 102, a count of bytes and not of
  // characters.
  for (int i = 0; i < 50; ++i) fifty += two_byte;
  fifty_one = fifty + two_byte;
  struct Case {
    std::string name, text, expected;
  } cases[] = {
      {"100 ASCII bytes", std::string(100, 'a'), std::string(100, 'a')},
      {"101 ASCII bytes", std::string(101, 'a'), std::string(100, 'a') + kSuffixStart + "101 bytes long)"},
      {"250 bytes", std::string(250, 'b'), std::string(100, 'b') + kSuffixStart + "250 bytes long)"},
      {"50 two-byte characters", fifty, fifty},
      {"51 two-byte characters", fifty_one, fifty + kSuffixStart + "102 bytes long)"},
      {"a cut never splits a character", std::string(99, 'c') + two_byte,
       std::string(99, 'c') + kSuffixStart + "101 bytes long)"},
      {"CR LF and tab", "a\r\nb\tc", "a\\u000d\nb\tc"},
      {"C0, DEL and C1 controls", std::string("\x01\x1f\x7f", 3) + "\xc2\x85", "\\u0001\\u001f\\u007f\\u0085"},
      {"an escape near the end may pass the limit", std::string(99, 'd') + "\r",
       std::string(99, 'd') + "\\u000d"},
      // The limit counts the bytes written, six for an escape: sixteen
      // escapes make 96, a seventeenth fits its one byte and makes 102.
      {"200 control characters", std::string(200, '\x01'),
       repeated("\\u0001", 17) + kSuffixStart + "200 bytes long)"},
      {"a character after an escape is kept whole or left out", "\x01" + std::string(93, 'e') + two_byte,
       "\\u0001" + std::string(93, 'e') + kSuffixStart + "96 bytes long)"},
      {"and fits when its bytes do", "\x01" + std::string(92, 'e') + two_byte + "f",
       "\\u0001" + std::string(92, 'e') + two_byte + kSuffixStart + "96 bytes long)"},
      {"empty", "", ""},
  };
  // The limit is passed here as 100, and the expected texts above are worked out for that number.
  // A change to it means working out the rows again.
  for (const Case& c : cases) EXPECT_EQ(truncate_for_message(c.text, 100), c.expected) << c.name;
}

// A refused status quotes its body by the same bound, whatever the body
// holds: 200 control characters come out as 102 bytes of escapes.
TEST(GraphqlMessages, QuotesAControlCharacterBodyWithinTheBound) {
  // The body is 200 DEL bytes, one byte each in the source and six when escaped. Status 500 makes
  // the call below fail, and the empty header list is printed as {}.
  HttpAnswer answer{.status = 500, .url = "http://service/q", .headers = {}, .body = std::string(200, '\x7f'),
                    .body_error = std::nullopt, .http_version = "1.1"};
  // The answer is moved in, so the test must not read it after this line; what it checks comes
  // from the returned error.
  auto r = answer_body_text(std::move(answer));
  ASSERT_FALSE(r.ok());
  // Sixteen escapes make 96 bytes, the seventeenth still starts within the limit and brings them
  // to 102, and there the quoting stops. The suffix gives the 200 bytes of the body, not the
  // length of what was written.
  EXPECT_EQ(r.error().message(), "Request failed with status: 500 Internal Server Error\nURL: http://service/q\n"
                                 "Headers: {}\nBody: " + repeated("\\u007f", 17) + kSuffixStart + "200 bytes long)");
}

// 299 and 599 lie inside the usual classes but have no standard phrase, so they show that a number
// without one gets the placeholder text instead of the name of its class.
TEST(GraphqlMessages, NamesStatusesByTheirStandardPhrase) {
  struct Case {
    long status;
    const char* text;
  } cases[] = {{204, "204 No Content"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"},
               {418, "418 I'm a teapot"}, {299, "299 <unknown status code>"}, {599, "599 <unknown status code>"}};
  for (const Case& c : cases) EXPECT_EQ(status_text(c.status), c.text);
}

TEST(GraphqlMessages, WritesTheHeaderListAsAMap) {
  EXPECT_EQ(header_map_text({}), "{}");
  // The list is printed in its own order and a repeated name is kept twice, so the result looks
  // like a map but must not be read as one with unique keys. The last value holds two quotes and a
  // backslash, which each gain a backslash in the output.
  EXPECT_EQ(header_map_text({{"content-type", "text/plain"}, {"x-a", "1"}, {"x-a", "say \"hi\"\\"}}),
            R"({"content-type": "text/plain", "x-a": "1", "x-a": "say \"hi\"\\"})");
}

// A byte that the charset cannot decode becomes U+FFFD (the bytes EF BF BD) and does not fail the
// call; an unknown charset name gives text in the same way. Some literals are split, as in "a\xff"
// "b", because a hex escape takes in the hex digits that follow it and would swallow the b. The
// UTF-16 body gives its length of 4, as it holds zero bytes that would end a plain literal.
TEST(GraphqlMessages, DecodesTheBodyInItsCharsetWithReplacementCharacters) {
  struct Case {
    const char* name;
    const char* content_type;  // nullptr: no header
    std::string body, text;
  } cases[] = {
      {"no charset", nullptr, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"latin1", "text/plain; charset=latin1", "caf\xe9", "caf\xc3\xa9"},
      {"quoted ISO-8859-1", "text/plain; charset=\"ISO-8859-1\"", "caf\xe9", "caf\xc3\xa9"},
      {"bad UTF-8", "application/json; charset=utf-8", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"unknown charset", "text/plain; charset=no-such-set", "a\xff", "a\xef\xbf\xbd"},
      {"UTF-16LE", "text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
      {"undecodable in shift_jis", "text/plain; charset=shift_jis", "a\x80" "b", "a\xef\xbf\xbd" "b"},
  };
  for (const Case& c : cases) {
    HttpAnswer a;
    a.body = c.body;
    // A null content type adds no header at all, which is a different case from a header with an
    // empty value; it would also be invalid as the source of a std::string. The name is written
    // here in mixed case, while the query tests script it in lower case.
    if (c.content_type) a.headers.emplace_back("Content-Type", c.content_type);
    EXPECT_EQ(decode_body(a), c.text) << c.name;
  }
}

// Each answer of the service against the outcome of the whole query: the
// plain text and the full chain.
TEST(GraphqlQuery, ChecksTheAnswerInItsFixedOrder) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  const std::string text_250(250, 'x');
  const test::Headers json{{"content-type", "application/json"}};
  // The rows show which check wins. A refused status comes first, then text that is not JSON, then
  // JSON of the wrong shape, then errors, then missing data. So bad-data reports its type error
  // although it also carries errors, and data-and-error reports the errors although its data is
  // good. A null errors member counts as absent, but an empty list still fails, with "Unknown
  // error" in the chain. With two errors the later one stands first in the chain.
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    std::string message;  // the plain text; with "{URL}" for the query's URL
    std::string chain;    // empty: the message alone
  } cases[] = {
      {"204", {204, {}, ""}, "Request failed with status: 204 No Content\nURL: {URL}\nHeaders: {}\nBody: ", ""},
      {"500-long", {500, {{"content-type", "text/plain"}}, text_250},
       "Request failed with status: 500 Internal Server Error\nURL: {URL}\nHeaders: {\"content-type\": \"text/plain\", "
       "\"content-length\": \"250\"}\nBody: " + std::string(100, 'x') + kSuffixStart + "250 bytes long)", ""},
      {"404-latin1", {404, {{"content-type", "text/plain; charset=latin1"}}, "caf\xe9\r\n"},
       "Request failed with status: 404 Not Found\nURL: {URL}\nHeaders: {\"content-type\": \"text/plain; "
       "charset=latin1\", \"content-length\": \"6\"}\nBody: caf\xc3\xa9\\u000d\n", ""},
      {"html", {200, {{"content-type", "text/html"}}, "<html>hi</html>"},
       "Failed to parse response as JSON. Error: expected value at line 1 column 1\nBody: <html>hi</html>", ""},
      {"trailing", {200, json, "{} x"},
       "Failed to parse response as JSON. Error: trailing characters at line 1 column 4\nBody: {} x", ""},
      {"bare-number", {200, json, "5"},
       "Failed to deserialize response. Error: invalid type: integer `5`, expected struct Response\nJSON: 5", ""},
      {"bad-data", {200, json, R"({"errors":[{"message":"e"}],"data":{"count":"7"}})"},
       "Failed to deserialize response. Error: invalid type: string \"7\", expected i64\nJSON: "
       R"({"data":{"count":"7"},"errors":[{"message":"e"}]})", ""},
      {"null-data", {200, json, R"({"data":null})"}, "Query failed: missing data\nRaw response: {\n  \"data\": null\n}", ""},
      {"null-errors-first", {200, json, R"({"errors":null,"data":null})"},
       "Query failed: missing data\nRaw response: {\n  \"data\": null,\n  \"errors\": null\n}", ""},
      {"empty-object", {200, json, "{}"}, "Query failed: missing data\nRaw response: {}", ""},
      {"empty-errors", {200, json, R"({"data":{"count":1},"errors":[]})"}, "GraphQL errors returned",
       "GraphQL errors returned: Unknown error"},
      {"two-errors", {200, json, R"({"errors":[{"message":"first"},{"message":"second"}]})"}, "GraphQL errors returned",
       "GraphQL errors returned: <query>:0:0: second: <query>:0:0: first"},
      {"data-and-error", {200, json, R"({"data":{"count":1},"errors":[{"message":"no","path":["count"]}]})"},
       "GraphQL errors returned", "GraphQL errors returned: count:0:0: no"},
  };
  for (const Case& c : cases) {
    // The case's name is part of the path, so it must be unique and fit for a URL; these names
    // therefore hold no blanks.
    const std::string path = "/t/query-order/" + c.name;
    server.script(path, {c.answer});
    EndpointDescriptor e;
    e.url = server.http_url(path);
    auto r = run_graphql_query<CountData>(e, "query { count }", "{}");
    ASSERT_FALSE(r.ok()) << c.name;
    std::string message = c.message;
    // The URL is known at run time, so the table holds a placeholder of five characters, which is
    // replaced once. Rows without it are compared as they stand.
    if (const auto at = message.find("{URL}"); at != std::string::npos) message.replace(at, 5, e.url);
    EXPECT_EQ(r.error().message(), message) << c.name;
    // An empty chain in the table means that the error has nothing below it: its chain must then
    // equal its own message.
    EXPECT_EQ(r.error().chain_text(), c.chain.empty() ? message : c.chain) << c.name;
  }
}

// The body is read before the status is judged: an answer that breaks off
// inside its body fails on the body, whatever its status.
TEST(GraphqlQuery, ReportsABodyCutShortBeforeItsStatus) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  for (const long status : {200L, 500L}) {
    const std::string path = "/t/query-cut/" + std::to_string(status);
    // The header promises 100 bytes and the body holds 7, so the answer breaks off whether its
    // status is 200 or 500. With the status judged first, the second round would report the 500
    // instead.
    server.script(path, {ScriptedAnswer{status, {{"content-length", "100"}}, "{\"data\""}});
    EndpointDescriptor e;
    e.url = server.http_url(path);
    auto r = run_graphql_query<CountData>(e, "query { count }", "{}");
    ASSERT_FALSE(r.ok()) << status;
    EXPECT_EQ(r.error().message(), "Failed to get response body") << status;
    // The wording of the reason is left open here; the test asks that there is one below the
    // message.
    EXPECT_TRUE(r.error().has_source()) << status << ": " << r.error().chain_text();
  }
}

// Whatever a hostile service does, the failure says why: the reason stands
// in the chain below the step that failed.
TEST(GraphqlQuery, FailuresOfHostileServicesCarryTheirReason) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  const std::string id_path = "/t/query-hostile";
  // The location leads back to the same path, so following it has no end and the limit of ten
  // redirects must stop it.
  server.script(id_path + "/loop", {ScriptedAnswer{302, {{"location", id_path + "/loop"}}, ""}});
  server.script(id_path + "/file", {ScriptedAnswer{302, {{"location", "file:///etc/passwd"}}, ""}});
  // The bracket of the IPv6 address is not closed, so the location cannot be parsed as a URL. The
  // row for it fixes just the start of the chain and leaves the parser's own reason open.
  server.script(id_path + "/bad", {ScriptedAnswer{307, {{"location", "http://[::1"}}, ""}});
  // The last member holds the answer back for longer than the 1000 ms stall limit set further
  // down, so the client gives up first. Raising that limit means raising this value as well.
  server.script(id_path + "/silent", {ScriptedAnswer{200, {}, "{}", 4.0}});
  std::string many = "HTTP/1.1 200 OK\r\n";
  // The lines are short, but 20,000 of them come to about 549,000 bytes. This trips the bound on
  // all headers together, whereas the peer with one header line of 5,242,880 bytes trips the bound
  // of 102,400 bytes on a single line.
  for (int i = 0; i < 20'000; ++i) many += "x-header-" + std::to_string(i) + ": some value\r\n";
  const RawHttpPeer many_headers(RawHttpPeer::endless(many + "content-length: 2\r\n\r\n{}", "", std::chrono::milliseconds(50)));
  const RawHttpPeer giant_header(RawHttpPeer::endless(
      "HTTP/1.1 200 OK\r\nx-big: " + std::string(5 << 20, 'b') + "\r\ncontent-length: 2\r\n\r\n{}", "",
      std::chrono::milliseconds(50)));
  struct Case {
    const char* name;
    std::string url;
    std::string chain_start;  // the chain begins so, and goes on beyond the plain message
  } cases[] = {
      {"redirect loop", server.http_url(id_path + "/loop"), "Failed to send request: Maximum (10) redirects followed"},
      {"file location", server.http_url(id_path + "/file"),
       "Failed to send request: redirect to an invalid location: unsupported URL scheme: file"},
      {"bad location", server.http_url(id_path + "/bad"), "Failed to send request: redirect to an invalid location: "},
      {"stall", server.http_url(id_path + "/silent"), "Failed to send request: no data for 1000 ms"},
      {"20,000 headers", many_headers.url(), "Failed to send request: Too large response headers"},
      {"a 5 MB header", giant_header.url(),
       "Failed to send request: Out of memory while reading the response headers (a header line may hold at most "
       "102400 bytes)"},
  };
  ClientOptions waits;
  // A short stall limit keeps the silent case quick, and its number appears in the text expected
  // above, so the two must change together.
  waits.stall_timeout = std::chrono::milliseconds(1000);
  for (const Case& c : cases) {
    EndpointDescriptor e;
    e.url = c.url;
    auto r = run_graphql_query<CountData>(e, "query { count }", "{}", waits);
    ASSERT_FALSE(r.ok()) << c.name;
    const std::string chain = r.error().chain_text();
    // Searching backwards from position 0 can match at the very start and nowhere else, so a
    // result of 0 means that the chain begins with the expected text.
    EXPECT_EQ(chain.rfind(c.chain_start, 0), 0u) << c.name << ": " << chain;
    // Two is the length of the ": " between the links of a chain. For a message of 22 characters
    // the chain must be longer than 24, so an empty reason behind the separator fails.
    EXPECT_GT(chain.size(), r.error().message().size() + 2) << c.name << ": " << chain;
  }
}

// The service may quote the key it was sent; no failure text shows it, nor
// the start of it that a quoted body keeps when its shortening cuts the key.
TEST(GraphqlQuery, FailuresNeverShowTheApiKey) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  const test::Headers json{{"content-type", "application/json"}};
  // The pad places the cut inside the ten-byte key. After 91 dots the limit of 100 leaves nine
  // bytes of the key, which are replaced by ***. With six more dots three bytes are left, and the
  // test expects these to stand as they are. The lengths in the suffixes, 109 and 107, are those
  // of the body before masking.
  const std::string pad(91, '.');
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::string message, chain;
    std::string shown;  // with an empty message: a part of the message
  } cases[] = {
      {"error message", {200, json, R"({"errors":[{"message":"unknown key s3cret-key"}]})"}, "GraphQL errors returned",
       "GraphQL errors returned: <query>:0:0: unknown key ***", ""},
      {"status body", {401, {}, "key s3cret-key refused"}, "", "", "Body: key *** refused"},
      {"status body cut inside the key", {401, {}, pad + "s3cret-key refused"}, "", "",
       "Body: " + pad + "***" + kSuffixStart + "109 bytes long)"},
      {"a start too short to tell", {401, {}, pad + "......s3cret-key"}, "", "",
       "Body: " + pad + "......s3c" + kSuffixStart + "107 bytes long)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/t/query-key/" + std::to_string(n++);
    server.script(path, {c.answer});
    EndpointDescriptor e;
    e.url = server.http_url(path);
    e.api_key = SecretText{"s3cret-key"};
    auto r = run_graphql_query<CountData>(e, "query { count }", "{}");
    ASSERT_FALSE(r.ok()) << c.name;
    // Looks for the key's first eight bytes instead of all ten, so a key that was cut near its end
    // is found too. The three-byte start that the last case expects does not match.
    EXPECT_EQ(r.error().chain_text().find("s3cret-k"), std::string::npos) << c.name << ": " << r.error().chain_text();
    // The status cases leave the message empty because their text also holds the URL and the
    // headers, which differ from run to run; they are checked by the body part alone.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message) << c.name;
      EXPECT_EQ(r.error().chain_text(), c.chain) << c.name;
    } else {
      EXPECT_NE(r.error().message().find(c.shown), std::string::npos) << c.name << ": " << r.error().message();
    }
  }
}

TEST(GraphqlQuery, ReturnsTheDataAndLogsTheQueryBeforeSending) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  test::ServiceClientEnv client(server);
  // The answer gives count twice, and the later value, 4, is the one kept. The members other and
  // extensions are not known to the record or the answer's type and must be skipped without an
  // error.
  server.script("/t/query-ok", {ScriptedAnswer{200, {{"content-type", "application/json"}},
                                               R"({"data":{"count":3,"count":4,"other":[1]},"extensions":{"a":1}})"}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/query-ok");
  e.api_key = SecretText{"k"};
  // The recorder has to exist before the query runs, and at Debug level, or the lines checked
  // below would not be caught.
  test_support::LogRecorder log(log::LevelFilter::Debug);
  auto r = run_graphql_query<CountData>(e, "query { count }", R"({"v":null})");
  ASSERT_TRUE(r.ok()) << r.error().chain_text();
  EXPECT_EQ(r->count, 4);
  // The exact count makes an added log line fail here. The order is the query, its variables as
  // the text that was passed in, and the key, which shows as *** in place of its value.
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].target, "razoradive::graphql_api");
  EXPECT_NE(log.lines[0].text.find("GraphQL query: query { count }"), std::string::npos) << log.lines[0].text;
  EXPECT_NE(log.lines[1].text.find("GraphQL variables: {\"v\":null}"), std::string::npos) << log.lines[1].text;
  EXPECT_NE(log.lines[2].text.find("Set API key to ***"), std::string::npos) << log.lines[2].text;
}

}  // namespace
}  // namespace dva::vediduzo::graphql
