// Root schemas supplied as JSON text: the keyword types are checked so that a
// schema the validator would misread is refused whole, before any section
// is checked against it.
#include <cmath>
#include <set>

#include "serial/json.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"

namespace dva::serial {

namespace {

// The shape a keyword's value must have. Any accepts whatever is given, and SchemaOrList and Type
// each accept either a single entry or an array.
enum class Want { Text, Array, Any, Bool, Schema, SchemaList, SchemaOrList, Number, U32, TextList, SchemaMap, Type };

// Maps a keyword to the shape of its value. For a name not listed here known becomes false and the
// returned Any means nothing, so callers must test known first.
Want keyword_type(std::string_view k, bool& known) {
  known = true;
  if (k == "format" || k == "$ref" || k == "$id" || k == "title" || k == "description" || k == "pattern")
    return Want::Text;
  if (k == "enum" || k == "examples") return Want::Array;
  if (k == "const" || k == "default") return Want::Any;
  if (k == "deprecated" || k == "readOnly" || k == "writeOnly" || k == "uniqueItems") return Want::Bool;
  if (k == "allOf" || k == "anyOf" || k == "oneOf") return Want::SchemaList;
  if (k == "not" || k == "if" || k == "then" || k == "else" || k == "additionalItems" || k == "contains" ||
      k == "additionalProperties" || k == "propertyNames")
    return Want::Schema;
  if (k == "multipleOf" || k == "maximum" || k == "exclusiveMaximum" || k == "minimum" || k == "exclusiveMinimum")
    return Want::Number;
  if (k == "maxLength" || k == "minLength" || k == "maxItems" || k == "minItems" || k == "maxProperties" ||
      k == "minProperties")
    return Want::U32;
  if (k == "items") return Want::SchemaOrList;
  if (k == "required") return Want::TextList;
  if (k == "properties" || k == "patternProperties") return Want::SchemaMap;
  if (k == "type") return Want::Type;
  known = false;
  return Want::Any;
}

bool is_type_name(const Value& v) {
  if (v.kind() != Kind::String) return false;
  const std::string& t = v.text();
  return t == "null" || t == "boolean" || t == "object" || t == "array" || t == "number" || t == "string" ||
         t == "integer";
}

// Walks a schema recursively. A failing check records its message in error and returns false, and
// each caller passes that false straight up, so the walk ends at the first problem found.
struct Checker {
  std::string error;

  bool fail(const std::string& at, std::string_view what) {
    if (error.empty()) error = "invalid root schema at \"" + at + "\": " + std::string(what);
    return false;
  }

  // Extends a JSON pointer by one key. Each character is escaped once in a single pass, so the key
  // "a/b~c" below "/properties" gives "/properties/a~1b~0c", and a literal "~1" in a key becomes
  // "~01" and stays distinct from an escaped slash.
  static std::string join(const std::string& at, std::string_view key) {
    std::string p = at + "/";
    for (char c : key) p += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return p;
  }

  bool schema(const Value& v, const std::string& at, int depth) {
    // Bounds the recursion on deeply nested input. The root's keywords run at depth 0 and each
    // schema inside another adds one, so level 512 is still accepted and level 513 is refused,
    // even when it is a plain boolean.
    if (depth > 512) return fail(at, "nested too deep");
    if (v.kind() == Kind::Bool) return true;
    if (v.kind() != Kind::Object) return fail(at, "expected a schema (an object or a boolean)");
    return keywords(v, at, depth, false);
  }

  // Checks each member of a schema object. The three keywords handled first count only at the
  // root; in a nested schema keyword_type does not know them, so they pass unchecked.
  bool keywords(const Value& v, const std::string& at, int depth, bool root) {
    // Holds views into the key texts of v, so v must not change while this runs.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::string& k = v.key(i).text();
      std::string p = join(at, k);
      if (root && (k == "definitions" || k == "$defs" || k == "$schema")) {
        // "$defs" and "definitions" share one entry here because read_root_schema later renames
        // the first to the second. A root holding both would otherwise end up with two members of
        // the same name.
        std::string_view canon = k == "$defs" ? "definitions" : std::string_view(k);
        if (!seen.insert(canon).second) return fail(p, "given twice");
        const Value& m = v.member(i);
        if (k == "$schema") {
          if (m.kind() != Kind::String) return fail(p, "expected a string");
          continue;
        }
        if (m.kind() != Kind::Object) return fail(p, "expected a map of schemas");
        for (std::size_t j = 0; j < m.size(); ++j)
          if (!schema(m.member(j), join(p, m.key(j).text()), depth + 1)) return false;
        continue;
      }
      bool known;
      Want w = keyword_type(k, known);
      // Unknown keywords are skipped before the duplicate test, so neither their values nor their
      // repetition is refused.
      if (!known) continue;
      if (!seen.insert(k).second) return fail(p, "given twice");
      if (!member(v.member(i), w, p, depth)) return false;
    }
    return true;
  }

  // Checks one keyword's value against its shape. Sub-schemas go back through schema() one level
  // deeper, with their index or key appended to the pointer for the message.
  bool member(const Value& m, Want w, const std::string& p, int depth) {
    switch (w) {
      case Want::Text:
        return m.kind() == Kind::String || fail(p, "expected a string");
      case Want::Array:
        return m.kind() == Kind::Array || fail(p, "expected an array");
      case Want::Any:
        return true;
      case Want::Bool:
        return m.kind() == Kind::Bool || fail(p, "expected a boolean");
      case Want::Schema:
        return schema(m, p, depth + 1);
      case Want::SchemaList:
        if (m.kind() != Kind::Array) return fail(p, "expected an array of schemas");
        for (std::size_t j = 0; j < m.size(); ++j)
          if (!schema(m[j], p + "/" + std::to_string(j), depth + 1)) return false;
        return true;
      case Want::SchemaOrList:
        // The array form reuses the SchemaList case at the same depth, since that case adds the
        // level itself.
        return m.kind() == Kind::Array ? member(m, Want::SchemaList, p, depth) : schema(m, p, depth + 1);
      case Want::Number:
        return m.kind() == Kind::UInt || m.kind() == Kind::Int || m.kind() == Kind::Float ||
               fail(p, "expected a number");
      case Want::U32:
        // 4294967295 passes and 4294967296 does not. Only the unsigned kind is accepted, so a
        // value held as a float is refused even when it is whole.
        return (m.kind() == Kind::UInt && m.as_uint() <= 0xffffffffu) ||
               fail(p, "expected an unsigned 32-bit integer");
      case Want::TextList:
        if (m.kind() != Kind::Array) return fail(p, "expected an array of strings");
        for (const Value& x : m.children())
          if (x.kind() != Kind::String) return fail(p, "expected an array of strings");
        return true;
      case Want::SchemaMap:
        if (m.kind() != Kind::Object) return fail(p, "expected a map of schemas");
        for (std::size_t j = 0; j < m.size(); ++j)
          if (!schema(m.member(j), join(p, m.key(j).text()), depth + 1)) return false;
        return true;
      case Want::Type:
        if (m.kind() == Kind::Array) {
          for (const Value& x : m.children())
            if (!is_type_name(x)) return fail(p, "expected a type name or an array of type names");
          return true;
        }
        return is_type_name(m) || fail(p, "expected a type name or an array of type names");
    }
    return true;
  }
};

}  // namespace

// Parses the text, insists on an object, checks the keywords, and only then renames "$defs". A
// boolean is refused at the root although it is accepted as a nested schema.
Result<Value, ChainedError> read_root_schema(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed) return err(ChainedError("invalid root schema: " + parsed.error().message));
  Value v = std::move(parsed).value();
  if (v.kind() != Kind::Object) return err(ChainedError("invalid root schema: expected a JSON object"));
  Checker c;
  if (!c.keywords(v, "", 0, true)) return err(ChainedError(c.error));
  // "$defs" is read as "definitions"; references into it are not rewritten.
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The children of an object alternate between key and value, so the key of member i is child 2
    // * i.
    Value& k = v.children()[2 * i];
    if (k.text() == "$defs") k.text() = "definitions";
  }
  return v;
}

}  // namespace dva::serial
