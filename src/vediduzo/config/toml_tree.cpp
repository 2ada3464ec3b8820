#include "vediduzo/config/toml_tree.hpp"

#include <algorithm>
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

}  // namespace

Result<serial::Value, std::string> parse_toml_tree(std::string_view text) {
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
