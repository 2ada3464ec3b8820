#include "base/cut_short.hpp"

#include <algorithm>

namespace dva {

namespace {

bool continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

constexpr const char* kHexDigits = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kHexDigits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

// What a terminal would act on, or would not show, or would show in another
// order: the controls, the line and paragraph separators, and the invisible
// format characters (soft hyphen, zero-width characters and joiners,
// direction marks, embeddings, overrides and isolates, word joiner and the
// invisible operators, BOM).
bool unprintable(std::uint32_t cp) noexcept {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x061C || cp == 0xFEFF;
}

// What append_escaped escapes besides what is not printable.
enum class Also : std::uint8_t {
  Nothing,
  QuotesAndBackslashes,  // a quoted text
  NotLineBreaks,         // a whole message: its line breaks kept, bytes that are not UTF-8 too
};

// `text` with what is not printable escaped, and as `also` says.
void append_escaped(std::string& out, std::string_view text, Also also) {
  const bool quoting = also == Also::QuotesAndBackslashes;
  const bool message = also == Also::NotLineBreaks;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
    if (len == 0 && message) {
      out += text[i++];
      continue;
    }
    if (len == 0) {
      // Not UTF-8: show the byte so that nothing is hidden.
      const auto b = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += quoting ? "\\\"" : "\""; break;
      case '\\': out += quoting ? "\\\\" : "\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += message ? "\n" : "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (unprintable(cp)) {
          append_hex_escape(out, cp);
        } else {
          out.append(text.data() + i, len);
        }
    }
    i += len;
  }
}

// Where a text is cut: its first and last `end` characters, a multi-byte
// character whole, and what the length note says of the whole.
struct Cut {
  std::string_view head, tail;
  std::uint64_t characters = 0;
  bool all_digits = false;
};

Cut cut_of(std::string_view text, std::size_t end) {
  std::size_t head = 0;
  for (std::size_t n = 0; n < end && head < text.size(); ++n) {
    ++head;
    while (head < text.size() && continuation(text[head])) ++head;
  }
  std::size_t tail = text.size();
  for (std::size_t n = 0; n < end && tail > head; ++n) {
    --tail;
    while (tail > head && continuation(text[tail])) --tail;
  }
  Cut c{text.substr(0, head), text.substr(tail), 0, false};
  c.characters =
      static_cast<std::uint64_t>(std::count_if(text.begin(), text.end(), [](char ch) { return !continuation(ch); }));
  c.all_digits = std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  return c;
}

// How the ends are written: as they are, printable, or quoted.
enum class Form : std::uint8_t { AsGiven, Printable, Quoted };

void append_in(std::string& out, std::string_view text, Form form) {
  if (form == Form::AsGiven) {
    out.append(text);
  } else {
    append_escaped(out, text, form == Form::Quoted ? Also::QuotesAndBackslashes : Also::Nothing);
  }
}

void append_joined(std::string& out, const Cut& c, Form form) {
  append_in(out, c.head, form);
  out += "\xE2\x80\xA6";  // …
  append_in(out, c.tail, form);
  out += " (" + std::to_string(c.characters) + (c.all_digits ? " digits)" : " characters)");
}

std::string cut_in(std::string_view text, std::size_t limit, std::size_t end, Form form) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 48);
  if (form == Form::Quoted) out += '"';
  if (text.size() <= limit) {
    append_in(out, text, form);
  } else {
    append_joined(out, cut_of(text, end), form);
  }
  if (form == Form::Quoted) out += '"';
  return out;
}

}  // namespace

std::string cut_short(std::string_view text) { return cut_in(text, kCutShortLimit, kCutShortEnd, Form::Printable); }

std::string cut_short(std::string_view text, std::size_t limit, std::size_t end) {
  return cut_in(text, limit, end, Form::Printable);
}

std::string cut_short_quoted(std::string_view text) {
  return cut_in(text, kCutShortLimit, kCutShortEnd, Form::Quoted);
}

std::string cut_short_unescaped(std::string_view text) {
  return cut_in(text, kCutShortLimit, kCutShortEnd, Form::AsGiven);
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Also::Nothing);
  return out;
}

std::string printable_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  append_escaped(out, message, Also::NotLineBreaks);
  return out;
}

void append_quoted_text(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  append_escaped(out, text, Also::QuotesAndBackslashes);
  out += '"';
}

std::string cut_short_from_ends(std::string_view head, std::string_view tail, std::uint64_t length, bool all_digits) {
  const Cut c{head.substr(0, kCutShortEnd), tail.substr(tail.size() - std::min(tail.size(), kCutShortEnd)), length,
              all_digits};
  std::string out;
  append_joined(out, c, Form::Printable);
  return out;
}

}  // namespace dva
