#include "core/debug_text.hpp"

#include "serial/error.hpp"

namespace dva {

// The readers' messages quote texts the same way; the one routine lives with them.
void append_debug_quoted(std::string& out, std::string_view text) { serial::append_quoted(out, text); }

std::string debug_quoted(std::string_view text) { return serial::quoted(text); }

}  // namespace dva
