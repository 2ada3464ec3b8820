/*
 * Checks values against a compiled schema and words the failures. Validation walks the schema's
 * nodes and the document together: check follows references and consults remembered verdicts,
 * evaluate applies a node's own keywords, and both recurse through a shared Ctx that carries the
 * path, the depth and the outcome. With collection on, the walk goes on after a failure to gather
 * the rest; with it off, it stops at the first. Failed choices are checked a second time to find
 * the alternatives that came closest, within a budget. The public functions at the end set up the
 * Ctx and turn outcomes into results.
 */
#include "serial/schema/validator.hpp"

#include <algorithm>
#include <compare>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "base/cut_short.hpp"
#include "serial/decode.hpp"
#include "serial/error.hpp"
#include "serial/json.hpp"
#include "serial/schema/compiled.hpp"
#include "serial/schema/exact_decimal.hpp"
#include "serial/schema/formats.hpp"
#include "serial/schema/regex.hpp"

namespace dva::serial {

// ---- error kinds -------------------------------------------------------------------

namespace {
// What the reports say about one error kind. The detail flag decides whether a violation's detail
// text is printed at all; for other kinds it is left out even when set.
struct KindText {
  std::string_view code, title, name;
  bool detail;
};
// Indexed by the numeric value of SchemaErrorKind, so the entries must stay in the order of that
// enumeration. An entry added or moved on one side only would give other kinds the wrong texts.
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

// Writes the violation as a block with one field per line. The detail appears for kinds that carry
// one, even when empty, while the property appears only when it is set.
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

namespace {
// An alternative can fail at every entry of a long list; its first failures
// say what is wrong, and the message stays short whatever the document's size.
constexpr std::size_t kShownFailures = 8;

// Joins the first failures with "; " and counts the rest: ten failures give eight texts and then
// "; and 2 more". It and explanation() call each other for tied alternatives, so the recursion is
// as deep as the stored closest lists are nested.
std::string explained(const std::vector<SchemaViolation>& failures) {
  std::string s;
  const std::size_t count = std::min(failures.size(), kShownFailures);
  for (std::size_t i = 0; i < count; ++i) s += (i ? "; " : "") + failures[i].explanation();
  if (failures.size() > count) s += "; and " + std::to_string(failures.size() - count) + " more";
  return s;
}
}  // namespace

// Picks the most specific wording available: the value against the allowed ones, then a ready-made
// sentence in what, then tied alternatives, and last the title of the kind. A choice with exactly
// one closest alternative gets only its title here; validation_report prints that alternative on a
// line of its own.
std::string SchemaViolation::explanation() const {
  std::string s = quoted(path);
  s += ": ";
  if ((kind == SchemaErrorKind::Enum || kind == SchemaErrorKind::Const) && !value.empty()) {
    s += value;
    if (allowed.size() == 1) return s + " is not " + allowed.front();
    s += " is not one of ";
    for (std::size_t i = 0; i < allowed.size(); ++i) s += (i ? ", " : "") + allowed[i];
    return s;
  }
  if (!what.empty()) return s + what;
  if (closest.size() > 1) {
    // Alternatives that tie: each in parentheses, joined by "or".
    s.clear();
    for (std::size_t g = 0; g < closest.size(); ++g) {
      s += g == 0 ? "(" : " or (";
      s += explained(closest[g]);
      s += ')';
    }
    return s;
  }
  s += schema_error_title(kind);
  if (schema_error_has_detail(kind) && !detail.empty()) s += ": " + detail;
  return s;
}

// Writes one "> error" entry per violation, followed by its debug form and its closest
// alternatives, then one "> missing" line per reference that could not be found. The first
// alternative is labelled "closest" and tied ones "or".
std::string validation_report(const ValidationOutcome& o) {
  std::string r;
  for (const SchemaViolation& e : o.errors) {
    r += "> error ";
    r += schema_error_code(e.kind);
    r += ' ';
    r += schema_error_title(e.kind);
    r += ' ';
    r += printable_text(e.path);
    r += ' ';
    if (schema_error_has_detail(e.kind)) r += e.detail;
    r += "\n  detail: ";
    r += e.debug_form();
    r += '\n';
    for (std::size_t g = 0; g < e.closest.size(); ++g) {
      r += g == 0 ? "  closest: " : "  or: ";
      r += explained(e.closest[g]);
      r += '\n';
    }
  }
  for (const std::string& m : o.missing) {
    r += "> missing ";
    r += m;
    r += '\n';
  }
  return r;
}

namespace {

using namespace compiled;

// Whether a number counts as an integer for the "type" keyword. Whole floats do, so 3.0 passes and
// 3.5 does not; infinities and NaN are ruled out before floor is compared.
bool is_integral(const Value& v) {
  if (v.kind() == Kind::UInt || v.kind() == Kind::Int) return true;
  if (v.kind() != Kind::Float) return false;
  long double x = number_of(v);
  return std::isfinite(x) && std::floor(x) == x;
}

// JSON equality: numbers by value, objects regardless of member order.
bool json_equal(const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) {
    // Two integers of the same kind are equal exactly when their 64-bit patterns are, which also
    // holds for negative ones and avoids any rounding.
    if (a.kind() != Kind::Float && a.kind() == b.kind()) return a.as_uint() == b.as_uint();
    // Integers beyond 64 bits by their digits: long double would round them.
    if ((a.flags() | b.flags()) & Value::kNumberText) {
      auto x = exact_decimal(a), y = exact_decimal(b);
      // When either side has no exact decimal form the two count as different.
      return x && y && compare(*x, *y) == 0;
    }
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
        // Since the sizes are equal, looking up each key of a in b is enough and the order of
        // members plays no part.
        const Value* m = b.find(a.key(i).text());
        if (!m || !json_equal(a.member(i), *m)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// Spreads the input over all 64 bits, so that inputs differing in few bits do not give similar
// hashes.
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
    // Numbers hash through double whatever their kind, because 1 and 1.0 are equal and must hash
    // alike. Large integers that round to the same double merely collide, and unique() settles
    // such cases with json_equal.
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
      // The running hash is multiplied before each element is added, so the order of the elements
      // counts, as it does in json_equal.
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

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is the two bytes C3 A9;
// only C3 is counted, so its length is 1.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// ---- validating -----------------------------------------------------------------------

struct Seg {
  // Null for an array element, which is then named by index. The pointer is borrowed, so the key
  // text must outlive the segment on the path.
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
// instead of clearing the slots. A table grown by a large document is let go
// when the next validation starts, so a thread keeps a few hundred kB at most.
class VerdictTable {
 public:
  // Must run before the first at(): fresh slots carry generation 0, and only a generation that is
  // not 0 tells them from slots in use.
  void start() {
    if (slots_.size() > kKeptSlots) slots_ = {};
    // When the counter wraps around, stamps left from long ago could match a new generation again,
    // so all slots are reset and counting restarts at 1.
    if (++generation_ == 0) {
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
    used_ = 0;
  }
  // Returns the verdict slot for this pair, entering it as Unknown when it is new. The reference
  // holds only until the next call, which may grow the table and move the slots.
  Verdict& at(int node, const Value* value) {
    // Keeps the table at most half full: with 64 slots and 32 in use, (32 + 1) * 2 = 66 exceeds 64
    // and the table doubles first. This also covers the empty table, and it guarantees the free
    // slot that ends the search in find.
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
  // Returns the slot holding the pair, or the first free one on its probe path. A slot of an older
  // generation counts as free, and since nothing is removed within a generation, no entry can lie
  // behind it. The mask needs a size that is a power of two, which grow keeps by starting at 64
  // and doubling.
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

  static constexpr std::size_t kKeptSlots = std::size_t{1} << 14;

  std::vector<Slot> slots_;
  std::uint32_t generation_ = 0;
  std::size_t used_ = 0;
};

// How much work the explanations of failed AnyOf and OneOf may take in one
// validation: each alternative is checked again, collecting, for each
// failure explained, so nested choices multiply the work. Past these the
// report goes without explanation.
inline constexpr int kExplainedAlternatives = 64;
inline constexpr int kExplainedNesting = 4;

// The state of one validation, passed by reference through the whole recursion. path and depth
// describe the current position and must be restored on the way out, which the guards below do;
// collect is switched off for a while by quick.
struct Ctx {
  const CompiledSchema::Impl& im;
  ValidationOutcome& out;
  bool collect;
  // Set once schemas nest too deep. From then on each check returns false and no verdict is
  // stored, because the answer says nothing about the value.
  bool fault = false;
  int depth = 0;
  std::vector<Seg> path;
  VerdictTable* verdicts = nullptr;  // taken when a shared node is first met
  int* explain_budget = nullptr;     // alternatives left to explain with; none: no explanations
  int explain_nesting = 0;
  // A value made for the check (a YAML scalar resolved, a property name)
  // and the value of the document it stands for, under which its verdicts
  // are remembered.
  const Value* stand_in = nullptr;
  const Value* stands_for = nullptr;

  const Value* location(const Value& v) const { return &v == stand_in ? stands_for : &v; }

  // Builds the JSON pointer from the path, for instance "/servers/0/port". It is called only when
  // a message is needed, so a passing check pays just for pushing and popping segments.
  std::string pointer() const {
    std::string p;
    for (const Seg& s : path) {
      if (s.key)
        append_pointer_token(p, cut_short_unescaped(*s.key));
      else
        p.append("/").append(std::to_string(s.index));
    }
    return p;
  }
  // Always returns false, so that a condition can be written as "good || c.fail(...)". A violation
  // is added only while collecting, and code that goes on to edit errors.back() must test collect
  // first.
  bool fail(SchemaErrorKind k, std::string detail = {}, std::string property = {}, std::string what = {}) {
    if (collect)
      out.errors.push_back(SchemaViolation{k, pointer(), std::move(detail), std::move(property), std::move(what)});
    return false;
  }
};

// A value as the explanations show it: JSON text, a long one cut short,
// containers by their kind alone.
std::string shown(const Value& v) {
  switch (v.kind()) {
    case Kind::Object: return "an object";
    case Kind::Array: return "an array";
    case Kind::String: return printable_text(to_json(Value::string(cut_short_unescaped(v.text()))));
    default: return cut_short(to_json(v));
  }
}

// The position of a name is the number of its bit in a node's type mask; type_list relies on this
// order. A mask with bits 0 and 5 set reads "null, string".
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

// Keeps one segment on the path for the length of a scope, so that early returns leave the path as
// they found it.
struct PathGuard {
  Ctx& c;
  PathGuard(Ctx& ctx, const std::string* key, std::size_t index) : c(ctx) { c.path.push_back(Seg{key, index}); }
  ~PathGuard() { c.path.pop_back(); }
};

// Checks multipleOf and the four bounds. fail always returns false, so each condition below reads:
// on a violation set ok to false, and leave at once unless failures are being collected.
bool check_number(const Node& n, const Value& v, Ctx& c) {
  bool ok = true;
  long double x = number_of(v);
  if (n.multiple_of) {
    bool good;
    if (n.whole_multiple_of && (v.kind() == Kind::UInt || v.kind() == Kind::Int)) {
      std::uint64_t u = v.as_uint();
      // Takes the magnitude in unsigned arithmetic: -6 is stored as 2^64 - 6, and 0 - u gives 6.
      // This also works for the smallest 64-bit integer, whose negation does not fit the signed
      // type.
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
  // The exact form of v, made when a bound first needs it and kept for the remaining bounds.
  std::optional<ExactDecimal> exact_x;
  auto order = [&](const Bound& b) -> std::partial_ordering {
    // long double comparison is enough for ordinary numbers. Where v is kept as text or the bound
    // lies beyond 64 bits, both are compared as decimals, because rounding could make neighbouring
    // values look equal. If either has no exact form, the rounded comparison decides.
    if ((v.flags() & Value::kNumberText) || b.beyond_64_bits) {
      if (!exact_x) exact_x = exact_decimal(v);
      if (exact_x && b.exact) return compare(*exact_x, *b.exact) <=> 0;
    }
    return x <=> b.value;
  };
  if (n.maximum && order(*n.maximum) > 0 && !(ok = c.fail(SchemaErrorKind::Maximum)) && !c.collect) return false;
  if (n.exclusive_maximum && order(*n.exclusive_maximum) >= 0 && !(ok = c.fail(SchemaErrorKind::Maximum)) &&
      !c.collect)
    return false;
  if (n.minimum && order(*n.minimum) < 0 && !(ok = c.fail(SchemaErrorKind::Minimum)) && !c.collect) return false;
  if (n.exclusive_minimum && order(*n.exclusive_minimum) <= 0 && !(ok = c.fail(SchemaErrorKind::Minimum)) &&
      !c.collect)
    return false;
  return ok;
}

// Checks lengths, pattern and format. Lengths count code points and not bytes, and are computed
// only when a limit asks for them. The pattern may match anywhere in the text.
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
    ok = c.fail(SchemaErrorKind::Pattern, {}, {},
                c.collect ? shown(v) + " does not match pattern /" + n.pattern->source() + "/" : std::string());
    if (!c.collect) return false;
  }
  if (n.format != SchemaFormat::Unknown && !format_matches(n.format, s)) {
    ok = c.fail(SchemaErrorKind::Format, "The value does not match the " + n.format_name + " format");
    if (!c.collect) return false;
  }
  return ok;
}

// Short arrays are compared pair by pair, at most 120 comparisons for 16 items. Longer ones are
// sorted by hash, so that only items with equal hashes are compared and the cost stays far from
// quadratic unless many hashes agree. This relies on json_hash giving equal values equal hashes.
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
  // Folds one result into ok and says whether to go on: true after a success, and also after a
  // failure while collecting. The same helper appears in check_object and evaluate.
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
    // A list of schemas applies by position. An array shorter than the list is fine, and items
    // past its end are judged by additional_items, which has no effect without a list.
    std::size_t k = std::min(len, n.items_list.size());
    for (std::size_t i = 0; i < k; ++i) {
      PathGuard g(c, nullptr, i);
      if (!step(check(n.items_list[i], v[i], c))) return false;
    }
    if (n.additional_items >= 0 && len > k) {
      const Node& a = c.im.nodes[n.additional_items];
      // Where additional items are forbidden outright, one failure at the array replaces one for
      // each surplus item.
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
  // One matching item is enough, and an empty array fails. Items that do not match are no failures
  // of their own, hence quick.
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

// Checks the member counts and required keys first, then each member, then the dependencies. A
// member is judged by its entry in properties and by each pattern its key matches;
// additional_properties applies only when neither did.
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
    if (!v.find(r) && !step(c.fail(SchemaErrorKind::Required, {}, r, c.collect ? "missing key " + to_json(Value::string(r)) : std::string())))
      return false;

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
          // The failure concerns the object and not the member, so the member's segment is taken
          // off while it is recorded. It must go back on before leaving the scope, because
          // PathGuard pops one segment in any case.
          c.path.pop_back();
          bool good =
              c.fail(SchemaErrorKind::Properties, "Additional property '" + cut_short(key) + "' is not allowed");
          c.path.push_back(Seg{&key, 0});
          if (!step(good)) return false;
        } else if (!step(check(n.additional_properties, m, c))) {
          return false;
        }
      }
      bool name_ok = true;
      if (n.property_names >= 0) {
        Value name = Value::string(key);
        // name is a new local in each round and may sit at the same address each time. Verdicts
        // are therefore kept under the key k of the document; otherwise the verdict on one name
        // could be read for the next.
        StandInGuard sg(c, name, k);
        name_ok = quick(n.property_names, name, c);
      }
      if (!name_ok) {
        c.path.pop_back();
        bool good = c.fail(SchemaErrorKind::Properties, "The property name '" + cut_short(key) + "' is not allowed");
        c.path.push_back(Seg{&key, 0});
        if (!step(good)) return false;
      }
    }
  }
  // A dependency counts only when its key is present. It then either applies a schema to the whole
  // object, not to the member, or demands further keys.
  for (const Dependency& d : n.dependencies) {
    if (!v.find(d.key)) continue;
    if (d.schema >= 0) {
      if (!step(check(d.schema, v, c))) return false;
    } else {
      for (const std::string& r : d.names)
        if (!v.find(r) && !step(c.fail(SchemaErrorKind::Required, {}, r, c.collect ? "missing key " + to_json(Value::string(r)) : std::string())))
      return false;
    }
  }
  return ok;
}

bool evaluate(const Node& n, const Value& v, Ctx& c);

// Fills in what explanation() needs to word a refused value: the value as shown and the values
// that were allowed.
void name_values(SchemaViolation& e, const Value& v, std::span<const Value> allowed) {
  e.value = shown(v);
  for (const Value& a : allowed) e.allowed.push_back(shown(a));
}

// The number of segments in a pointer: 0 for the whole document and 2 for "/a/0".
std::size_t pointer_depth(const std::string& pointer) {
  return static_cast<std::size_t>(std::count(pointer.begin(), pointer.end(), '/'));
}

bool is_choice(const SchemaViolation& e) { return e.kind == SchemaErrorKind::AnyOf || e.kind == SchemaErrorKind::OneOf; }
bool is_allowed_values(const SchemaViolation& e) {
  return (e.kind == SchemaErrorKind::Enum || e.kind == SchemaErrorKind::Const) && !e.value.empty();
}

// The failures an alternative stands for: a choice that failed inside it by
// the failures of its closest alternative. Empty when a choice inside went
// unexplained: its failures are not known.
std::vector<SchemaViolation> leaves_of(std::vector<SchemaViolation> errors) {
  std::vector<SchemaViolation> out;
  for (SchemaViolation& e : errors) {
    if (!is_choice(e)) {
      out.push_back(std::move(e));
      continue;
    }
    // A partial list would make this alternative look closer than it is, so one unexplained choice
    // discards the whole list.
    if (e.closest.empty()) return {};
    // Alternatives that tie stay together, in the choice's own explanation.
    if (e.closest.size() > 1) {
      out.push_back(std::move(e));
      continue;
    }
    for (SchemaViolation& inner : e.closest.front()) out.push_back(std::move(inner));
  }
  return out;
}

// Which alternatives of a failed choice came closest: each is checked again,
// collecting its failures. When every alternative refuses the value at one
// place for its allowed values (the name of a tagged choice), that one
// failure, allowing all their values together; otherwise the alternatives
// whose failures lie deepest (by their shallowest failure), then the fewest.
std::vector<std::vector<SchemaViolation>> closest_alternatives(const std::vector<int>& alternatives, const Value& v,
                                                               Ctx& c) {
  if (c.explain_budget == nullptr || c.explain_nesting >= kExplainedNesting) return {};
  std::vector<std::vector<SchemaViolation>> tried;
  for (int s : alternatives) {
    // The budget is shared by all explanations of one validation, nested ones included. When it
    // runs out halfway, the alternatives already tried are dropped too, since a comparison among
    // only some of them could name the wrong one.
    if (*c.explain_budget <= 0) return {};
    --*c.explain_budget;
    ValidationOutcome scratch;
    // A fresh table, because the outer one may hold a shared node as FailedReported. The node
    // would then fail here without recording why, and the list of failures would be incomplete.
    VerdictTable verdicts;
    verdicts.start();
    // Path and depth are carried over, so the pointers start at the document's root and the depth
    // limit goes on counting from the current level.
    Ctx sub{c.im, scratch, true, false, c.depth, c.path};
    sub.verdicts = &verdicts;
    sub.stand_in = c.stand_in;
    sub.stands_for = c.stands_for;
    sub.explain_budget = c.explain_budget;
    sub.explain_nesting = c.explain_nesting + 1;
    // An alternative that passes or hits the depth limit leaves no failures to compare, so there
    // is no explanation at all.
    if (check(s, v, sub) || sub.fault) return {};
    std::vector<SchemaViolation> leaves = leaves_of(std::move(scratch.errors));
    if (leaves.empty()) return {};
    tried.push_back(std::move(leaves));
  }
  if (tried.empty()) return {};

  // A tagged choice: the same place refused by every alternative.
  for (const SchemaViolation& tag : tried.front()) {
    if (!is_allowed_values(tag)) continue;
    SchemaViolation merged = tag;
    bool everywhere = true;
    for (std::size_t a = 1; a < tried.size() && everywhere; ++a) {
      everywhere = false;
      for (const SchemaViolation& e : tried[a]) {
        if (!is_allowed_values(e) || e.path != tag.path) continue;
        for (const std::string& x : e.allowed)
          if (std::find(merged.allowed.begin(), merged.allowed.end(), x) == merged.allowed.end())
            merged.allowed.push_back(x);
        everywhere = true;
        break;
      }
    }
    if (everywhere) return {{std::move(merged)}};
  }

  // An alternative refused for a value it does not allow at its shallowest
  // failure (another name, say) matched less than one refused there for
  // anything else.
  struct Score {
    std::size_t depth = static_cast<std::size_t>(-1);
    bool refused_value = false;
  };
  auto score = [](const std::vector<SchemaViolation>& leaves) {
    Score s;
    // The shallowest failure decides. Failures at "/a/b" alone score 2, while failures at "/a" and
    // "/a/b/c" score 1, so the first alternative got further into the value and wins.
    for (const SchemaViolation& e : leaves) s.depth = std::min(s.depth, pointer_depth(e.path));
    for (const SchemaViolation& e : leaves) s.refused_value |= pointer_depth(e.path) == s.depth && is_allowed_values(e);
    return s;
  };
  auto better = [&](const std::vector<SchemaViolation>& a, const std::vector<SchemaViolation>& b) {
    const Score x = score(a), y = score(b);
    if (x.depth != y.depth) return x.depth > y.depth;
    if (x.refused_value != y.refused_value) return !x.refused_value;
    return a.size() < b.size();
  };
  std::size_t best = 0;
  for (std::size_t a = 1; a < tried.size(); ++a)
    if (better(tried[a], tried[best])) best = a;
  // An alternative ties with the best when neither is better than the other; all such alternatives
  // are reported.
  std::vector<bool> ties(tried.size());
  for (std::size_t a = 0; a < tried.size(); ++a)
    ties[a] = a == best || !(better(tried[best], tried[a]) || better(tried[a], tried[best]));
  std::vector<std::vector<SchemaViolation>> out;
  std::vector<std::string> texts;
  for (std::size_t a = 0; a < tried.size(); ++a) {
    if (!ties[a]) continue;
    std::string text;
    // Alternatives that would read the same are shown once. The text has to be made before the
    // list is moved into out.
    for (const SchemaViolation& e : tried[a]) text += e.explanation() + "\n";
    if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
    texts.push_back(std::move(text));
    out.push_back(std::move(tried[a]));
  }
  return out;
}

// A failed choice, reported with its closest alternatives where failures are
// collected.
bool fail_explained(SchemaErrorKind k, const std::vector<int>& alternatives, const Value& v, Ctx& c) {
  // Without collection fail adds nothing, and errors.back() below would then be another violation
  // or none at all. It also spares the costly second check.
  if (!c.collect) return false;
  std::vector<std::vector<SchemaViolation>> closest = closest_alternatives(alternatives, v, c);
  c.fail(k);
  c.out.errors.back().closest = std::move(closest);
  return false;
}

// Judges v against node idx. It resolves YAML scalars, follows references, settles missing and
// boolean nodes, and hands the others to evaluate, remembering the answer for shared nodes.
bool check(int idx, const Value& v, Ctx& c) {
  if (c.fault) return false;
  // A YAML plain scalar stands for the value its text resolves to.
  if (v.kind() == Kind::String && (v.flags() & (Value::kPlain | Value::kNullTag))) {
    Value r = (v.flags() & Value::kNullTag) ? Value::null() : resolve_yaml_plain(v.text());
    // Text that resolves to an ordinary string is checked as v itself. Otherwise r takes its
    // place, and the guard keeps the verdicts under v, because r is gone when this call returns.
    if (r.kind() != Kind::String || r.flags() != 0) {
      StandInGuard g(c, r, v);
      return check(idx, r, c);
    }
  }
  // References are followed here, in a loop, so that chains cost no stack.
  while (c.im.nodes[idx].ref >= 0) idx = c.im.nodes[idx].ref;
  const Node& n = c.im.nodes[idx];
  // A reference without a target accepts the value and is noted once per URL. The boolean result
  // alone is therefore not enough; callers must look at out.missing too, as is_valid does.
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
    // Started once per validation, since c.verdicts stays set afterwards. The table belongs to the
    // thread, so a second validation must not start on it while this one is still running.
    table.start();
  }
  const Value* at = c.location(v);
  switch (c.verdicts->at(idx, at)) {
    case Verdict::Passed: return true;
    case Verdict::FailedReported: return false;
    case Verdict::FailedUnreported:
      if (!c.collect) return false;
      break;
    // A node met again for the same value while it is still being judged also reads Unknown. A
    // schema that refers to itself without moving into the value therefore recurses until the
    // depth limit stops it.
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
  // The limit counts nested evaluations and not levels of the document. The depth is lowered by
  // hand in this branch because the guard that normally does so does not exist yet.
  if (++c.depth > kSchemaDepthLimit) {
    c.fault = true;
    c.out.fault = "validation stopped at \"" + printable_text(c.pointer()) + "\": schemas nest deeper than " +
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
    // Unlike the helpers above, this one also stops while collecting once a fault is set, as later
    // results would mean nothing.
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
      // A whole number carries both bits, so it satisfies "number" as well as "integer", while 3.5
      // satisfies "number" only.
      case Kind::Float: have = is_integral(v) ? (kNumber | kInteger) : kNumber; break;
      default: break;
    }
    if (!(have & n.types)) {
      std::string detail = (n.types & 0x80) ? std::string("The value must be of no type")
                                            : "The value must be " + type_list(n.types);
      // Has to be built before the next line, which moves detail away.
      std::string what = c.collect ? shown(v) + ": " + detail : std::string();
      if (!step(c.fail(SchemaErrorKind::WrongType, std::move(detail), {}, std::move(what)))) return false;
    }
  }
  if (n.has_enum) {
    bool any = false;
    for (const Value& e : n.enum_values)
      if (json_equal(e, v)) {
        any = true;
        break;
      }
    if (!any) {
      bool good = c.fail(SchemaErrorKind::Enum);
      if (c.collect) name_values(c.out.errors.back(), v, n.enum_values);
      if (!step(good)) return false;
    }
  }
  if (n.const_value && !json_equal(*n.const_value, v)) {
    bool good = c.fail(SchemaErrorKind::Const);
    if (c.collect) name_values(c.out.errors.back(), v, std::span<const Value>(&*n.const_value, 1));
    if (!step(good)) return false;
  }

  // Keywords of one kind do not touch values of another: a minimum says nothing about a string, so
  // such a value passes unless "type" refuses it.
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

  // These are checked with the caller's collect setting, so their failures are reported directly.
  // The alternatives of anyOf and oneOf are only tried quietly, and a failure of the choice is
  // reported as a whole.
  for (int s : n.all_of)
    if (!step(check(s, v, c))) return false;
  if (!n.any_of.empty()) {
    bool any = false;
    for (int s : n.any_of)
      if ((any = quick(s, v, c))) break;
    if (!any && !step(fail_explained(SchemaErrorKind::AnyOf, n.any_of, v, c))) return false;
  }
  if (!n.one_of.empty()) {
    int passed = 0;
    for (int s : n.one_of)
      if (quick(s, v, c) && ++passed > 1) break;
    if (passed > 1 && !step(c.fail(SchemaErrorKind::OneOf))) return false;
    if (passed == 0 && !step(fail_explained(SchemaErrorKind::OneOf, n.one_of, v, c))) return false;
  }
  if (n.not_ >= 0 && quick(n.not_, v, c) && !step(c.fail(SchemaErrorKind::Not))) return false;
  if (n.if_ >= 0) {
    // The condition only selects a branch; its own failures are no failures of the value and are
    // not recorded.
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
  if (depth > 10'000) return "nesting deeper than 10000 levels at \"" + printable_text(pointer) + "\"";
  switch (v.kind()) {
    case Kind::Bytes:
    case Kind::Ext:
      return "binary data at \"" + printable_text(pointer) + "\"";
    case Kind::Error:
      return v.text();
    case Kind::Float:
      // A number kept as text may be too large for its float and is still valid JSON, so it is
      // exempt from the test.
      if (!std::isfinite(v.as_float()) && !(v.flags() & Value::kNumberText))
        return "a non-finite number at \"" + printable_text(pointer) + "\"";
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
        if (v.key(i).kind() != Kind::String) return "a key that is not a string in \"" + printable_text(pointer) + "\"";
        std::size_t len = pointer.size();
        append_pointer_token(pointer, cut_short_unescaped(v.key(i).text()));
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
  // The root has to be in place before compile_into, which receives nothing but the impl.
  impl->root = schema;
  DVA_CHECK(compiled::compile_into(*impl));
  CompiledSchema s;
  s.impl_ = std::move(impl);
  return s;
}

// Clears out first, so an outcome can be reused from one document to the next.
void CompiledSchema::validate(const Value& doc, ValidationOutcome& out) const {
  out.clear();
  Ctx c{*impl_, out, true, false, 0, {}};
  // Lives on this stack frame and is shared by pointer with the nested contexts, so the limit
  // holds for the validation as a whole.
  int explain_budget = kExplainedAlternatives;
  c.explain_budget = &explain_budget;
  check(impl_->root_node, doc, c);
}

ValidationOutcome CompiledSchema::validate(const Value& doc) const {
  ValidationOutcome out;
  validate(doc, out);
  return out;
}

// Answers without building messages: the walk stops at the first failure and has no budget for
// explanations. A missing reference lets the value pass inside check, so the outcome is examined
// as well and such a document does not count as valid.
bool CompiledSchema::is_valid(const Value& doc) const {
  thread_local ValidationOutcome scratch;
  scratch.clear();
  Ctx c{*impl_, scratch, false, false, 0, {}};
  bool ok = check(impl_->root_node, doc, c);
  return ok && scratch.missing.empty() && scratch.fault.empty();
}

Result<Value, ChainedError> validate_json_with_schema(Value doc, const CompiledSchema& schema) {
  ValidationOutcome out = schema.validate(doc);
  // A fault comes first because a validation that was cut short has no complete list of failures
  // to report.
  if (!out.fault.empty()) return err(ChainedError(out.fault));
  if (out.valid()) return doc;
  return err(ChainedError(validation_report(out)));
}

// Takes the schema as a plain value. It is searched for non-JSON content before compiling, so that
// such a schema is refused with the place named. The schema is compiled anew on each call; callers
// with many documents can compile once and use the overload above.
Result<Value, ChainedError> validate_json_with_schema(Value doc, const Value& root_schema) {
  std::string pointer;
  std::string bad = non_json_at(root_schema, pointer, 0);
  if (!bad.empty()) return err(ChainedError("Invalid Schema", ChainedError("the schema is not JSON: " + bad)));
  DVA_TRY(CompiledSchema s, CompiledSchema::compile(root_schema));
  return validate_json_with_schema(std::move(doc), s);
}

}  // namespace dva::serial
