#include "vediduzo/cache/cached_result.hpp"

#include <cerrno>
#include <cstring>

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
                    std::string(call));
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
