// The last bound on the text of an error the module raises. Every site that
// quotes an outside input cuts it short itself (cut_short.hpp), so a real
// message stays within a few kilobytes; this bound is the net under them, so
// that no road, however a message was assembled, hands a caller a text of
// megabytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dva {

inline constexpr std::size_t kMessageBound = 32 * 1024;

// `message` whole when it holds at most kMessageBound bytes; otherwise its
// start, cut between whole UTF-8 characters, followed by
// "… (message cut short; it was <bytes> bytes long)", the whole at most
// kMessageBound bytes.
std::string bounded_message(std::string_view message);

}  // namespace dva
