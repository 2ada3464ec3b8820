// The scripted GraphQL data service of `make test`
// (tests/servers/graphql_server.py): its ports and CA from the env file,
// scripting answers and reading the recorded requests over its plain port.
// Each test uses paths under "/t/<id>/" of its own.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/json.hpp"
#include "serial/value.hpp"
#include "vediduzo/servers.hpp"

namespace dva::vediduzo::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One entry of the list given to `GraphqlServer::script`. Left as it is, it stands for an
// immediate 200 with no headers and an empty body.
struct ScriptedAnswer {
  long status = 200;
  // A list of pairs rather than a map, so order and repeated names survive.
  Headers headers;
  // May hold any bytes, including NUL: `script` sends it as base64, since a JSON string cannot
  // carry arbitrary bytes.
  std::string body;  // bytes
  double delay = 0;  // seconds before the status line
};

// One request as the service saw it, filled by `GraphqlServer::requests`. The body is already
// decoded from base64.
struct RecordedRequest {
  std::string method, path, scheme, http_version;
  long port = 0;
  Headers headers;
  std::string body;
};

// Packs three bytes into 24 bits and writes them as four 6-bit digits: "Man" is 0x4D616E, giving
// 19, 22, 5, 46 and so "TWFu". An empty input gives an empty text.
inline std::string base64_encode(std::string_view in) {
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // Each byte goes through unsigned char first; a negative char would otherwise spread its sign
    // bits over the neighbouring bytes.
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    // The first digit needs no mask, as `n` has at most 24 bits and the shift by 18 leaves at most
    // 63.
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], k[n & 63]};
  }
  // One or two bytes may remain. They are padded with zero bits and the text is filled up to four
  // characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i + 1 == in.size()) {
    const unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out += {k[n >> 18], k[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned n = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {k[n >> 18], k[(n >> 12) & 63], k[(n >> 6) & 63], '='};
  }
  return out;
}

// Collects 6 bits per character and writes a byte whenever 8 are there. For "TQ==", T is 19 and Q
// is 16, so `acc` is 1232 with 12 bits; shifted right by 4 it gives 77, the letter M. The 4 bits
// left at the end are padding and are dropped.
inline std::string base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = val(c);
    // Characters outside the alphabet are skipped, which covers the "=" padding as well as line
    // breaks.
    if (v < 0) continue;
    // `acc` is never cleared. Old bits run off the top, which is well defined for an unsigned
    // type, and the 0xFF mask below hides those already written.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

class GraphqlServer {
 public:
  // Zero until `from_env` fills them in; the URL helpers simply insert the number.
  std::uint16_t https_port = 0, https_other_port = 0, https11_port = 0, http_port = 0;
  std::string ca_file;

  // Returns nothing when the plain HTTP port is missing or empty, which the macro at the end turns
  // into a skip, or a failure under CI. When that port is set, the other three must be too,
  // because `std::stoul` throws on an empty text.
  static std::optional<GraphqlServer> from_env() {
    const auto env = server_env();
    const auto get = [&env](const char* k) -> std::string {
      const auto it = env.find(k);
      return it == env.end() ? std::string() : it->second;
    };
    if (get("DVA_GRAPHQL_HTTP_PORT").empty()) return std::nullopt;
    GraphqlServer s;
    s.https_port = static_cast<std::uint16_t>(std::stoul(get("DVA_GRAPHQL_HTTPS_PORT")));
    s.https_other_port = static_cast<std::uint16_t>(std::stoul(get("DVA_GRAPHQL_HTTPS_OTHER_PORT")));
    s.https11_port = static_cast<std::uint16_t>(std::stoul(get("DVA_GRAPHQL_HTTPS11_PORT")));
    s.http_port = static_cast<std::uint16_t>(std::stoul(get("DVA_GRAPHQL_HTTP_PORT")));
    s.ca_file = get("DVA_GRAPHQL_CA");
    return s;
  }

  std::string https_url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(https_port) + path; }
  std::string other_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_other_port) + path;
  }
  // TLS whose server offers HTTP/1.1 alone.
  std::string https11_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https11_port) + path;
  }
  std::string http_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(http_port) + path; }

  // Posts the answers for one path as a JSON document. The assertion is fatal only to this
  // function: it marks the test as failed, but the caller goes on running. It also requires a void
  // return type.
  void script(const std::string& path, const std::vector<ScriptedAnswer>& answers) const {
    serial::Value list = serial::Value::array();
    for (const auto& a : answers) {
      serial::Value o = serial::Value::object();
      o.insert("status", serial::Value::integer(a.status));
      serial::Value hs = serial::Value::array();
      // Each header travels as an array of name and value, the same shape that `requests` reads
      // back as `h[0]` and `h[1]`.
      for (const auto& [n, v] : a.headers) hs.push(serial::Value::array({serial::Value::string(n), serial::Value::string(v)}));
      o.insert("headers", std::move(hs));
      o.insert("body_base64", serial::Value::string(base64_encode(a.body)));
      o.insert("delay", serial::Value::floating(a.delay));
      list.push(std::move(o));
    }
    serial::Value doc = serial::Value::object();
    doc.insert("path", serial::Value::string(path));
    doc.insert("answers", std::move(list));
    const std::string reply = control("/_control/script", serial::to_json(doc));
    ASSERT_NE(reply.find("true"), std::string::npos) << reply;
  }

  // Drops the records of an id (a test's first step, so that it can run again).
  void forget(const std::string& id) const { control("/_control/forget/" + id, std::string()); }

  // Asks for the records of one id, in the order the service lists them. A reply that does not
  // parse gives an empty list, so a test should check the count before it looks at an entry.
  std::vector<RecordedRequest> requests(const std::string& id) const {
    // Passing `nullopt` makes this a GET. An empty string, as `forget` passes, would be a POST
    // without content.
    auto doc = serial::parse_json(control("/_control/requests/" + id, std::nullopt));
    std::vector<RecordedRequest> out;
    if (!doc) return out;
    for (const auto& r : doc->children()) {
      RecordedRequest q;
      q.method = r.find("method")->text();
      q.path = r.find("path")->text();
      q.scheme = r.find("scheme")->text();
      q.http_version = r.find("http_version")->text();
      q.port = static_cast<long>(r.find("port")->as_uint());
      for (const auto& h : r.find("headers")->children()) q.headers.emplace_back(h[0].text(), h[1].text());
      q.body = base64_decode(r.find("body_base64")->text());
      out.push_back(std::move(q));
    }
    return out;
  }

 private:
  // Static, because libcurl takes a plain function pointer; the string to fill arrives through
  // `user`. It may be called several times for one reply, so it appends, and it must return the
  // full byte count or libcurl ends the transfer with an error.
  static std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  }

  // Shared by `script`, `forget` and `requests`. It blocks until the transfer ends and returns the
  // reply body whatever the HTTP status; if no connection is made the reply stays empty.
  std::string control(const std::string& path, const std::optional<std::string>& body) const {
    CURL* c = curl_easy_init();
    std::string reply;
    const std::string url = http_url(path);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps proxy settings in the environment from sending these loopback calls elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    if (body) {
      // libcurl keeps only the pointer here, so the body must live until the transfer is over; the
      // caller's string does.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
      // The size is given explicitly so that the body is not measured by `strlen`. Setting the
      // post fields also turns the request into a POST.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_perform(c);
    curl_easy_cleanup(c);
    return reply;
  }
};

// Sets an environment variable for the life of the guard, then puts back
// what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before `set` runs, since changing the variable can invalidate the pointer from
    // `getenv`. An unset variable leaves `old_` empty, which is kept apart from one set to an
    // empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  // A copy would restore the old value a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Null removes the variable. It may be called again during the guard's life; `old_` is not
  // touched, so the destructor still restores the value from before the guard.
  void set(const char* value) {
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The process as a plain client of the test service for the life of the
// guard: the service's certificate authority trusted, no client id sent.
class ServiceClientEnv {
 public:
  // Both variables change on construction and are restored when the guard ends, so it must outlive
  // the calls that read them.
  explicit ServiceClientEnv(const GraphqlServer& server)
      : ca_("SSL_CERT_FILE", server.ca_file.c_str()), id_("DIDORADO_ZODUVURAZUR_ED", nullptr) {}

 private:
  ScopedEnv ca_;
  ScopedEnv id_;
};

}  // namespace dva::vediduzo::test

// Binds the scripted GraphQL service or leaves the test (a failure under CI=true).
#define DVA_REQUIRE_GRAPHQL_SERVER(var)                                                    \
  const auto var##_opt = ::dva::vediduzo::test::GraphqlServer::from_env();                 \
  if (!var##_opt) {                                                                        \
    if (::dva::vediduzo::test::in_ci()) FAIL() << "the GraphQL test server is not running"; \
    GTEST_SKIP() << "the GraphQL test server is not running (scripts/test-servers)";       \
  }                                                                                        \
  const ::dva::vediduzo::test::GraphqlServer& var = *var##_opt
