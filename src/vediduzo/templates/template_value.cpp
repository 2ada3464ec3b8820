/*
 * Builds the tagged values a template works on, then reads them by kind for member lookup, truth,
 * type names and equality. Each factory here ends in make, which sets the kind and the stored
 * alternative together. The as_ accessors rely on that pairing: they are noexcept around std::get,
 * so reading the wrong kind ends the program. Code therefore checks kind_ before it reads.
 */
#include "vediduzo/templates/template_value.hpp"

#include <algorithm>

namespace dva::vediduzo {

// The reason is stored as a std::string, just as String text is, so only the kind tells the two
// apart.
TemplateValue TemplateValue::undefined(std::string why) { return make(Kind::Undefined, std::move(why)); }
TemplateValue TemplateValue::boolean(bool b) { return make(Kind::Bool, b); }
TemplateValue TemplateValue::integer(std::int64_t i) { return integer_wide(i); }
TemplateValue TemplateValue::unsigned_integer(std::uint64_t u) { return integer_wide(u); }
// Both 64-bit factories widen to __int128, so 2^64 - 1 stays positive and compares exactly with
// signed values.
TemplateValue TemplateValue::integer_wide(__int128 i) { return make(Kind::Int, i); }
TemplateValue TemplateValue::floating(double f) { return make(Kind::Float, f); }
TemplateValue TemplateValue::text(std::string s) { return make(Kind::String, std::move(s)); }
TemplateValue TemplateValue::safe_text(std::string s) {
  TemplateValue v = text(std::move(s));
  v.safe_ = true;
  return v;
}
TemplateValue TemplateValue::list(List items) {
  return make(Kind::List, std::make_shared<const List>(std::move(items)));
}
TemplateValue TemplateValue::record(Members members) {
  return make(Kind::Record, std::make_shared<const Members>(std::move(members)));
}

// The pointer leads into the shared list of members and is valid only while some value still holds
// that record.
const TemplateValue* TemplateValue::member(std::string_view name) const noexcept {
  if (kind_ != Kind::Record) return nullptr;
  const Members& m = as_record();
  // The last of members sharing a name wins, as in a dictionary.
  for (auto it = m.rbegin(); it != m.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

bool TemplateValue::truthy() const noexcept {
  switch (kind_) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool: return as_bool();
    case Kind::Int: return as_int() != 0;
    // NaN differs from 0.0 and so counts as true; -0.0 counts as false.
    case Kind::Float: return as_float() != 0.0;
    case Kind::String: return !as_text().empty();
    case Kind::List: return !as_list().empty();
    case Kind::Record: return !as_record().empty();
  }
  return false;
}

std::string_view TemplateValue::type_name() const noexcept {
  switch (kind_) {
    case Kind::Undefined: return "Undefined";
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "str";
    case Kind::List: return "list";
    case Kind::Record: return "dict";
  }
  return "";
}

namespace {
bool numeric(const TemplateValue& v) {
  return v.kind() == TemplateValue::Kind::Bool || v.kind() == TemplateValue::Kind::Int ||
         v.kind() == TemplateValue::Kind::Float;
}
}  // namespace

bool template_equal(const TemplateValue& a, const TemplateValue& b) {
  using K = TemplateValue::Kind;
  // This must come before the kind check, or true would not equal 1 or 1.0.
  if (numeric(a) && numeric(b)) {
    auto as_i = [](const TemplateValue& v) -> __int128 { return v.kind() == K::Bool ? v.as_bool() : v.as_int(); };
    if (a.kind() != K::Float && b.kind() != K::Float) return as_i(a) == as_i(b);
    auto as_f = [&](const TemplateValue& v) { return v.kind() == K::Float ? v.as_float() : static_cast<double>(as_i(v)); };
    return as_f(a) == as_f(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::None: return true;
    // The safe_ mark plays no part in equality.
    case K::String: return a.as_text() == b.as_text();
    case K::List:
      return std::equal(a.as_list().begin(), a.as_list().end(), b.as_list().begin(), b.as_list().end(),
                        template_equal);
    case K::Record: {
      // Equal sizes are needed because the loop looks up only a's names and would miss an extra
      // member of b.
      if (a.as_record().size() != b.as_record().size()) return false;
      for (const auto& [name, v] : a.as_record()) {
        const TemplateValue* w = b.member(name);
        if (!w || !template_equal(v, *w)) return false;
      }
      return true;
    }
    // Undefined ends here, unequal even to itself.
    default: return false;
  }
}

}  // namespace dva::vediduzo
