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
// or an unknown one), undecodable bytes as U+FFFD.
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

// The text cut to whole characters within `limit` bytes, control characters
// other than tab and line feed as \u00xx, and when cut, followed by
// "… (truncated; was <bytes> bytes long)".
std::string truncate_for_message(std::string_view text, std::size_t limit);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(long status);

// {"name": "value", ...} in the order received.
std::string header_map_text(const HeaderList& headers);

// The body as UTF-8 text in the charset of the answer's content type.
std::string decode_body(const HttpAnswer& answer);

// The answer read up to its JSON value: checks 2 to 4.
struct ParsedAnswer {
  serial::Value json;  // canonical
  std::string body_text;
};
Result<ParsedAnswer, QueryError> parse_answer(const HttpAnswer& answer);

// "Failed to deserialize response. Error: <reader's text>\nJSON: <compact JSON, shortened>"
QueryError deserialize_failure(const serial::Error& e, const serial::Value& json);

// The base error alone (no list), over "Unknown error" (an empty list), or
// over the errors, the last outermost and the first innermost.
QueryError format_graphql_errors(QueryError base, const std::optional<std::vector<Error>>& errors);

// "Query failed: missing data\nRaw response: <pretty JSON, shortened>"
QueryError missing_data(const serial::Value& json, const std::string& body_text);

template <class Data>
struct ReadResponse {
  Response<Data> response;
  serial::Value json;
  std::string body_text;
};

// Checks 2 to 5.
template <class Data>
Result<ReadResponse<Data>, QueryError> read_graphql_response(const HttpAnswer& answer) {
  DVA_TRY(ParsedAnswer parsed, parse_answer(answer));
  auto response = serial::from_value<Response<Data>>(serial::Value(parsed.json), serial::NullText::Null);
  if (!response) return err(deserialize_failure(response.error(), parsed.json));
  return ReadResponse<Data>{std::move(response).value(), std::move(parsed.json), std::move(parsed.body_text)};
}

// Checks 6 and 7.
template <class Data>
Result<Data, QueryError> extract_graphql_data(ReadResponse<Data> read) {
  if (read.response.errors) return err(format_graphql_errors(QueryError("GraphQL errors returned"), read.response.errors));
  if (!read.response.data) return err(missing_data(read.json, read.body_text));
  return std::move(*read.response.data);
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
    DVA_TRY(ReadResponse<Data> read, read_graphql_response<Data>(answer));
    return extract_graphql_data<Data>(std::move(read));
  }();
  if (!result) return err(mask_api_key(std::move(result).error(), endpoint));
  return result;
}

}  // namespace dva::vediduzo::graphql
