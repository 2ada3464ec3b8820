/*
 * Sends one GraphQL query as an HTTP POST through libcurl and brings the service's answer back
 * whole. send_graphql_request builds the headers and the payload once, then goes round a loop, one
 * pass per hop, with a fresh easy handle and a fresh Exchange each time. perform drives that hop
 * on a multi handle of its own, while the callbacks fill the Exchange and note when bytes last
 * moved. The pass then ends in a send failure, a further hop or an HttpAnswer. One deadline, fixed
 * before the first hop, covers them all.
 */
#include "vediduzo/graphql/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/log.hpp"
#include "base/white_space.hpp"
#include "serial/json.hpp"
#include "serial/utf8.hpp"
#include "clock/interrupt.hpp"
#include "vediduzo/config/env_setting.hpp"

namespace dva::vediduzo::graphql {
namespace {

constexpr std::string_view kSendFailure = "Failed to send request";

// The reason may quote a location the service sent (a host, a URL) or the
// client's text about it: its bytes that are not UTF-8 are shown as U+FFFD.
QueryError send_failure(std::string_view reason) {
  return QueryError(std::string(kSendFailure), QueryError(serial::utf8_lossy(reason)));
}

// libcurl wants its global set-up done before other use. Both public entry points that touch
// libcurl call this first, and call_once makes threads that arrive together wait until the set-up
// has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A part that is absent or cannot be read comes back as an empty string, so callers test with
// empty(). The text is libcurl's own allocation, hence the copy and then curl_free.
std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// An absolute http or https URL with a host, or the reason it is not one.
Result<UrlHandle, std::string> parse_url(const std::string& text, CURLU* base = nullptr) {
  // Setting a URL on a handle that already holds one resolves it against that one: a location of
  // `/v2` on a base with path `/v1/q` keeps the scheme and host and takes the path `/v2`. Working
  // on a duplicate leaves the caller's handle as it was, which the redirect code needs to compare
  // the old scheme with the new.
  UrlHandle u(base != nullptr ? curl_url_dup(base) : curl_url());
  if (!u) return err(std::string("out of memory"));
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return err(std::string("invalid URL: ") + curl_url_strerror(rc));
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return err("unsupported URL scheme: " + scheme);
  if (url_part(u.get(), CURLUPART_HOST).empty()) return err(std::string("invalid URL: no host"));
  return u;
}

struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL without a
// port equals the same one with port 443 and keeps the key.
Origin origin_of(CURLU* u) {
  return Origin{url_part(u, CURLUPART_SCHEME), url_part(u, CURLUPART_HOST),
                url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// CR (0x0D) and LF (0x0A) lie below 0x20, so a value that passes cannot end its line and begin
// another header. Bytes from 0x80 up are allowed.
bool allowed_header_byte(unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7F); }

// The error names the header but never quotes the value, since the value may be the API key.
Result<void, std::string> check_header(const std::string& name, const std::string& value) {
  for (char c : value)
    if (!allowed_header_byte(static_cast<unsigned char>(c))) return err("invalid HTTP header value for " + name);
  return {};
}

// What one exchange gathers from the client's callbacks.
struct Exchange {
  // Not set by the callbacks: the sender reads it from the handle once the transfer is over, and
  // it stays 0 when no answer came.
  long status = 0;
  HeaderList headers;
  std::string body;
  bool headers_done = false;  // a final answer's header block has ended
  // The stall bound: the last moment a byte went either way.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  curl_off_t bytes_seen = 0;
  // Has to be set before the transfer starts; at the default of 0, on_body refuses the first byte.
  std::size_t body_limit = 0;
  bool over_limit = false;

  void saw_bytes() { last_byte = std::chrono::steady_clock::now(); }
};

// libcurl calls this also when nothing has moved, so only a change in the total counts as
// activity. It is what notices uploaded bytes, which the header and body callbacks do not see. A
// non-zero return would abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* x = static_cast<Exchange*>(user);
  if (down + up != x->bytes_seen) {
    x->bytes_seen = down + up;
    x->saw_bytes();
  }
  return 0;
}

// Receives one header line per call, not null-terminated. It must return the full count even for
// lines it ignores, because libcurl takes any other number as an error. Repeated headers stay
// separate entries in order of arrival.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->saw_bytes();
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line: an interim answer or the next hop starts over.
    x->headers.clear();
    x->headers_done = false;
    return n;
  }
  if (line.empty()) {
    x->headers_done = true;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  x->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  x->headers_done = true;
  x->saw_bytes();
  const std::size_t n = size * count;
  // Written as a subtraction so that no sum can overflow; the body never exceeds the limit, so the
  // difference cannot wrap either. With a limit of 100 and 90 bytes held, a chunk of 10 is taken,
  // while one of 11 is refused whole and the body stays at 90.
  if (n > x->body_limit - x->body.size()) {
    x->over_limit = true;
    return 0;  // the client ends the transfer with a write error
  }
  x->body.append(data, n);
  return n;
}

// Returns the first match, or null. Setting bit 0x20 folds letter case, which is exact for a name
// made of letters only, such as "location". The pointer refers into `headers` and lasts only as
// long as that list is unchanged.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size() && same; ++i)
      same = (n[i] | 0x20) == (name[i] | 0x20);
    if (same) return &v;
  }
  return nullptr;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// How often the waiting loop looks at the clock and the interrupt probe.
constexpr int kWakeMs = 50;

// Runs one transfer to its end. The result: the client's own outcome, or
// (with CURLE_ABORTED_BY_CALLBACK) the reason this loop ended it.
struct Transfer {
  CURLcode code = CURLE_OK;
  std::string reason;  // empty: the client's error text applies
};

Transfer perform(CURL* c, Exchange& x, const ClientOptions& options,
                 std::chrono::steady_clock::time_point deadline_at) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return Transfer{CURLE_OUT_OF_MEMORY, "could not start the transfer"};
  Transfer out;
  // The abort code makes the caller see a failed transfer, and the non-empty reason takes
  // precedence there over libcurl's own text.
  const auto stop = [&](std::string reason) {
    out = Transfer{CURLE_ABORTED_BY_CALLBACK, std::move(reason)};
  };
  // The caller's host is let go from the first poll that has to wait to the
  // transfer's end, and taken back once (the transfer's callbacks touch
  // nothing of the host's): a transfer whose bytes are there already costs no
  // hand-over.
  std::optional<clock::WhileBlocked> blocked;
  while (true) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      stop(curl_multi_strerror(mc));
      break;
    }
    // Tested before the interrupt, the deadline and the stall, so a transfer that finished in this
    // pass keeps its result even if a bound has just run out. The result code comes only through
    // the message queue.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (clock::interrupt_requested()) {
      stop(std::string(clock::kInterrupted));
      break;
    }
    if (now >= deadline_at) {
      stop("the request did not complete within its deadline of " + duration_text(options.deadline) + " (" +
           std::string(kDeadlineVariable) + ")");
      break;
    }
    // last_byte starts when the hop's Exchange is made, so time spent connecting counts towards
    // the stall bound too, and each hop starts the count anew.
    if (now - x.last_byte >= options.stall_timeout) {
      stop("no data for " + std::to_string(options.stall_timeout.count()) + " ms");
      break;
    }
    const auto until_deadline = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_at - now).count();
    // With 120 ms left the wait is 50, with 30 left it is 30. Less than a whole millisecond
    // truncates to 0 and is raised to 1, so that the loop does not spin.
    const int wait = static_cast<int>(std::clamp<long long>(until_deadline, 1, kWakeMs));
    int ready = 0;
    // Until `blocked` is set this poll only looks, with a timeout of 0. If nothing is ready, the
    // host is let go and the second poll does the waiting; later passes wait here directly.
    CURLMcode polled = curl_multi_poll(multi.get(), nullptr, 0, blocked ? wait : 0, &ready);
    if (polled == CURLM_OK && ready == 0 && !blocked) {
      blocked.emplace();
      polled = curl_multi_poll(multi.get(), nullptr, 0, wait, nullptr);
    }
    if (polled != CURLM_OK) {
      stop("could not wait for the transfer");
      break;
    }
  }
  // Detaches the handle before the multi handle is destroyed, also when the transfer was stopped
  // midway. The caller still reads the status and the HTTP version from it afterwards.
  curl_multi_remove_handle(multi.get(), c);
  return out;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

// The query is escaped as a JSON string, but the variables are pasted in as they stand, so they
// must already be valid JSON. An empty string there would leave the object malformed.
std::string GraphQLRequestBody::to_json() const {
  std::string out = "{\"query\":";
  serial::append_json_string(out, query);
  out += ",\"variables\":";
  out += variables_json;
  out += '}';
  return out;
}

Result<HeaderList, std::string> graphql_request_headers(const EndpointDescriptor& endpoint) {
  HeaderList out;
  out.emplace_back("content-type", "application/json");
  if (endpoint.api_key) {
    DVA_DEBUG(kRequestLogTarget, {"message", "Set API key to ***"});
    DVA_CHECK(check_header("authorization", endpoint.api_key->text));
    out.emplace_back("authorization", endpoint.api_key->text);
    out.emplace_back("x-api-key", endpoint.api_key->text);
  }
  const std::string name(kCorrelationIdVariable);
  // A value that is not UTF-8 is passed over silently, while one with a control byte left after
  // trimming fails the whole request. A variable that is set but blank still gives a header, with
  // an empty value.
  if (const char* id = std::getenv(name.c_str()); id != nullptr && serial::utf8_valid(id)) {
    std::string value(trim_white_space(id));
    DVA_CHECK(check_header("x-correlation-id", value));
    out.emplace_back("x-correlation-id", std::move(value));
  }
  return out;
}

std::string url_for_messages(const std::string& url) {
  global_init();
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  // Without a password the caller's text goes back untouched, not in the form libcurl would
  // rebuild it in.
  if (url_part(u.get(), CURLUPART_PASSWORD).empty()) return url;
  if (curl_url_set(u.get(), CURLUPART_PASSWORD, "***", 0) != CURLUE_OK) return url;
  std::string masked = url_part(u.get(), CURLUPART_URL);
  // The URL API escapes the mask; show it as written.
  for (std::size_t at; (at = masked.find("%2A%2A%2A")) != std::string::npos;) masked.replace(at, 9, "***");
  return masked.empty() ? url : masked;
}

Result<HttpAnswer, QueryError> send_graphql_request(const EndpointDescriptor& endpoint, const GraphQLRequestBody& body,
                                                    const ClientOptions& options) {
  global_init();
  auto first = parse_url(endpoint.url);
  if (!first) return err(send_failure(first.error()));
  UrlHandle url = std::move(first).value();
  // Each hop is compared with this configured origin, not with the hop before it, so a redirect
  // that leaves and later returns gets the key again on its return.
  const Origin key_origin = origin_of(url.get());

  auto headers = graphql_request_headers(endpoint);
  if (!headers) return err(send_failure(headers.error()));
  const std::string payload = body.to_json();

  const char* ca_file = std::getenv("SSL_CERT_FILE");
  const char* ca_dir = std::getenv("SSL_CERT_DIR");

  const auto deadline_at = std::chrono::steady_clock::now() + options.deadline;
  bool post = true;
  for (int hop = 0;; ++hop) {
    const std::string target = url_part(url.get(), CURLUPART_URL);
    const bool same_origin = origin_of(url.get()) == key_origin;

    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add = [&list](const std::string& line) {
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      // The append returns the head of the same list, so ownership is released first; a plain
      // reset would free the nodes just added to.
      if (next != nullptr) {
        (void)list.release();
        list.reset(next);
      }
    };
    for (const auto& [name, value] : headers.value()) {
      if (!post && name == "content-type") continue;
      // Compares exact lower-case names, so these must match the spelling used in
      // graphql_request_headers. The correlation id still goes to other origins.
      if (!same_origin && (name == "authorization" || name == "x-api-key")) continue;
      // "name;" is how the client sends a header with an empty value.
      add(value.empty() ? name + ";" : name + ": " + value);
    }
    // An empty "Expect:" removes the header libcurl may add to larger POSTs, which would hold the
    // body back until the server answers 100 or a wait runs out.
    add("Expect:");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return err(send_failure("could not create the HTTP client"));
    CURL* c = easy.get();
    char error_text[CURL_ERROR_SIZE] = {0};
    Exchange x;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file != nullptr && *ca_file != '\0') curl_easy_setopt(c, CURLOPT_CAINFO, ca_file);
    if (ca_dir != nullptr && *ca_dir != '\0') curl_easy_setopt(c, CURLOPT_CAPATH, ca_dir);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    x.body_limit = options.body_limit;
    // Progress calls are off by default; without this line on_progress would not run and a long
    // upload would look like a stall.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    if (post) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // libcurl keeps this pointer without copying, so the payload lives outside the loop and
      // outlasts every hop that posts it.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const Transfer t = perform(c, x, options, deadline_at);
    const CURLcode rc = t.code;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.status);
    std::string reason = t.reason;
    // The size limit comes first because libcurl reports it merely as a write error.
    if (x.over_limit)
      reason = "the response body exceeds the limit of " + std::to_string(options.body_limit) + " bytes (" +
               std::string(kBodyLimitVariable) + ")";
    else if (reason.empty() && rc == CURLE_OUT_OF_MEMORY && error_text[0] == '\0' && !x.headers_done)
      // The client refuses a header line beyond its limit with no text of its own.
      reason = "Out of memory while reading the response headers (a header line may hold at most " +
               std::to_string(CURL_MAX_HTTP_HEADER) + " bytes)";
    else if (reason.empty())
      reason = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    // A broken transfer still counts as an answer once the final headers are in: a stall midway
    // through a 200's body returns the partial body with body_error. The status test is needed
    // because the blank line after an interim 1xx block also sets headers_done.
    if (rc != CURLE_OK && !(x.headers_done && x.status >= 200)) return err(send_failure(reason));

    const std::string* location = is_redirect(x.status) ? find_header(x.headers, "location") : nullptr;
    // A redirect without a location, or one whose transfer broke, is not followed and goes back as
    // the answer.
    if (location != nullptr && rc == CURLE_OK) {
      // With a maximum of 10, the redirects answered at hops 0 to 9 are followed and one at hop 10
      // fails, so at most 11 requests are sent.
      if (hop + 1 > options.max_redirects)
        return err(send_failure("Maximum (" + std::to_string(options.max_redirects) + ") redirects followed"));
      auto next = parse_url(*location, url.get());
      if (!next) return err(send_failure("redirect to an invalid location: " + next.error()));
      if (url_part(url.get(), CURLUPART_SCHEME) == "https" && url_part(next.value().get(), CURLUPART_SCHEME) == "http")
        return err(send_failure("redirect from https to http refused: " +
                                url_for_messages(url_part(next.value().get(), CURLUPART_URL))));
      // Never turned back on: after a 303, a later 307 repeats the GET, not the original POST.
      if (x.status != 307 && x.status != 308) post = false;
      url = std::move(next).value();
      continue;
    }

    HttpAnswer answer;
    answer.status = x.status;
    answer.url = url_for_messages(target);
    answer.headers = std::move(x.headers);
    answer.body = std::move(x.body);
    if (rc != CURLE_OK) answer.body_error = reason;
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    answer.http_version = version == CURL_HTTP_VERSION_2_0 ? "2" : "1.1";
    return answer;
  }
}

}  // namespace dva::vediduzo::graphql
