// One GraphQL query from start to finish, and what the caller gets: the
// query's `Data`, or one error whose message says which step failed and
// quotes at most about 100 bytes of what the service sent.
//
// The checks, in this order (the first failing one decides):
//   1. the request cannot be built or sent   "Failed to send request" over the client's reason
//   2. the body cannot be read               "Failed to get response body" over the reason
//   3. status other than 200                 "Request failed with status: 404 Not Found\nURL: ...\nHeaders: {...}\nBody: ..."
//   4. body not JSON                         "Failed to parse response as JSON. Error: ...\nBody: ..."
//   5. JSON not a Response of this Data      "Failed to deserialize response. Error: ...\nJSON: ..."
//   6. `errors` present (even [])            "GraphQL errors returned" over the service's errors
//   7. `data` absent or null                 "Query failed: missing data\nRaw response: <pretty JSON>"
// The body is decoded in the charset its content type names (UTF-8 when none
// or an unknown one), undecodable bytes as U+FFFD. The JSON texts quoted by 5
// and 7 are the body's value in canonical form (members in name order, the
// last of a repeat kept), written from the body itself. Memory: the body,
// the data read from it, and small parts of it at a time.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "vediduzo/graphql/client.hpp"
#include "vediduzo/graphql/envelope.hpp"

namespace dva::vediduzo::graphql {

inline constexpr std::string_view kQueryLogTarget = "razoradive::graphql_api";
inline constexpr std::size_t kMessageLimit = 100;

// The text with control characters other than tab and line feed as \u00xx,
// cut to whole characters once `limit` bytes are written (a last escape may
// pass it by five), and when cut, followed by
// "… (truncated; was <bytes of the whole text> bytes long)".
std::string truncate_for_message(std::string_view text, std::size_t limit);
// The same for a text of `size` bytes of which `head` holds the start (at
// least limit + 4 bytes of it, or all).
std::string truncate_for_message(std::string_view head, std::size_t size, std::size_t limit);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

// {"name": "value", ...} in the order received.
std::string header_map_text(const HeaderList& headers);

// The body as UTF-8 text in the charset of the answer's content type.
std::string decode_body(const HttpAnswer& answer);
// The same, taking the body out of the answer (no copy where it is UTF-8
// already and the charset asks for nothing else).
std::string take_body_text(HttpAnswer& answer);

// Checks 2 and 3; the body as text.
Result<std::string, QueryError> answer_body_text(HttpAnswer answer);

// "Failed to parse response as JSON. Error: <parser's text>\nBody: <body, shortened>"
QueryError parse_failure(const std::string& message, std::string_view body_text);

// "Failed to deserialize response. Error: <reader's text>\nJSON: <compact JSON, shortened>"
// of the body's value in canonical form, written from the (well-formed) body.
QueryError deserialize_failure(const std::string& message, std::string_view body_text);

// The base error alone (no list), over "Unknown error" (an empty list), or
// over the errors, the last outermost and the first innermost.
QueryError format_graphql_errors(QueryError base, const std::optional<std::vector<Error>>& errors);

// "Query failed: missing data\nRaw response: <pretty JSON, shortened>" of the
// body's value in canonical form, written from the (well-formed) body.
QueryError missing_data(std::string_view body_text);

// Checks 4 and 5, read straight from the body into the response (its data
// and rows, no tree of the whole answer).
template <class Data>
Result<Response<Data>, QueryError> read_graphql_response(std::string_view body_text) {
  auto response = json_text_to_struct<Response<Data>>(body_text);
  if (!response) {
    const JsonReadFailure& f = response.error();
    return err(f.syntax ? parse_failure(f.message, body_text) : deserialize_failure(f.message, body_text));
  }
  return std::move(response).value();
}

// Checks 6 and 7.
template <class Data>
Result<Data, QueryError> extract_graphql_data(Response<Data> response, std::string_view body_text) {
  if (response.errors) return err(format_graphql_errors(QueryError("GraphQL errors returned"), response.errors));
  if (!response.data) return err(missing_data(body_text));
  return std::move(*response.data);
}

// The error with every occurrence of the endpoint's API key, in its message
// and its causes, written "***" (unchanged when no text holds the key): the
// service may quote what it was sent.
QueryError mask_api_key(QueryError e, const EndpointDescriptor& endpoint);

// The whole query: the two debug events ("GraphQL query: <document>",
// "GraphQL variables: <variables>"), one request, checks 1 to 7; a failure's
// chain never shows the API key.
template <class Data>
Result<Data, QueryError> run_graphql_query(const EndpointDescriptor& endpoint, std::string_view document,
                                           std::string variables_json,
                                           const ClientOptions& options = process_client_options()) {
  DVA_DEBUG(kQueryLogTarget, {"message", "GraphQL query: " + std::string(document)});
  DVA_DEBUG(kQueryLogTarget, {"message", "GraphQL variables: " + variables_json});
  auto result = [&]() -> Result<Data, QueryError> {
    DVA_TRY(HttpAnswer answer, send_graphql_request(
                                   endpoint, GraphQLRequestBody{std::string(document), std::move(variables_json)}, options));
    // The body is the only copy of the answer kept while it is read, and
    // it is dropped before the caller turns the data into rows.
    DVA_TRY(std::string body_text, answer_body_text(std::move(answer)));
    DVA_TRY(Response<Data> response, read_graphql_response<Data>(body_text));
    return extract_graphql_data<Data>(std::move(response), body_text);
  }();
  if (!result) return err(mask_api_key(std::move(result).error(), endpoint));
  return result;
}

}  // namespace dva::vediduzo::graphql
