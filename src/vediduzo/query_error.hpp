// QueryError: the one failure value of the data library's SQL path, a message
// with an optional chain of causes. A failure of a client, of the template
// engine, of the URL builder or of the TOML reader becomes one whose message
// is that failure's own text.
#pragma once

#include "base/error.hpp"

namespace dva::vediduzo {

using QueryError = ChainedError;

}  // namespace dva::vediduzo
