// QueryError: the one failure value of the data library's SQL path, a message
// with an optional chain of causes. A failure of a client, of the template
// engine, of the URL builder or of the TOML reader becomes one whose message
// is that failure's own text.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace dva::vediduzo {

using QueryError = ChainedError;

// The cause either road gives for a count (a block number, an index) that is
// negative or too large for its type.
inline constexpr std::string_view kOutOfRangeCount = "out of range integral type conversion attempted";

// A failure met while the rows of a query stream in, as the stream reports
// it: "FaillibleIteratorError: " and the failure's text.
inline QueryError row_stream_failure(const QueryError& cause) {
  return QueryError("FaillibleIteratorError: " + cause.message());
}

}  // namespace dva::vediduzo
