#include "vediduzo/config/toml_tree.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <toml++/toml.h>
#include <utility>
#include <vector>

namespace dva::vediduzo {
namespace {

using serial::Value;

void place(Value& v, const toml::source_region& r) { v.set_span(r.begin.line, r.begin.column); }

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

Value convert(const toml::node& n);

Value convert_table(const toml::table& t) {
  // The table keeps its keys sorted; the record readers want them as written.
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  members.reserve(t.size());
  for (const auto& [k, v] : t) members.emplace_back(&k, &v);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
  Value out = Value::object();
  for (const auto& [k, v] : members) {
    Value key = Value::string(std::string(k->str()));
    place(key, k->source());
    out.insert(std::move(key), convert(*v));
  }
  return out;
}

Value convert(const toml::node& n) {
  Value out;
  if (const auto* t = n.as_table()) {
    out = convert_table(*t);
  } else if (const auto* a = n.as_array()) {
    out = Value::array();
    for (const auto& item : *a) out.push(convert(item));
  } else if (const auto* s = n.as_string()) {
    out = Value::string(s->get());
  } else if (const auto* i = n.as_integer()) {
    out = Value::json_integer(i->get());
  } else if (const auto* f = n.as_floating_point()) {
    out = Value::floating(f->get());
  } else if (const auto* b = n.as_boolean()) {
    out = Value::boolean(b->get());
  } else {
    // Dates and times are tables to the record readers: they are never a
    // text, a number or a flag.
    out = Value::object();
    out.insert("datetime", Value::string(""));
  }
  place(out, n.source());
  return out;
}

// The reader's description may quote what it met. A secret's value can run
// over several lines (a multi-line string), so once any line up to the
// failing one sets a secret, quoted excerpts are replaced.
std::string masked_description(std::string_view text, std::string description, std::size_t line) {
  std::size_t end = 0;
  for (std::size_t l = 0; l < line && end != std::string_view::npos; ++l) {
    end = text.find('\n', l == 0 ? 0 : end + 1);
  }
  const std::string_view upto = text.substr(0, end);
  if (upto.find("password") == std::string_view::npos && upto.find("api-key") == std::string_view::npos)
    return description;
  std::string out;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char q = description[i];
    const std::size_t close = (q == '\'' || q == '"') ? description.find(q, i + 1) : std::string::npos;
    if (close == std::string::npos) {
      out += q;
      continue;
    }
    out += q;
    out += "***";
    out += q;
    i = close;
  }
  return out;
}

// The offset just past the string that starts at `at` (a quote), or where it
// is left open. Basic strings take backslash escapes; a multi-line string may
// end in up to two more quotes of its own.
std::size_t skip_string(std::string_view text, std::size_t at) {
  const char q = text[at];
  const std::string_view triple = q == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
  const bool multi = text.substr(at, 3) == triple;
  std::size_t i = at + (multi ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\' && q == '"') {
      i += 2;
      continue;
    }
    if (!multi && c == '\n') return i;  // a single-line string never spans lines
    if (c == q && (!multi || text.substr(i, 3) == triple)) {
      i += multi ? 3 : 1;
      for (int extra = 0; multi && extra < 2 && i < text.size() && text[i] == q; ++extra) ++i;
      return i;
    }
    ++i;
  }
  return text.size();
}

// The offset where the document first nests kTomlDepthLimit levels or more,
// found before the reader sees it (the reader, and the destruction of its
// tree, recurse once per level). An upper bound taken from the text: each
// segment of a key adds a level, each segment of a table header two (it may
// name an array of tables), each array and inline table one; dots inside
// strings, comments and values (numbers, times) add none.
std::optional<std::size_t> too_deep_at(std::string_view text) {
  struct Frame {
    bool inline_table;
    std::size_t depth;  // of the array or inline table itself
  };
  std::vector<Frame> open;
  std::size_t header_depth = 0;
  std::size_t segments = 0;  // of the key being read
  bool key_mode = true;
  bool statement_start = true;
  const auto container = [&] { return open.empty() ? header_depth : open.back().depth; };
  const auto value_depth = [&] {
    if (!open.empty() && !open.back().inline_table) return open.back().depth + 1;
    return container() + segments;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '#') {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
      if (c == '\n' && open.empty()) {
        key_mode = true;
        statement_start = true;
        segments = 0;
      }
      ++i;
      continue;
    }
    if (key_mode && statement_start && open.empty() && c == '[') {
      // A table header: its segments up to the closing bracket.
      std::size_t parts = 1;
      ++i;
      while (i < text.size() && text[i] != ']' && text[i] != '\n') {
        if (text[i] == '"' || text[i] == '\'') {
          i = skip_string(text, i);
          continue;
        }
        if (text[i] == '.' && 2 * ++parts >= kTomlDepthLimit) return i;
        ++i;
      }
      header_depth = 2 * parts;
      statement_start = false;
      while (i < text.size() && text[i] == ']') ++i;
      continue;
    }
    statement_start = false;
    if (key_mode) {
      if (c == '=') {
        key_mode = false;
      } else if (c == '}' && !open.empty()) {
        open.pop_back();  // an empty inline table
        key_mode = false;
      } else if (c == '.' || segments == 0) {
        ++segments;
        if (container() + segments >= kTomlDepthLimit) return i;
      }
      i = (c == '"' || c == '\'') ? skip_string(text, i) : i + 1;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        i = skip_string(text, i);
        continue;
      case '[':
      case '{': {
        const std::size_t depth = value_depth();
        if (depth + 1 >= kTomlDepthLimit) return i;
        open.push_back(Frame{c == '{', depth});
        if (c == '{') {
          key_mode = true;
          segments = 0;
        }
        break;
      }
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        break;
      case ',':
        if (!open.empty() && open.back().inline_table) {
          key_mode = true;
          segments = 0;
        }
        break;
      default:
        break;
    }
    ++i;
  }
  return std::nullopt;
}

// Line and column (from 1, the column counted in characters) of a byte offset.
std::pair<std::size_t, std::size_t> position_of(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Result<serial::Value, std::string> parse_toml_tree(std::string_view text) {
  if (const auto at = too_deep_at(text)) {
    const auto [line, column] = position_of(text, *at);
    return err("recursion limit exceeded: the document may nest " + std::to_string(kTomlDepthLimit) +
               " levels or more at line " + std::to_string(line) + " column " + std::to_string(column));
  }
  try {
    const toml::table doc = toml::parse(text);
    return convert_table(doc);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return err(masked_description(text, std::string(e.description()), at.line) + " at line " +
               std::to_string(at.line) + " column " + std::to_string(at.column));
  }
}

}  // namespace dva::vediduzo
