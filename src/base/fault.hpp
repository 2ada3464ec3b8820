// A state that must never occur stops the current operation with an
// InternalFault carrying the exact stop message. It is an exception rather than
// an abort so that an embedding interpreter survives and can report it.
#pragma once

#include <stdexcept>
#include <string>

namespace dva {

class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void stop(const std::string& message);

}  // namespace dva
