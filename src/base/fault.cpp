/*
 * Throws the message as an InternalFault, so stop never returns.
 */
#include "base/fault.hpp"

namespace dva {

void stop(const std::string& message) { throw InternalFault(message); }

}  // namespace dva
