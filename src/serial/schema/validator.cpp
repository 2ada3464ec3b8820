#include "serial/schema/validator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

#include "serial/decode.hpp"
#include "serial/error.hpp"
#include "serial/json.hpp"
#include "serial/schema/formats.hpp"
#include "serial/schema/multiple_of.hpp"
#include "serial/schema/regex.hpp"
#include "serial/schema/uri.hpp"

namespace dva::serial {

// ---- error kinds -------------------------------------------------------------------

namespace {
struct KindText {
  std::string_view code, title, name;
  bool detail;
};
constexpr KindText kKinds[] = {
    {"wrong_type", "Type of the value is wrong", "WrongType", true},
    {"multiple_of", "Wrong number of the value", "MultipleOf", false},
    {"maximum", "Maximum condition is not met", "Maximum", false},
    {"minimum", "Minimum condition is not met", "Minimum", false},
    {"max_length", "MaxLength condition is not met", "MaxLength", false},
    {"min_length", "MinLength condition is not met", "MinLength", false},
    {"pattern", "Pattern condition is not met", "Pattern", false},
    {"max_items", "MaxItems condition is not met", "MaxItems", false},
    {"min_items", "MinItems condition is not met", "MinItems", false},
    {"unique_items", "UniqueItems condition is not met", "UniqueItems", false},
    {"items", "Items condition is not met", "Items", true},
    {"contains", "Contains condition is not met", "Contains", false},
    {"min_contains/max_contains", "Contains minimum/maximum is not met", "ContainsMinMax", false},
    {"max_properties", "MaxProperties condition is not met", "MaxProperties", false},
    {"min_properties", "MinProperties condition is not met", "MinProperties", false},
    {"required", "This property is required", "Required", false},
    {"properties", "Property conditions are not met", "Properties", true},
    {"enum", "Enum conditions are not met", "Enum", false},
    {"const", "Const condition is not met", "Const", false},
    {"any_of", "AnyOf conditions are not met", "AnyOf", false},
    {"one_of", "OneOf conditions are not met", "OneOf", false},
    {"not", "Not condition is not met", "Not", false},
    {"format", "Format is wrong", "Format", true},
    {"unevaluated", "Unevaluated condition is not met", "Unevaluated", true},
    {"default", "Application of defaults did not converge", "DivergentDefaults", false},
};
const KindText& kind_text(SchemaErrorKind k) { return kKinds[static_cast<std::size_t>(k)]; }

}  // namespace

std::string_view schema_error_code(SchemaErrorKind k) { return kind_text(k).code; }
std::string_view schema_error_title(SchemaErrorKind k) { return kind_text(k).title; }
std::string_view schema_error_name(SchemaErrorKind k) { return kind_text(k).name; }
bool schema_error_has_detail(SchemaErrorKind k) { return kind_text(k).detail; }

std::string SchemaViolation::debug_form() const {
  std::string s(schema_error_name(kind));
  s += " {\n    path: ";
  append_quoted(s, path);
  s += ",\n";
  if (schema_error_has_detail(kind)) {
    s += "    detail: ";
    append_quoted(s, detail);
    s += ",\n";
  }
  if (!property.empty()) {
    s += "    property: ";
    append_quoted(s, property);
    s += ",\n";
  }
  s += "}";
  return s;
}

std::string validation_report(const ValidationOutcome& o) {
  std::string r;
  for (const SchemaViolation& e : o.errors) {
    r += "> error ";
    r += schema_error_code(e.kind);
    r += ' ';
    r += schema_error_title(e.kind);
    r += ' ';
    r += e.path;
    r += ' ';
    if (schema_error_has_detail(e.kind)) r += e.detail;
    r += "\n  detail: ";
    r += e.debug_form();
    r += '\n';
  }
  for (const std::string& m : o.missing) {
    r += "> missing ";
    r += m;
    r += '\n';
  }
  return r;
}

// ---- compiled form -------------------------------------------------------------------

namespace {

enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

std::uint8_t type_bit(std::string_view n) {
  if (n == "null") return kNull;
  if (n == "boolean") return kBoolean;
  if (n == "object") return kObject;
  if (n == "array") return kArray;
  if (n == "number") return kNumber;
  if (n == "string") return kString;
  if (n == "integer") return kInteger;
  return 0;
}

struct Dependency {
  std::string key;
  std::vector<std::string> names;  // property form
  int schema = -1;                 // schema form
};

struct Node {
  bool is_bool = false;
  bool accept = true;  // boolean schemas
  int ref = -1;        // resolved "$ref" target
  int missing = -1;    // unresolved "$ref": index of its URL
  std::uint8_t types = 0;

  std::vector<Value> enum_values;
  bool has_enum = false;
  std::optional<Value> const_value;

  std::optional<ExactDecimal> multiple_of;
  std::optional<std::uint64_t> whole_multiple_of;  // the same, when a whole number below 2^64
  std::optional<long double> maximum, exclusive_maximum, minimum, exclusive_minimum;
  std::optional<std::uint64_t> max_length, min_length, max_items, min_items, max_props, min_props;
  std::optional<Regex> pattern;
  SchemaFormat format = SchemaFormat::Unknown;
  std::string format_name;

  int items = -1;                 // one schema for all items
  std::vector<int> items_list;    // positional form
  bool items_is_list = false;
  int additional_items = -1;
  bool unique_items = false;
  int contains = -1;

  std::vector<std::string> required;
  std::vector<std::pair<std::string, int>> properties;
  std::vector<std::pair<Regex, int>> pattern_properties;
  int additional_properties = -1;
  std::vector<Dependency> dependencies;
  int property_names = -1;

  std::vector<int> all_of, any_of, one_of;
  int not_ = -1, if_ = -1, then_ = -1, else_ = -1;

  // More than one schema location leads here (directly or through
  // references), so one value may meet this node more than once in a
  // validation: its verdicts are remembered per value.
  bool shared = false;
};

// Calls f with every sub-schema a node applies (not its reference).
template <class F>
void for_each_child(const Node& n, F&& f) {
  for (int i : {n.items, n.additional_items, n.contains, n.additional_properties, n.property_names, n.not_, n.if_,
                n.then_, n.else_})
    if (i >= 0) f(i);
  for (int i : n.items_list) f(i);
  for (const auto& p : n.properties) f(p.second);
  for (const auto& p : n.pattern_properties) f(p.second);
  for (const Dependency& d : n.dependencies)
    if (d.schema >= 0) f(d.schema);
  for (const std::vector<int>* list : {&n.all_of, &n.any_of, &n.one_of})
    for (int i : *list) f(i);
}

constexpr std::string_view kRootBase = "json-schema://root";

}  // namespace

struct CompiledSchema::Impl {
  Value root;
  std::vector<Node> nodes;
  std::vector<std::string> missing_urls;
  int root_node = 0;
};

namespace {

void append_pointer_token(std::string& p, std::string_view t) {
  p += '/';
  for (char c : t) {
    if (c == '~')
      p += "~0";
    else if (c == '/')
      p += "~1";
    else
      p += c;
  }
}

bool is_number(const Value& v) { return v.kind() == Kind::UInt || v.kind() == Kind::Int || v.kind() == Kind::Float; }

long double number_of(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt: return static_cast<long double>(v.as_uint());
    case Kind::Int: return static_cast<long double>(v.as_int());
    default:
      if (v.flags() & Value::kNumberText) return std::strtold(v.text().c_str(), nullptr);
      return static_cast<long double>(v.as_float());
  }
}

bool is_integral(const Value& v) {
  if (v.kind() == Kind::UInt || v.kind() == Kind::Int) return true;
  if (v.kind() != Kind::Float) return false;
  long double x = number_of(v);
  return std::isfinite(x) && std::floor(x) == x;
}

// JSON equality: numbers by value, objects regardless of member order.
bool json_equal(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    if (a.kind() != Kind::Float && a.kind() == b.kind()) return a.as_uint() == b.as_uint();
    return number_of(a) == number_of(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::String:
    case Kind::Bytes:
    case Kind::Ext:
    case Kind::Error: return a.text() == b.text();
    case Kind::Array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case Kind::Object: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.key(i).kind() != Kind::String) return false;
        const Value* m = b.find(a.key(i).text());
        if (!m || !json_equal(a.member(i), *m)) return false;
      }
      return true;
    }
    default: return false;
  }
}

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t text_hash(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// A hash that agrees with json_equal (fixed constants: no seeding).
std::uint64_t json_hash(const Value& v) {
  if (is_number(v)) {
    long double x = number_of(v);
    if (x == 0) x = 0;  // -0 and 0 are equal
    double d = static_cast<double>(x);
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return mix(bits ^ 0x1);
  }
  switch (v.kind()) {
    case Kind::Null: return 0x2;
    case Kind::Bool: return v.as_bool() ? 0x3 : 0x4;
    case Kind::String: return mix(text_hash(v.text()) ^ 0x5);
    case Kind::Array: {
      std::uint64_t h = 0x6;
      for (const Value& x : v.children()) h = mix(h * 31 + json_hash(x));
      return h;
    }
    case Kind::Object: {
      std::uint64_t h = 0x7;
      for (std::size_t i = 0; i < v.size(); ++i)
        h += mix(text_hash(v.key(i).text()) * 17 + json_hash(v.member(i)));
      return mix(h);
    }
    default: return mix(text_hash(v.text()) ^ 0x8);
  }
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// ---- compiling ---------------------------------------------------------------------

class Compiler {
 public:
  explicit Compiler(CompiledSchema::Impl& im) : im_(im) {}

  Result<void, ChainedError> run() {
    const Value& root = im_.root;
    std::string base(kRootBase);
    resources_[base] = &root;
    index(root, base, 0);
    if (!error_.empty()) return err(ChainedError(error_));
    im_.root_node = compile(&root, "", base, 0);
    while (error_.empty() && !refs_.empty()) {
      auto [node, url] = std::move(refs_.back());
      refs_.pop_back();
      resolve_ref(node, url);
    }
    if (!error_.empty()) return err(ChainedError(error_));
    DVA_CHECK(check_ref_cycles());
    mark_shared();
    return {};
  }

 private:
  void fail_at(const std::string& pointer, std::string_view what) {
    if (error_.empty()) error_ = "Invalid schema at \"" + pointer + "\": " + std::string(what);
  }

  // Records the base URI of every schema object and the resources and
  // anchors that "$id" names.
  void index(const Value& s, const std::string& parent_base, int depth) {
    if (depth > kSchemaDepthLimit) {
      if (error_.empty()) error_ = "Invalid schema: nested deeper than " + std::to_string(kSchemaDepthLimit) + " levels";
      return;
    }
    if (s.kind() != Kind::Object) return;
    std::string base = parent_base;
    const Value* id = s.find("$id");
    if (id && id->kind() == Kind::String && !s.find("$ref")) {
      std::string full = uri::resolve(parent_base, id->text());
      std::string_view frag = uri::fragment(full);
      if (!frag.empty() && frag[0] != '/') {
        anchors_[full] = &s;
      } else {
        base = std::string(uri::without_fragment(full));
        resources_.emplace(base, &s);
      }
    }
    base_of_[&s] = base;
    for_each_subschema(s, [&](const Value& c) { index(c, base, depth + 1); });
  }

  template <class F>
  static void for_each_subschema(const Value& s, F&& f) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const Value& k = s.key(i);
      if (k.kind() != Kind::String) continue;
      const std::string& key = k.text();
      const Value& m = s.member(i);
      if (key == "properties" || key == "patternProperties" || key == "definitions" || key == "dependencies") {
        if (m.kind() == Kind::Object)
          for (std::size_t j = 0; j < m.size(); ++j) f(m.member(j));
      } else if (key == "allOf" || key == "anyOf" || key == "oneOf" || key == "items") {
        if (m.kind() == Kind::Array)
          for (const Value& x : m.children()) f(x);
        else if (key == "items")
          f(m);
      } else if (key == "additionalItems" || key == "additionalProperties" || key == "contains" ||
                 key == "propertyNames" || key == "not" || key == "if" || key == "then" || key == "else") {
        f(m);
      }
    }
  }

  int compile(const Value* s, const std::string& pointer, const std::string& inherited_base, int depth) {
    if (auto it = memo_.find(s); it != memo_.end()) return it->second;
    int idx = static_cast<int>(im_.nodes.size());
    im_.nodes.emplace_back();
    memo_[s] = idx;
    if (depth > kSchemaDepthLimit) {
      fail_at(pointer, "nested deeper than " + std::to_string(kSchemaDepthLimit) + " levels");
      return idx;
    }
    Node n;
    if (s->kind() == Kind::Bool) {
      n.is_bool = true;
      n.accept = s->as_bool();
      im_.nodes[idx] = std::move(n);
      return idx;
    }
    if (s->kind() != Kind::Object) {
      fail_at(pointer, "a schema must be an object or a boolean");
      return idx;
    }
    auto bit = base_of_.find(s);
    const std::string base = bit != base_of_.end() ? bit->second : inherited_base;

    if (const Value* r = s->find("$ref")) {
      if (r->kind() != Kind::String) {
        fail_at(pointer + "/$ref", "expected a string");
        return idx;
      }
      // Beside "$ref" every other keyword is ignored.
      refs_.emplace_back(idx, uri::resolve(base, r->text()));
      im_.nodes[idx] = std::move(n);
      return idx;
    }

    auto sub = [&](const Value& v, const std::string& p) { return compile(&v, p, base, depth + 1); };
    auto count = [&](const Value& v, const std::string& p) -> std::optional<std::uint64_t> {
      if (v.kind() == Kind::UInt) return v.as_uint();
      if (v.kind() == Kind::Float && v.as_float() >= 0 && std::floor(v.as_float()) == v.as_float() &&
          v.as_float() < 1.8e19)
        return static_cast<std::uint64_t>(v.as_float());
      fail_at(p, "expected a non-negative integer");
      return std::nullopt;
    };
    auto number = [&](const Value& v, const std::string& p) -> std::optional<long double> {
      if (is_number(v)) return number_of(v);
      fail_at(p, "expected a number");
      return std::nullopt;
    };
    auto schema_list = [&](const Value& v, const std::string& p, std::vector<int>& out) {
      if (v.kind() != Kind::Array || v.size() == 0) {
        fail_at(p, "expected a non-empty array of schemas");
        return;
      }
      for (std::size_t i = 0; i < v.size(); ++i) out.push_back(sub(v[i], p + "/" + std::to_string(i)));
    };
    auto regex = [&](const std::string& src, const std::string& p) -> std::optional<Regex> {
      auto r = Regex::compile(src);
      if (!r) {
        fail_at(p, "the pattern does not compile: " + r.error());
        return std::nullopt;
      }
      return std::move(r).value();
    };

    for (std::size_t i = 0; i < s->size() && error_.empty(); ++i) {
      const Value& kv = s->key(i);
      if (kv.kind() != Kind::String) continue;
      const std::string& key = kv.text();
      const Value& v = s->member(i);
      std::string p = pointer;
      append_pointer_token(p, key);

      if (key == "type") {
        auto add = [&](const Value& t) {
          std::uint8_t b = t.kind() == Kind::String ? type_bit(t.text()) : 0;
          if (!b) fail_at(p, "expected a type name or an array of type names");
          n.types |= b;
        };
        if (v.kind() == Kind::Array) {
          for (const Value& t : v.children()) add(t);
          // No type at all: nothing matches.
          if (v.size() == 0) n.types = 0x80;
        } else {
          add(v);
        }
      } else if (key == "enum") {
        if (v.kind() != Kind::Array) {
          fail_at(p, "expected an array");
          continue;
        }
        n.has_enum = true;
        n.enum_values = v.children();
      } else if (key == "const") {
        n.const_value = v;
      } else if (key == "multipleOf") {
        if (!number(v, p)) continue;
        n.multiple_of = exact_decimal(v);
        const ExactDecimal* m = n.multiple_of ? &*n.multiple_of : nullptr;
        if (!m || m->negative || m->digits.empty()) {
          fail_at(p, "expected a number greater than 0");
        } else if (m->exponent >= 0 && m->digits.size() + static_cast<std::size_t>(m->exponent) <= 19) {
          std::uint64_t w = 0;
          std::from_chars(m->digits.data(), m->digits.data() + m->digits.size(), w);
          for (std::int64_t e = 0; e < m->exponent; ++e) w *= 10;
          n.whole_multiple_of = w;
        }
      } else if (key == "maximum") {
        n.maximum = number(v, p);
      } else if (key == "exclusiveMaximum") {
        n.exclusive_maximum = number(v, p);
      } else if (key == "minimum") {
        n.minimum = number(v, p);
      } else if (key == "exclusiveMinimum") {
        n.exclusive_minimum = number(v, p);
      } else if (key == "maxLength") {
        n.max_length = count(v, p);
      } else if (key == "minLength") {
        n.min_length = count(v, p);
      } else if (key == "maxItems") {
        n.max_items = count(v, p);
      } else if (key == "minItems") {
        n.min_items = count(v, p);
      } else if (key == "maxProperties") {
        n.max_props = count(v, p);
      } else if (key == "minProperties") {
        n.min_props = count(v, p);
      } else if (key == "pattern") {
        if (v.kind() != Kind::String) {
          fail_at(p, "expected a string");
          continue;
        }
        n.pattern = regex(v.text(), p);
      } else if (key == "format") {
        if (v.kind() != Kind::String) {
          fail_at(p, "expected a string");
          continue;
        }
        n.format = schema_format(v.text());
        n.format_name = v.text();
      } else if (key == "items") {
        if (v.kind() == Kind::Array) {
          n.items_is_list = true;
          for (std::size_t j = 0; j < v.size(); ++j) n.items_list.push_back(sub(v[j], p + "/" + std::to_string(j)));
        } else {
          n.items = sub(v, p);
        }
      } else if (key == "additionalItems") {
        n.additional_items = sub(v, p);
      } else if (key == "uniqueItems") {
        if (v.kind() != Kind::Bool) {
          fail_at(p, "expected a boolean");
          continue;
        }
        n.unique_items = v.as_bool();
      } else if (key == "contains") {
        n.contains = sub(v, p);
      } else if (key == "required") {
        if (v.kind() != Kind::Array) {
          fail_at(p, "expected an array of strings");
          continue;
        }
        for (const Value& r : v.children()) {
          if (r.kind() != Kind::String) {
            fail_at(p, "expected an array of strings");
            break;
          }
          n.required.push_back(r.text());
        }
      } else if (key == "properties" || key == "patternProperties" || key == "dependencies") {
        if (v.kind() != Kind::Object) {
          fail_at(p, "expected an object");
          continue;
        }
        for (std::size_t j = 0; j < v.size() && error_.empty(); ++j) {
          const std::string& name = v.key(j).text();
          std::string pp = p;
          append_pointer_token(pp, name);
          const Value& m = v.member(j);
          if (key == "properties") {
            n.properties.emplace_back(name, sub(m, pp));
          } else if (key == "patternProperties") {
            auto re = regex(name, pp);
            if (re) n.pattern_properties.emplace_back(std::move(*re), sub(m, pp));
          } else {
            Dependency d;
            d.key = name;
            if (m.kind() == Kind::Array) {
              for (const Value& x : m.children()) {
                if (x.kind() != Kind::String) {
                  fail_at(pp, "expected an array of strings or a schema");
                  break;
                }
                d.names.push_back(x.text());
              }
            } else {
              d.schema = sub(m, pp);
            }
            n.dependencies.push_back(std::move(d));
          }
        }
      } else if (key == "additionalProperties") {
        n.additional_properties = sub(v, p);
      } else if (key == "propertyNames") {
        n.property_names = sub(v, p);
      } else if (key == "allOf") {
        schema_list(v, p, n.all_of);
      } else if (key == "anyOf") {
        schema_list(v, p, n.any_of);
      } else if (key == "oneOf") {
        schema_list(v, p, n.one_of);
      } else if (key == "not") {
        n.not_ = sub(v, p);
      } else if (key == "if") {
        n.if_ = sub(v, p);
      } else if (key == "then") {
        n.then_ = sub(v, p);
      } else if (key == "else") {
        n.else_ = sub(v, p);
      } else if (key == "definitions") {
        if (v.kind() != Kind::Object) {
          fail_at(p, "expected an object");
          continue;
        }
        // Definitions are compiled when a reference reaches them.
      }
      // Every other keyword is ignored.
    }
    im_.nodes[idx] = std::move(n);
    return idx;
  }

  const Value* walk_pointer(const Value* v, std::string_view ptr) {
    std::string decoded = uri::percent_decode(ptr);
    std::string_view rest = decoded;
    while (!rest.empty()) {
      if (rest[0] != '/') return nullptr;
      rest.remove_prefix(1);
      auto slash = rest.find('/');
      std::string tok(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      std::string t;
      for (std::size_t i = 0; i < tok.size(); ++i) {
        if (tok[i] == '~' && i + 1 < tok.size() && (tok[i + 1] == '0' || tok[i + 1] == '1')) {
          t += tok[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          t += tok[i];
        }
      }
      if (v->kind() == Kind::Object) {
        v = v->find(t);
      } else if (v->kind() == Kind::Array) {
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return nullptr;
        std::size_t k = std::stoul(t);
        if (k >= v->size()) return nullptr;
        v = &(*v)[k];
      } else {
        return nullptr;
      }
      if (!v) return nullptr;
    }
    return v;
  }

  void resolve_ref(int node, const std::string& url) {
    const Value* target = nullptr;
    std::string doc(uri::without_fragment(url));
    std::string_view frag = uri::fragment(url);
    if (auto a = anchors_.find(url); a != anchors_.end()) {
      target = a->second;
    } else if (auto r = resources_.find(doc); r != resources_.end()) {
      if (frag.empty())
        target = r->second;
      else if (frag[0] == '/')
        target = walk_pointer(r->second, frag);
    }
    if (!target) {
      auto it = std::find(im_.missing_urls.begin(), im_.missing_urls.end(), url);
      im_.nodes[node].missing = static_cast<int>(it - im_.missing_urls.begin());
      if (it == im_.missing_urls.end()) im_.missing_urls.push_back(url);
      return;
    }
    std::string where = "(reference " + url + ")";
    int t = compile(target, where, doc, 0);
    im_.nodes[node].ref = t;
    ref_urls_.emplace(node, url);
  }

  // A chain of references that leads back to itself would never reach a
  // value check.
  Result<void, ChainedError> check_ref_cycles() {
    for (std::size_t i = 0; i < im_.nodes.size(); ++i) {
      int cur = static_cast<int>(i);
      std::size_t steps = 0;
      while (im_.nodes[cur].ref >= 0) {
        cur = im_.nodes[cur].ref;
        if (++steps > im_.nodes.size())
          return err(ChainedError("Invalid schema: a \"$ref\" refers to itself through other references (" +
                                  ref_urls_[cur] + ")"));
      }
    }
    return {};
  }

  // A node that two schema locations lead to, through any chains of
  // references, may meet one value twice; every other node meets each value
  // at most once per visit of its one parent. Remembering the verdicts of
  // the shared nodes alone thus keeps validation polynomial.
  void mark_shared() {
    std::vector<std::uint8_t> routes(im_.nodes.size(), 0);
    auto reach = [&](int i) {
      while (im_.nodes[i].ref >= 0) i = im_.nodes[i].ref;
      if (routes[i] < 2) ++routes[i];
    };
    reach(im_.root_node);
    for (const Node& n : im_.nodes) for_each_child(n, reach);
    for (std::size_t i = 0; i < im_.nodes.size(); ++i) im_.nodes[i].shared = routes[i] >= 2;
  }

  CompiledSchema::Impl& im_;
  std::unordered_map<const Value*, int> memo_;
  std::unordered_map<const Value*, std::string> base_of_;
  std::map<std::string, const Value*> resources_;
  std::map<std::string, const Value*> anchors_;
  std::vector<std::pair<int, std::string>> refs_;
  std::unordered_map<int, std::string> ref_urls_;  // resolved references, for messages
  std::string error_;
};

// ---- validating -----------------------------------------------------------------------

struct Seg {
  const std::string* key;
  std::size_t index;
};

// What is known of a shared node against one value in this validation.
enum class Verdict : std::uint8_t {
  Unknown,
  Passed,
  FailedUnreported,  // failed where failures were not collected
  FailedReported,    // failed, and its failures are in the outcome
};

// The verdicts of shared nodes per value, for one validation at a time on
// this thread. Open addressing; a new validation starts a new generation
// instead of clearing the slots.
class VerdictTable {
 public:
  void start() {
    if (++generation_ == 0) {
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
    used_ = 0;
  }
  Verdict& at(int node, const Value* value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& s = find(slots_, node, value);
    if (s.generation != generation_) {
      s = Slot{value, node, generation_, Verdict::Unknown};
      ++used_;
    }
    return s.verdict;
  }

 private:
  struct Slot {
    const Value* value = nullptr;
    int node = 0;
    std::uint32_t generation = 0;
    Verdict verdict = Verdict::Unknown;
  };
  Slot& find(std::vector<Slot>& slots, int node, const Value* value) const {
    std::size_t mask = slots.size() - 1;
    std::size_t h = (reinterpret_cast<std::uintptr_t>(value) >> 3) * 0x9E3779B97F4A7C15ULL ^
                    static_cast<std::uint64_t>(node) * 0xC2B2AE3D27D4EB4FULL;
    for (std::size_t i = (h ^ (h >> 29)) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (s.generation != generation_ || (s.value == value && s.node == node)) return s;
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
    for (const Slot& s : slots_)
      if (s.generation == generation_) find(bigger, s.node, s.value) = s;
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;
  std::uint32_t generation_ = 0;
  std::size_t used_ = 0;
};

struct Ctx {
  const CompiledSchema::Impl& im;
  ValidationOutcome& out;
  bool collect;
  bool fault = false;
  int depth = 0;
  std::vector<Seg> path;
  VerdictTable* verdicts = nullptr;  // taken when a shared node is first met
  // A value made for the check (a YAML scalar resolved, a property name)
  // and the value of the document it stands for, under which its verdicts
  // are remembered.
  const Value* stand_in = nullptr;
  const Value* stands_for = nullptr;

  const Value* location(const Value& v) const { return &v == stand_in ? stands_for : &v; }

  std::string pointer() const {
    std::string p;
    for (const Seg& s : path) {
      if (s.key)
        append_pointer_token(p, *s.key);
      else
        p.append("/").append(std::to_string(s.index));
    }
    return p;
  }
  bool fail(SchemaErrorKind k, std::string detail = {}, std::string property = {}) {
    if (collect) out.errors.push_back(SchemaViolation{k, pointer(), std::move(detail), std::move(property)});
    return false;
  }
};

const char* kTypeNames[] = {"null", "boolean", "object", "array", "number", "string", "integer"};

std::string type_list(std::uint8_t types) {
  std::string s;
  for (int i = 0; i < 7; ++i)
    if (types & (1u << i)) {
      if (!s.empty()) s += ", ";
      s += kTypeNames[i];
    }
  return s;
}

bool check(int idx, const Value& v, Ctx& c);

// Lets a value made for the check stand for a value of the document while
// it is checked.
struct StandInGuard {
  Ctx& c;
  const Value* saved_in;
  const Value* saved_for;
  StandInGuard(Ctx& ctx, const Value& made, const Value& original)
      : c(ctx), saved_in(ctx.stand_in), saved_for(ctx.stands_for) {
    c.stands_for = c.location(original);
    c.stand_in = &made;
  }
  ~StandInGuard() {
    c.stand_in = saved_in;
    c.stands_for = saved_for;
  }
};

// Runs a sub-check that only answers yes or no.
bool quick(int idx, const Value& v, Ctx& c) {
  bool saved = c.collect;
  c.collect = false;
  bool ok = check(idx, v, c);
  c.collect = saved;
  return ok;
}

struct PathGuard {
  Ctx& c;
  PathGuard(Ctx& ctx, const std::string* key, std::size_t index) : c(ctx) { c.path.push_back(Seg{key, index}); }
  ~PathGuard() { c.path.pop_back(); }
};

bool check_number(const Node& n, const Value& v, Ctx& c) {
  bool ok = true;
  long double x = number_of(v);
  if (n.multiple_of) {
    bool good;
    if (n.whole_multiple_of && (v.kind() == Kind::UInt || v.kind() == Kind::Int)) {
      std::uint64_t u = v.as_uint();
      std::uint64_t magnitude = v.kind() == Kind::Int && v.as_int() < 0 ? 0 - u : u;
      good = magnitude % *n.whole_multiple_of == 0;
    } else {
      // Both as the decimals they stand for: a float's binary rounding
      // neither hides a remainder nor makes one up.
      auto d = exact_decimal(v);
      good = d && is_multiple_of(*d, *n.multiple_of);
    }
    if (!good && !(ok = c.fail(SchemaErrorKind::MultipleOf)) && !c.collect) return false;
  }
  if (n.maximum && x > *n.maximum && !(ok = c.fail(SchemaErrorKind::Maximum)) && !c.collect) return false;
  if (n.exclusive_maximum && x >= *n.exclusive_maximum && !(ok = c.fail(SchemaErrorKind::Maximum)) && !c.collect)
    return false;
  if (n.minimum && x < *n.minimum && !(ok = c.fail(SchemaErrorKind::Minimum)) && !c.collect) return false;
  if (n.exclusive_minimum && x <= *n.exclusive_minimum && !(ok = c.fail(SchemaErrorKind::Minimum)) && !c.collect)
    return false;
  return ok;
}

bool check_string(const Node& n, const Value& v, Ctx& c) {
  bool ok = true;
  const std::string& s = v.text();
  if (n.max_length || n.min_length) {
    std::size_t len = code_points(s);
    if (n.max_length && len > *n.max_length) {
      ok = c.fail(SchemaErrorKind::MaxLength);
      if (!c.collect) return false;
    }
    if (n.min_length && len < *n.min_length) {
      ok = c.fail(SchemaErrorKind::MinLength);
      if (!c.collect) return false;
    }
  }
  if (n.pattern && !n.pattern->search(s)) {
    ok = c.fail(SchemaErrorKind::Pattern);
    if (!c.collect) return false;
  }
  if (n.format != SchemaFormat::Unknown && !format_matches(n.format, s)) {
    ok = c.fail(SchemaErrorKind::Format, "The value does not match the " + n.format_name + " format");
    if (!c.collect) return false;
  }
  return ok;
}

bool unique(const Value& v) {
  const auto& items = v.children();
  std::size_t n = items.size();
  if (n < 2) return true;
  if (n <= 16) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (json_equal(items[i], items[j])) return false;
    return true;
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> h(n);
  for (std::size_t i = 0; i < n; ++i) h[i] = {json_hash(items[i]), i};
  std::sort(h.begin(), h.end());
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n && h[j].first == h[i].first; ++j)
      if (json_equal(items[h[i].second], items[h[j].second])) return false;
  return true;
}

bool check_array(const Node& n, const Value& v, Ctx& c) {
  bool ok = true;
  auto step = [&](bool good) {
    ok = ok && good;
    return good || c.collect;
  };
  std::size_t len = v.size();
  if (n.max_items && len > *n.max_items && !step(c.fail(SchemaErrorKind::MaxItems))) return false;
  if (n.min_items && len < *n.min_items && !step(c.fail(SchemaErrorKind::MinItems))) return false;
  if (n.unique_items && !unique(v) && !step(c.fail(SchemaErrorKind::UniqueItems))) return false;
  if (n.items >= 0) {
    for (std::size_t i = 0; i < len; ++i) {
      PathGuard g(c, nullptr, i);
      if (!step(check(n.items, v[i], c))) return false;
    }
  } else if (n.items_is_list) {
    std::size_t k = std::min(len, n.items_list.size());
    for (std::size_t i = 0; i < k; ++i) {
      PathGuard g(c, nullptr, i);
      if (!step(check(n.items_list[i], v[i], c))) return false;
    }
    if (n.additional_items >= 0 && len > k) {
      const Node& a = c.im.nodes[n.additional_items];
      if (a.is_bool && !a.accept && a.ref < 0) {
        if (!step(c.fail(SchemaErrorKind::Items, "Additional items are not allowed"))) return false;
      } else {
        for (std::size_t i = k; i < len; ++i) {
          PathGuard g(c, nullptr, i);
          if (!step(check(n.additional_items, v[i], c))) return false;
        }
      }
    }
  }
  if (n.contains >= 0) {
    bool any = false;
    for (std::size_t i = 0; i < len && !any; ++i) {
      PathGuard g(c, nullptr, i);
      any = quick(n.contains, v[i], c);
    }
    if (!any && !step(c.fail(SchemaErrorKind::Contains))) return false;
  }
  return ok;
}

bool check_object(const Node& n, const Value& v, Ctx& c) {
  bool ok = true;
  auto step = [&](bool good) {
    ok = ok && good;
    return good || c.collect;
  };
  std::size_t count = v.size();
  if (n.max_props && count > *n.max_props && !step(c.fail(SchemaErrorKind::MaxProperties))) return false;
  if (n.min_props && count < *n.min_props && !step(c.fail(SchemaErrorKind::MinProperties))) return false;
  for (const std::string& r : n.required)
    if (!v.find(r) && !step(c.fail(SchemaErrorKind::Required, {}, r))) return false;

  bool check_members = !n.properties.empty() || !n.pattern_properties.empty() || n.additional_properties >= 0 ||
                       n.property_names >= 0;
  if (check_members) {
    for (std::size_t i = 0; i < count; ++i) {
      const Value& k = v.key(i);
      if (k.kind() != Kind::String) continue;
      const std::string& key = k.text();
      const Value& m = v.member(i);
      PathGuard g(c, &key, 0);
      bool matched = false;
      for (const auto& [name, sub] : n.properties)
        if (name == key) {
          matched = true;
          if (!step(check(sub, m, c))) return false;
          break;
        }
      for (const auto& [re, sub] : n.pattern_properties)
        if (re.search(key)) {
          matched = true;
          if (!step(check(sub, m, c))) return false;
        }
      if (!matched && n.additional_properties >= 0) {
        const Node& a = c.im.nodes[n.additional_properties];
        if (a.is_bool && !a.accept) {
          c.path.pop_back();
          bool good = c.fail(SchemaErrorKind::Properties, "Additional property '" + key + "' is not allowed");
          c.path.push_back(Seg{&key, 0});
          if (!step(good)) return false;
        } else if (!step(check(n.additional_properties, m, c))) {
          return false;
        }
      }
      bool name_ok = true;
      if (n.property_names >= 0) {
        Value name = Value::string(key);
        StandInGuard sg(c, name, k);
        name_ok = quick(n.property_names, name, c);
      }
      if (!name_ok) {
        c.path.pop_back();
        bool good = c.fail(SchemaErrorKind::Properties, "The property name '" + key + "' is not allowed");
        c.path.push_back(Seg{&key, 0});
        if (!step(good)) return false;
      }
    }
  }
  for (const Dependency& d : n.dependencies) {
    if (!v.find(d.key)) continue;
    if (d.schema >= 0) {
      if (!step(check(d.schema, v, c))) return false;
    } else {
      for (const std::string& r : d.names)
        if (!v.find(r) && !step(c.fail(SchemaErrorKind::Required, {}, r))) return false;
    }
  }
  return ok;
}

bool evaluate(const Node& n, const Value& v, Ctx& c);

bool check(int idx, const Value& v, Ctx& c) {
  if (c.fault) return false;
  // A YAML plain scalar stands for the value its text resolves to.
  if (v.kind() == Kind::String && (v.flags() & (Value::kPlain | Value::kNullTag))) {
    Value r = (v.flags() & Value::kNullTag) ? Value::null() : resolve_yaml_plain(v.text());
    if (r.kind() != Kind::String || r.flags() != 0) {
      StandInGuard g(c, r, v);
      return check(idx, r, c);
    }
  }
  // References are followed here, in a loop, so that chains cost no stack.
  while (c.im.nodes[idx].ref >= 0) idx = c.im.nodes[idx].ref;
  const Node& n = c.im.nodes[idx];
  if (n.missing >= 0) {
    const std::string& url = c.im.missing_urls[n.missing];
    if (std::find(c.out.missing.begin(), c.out.missing.end(), url) == c.out.missing.end())
      c.out.missing.push_back(url);
    return true;
  }
  if (n.is_bool) return n.accept || c.fail(SchemaErrorKind::Not);
  if (!n.shared) return evaluate(n, v, c);

  // A shared node judges each value once; where it failed, its failures are
  // reported once (a second report would repeat the same texts at the same
  // path). Only a failure first met where failures were not collected is
  // judged again, to collect them.
  if (!c.verdicts) {
    thread_local VerdictTable table;
    c.verdicts = &table;
    table.start();
  }
  const Value* at = c.location(v);
  switch (c.verdicts->at(idx, at)) {
    case Verdict::Passed: return true;
    case Verdict::FailedReported: return false;
    case Verdict::FailedUnreported:
      if (!c.collect) return false;
      break;
    case Verdict::Unknown: break;
  }
  bool ok = evaluate(n, v, c);
  // The slot is looked up again: judging may have grown the table.
  if (!c.fault)
    c.verdicts->at(idx, at) = ok ? Verdict::Passed : c.collect ? Verdict::FailedReported : Verdict::FailedUnreported;
  return ok;
}

// The node's own keywords (the node is neither a reference nor a boolean).
bool evaluate(const Node& n, const Value& v, Ctx& c) {
  if (++c.depth > kSchemaDepthLimit) {
    c.fault = true;
    c.out.fault = "validation stopped at \"" + c.pointer() + "\": schemas nest deeper than " +
                  std::to_string(kSchemaDepthLimit) + " levels";
    --c.depth;
    return false;
  }
  struct DepthGuard {
    int& d;
    ~DepthGuard() { --d; }
  } dg{c.depth};

  bool ok = true;
  auto step = [&](bool good) {
    ok = ok && good;
    return (good || c.collect) && !c.fault;
  };

  if (n.types) {
    std::uint8_t have = 0;
    switch (v.kind()) {
      case Kind::Null: have = kNull; break;
      case Kind::Bool: have = kBoolean; break;
      case Kind::Object: have = kObject; break;
      case Kind::Array: have = kArray; break;
      case Kind::String: have = kString; break;
      case Kind::UInt:
      case Kind::Int:
      case Kind::Float: have = is_integral(v) ? (kNumber | kInteger) : kNumber; break;
      default: break;
    }
    if (!(have & n.types)) {
      std::string detail = (n.types & 0x80) ? std::string("The value must be of no type")
                                            : "The value must be " + type_list(n.types);
      if (!step(c.fail(SchemaErrorKind::WrongType, std::move(detail)))) return false;
    }
  }
  if (n.has_enum) {
    bool any = false;
    for (const Value& e : n.enum_values)
      if (json_equal(e, v)) {
        any = true;
        break;
      }
    if (!any && !step(c.fail(SchemaErrorKind::Enum))) return false;
  }
  if (n.const_value && !json_equal(*n.const_value, v) && !step(c.fail(SchemaErrorKind::Const))) return false;

  switch (v.kind()) {
    case Kind::UInt:
    case Kind::Int:
    case Kind::Float:
      if (!step(check_number(n, v, c))) return false;
      break;
    case Kind::String:
      if (!step(check_string(n, v, c))) return false;
      break;
    case Kind::Array:
      if (!step(check_array(n, v, c))) return false;
      break;
    case Kind::Object:
      if (!step(check_object(n, v, c))) return false;
      break;
    default:
      break;
  }

  for (int s : n.all_of)
    if (!step(check(s, v, c))) return false;
  if (!n.any_of.empty()) {
    bool any = false;
    for (int s : n.any_of)
      if ((any = quick(s, v, c))) break;
    if (!any && !step(c.fail(SchemaErrorKind::AnyOf))) return false;
  }
  if (!n.one_of.empty()) {
    int passed = 0;
    for (int s : n.one_of)
      if (quick(s, v, c) && ++passed > 1) break;
    if (passed != 1 && !step(c.fail(SchemaErrorKind::OneOf))) return false;
  }
  if (n.not_ >= 0 && quick(n.not_, v, c) && !step(c.fail(SchemaErrorKind::Not))) return false;
  if (n.if_ >= 0) {
    if (quick(n.if_, v, c)) {
      if (n.then_ >= 0 && !step(check(n.then_, v, c))) return false;
    } else {
      if (n.else_ >= 0 && !step(check(n.else_, v, c))) return false;
    }
  }
  return ok && !c.fault;
}

// Where a schema value is not JSON (a byte string, a non-text key, a
// non-finite number), or "" when it is.
std::string non_json_at(const Value& v, std::string& pointer, int depth) {
  if (depth > 10'000) return "nesting deeper than 10000 levels at \"" + pointer + "\"";
  switch (v.kind()) {
    case Kind::Bytes:
    case Kind::Ext:
      return "binary data at \"" + pointer + "\"";
    case Kind::Error:
      return v.text();
    case Kind::Float:
      if (!std::isfinite(v.as_float()) && !(v.flags() & Value::kNumberText))
        return "a non-finite number at \"" + pointer + "\"";
      return {};
    case Kind::Array:
      for (std::size_t i = 0; i < v.size(); ++i) {
        std::size_t len = pointer.size();
        pointer.append("/").append(std::to_string(i));
        std::string r = non_json_at(v[i], pointer, depth + 1);
        pointer.resize(len);
        if (!r.empty()) return r;
      }
      return {};
    case Kind::Object:
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v.key(i).kind() != Kind::String) return "a key that is not a string in \"" + pointer + "\"";
        std::size_t len = pointer.size();
        append_pointer_token(pointer, v.key(i).text());
        std::string r = non_json_at(v.member(i), pointer, depth + 1);
        pointer.resize(len);
        if (!r.empty()) return r;
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

// ---- public --------------------------------------------------------------------------

Result<CompiledSchema, ChainedError> CompiledSchema::compile(const Value& schema) {
  auto impl = std::make_shared<Impl>();
  impl->root = schema;
  Compiler comp(*impl);
  DVA_CHECK(comp.run());
  CompiledSchema s;
  s.impl_ = std::move(impl);
  return s;
}

void CompiledSchema::validate(const Value& doc, ValidationOutcome& out) const {
  out.clear();
  Ctx c{*impl_, out, true, false, 0, {}};
  check(impl_->root_node, doc, c);
}

ValidationOutcome CompiledSchema::validate(const Value& doc) const {
  ValidationOutcome out;
  validate(doc, out);
  return out;
}

bool CompiledSchema::is_valid(const Value& doc) const {
  thread_local ValidationOutcome scratch;
  scratch.clear();
  Ctx c{*impl_, scratch, false, false, 0, {}};
  bool ok = check(impl_->root_node, doc, c);
  return ok && scratch.missing.empty() && scratch.fault.empty();
}

Result<Value, ChainedError> validate_json_with_schema(Value doc, const CompiledSchema& schema) {
  ValidationOutcome out = schema.validate(doc);
  if (!out.fault.empty()) return err(ChainedError(out.fault));
  if (out.valid()) return doc;
  return err(ChainedError(validation_report(out)));
}

Result<Value, ChainedError> validate_json_with_schema(Value doc, const Value& root_schema) {
  std::string pointer;
  std::string bad = non_json_at(root_schema, pointer, 0);
  if (!bad.empty()) return err(ChainedError("Invalid Schema", ChainedError("the schema is not JSON: " + bad)));
  DVA_TRY(CompiledSchema s, CompiledSchema::compile(root_schema));
  return validate_json_with_schema(std::move(doc), s);
}

}  // namespace dva::serial
