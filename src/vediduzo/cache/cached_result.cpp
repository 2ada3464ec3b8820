#include "vediduzo/cache/cached_result.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/random.h>

#include "base/xoshiro.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/call_identity.hpp"

namespace dva::vediduzo {

namespace {

Xoshiro256pp seeded_from_system() noexcept {
  std::array<std::uint8_t, 32> seed{};
  std::size_t got = 0;
  while (got < seed.size()) {
    ssize_t n = ::getrandom(seed.data() + got, seed.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  return Xoshiro256pp::from_seed(seed);
}

}  // namespace

std::string json_row_field_at(std::string_view text, std::size_t start, std::size_t at) {
  using Token = serial::JsonCursor::Token;
  serial::JsonCursor c(text);
  serial::JsonCursor::Mark m = c.mark();
  m.offset = start;
  c.rewind(m);
  if (c.peek() != Token::Array || !c.enter()) return {};
  for (std::size_t i = 0; c.next_element(); ++i) {
    if (c.mark().offset > at) return {};
    const serial::JsonCursor::Mark row = c.mark();
    // A row that ends before the byte holds it not; one that breaks off
    // before it hides where the byte stands. A row holding the byte breaks
    // off there or after it (a string is checked at its closing quote).
    if (c.skip()) {
      if (c.mark().offset <= at) continue;
    } else if (c.mark().offset < at) {
      return {};
    }
    std::string path = "[";
    path += std::to_string(i);
    path += ']';
    c.rewind(row);
    if (c.peek() != Token::Object || !c.enter()) return path;
    std::string key;
    while (c.next_member(key)) {
      if (c.mark().offset > at) break;
      if (c.skip() && c.mark().offset <= at) continue;
      path += '.';
      path += key;
      return path;
    }
    return path;
  }
  return {};
}

void explain_invisible_json_byte(serial::Error& e, std::string_view text) {
  // The message ends " at line L column C", counted from the text's first
  // line and from 1.
  const std::string_view message = e.message;
  const std::size_t at_line = message.rfind(" at line ");
  if (at_line == std::string_view::npos) return;
  unsigned long long line = 0;
  unsigned long long column = 0;
  char tail = 0;
  if (std::sscanf(e.message.c_str() + at_line, " at line %llu column %llu%c", &line, &column, &tail) != 2 ||
      line == 0 || column == 0)
    return;
  std::size_t offset = 0;
  for (unsigned long long l = 1; l < line; ++l) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return;
    ++offset;
  }
  // The column names the byte the reader stopped at, or the one after it.
  for (const std::size_t at : {offset + column - 1, offset + column - 2}) {
    if (at >= text.size() || at < offset) continue;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xEF\xBB\xBF")) {
      e.message += " (a byte-order mark, EF BB BF, stands there: a cache file's JSON takes none)";
      return;
    }
    if (rest.front() == '\f' || rest.front() == '\v') {
      e.message += rest.front() == '\f' ? " (a form feed stands there" : " (a vertical tab stands there";
      e.message += ": JSON takes only spaces, tabs, line feeds and carriage returns between its tokens)";
      return;
    }
  }
}

serial::Error msgpack_trailing_bytes(std::size_t consumed, std::size_t size, std::optional<std::size_t> rows) {
  std::string text = "trailing bytes at byte " + std::to_string(consumed) + " of the data section: ";
  const std::string more = std::to_string(size - consumed) + (size - consumed == 1 ? " byte follows" : " bytes follow");
  if (rows)
    text += "its list's header says " + std::to_string(*rows) + (*rows == 1 ? " row" : " rows") + ", and " + more +
            (*rows == 1 ? " it" : " them");
  else
    text += more + " its value";
  return serial::Error{std::move(text), false, {}};
}

serial::Error msgpack_refusal_at(const serial::Value& root, serial::Error e) {
  e = serial::with_msgpack_offset(root, std::move(e));
  // The tree holds offsets in 32 bits, the last value standing for any
  // beyond: such a byte is not said rather than said wrong.
  if (e.byte && *e.byte < std::numeric_limits<std::uint32_t>::max())
    e.message += " at byte " + std::to_string(*e.byte) + " of the data section";
  return e;
}

QueryError cached_data_error(const std::string& path, const serial::Error& e) {
  std::string where = "Cache file '" + serial::utf8_lossy(path) + "'";
  std::string_view steps = e.path;
  // A leading "[i]" is a row of the result, counted from 1 as lines are.
  if (steps.starts_with('[')) {
    const std::size_t close = steps.find(']');
    where += ", row ";
    std::size_t index = 0;
    for (char c : steps.substr(1, close - 1)) index = index * 10 + static_cast<std::size_t>(c - '0');
    where += std::to_string(index + 1);
    steps.remove_prefix(close + 1);
    if (steps.starts_with('.')) steps.remove_prefix(1);
  }
  if (!steps.empty()) {
    where += ", field `";
    where += steps;
    where += '`';
  }
  return QueryError(e.message).context(where + ": " + e.message);
}

QueryError cached_data_out_of_memory(std::string_view call, const std::string& path) {
  return QueryError("Error reading cache file '" + serial::utf8_lossy(path) + "': " + os_error_text(ENOMEM) + " " +
                    quoted_call(call));
}

std::uint32_t draw_mismatch_id() noexcept {
  thread_local Xoshiro256pp gen = seeded_from_system();
  return static_cast<std::uint32_t>(gen.next_u64() >> 32);
}

std::string mismatch_path(const std::string& cache_path, std::uint32_t id, std::string_view suffix) {
  std::string out = cache_path;
  out += ".mismatch_";
  out += mismatch_id_text(id);
  out += suffix;
  return out;
}

}  // namespace dva::vediduzo
