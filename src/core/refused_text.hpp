// Where a refused text stood. A reader refuses a text by its rule (a name or
// a symbol that does not match its pattern, an address of the wrong length or
// with a character that is no hexadecimal digit) with a message about the
// text alone: in a document of many names, the place is what tells them
// apart.
#pragma once

#include <string>

#include "serial/error.hpp"

namespace dva {

// The message of a reading error, followed, when the error refuses a text
// by its rule, by where that text stood in the value read:
// " (in agents[0].name)", on a line of its own after a message that ends
// with a line break. Other errors, and errors met at the root, keep their
// message as it is.
std::string message_with_refused_place(const serial::Error& e);

}  // namespace dva
