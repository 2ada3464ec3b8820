// Values shown inside messages, cut short when long, so that a message stays
// bounded whatever it names: a text of up to kCutShortLimit bytes is shown
// whole; a longer one by its first and last kCutShortEnd characters around
// "…", then its length: "12345678901234567890…00000000000000000000 (1048577
// digits)" ("characters" when the text is not all digits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dva {

inline constexpr std::size_t kCutShortLimit = 100;
inline constexpr std::size_t kCutShortEnd = 20;

// `text` whole, or cut short as above; a cut falls between whole UTF-8
// characters, and the length counts characters.
std::string cut_short(std::string_view text);
// The same with bounds of the caller's own: whole up to `limit` bytes, else
// its first and last `end` characters, for a quoted text whose ordinary
// length passes kCutShortLimit (a data-library call's text).
std::string cut_short(std::string_view text, std::size_t limit, std::size_t end);

// The cut form of an ASCII text too long to write out: `head` holds at least
// its first kCutShortEnd characters, `tail` at least its last, `length` is
// the whole text's and above kCutShortLimit, and `all_digits` tells whether
// every character of it is a decimal digit.
std::string cut_short_from_ends(std::string_view head, std::string_view tail, std::uint64_t length, bool all_digits);

}  // namespace dva
