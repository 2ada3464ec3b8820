// Values shown inside messages, cut short when long and written in printable
// text, so that a message stays bounded, and carries no terminal escape and
// no NUL, whatever it names: a text of up to kCutShortLimit bytes is shown
// whole; a longer one by its first and last kCutShortEnd characters around
// "…", then its length: "12345678901234567890…00000000000000000000 (1048577
// digits)" ("characters" when the text is not all digits).
//
// Printable: tab, carriage return, line feed and NUL are shown as \t, \r, \n
// and \0; any other control character (C0, DEL, C1), a line or paragraph
// separator, and an invisible format character (soft hyphen, zero-width
// characters and joiners, direction marks, embeddings, overrides and
// isolates, word joiner, BOM) as \u{hex} ("\u{1b}"); a byte that
// is not UTF-8 as \xhh; every other character as it is. A quoted text
// (cut_short_quoted, append_quoted_text) escapes the same characters the
// same way, and its backslashes and double quotes too, so that the two forms
// of one text agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dva {

inline constexpr std::size_t kCutShortLimit = 100;
inline constexpr std::size_t kCutShortEnd = 20;

// `text` whole, or cut short as above, printable; a cut falls between whole
// UTF-8 characters, and the length counts the characters of the text as
// given.
std::string cut_short(std::string_view text);
// The same with bounds of the caller's own: whole up to `limit` bytes, else
// its first and last `end` characters, for a quoted text whose ordinary
// length passes kCutShortLimit (a data-library call's text).
std::string cut_short(std::string_view text, std::size_t limit, std::size_t end);
// cut_short's text between double quotes, its backslashes and double quotes
// escaped too: "a\"b", "\u{1b}[0m".
std::string cut_short_quoted(std::string_view text);
// Cut as cut_short cuts, nothing escaped: for a caller that writes the cut
// text in an escaped form of its own (a JSON string literal).
std::string cut_short_unescaped(std::string_view text);

// `text` whole, printable as above (a text bounded already: a message's own
// JSON form of a value).
std::string printable_text(std::string_view text);
// `text` whole between double quotes, escaped as cut_short_quoted escapes:
// the debug form of a text.
void append_quoted_text(std::string& out, std::string_view text);
// A whole message as it leaves the module: its line breaks kept, every other
// control or format character escaped as above, a byte that is not UTF-8
// left as it is (the caller shows it as U+FFFD). The net under the sites
// that quote: a text no site quotes, such as a Python-defined object's own
// exception with its traceback, is printable too. Escaped text is left as
// it is, so a message passes twice unchanged.
std::string printable_message(std::string_view message);

// The cut form of an ASCII text too long to write out: `head` holds at least
// its first kCutShortEnd characters, `tail` at least its last, `length` is
// the whole text's and above kCutShortLimit, and `all_digits` tells whether
// every character of it is a decimal digit.
std::string cut_short_from_ends(std::string_view head, std::string_view tail, std::uint64_t length, bool all_digits);

}  // namespace dva
