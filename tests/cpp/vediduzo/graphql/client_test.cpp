// The GraphQL request against the scripted service: headers and body as sent,
// the correlation id, TLS verification, redirects, the stall bound, and the
// hand-over of the caller's host while the request waits.
#include "vediduzo/graphql/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "clock/interrupt.hpp"
#include "blocking_recorder.hpp"
#include "clock/runtime.hpp"
#include "log_recorder.hpp"
#include "vediduzo/graphql/graphql_server.hpp"
#include "vediduzo/graphql/raw_http_peer.hpp"

namespace dva::vediduzo::graphql {
namespace client_test {

using test::GraphqlServer;
using test::RawHttpPeer;
using test::ScopedEnv;
using test::ServiceClientEnv;
using test::ScriptedAnswer;

const GraphQLRequestBody kBody{"\n    query {\n        x\n    }", R"({"a":"q\"1","b":null})"};

EndpointDescriptor endpoint(std::string url, std::optional<std::string> key = std::nullopt) {
  EndpointDescriptor e;
  e.url = std::move(url);
  if (key) e.api_key = SecretText{*key};
  return e;
}

// Our own headers as the service saw them, in order.
test::Headers own_headers(const test::RecordedRequest& r) {
  test::Headers out;
  for (const auto& [n, v] : r.headers)
    if (n == "content-type" || n == "authorization" || n == "x-api-key" || n == "x-correlation-id") out.emplace_back(n, v);
  return out;
}

ClientOptions short_waits() {
  ClientOptions o;
  o.connect_timeout = std::chrono::milliseconds(5000);
  o.stall_timeout = std::chrono::milliseconds(1000);
  return o;
}

TEST(GraphqlClient, SendsTheHeadersInOrderAndTheBodyExactlyOverEachProtocol) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", " \t corr-7\n");
  server.forget("client-order");
  struct Case {
    std::string name, url, version;
  } cases[] = {{"tls", server.https_url("/t/client-order/tls"), "2"},
               {"tls11", server.https11_url("/t/client-order/tls11"), "1.1"},  // ALPN offers no HTTP/2
               {"plain", server.http_url("/t/client-order/plain"), "1.1"}};
  for (const Case& c : cases) {
    server.script("/t/client-order/" + c.name, {ScriptedAnswer{200, {{"content-type", "application/json"}}, "{}"}});
    auto answer = send_graphql_request(endpoint(c.url, "key-1"), kBody, short_waits());
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
    EXPECT_EQ(answer->status, 200) << c.name;
    EXPECT_EQ(answer->body, "{}") << c.name;
    EXPECT_EQ(answer->http_version, c.version) << c.name;
  }
  const auto seen = server.requests("client-order");
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].http_version, cases[i].version);
    EXPECT_EQ(seen[i].body, "{\"query\":\"\\n    query {\\n        x\\n    }\",\"variables\":{\"a\":\"q\\\"1\",\"b\":null}}");
    const test::Headers expected{{"content-type", "application/json"},
                                 {"authorization", "key-1"},
                                 {"x-api-key", "key-1"},
                                 {"x-correlation-id", "corr-7"}};
    EXPECT_EQ(own_headers(seen[i]), expected) << cases[i].name;
  }
}

TEST(GraphqlClient, SendsNoKeyHeadersWithoutAKeyAndNeverLogsTheKey) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  server.forget("client-key");
  server.script("/t/client-key/none", {ScriptedAnswer{200, {}, "{}"}});
  server.script("/t/client-key/empty", {ScriptedAnswer{200, {}, "{}"}});
  server.script("/t/client-key/blank", {ScriptedAnswer{200, {}, "{}"}});
  test_support::LogRecorder log(log::LevelFilter::Debug);
  ASSERT_TRUE(send_graphql_request(endpoint(server.http_url("/t/client-key/none")), kBody).ok());
  EXPECT_TRUE(log.lines.empty());
  ASSERT_TRUE(send_graphql_request(endpoint(server.http_url("/t/client-key/empty"), "sekrit-9"), kBody).ok());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].target, "vovidere_ze::graphql_api");
  EXPECT_NE(log.lines[0].text.find("Set API key to ***"), std::string::npos) << log.lines[0].text;
  EXPECT_EQ(log.lines[0].text.find("sekrit"), std::string::npos);
  // A key configured as "" is still a key: both headers go out, empty (the
  // client drops a header written "name:" unless told otherwise).
  ASSERT_TRUE(send_graphql_request(endpoint(server.http_url("/t/client-key/blank"), ""), kBody).ok());
  EXPECT_EQ(log.lines.size(), 2u);

  const auto seen = server.requests("client-key");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(own_headers(seen[0]), (test::Headers{{"content-type", "application/json"}}));
  EXPECT_EQ(own_headers(seen[1]),
            (test::Headers{{"content-type", "application/json"}, {"authorization", "sekrit-9"}, {"x-api-key", "sekrit-9"}}));
  EXPECT_EQ(own_headers(seen[2]),
            (test::Headers{{"content-type", "application/json"}, {"authorization", ""}, {"x-api-key", ""}}));
}

TEST(GraphqlClient, TrimsTheCorrelationIdAndRefusesOneThatWouldBreakTheHeader) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  struct Case {
    const char* name;
    const char* value;  // nullptr: unset
    std::optional<std::string> header;  // nullopt: no header
    bool sent;
  } cases[] = {
      {"unset", nullptr, std::nullopt, true},
      {"padded", "  id-1 \n", "id-1", true},
      {"unicode-padded", "\xe3\x80\x80id-2\xc2\xa0", "id-2", true},  // U+3000, U+00A0
      {"blank", "   ", "", true},
      {"not-utf8", "id-\xff", std::nullopt, true},
      {"line-feed-inside", "a\nb", std::nullopt, false},
      {"carriage-return-inside", "a\rb", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("/t/client-corr-") + c.name;
    server.forget(std::string("client-corr-") + c.name);
    server.script(path, {ScriptedAnswer{200, {}, "{}"}});
    ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", c.value);
    auto answer = send_graphql_request(endpoint(server.http_url(path)), kBody);
    const auto seen = server.requests(std::string("client-corr-") + c.name);
    if (!c.sent) {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().message(), "Failed to send request") << c.name;
      EXPECT_EQ(answer.error().chain_text(), "Failed to send request: invalid HTTP header value for x-correlation-id");
      EXPECT_TRUE(seen.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    test::Headers expected{{"content-type", "application/json"}};
    if (c.header) expected.emplace_back("x-correlation-id", *c.header);
    EXPECT_EQ(own_headers(seen[0]), expected) << c.name;
  }
}

// A key that would end its header line and start another is never sent; a
// tab and bytes above 0x7F are allowed.
TEST(GraphqlClient, RefusesAKeyThatWouldBreakTheHeader) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ScopedEnv id("DIDORADO_ZODUVURAZUR_ED", nullptr);
  struct Case {
    const char* name;
    std::string key;
    bool sent;
  } cases[] = {
      {"injected-line", "k\r\nx-evil: 1", false},
      {"line-feed", "k\n", false},
      {"delete", "k\x7f", false},
      {"tab-and-high-bytes", "k\t\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    const std::string rid = std::string("client-badkey-") + c.name;
    server.forget(rid);
    server.script("/t/" + rid, {ScriptedAnswer{200, {}, "{}"}});
    auto answer = send_graphql_request(endpoint(server.http_url("/t/" + rid), c.key), kBody);
    const auto seen = server.requests(rid);
    if (c.sent) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
      ASSERT_EQ(seen.size(), 1u) << c.name;
      EXPECT_EQ(own_headers(seen[0]).size(), 3u) << c.name;
      continue;
    }
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().chain_text(), "Failed to send request: invalid HTTP header value for authorization")
        << c.name;
    EXPECT_TRUE(seen.empty()) << c.name;
  }
}

TEST(GraphqlClient, RefusesUnreadableUrlsAndUnknownCertificatesWithoutSending) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ScopedEnv ca("SSL_CERT_FILE", nullptr);
  ScopedEnv dir("SSL_CERT_DIR", nullptr);
  server.forget("client-ca");
  server.script("/t/client-ca/x", {ScriptedAnswer{200, {}, "{}"}});
  const std::string urls[] = {"/graphql", "127.0.0.1/graphql", "ftp://127.0.0.1/x", server.https_url("/t/client-ca/x")};
  for (const auto& url : urls) {
    auto answer = send_graphql_request(endpoint(url, "k"), kBody, short_waits());
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_EQ(answer.error().message(), "Failed to send request") << url;
    EXPECT_TRUE(answer.error().has_source()) << url;
  }
  EXPECT_TRUE(server.requests("client-ca").empty());
}

TEST(GraphqlClient, FollowsRedirectsByHandAndKeepsTheKeyForItsOwnOrigin) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ServiceClientEnv client(server);
  server.forget("client-redir");
  struct Case {
    std::string name;
    long hop_status;
    std::string hop_to;  // where the service sends the client next
    std::string expect_method;
    bool expect_body, expect_key;
    long expect_port;
  } cases[] = {
      {"other-port-307", 307, server.other_url("/t/client-redir/other-port-307/next"), "POST", true, false,
       server.https_other_port},
      {"same-origin-308", 308, "/t/client-redir/same-origin-308/next", "POST", true, true, server.https_port},
      {"same-origin-302", 302, server.https_url("/t/client-redir/same-origin-302/next"), "GET", false, true,
       server.https_port},
      {"other-port-303", 303, server.other_url("/t/client-redir/other-port-303/next"), "GET", false, false,
       server.https_other_port},
  };
  for (const Case& c : cases) {
    const std::string base = "/t/client-redir/" + c.name;
    server.script(base, {ScriptedAnswer{c.hop_status, {{"location", c.hop_to}}, ""}});
    server.script(base + "/next", {ScriptedAnswer{200, {}, "done"}});
    auto answer = send_graphql_request(endpoint(server.https_url(base), "key-r"), kBody, short_waits());
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
    EXPECT_EQ(answer->body, "done") << c.name;
    EXPECT_NE(answer->url.find(base + "/next"), std::string::npos) << answer->url;
  }
  const auto seen = server.requests("client-redir");
  ASSERT_EQ(seen.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& first = seen[2 * i];
    const auto& second = seen[2 * i + 1];
    EXPECT_EQ(own_headers(first).size(), 3u) << c.name;
    EXPECT_EQ(second.method, c.expect_method) << c.name;
    EXPECT_EQ(second.port, c.expect_port) << c.name;
    EXPECT_EQ(second.body.empty(), !c.expect_body) << c.name;
    const auto headers = own_headers(second);
    const bool has_key = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
      return h.first == "authorization" || h.first == "x-api-key";
    });
    EXPECT_EQ(has_key, c.expect_key) << c.name;
  }
}

TEST(GraphqlClient, RefusesARedirectToPlainHttpAndEndlessRedirects) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  ScopedEnv ca("SSL_CERT_FILE", server.ca_file.c_str());
  server.forget("client-downgrade");
  server.forget("client-loop");
  server.script("/t/client-downgrade", {ScriptedAnswer{307, {{"location", server.http_url("/t/client-downgrade/next")}}, ""}});
  server.script("/t/client-loop", {ScriptedAnswer{302, {{"location", "/t/client-loop"}}, ""}});
  auto down = send_graphql_request(endpoint(server.https_url("/t/client-downgrade"), "k"), kBody, short_waits());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message(), "Failed to send request");
  EXPECT_NE(down.error().chain_text().find("redirect from https to http refused"), std::string::npos)
      << down.error().chain_text();
  EXPECT_EQ(server.requests("client-downgrade").size(), 1u);

  // A location whose host is not UTF-8 (the bytes FF FE) is shown with each
  // byte as U+FFFD.
  server.script("/t/client-downgrade/bytes", {ScriptedAnswer{307, {{"location", "http://h\u00FF\u00FE.test/t"}}, ""}});
  auto bytes = send_graphql_request(endpoint(server.https_url("/t/client-downgrade/bytes"), "k"), kBody, short_waits());
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().chain_text(),
            "Failed to send request: redirect from https to http refused: http://h\uFFFD\uFFFD.test/t");

  auto loop = send_graphql_request(endpoint(server.https_url("/t/client-loop"), "k"), kBody, short_waits());
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().chain_text(), "Failed to send request: Maximum (10) redirects followed");
  EXPECT_EQ(server.requests("client-loop").size(), 11u);  // the first request and ten redirects
}

TEST(GraphqlClient, GivesUpOnASilentServiceAfterTheStallBound) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  server.script("/t/client-silent", {ScriptedAnswer{200, {}, "{}", 4.0}});
  auto answer = send_graphql_request(endpoint(server.http_url("/t/client-silent")), kBody, short_waits());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().chain_text(), "Failed to send request: no data for 1000 ms");
}

// The waiting loop lets the caller's host go once it has to wait for the
// service, and takes it back once, at the transfer's end.
TEST(GraphqlClient, LetsTheHostGoWhileItWaitsForTheService) {
  DVA_REQUIRE_GRAPHQL_SERVER(server);
  server.script("/t/client-late", {ScriptedAnswer{200, {}, "{}", 0.3}});
  const test_support::BlockingRecorder host;
  auto answer = send_graphql_request(endpoint(server.http_url("/t/client-late")), kBody, short_waits());
  ASSERT_TRUE(answer.ok()) << answer.error().chain_text();
  EXPECT_EQ(answer->body, "{}");
  EXPECT_EQ(host.let_go(), 1);
  EXPECT_EQ(host.taken_back(), 1);
}

// A peer that takes the TCP connection but never answers the TLS handshake:
// the connect bound, not the longer stall bound, ends the wait.
TEST(GraphqlClient, GivesUpOnAStalledTlsHandshakeAfterTheConnectBound) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the connection; nobody reads
  socklen_t size = sizeof at;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
  ClientOptions waits;
  waits.connect_timeout = std::chrono::milliseconds(300);
  waits.stall_timeout = std::chrono::milliseconds(20'000);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/graphql";
  auto answer = send_graphql_request(endpoint(url, "k"), kBody, waits);
  ::close(listener);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Failed to send request");
  const std::string reason = answer.error().chain_text();
  EXPECT_NE(reason.find("timeout"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("no data for"), std::string::npos) << reason;
}

// The connect bound covers name resolution only when libcurl resolves names
// on a thread of its own (a blocking resolver cannot be interrupted without
// signals, which the client turns off).
TEST(GraphqlClient, ResolvesNamesWhereTheConnectBoundCanInterruptThem) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->features & CURL_VERSION_ASYNCHDNS, 0) << "libcurl " << info->version << " resolves names blocking";
}

// A peer that never stops sending, a little at a time, is ended by the
// deadline wherever it drips: in the head (the request fails) or in the body
// (the answer's body fails), the stall bound never being reached.
TEST(GraphqlClient, EndsARequestAtItsDeadlineThoughBytesKeepComing) {
  const std::string deadline =
      "the request did not complete within its deadline of 1500 ms (VEDIDUZO_HTTP_DEADLINE)";
  struct Case {
    const char* name;
    std::string head, drip;
    bool in_body;
  } cases[] = {
      {"headers", "HTTP/1.1 200 OK\r\n", "x-drip: 1\r\n", false},
      {"status line", "HTTP/1.1 2", "0", false},
      {"body", "HTTP/1.1 200 OK\r\ncontent-length: 100000\r\n\r\n", "x", true},
      {"chunked body", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n", "1\r\nx\r\n", true},
  };
  ClientOptions waits = short_waits();
  waits.deadline = std::chrono::milliseconds(1500);
  // Far beyond the deadline: a status line cut short shows no byte to the
  // stall bound until its line ends.
  waits.stall_timeout = std::chrono::milliseconds(60'000);
  for (const Case& c : cases) {
    RawHttpPeer peer(RawHttpPeer::endless(c.head, c.drip, std::chrono::milliseconds(100)));
    const auto start = std::chrono::steady_clock::now();
    auto answer = send_graphql_request(endpoint(peer.url()), kBody, waits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;  // the drip itself never ends
    if (c.in_body) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
      EXPECT_EQ(answer->status, 200) << c.name;
      EXPECT_EQ(answer->body_error, deadline) << c.name;
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().chain_text(), "Failed to send request: " + deadline) << c.name;
    }
  }
}

// A body up to the limit is read whole; one byte more, or an endless
// chunked body, ends the transfer there.
TEST(GraphqlClient, ReadsABodyUpToItsLimitAndNoFurther) {
  const std::string chunk(65536, 'x');
  const std::string over = "the response body exceeds the limit of 1048576 bytes (VEDIDUZO_HTTP_BODY_LIMIT)";
  struct Case {
    const char* name;
    RawHttpPeer::Script script;
    std::optional<std::string> body_error;
  } cases[] = {
      {"exactly the limit", RawHttpPeer::endless("HTTP/1.1 200 OK\r\ncontent-length: 1048576\r\n\r\n" +
                                                     std::string(1 << 20, 'x'), "", std::chrono::milliseconds(50)),
       std::nullopt},
      {"one byte more", RawHttpPeer::endless("HTTP/1.1 200 OK\r\ncontent-length: 1048577\r\n\r\n" +
                                                 std::string((1 << 20) + 1, 'x'), "", std::chrono::milliseconds(50)),
       over},
      {"endless chunks", RawHttpPeer::endless("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n",
                                              "10000\r\n" + chunk + "\r\n", std::chrono::milliseconds(0)),
       over},
  };
  ClientOptions limits = short_waits();
  limits.body_limit = std::size_t{1} << 20;
  for (Case& c : cases) {
    RawHttpPeer peer(std::move(c.script));
    auto answer = send_graphql_request(endpoint(peer.url()), kBody, limits);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
    EXPECT_EQ(answer->body_error, c.body_error) << c.name;
    EXPECT_LE(answer->body.size(), limits.body_limit) << c.name;
    if (!c.body_error) {
      EXPECT_EQ(answer->body.size(), limits.body_limit) << c.name;
    }
  }
}

// Leaves no interrupt probe installed and no interrupt pending behind a test.
struct InterruptProbeReset {
  ~InterruptProbeReset() {
    clock::set_interrupt_probe(nullptr);
    clock::interrupt_handed_over();
  }
};

// The waiting loop asks the interrupt probe a few times a second: once it
// answers yes, the request ends at once, long before the stall bound.
TEST(GraphqlClient, EndsTheWaitSoonAfterAnInterruptIsRequested) {
  static std::atomic<std::chrono::steady_clock::time_point> interrupt_at;
  const InterruptProbeReset reset;
  clock::set_interrupt_probe([] { return std::chrono::steady_clock::now() >= interrupt_at.load(); });
  struct Case {
    const char* name;
    std::string head;
    std::string chain;
  } cases[] = {
      {"before the answer", "", "Failed to send request: interrupted"},
      {"inside the body", "HTTP/1.1 200 OK\r\ncontent-length: 10\r\n\r\nx", ""},
  };
  ClientOptions waits;
  waits.stall_timeout = std::chrono::milliseconds(60'000);
  for (const Case& c : cases) {
    RawHttpPeer peer(RawHttpPeer::endless(c.head, "", std::chrono::milliseconds(50)));
    const auto start = std::chrono::steady_clock::now();
    interrupt_at = start + std::chrono::milliseconds(300);
    clock::interrupt_handed_over();
    auto answer = send_graphql_request(endpoint(peer.url()), kBody, waits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    if (c.chain.empty()) {
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().chain_text();
      EXPECT_EQ(answer->body_error, "interrupted") << c.name;
    } else {
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().chain_text(), c.chain) << c.name;
    }
  }
}

// The engine's fetches run on the runtime's workers while the caller waits
// for them: the caller's join takes the interrupt, and the request on the
// worker, whose thread the probe never answers for, ends with it.
TEST(GraphqlClient, ARequestOnAWorkerEndsWhenItsCallerTakesAnInterrupt) {
  static std::atomic<std::thread::id> caller;
  static std::atomic<std::chrono::steady_clock::time_point> interrupt_at;
  const InterruptProbeReset reset;
  clock::set_interrupt_probe([] {
    return std::this_thread::get_id() == caller.load() && std::chrono::steady_clock::now() >= interrupt_at.load();
  });
  caller = std::this_thread::get_id();
  RawHttpPeer silent(RawHttpPeer::endless("", "", std::chrono::milliseconds(50)));
  ClientOptions waits;
  waits.stall_timeout = std::chrono::milliseconds(60'000);
  const auto runtime = clock::Runtime::create(1).value();
  const auto start = std::chrono::steady_clock::now();
  interrupt_at = start + std::chrono::milliseconds(300);
  auto task = runtime->spawn([&] {
    auto answer = send_graphql_request(endpoint(silent.url()), kBody, waits);
    return answer.ok() ? std::string("answered") : answer.error().chain_text();
  });
  const auto joined = task.join();
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined.value(), "Failed to send request: interrupted");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(GraphqlClient, ShowsAUrlPasswordMasked) {
  struct Case {
    std::string url, shown;
  } cases[] = {
      {"https://user:s3cret@example.com:8443/graphql?x=1", "https://user:***@example.com:8443/graphql?x=1"},
      {"https://user@example.com/graphql", "https://user@example.com/graphql"},
      {"https://example.com/graphql", "https://example.com/graphql"},
  };
  for (const Case& c : cases) EXPECT_EQ(url_for_messages(c.url), c.shown) << c.url;
}

}  // namespace client_test
}  // namespace dva::vediduzo::graphql
