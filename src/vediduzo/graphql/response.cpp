#include "vediduzo/graphql/response.hpp"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "serial/utf8.hpp"

namespace dva::vediduzo::graphql {
namespace {

// The length of the UTF-8 sequence that starts with b (the text is valid).
std::size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  return 2;
}

std::uint32_t code_point(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (s.size() == 1) return b0;
  std::uint32_t cp = b0 & (0xFF >> (s.size() + 1));
  for (std::size_t i = 1; i < s.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a content type ("text/html; charset=latin1"), or "".
std::string charset_of(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (lower(name) != "content-type") continue;
    const std::string v = lower(value);
    std::size_t at = v.find("charset=");
    if (at == std::string::npos) return {};
    at += 8;
    std::size_t end = at;
    while (end < v.size() && v[end] != ';' && v[end] != ' ' && v[end] != '\t') ++end;
    std::string cs = value.substr(at, end - at);
    if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"') cs = cs.substr(1, cs.size() - 2);
    return cs;
  }
  return {};
}

// Through iconv, an undecodable byte (or a cut-off sequence at the end) as U+FFFD.
bool convert_to_utf8(const std::string& charset, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buffer[4096];
  while (left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += "\xEF\xBF\xBD";
      ++src;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
  iconv_close(cd);
  return true;
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// A header name or value in double quotes: quote and backslash escaped, bytes
// outside printable ASCII as \xhh.
void append_header_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  out += '"';
}

}  // namespace

std::string truncate_for_message(std::string_view text, std::size_t limit) {
  return truncate_for_message(text, text.size(), limit);
}

std::string truncate_for_message(std::string_view head, std::size_t size, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The bound is on what is written: a character goes in while its own bytes
  // fit, so an escape (six bytes for one or two) may pass the limit by five,
  // once, and then the text is cut.
  for (std::size_t i = 0; i < head.size();) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(head[i])), head.size() - i);
    if (out.size() + n > limit) {
      out += "\xE2\x80\xA6 (truncated; was " + std::to_string(size) + " bytes long)";
      return out;
    }
    const std::uint32_t cp = code_point(head.substr(i, n));
    if ((cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) && cp != '\t' && cp != '\n') {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 15];
    } else {
      out.append(head.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase != nullptr ? phrase : "<unknown status code>");
}

std::string header_map_text(const HeaderList& headers) {
  std::string out = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) out += ", ";
    append_header_text(out, headers[i].first);
    out += ": ";
    append_header_text(out, headers[i].second);
  }
  out += '}';
  return out;
}

namespace {

// The body converted from the charset its content type names, or nothing
// where that is UTF-8 (or none, or one iconv does not know).
std::optional<std::string> converted_body(const HttpAnswer& answer) {
  const std::string charset = lower(charset_of(answer.headers));
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    std::string out;
    if (convert_to_utf8(charset, answer.body, out)) return out;
  }
  return std::nullopt;
}

// The message's quote of a JSON text written from the body.
std::string quoted_json(std::string_view body_text, serial::Layout layout) {
  // Four bytes past the limit: the longest character that may cross it.
  const serial::JsonExcerpt e = serial::canonical_json_excerpt(body_text, layout, kMessageLimit + 4);
  return truncate_for_message(e.head, e.size, kMessageLimit);
}

}  // namespace

std::string decode_body(const HttpAnswer& answer) {
  if (auto converted = converted_body(answer)) return std::move(*converted);
  return serial::utf8_lossy(answer.body);
}

std::string take_body_text(HttpAnswer& answer) {
  if (auto converted = converted_body(answer)) return std::move(*converted);
  if (serial::utf8_valid(answer.body)) return std::move(answer.body);
  return serial::utf8_lossy(answer.body);
}

Result<std::string, QueryError> answer_body_text(HttpAnswer answer) {
  if (answer.body_error) return err(QueryError("Failed to get response body", QueryError(*answer.body_error)));
  std::string body_text = take_body_text(answer);
  if (answer.status != 200)
    return err(QueryError("Request failed with status: " + status_text(answer.status) + "\nURL: " + answer.url +
                          "\nHeaders: " + header_map_text(answer.headers) +
                          "\nBody: " + truncate_for_message(body_text, kMessageLimit)));
  return body_text;
}

QueryError parse_failure(const std::string& message, std::string_view body_text) {
  return QueryError("Failed to parse response as JSON. Error: " + message +
                    "\nBody: " + truncate_for_message(body_text, kMessageLimit));
}

QueryError deserialize_failure(const std::string& message, std::string_view body_text) {
  return QueryError("Failed to deserialize response. Error: " + message +
                    "\nJSON: " + quoted_json(body_text, serial::Layout::Compact));
}

QueryError format_graphql_errors(QueryError base, const std::optional<std::vector<Error>>& errors) {
  if (!errors) return base;
  if (errors->empty()) return QueryError(base.message(), QueryError("Unknown error"));
  QueryError chain = QueryError::carrying(errors->front(), errors->front().display());
  for (std::size_t i = 1; i < errors->size(); ++i)
    chain = QueryError::carrying((*errors)[i], (*errors)[i].display(), std::move(chain));
  return QueryError(base.message(), std::move(chain));
}

QueryError missing_data(std::string_view body_text) {
  // The writer of a well-formed value cannot fail, so the body text is never quoted instead.
  return QueryError("Query failed: missing data\nRaw response: " + quoted_json(body_text, serial::Layout::Pretty));
}

namespace {

// The text with every occurrence of `key` written "***", and a start of the
// key cut off by the shortening of a quoted text ("...s3cr… (truncated; ...")
// written so too; whether anything was masked.
bool mask_key_in(std::string& text, const std::string& key) {
  // A shorter start of a key is no secret, and too often mere coincidence.
  constexpr std::size_t kShortestCutKey = 4;
  static const std::string kCut = "\xE2\x80\xA6 (truncated; was ";
  bool masked = false;
  for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += 3) {
    text.replace(at, key.size(), "***");
    masked = true;
  }
  for (std::size_t at = 0; (at = text.find(kCut, at)) != std::string::npos; at += kCut.size()) {
    for (std::size_t n = std::min(key.size() - 1, at); n >= kShortestCutKey; --n) {
      if (text.compare(at - n, n, key, 0, n) != 0) continue;
      text.replace(at - n, n, "***");
      at = at - n + 3;
      masked = true;
      break;
    }
  }
  return masked;
}

}  // namespace

QueryError mask_api_key(QueryError e, const EndpointDescriptor& endpoint) {
  if (!endpoint.api_key || endpoint.api_key->text.empty()) return e;
  const std::string& key = endpoint.api_key->text;
  std::string message = e.message();
  bool holds_key = mask_key_in(message, key);
  std::vector<std::string> causes;
  for (std::string_view cause : e.causes()) {
    causes.emplace_back(cause);
    holds_key = mask_key_in(causes.back(), key) || holds_key;
  }
  if (!holds_key) return e;
  return QueryError::with_causes(std::move(message), causes);
}

}  // namespace dva::vediduzo::graphql
