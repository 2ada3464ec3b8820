// The last bound on the text of an error the module raises. Every site that
// quotes an outside input cuts it short itself (cut_short.hpp), so a real
// message stays within a few kilobytes; this bound is the net under them, so
// that no road, however a message was assembled, hands a caller a text of
// megabytes.
//
// What the net cuts is what no site could: a text quoted whole, a Python
// exception's own text and its traceback. The message around such a text
// names what raised it at the end of a line ("... (raised by next of the
// generator gen, of class Gen)") or on a line of its own after the
// traceback, so the net cuts lines in their middle and keeps their ends, and
// leaves out whole lines in the middle of the message, never its ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dva {

inline constexpr std::size_t kMessageBound = 32 * 1024;
// The fewest bytes a cut line keeps of itself, its beginning and its end
// together: room for what names a call at the end of a line.
inline constexpr std::size_t kLeastKeptOfALine = 2 * 1024;

// `message` whole when it holds at most kMessageBound bytes. Otherwise, its
// longest lines cut to one length, the greatest that lets the whole fit
// (kLeastKeptOfALine at the least): each keeps its beginning and its end, in
// equal parts and between whole UTF-8 characters, around
// "… (cut short: <n> bytes left out) …". When the lines are too many to fit
// even so, the message keeps the lines at its beginning and at its end, about
// half the bound each, around a line "… (cut short: <n> lines left out)". The
// whole is at most kMessageBound bytes.
std::string bounded_message(std::string_view message);

}  // namespace dva
