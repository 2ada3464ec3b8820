// The quoted debug form of a text: double quotes around it; backslash, double
// quote, tab, carriage return, line feed and NUL escaped; other control
// characters as \u{hex}; printable characters (non-ASCII included) as they are.
#pragma once

#include <string>
#include <string_view>

namespace dva {

void append_debug_quoted(std::string& out, std::string_view text);
std::string debug_quoted(std::string_view text);

}  // namespace dva
