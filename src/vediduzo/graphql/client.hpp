// The request side of the GraphQL route: one query of a data set becomes one
// HTTP POST to the `url` of the connection file's `proxy` table, and the
// service's answer comes back whole.
//
// Rules it keeps:
// - One client per request: nothing (connection, TLS session) outlives the call.
// - Headers in this order: "content-type: application/json"; with an `api-key`
//   (also an empty one) "authorization" and "x-api-key", both the key
//   unchanged; "x-correlation-id" with the value of DIDORADO_ZODUVURAZUR_ED,
//   read at every call and trimmed of white space (absent, or not UTF-8: no
//   header). A header value holding a control byte other than the tab, or
//   0x7F, makes the request invalid and nothing is sent.
// - The body is the compact JSON object {"query": ..., "variables": ...}.
// - TLS is always verified (peer and host name) over OpenSSL; the trust store
//   is the system's, or SSL_CERT_FILE / SSL_CERT_DIR when set. HTTP/2 is
//   taken when the server offers it by ALPN, else HTTP/1.1. The standard proxy
//   variables are honoured.
// - Bounded waits: the connection (name resolution, TCP and TLS) within the
//   connect timeout, no stretch of the exchange without a byte longer than
//   the stall timeout, and the whole request, redirects included, within the
//   deadline. The waiting loop wakes at least every 50 ms, and a pending
//   interrupt (clock/interrupt.hpp) ends the request with "interrupted".
// - Bounded memory: a body beyond the body limit ends the request.
// - Redirects are followed here, at most ten: 307 and 308 repeat the POST,
//   301, 302 and 303 become a GET without body. The key goes only to the
//   scheme, host and port of the configured `url`; a redirect from https to
//   http is refused.
// - The key is never logged: the debug event reads "Set API key to ***". A
//   password in the URL's user information shows as "***" in every text.
// Every failure to send is "Failed to send request" over the client's reason.
// The call blocks its thread (a task on the data runtime) until the answer
// has been read whole.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/graphql/http_settings.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo::graphql {

inline constexpr std::string_view kCorrelationIdVariable = "DIDORADO_ZODUVURAZUR_ED";
inline constexpr std::string_view kRequestLogTarget = "vovidere_ze::graphql_api";

// The query document and its variables, already written as compact JSON
// ("{}" for a query without variables).
struct GraphQLRequestBody {
  std::string query;
  std::string variables_json;

  // {"query":<query as a JSON string>,"variables":<variables_json>}
  std::string to_json() const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The answer of the last hop. When the exchange broke after the status line
// and headers had come, `body_error` holds the client's reason and the body
// holds what was read.
struct HttpAnswer {
  long status = 0;
  std::string url;  // after redirects; a user-info password as "***"
  HeaderList headers;
  std::string body;
  std::optional<std::string> body_error;
  // "1.1" or "2"
  std::string http_version;
};

// The request headers in sending order, checked; Err: the reason a value is
// refused ("invalid HTTP header value for x-correlation-id").
Result<HeaderList, std::string> graphql_request_headers(const EndpointDescriptor& endpoint);

// Sends the POST and reads the answer whole. Failure: "Failed to send request"
// over the client's reason, among them
//   "the request did not complete within its deadline of <n> s (VEDIDUZO_HTTP_DEADLINE)"
//   "no data for <n> ms"
//   "the response body exceeds the limit of <n> bytes (VEDIDUZO_HTTP_BODY_LIMIT)"
//   "interrupted"
// (a reason met once the status and headers have come is the answer's
// body_error instead).
Result<HttpAnswer, QueryError> send_graphql_request(const EndpointDescriptor& endpoint, const GraphQLRequestBody& body,
                                                    const ClientOptions& options = process_client_options());

// The URL with the password of its user information as "***" (unchanged when
// it has none or cannot be read).
std::string url_for_messages(const std::string& url);

}  // namespace dva::vediduzo::graphql
