// JSON-schema (draft-07) documents derived from the type descriptions of
// codec.hpp and record.hpp.
//
//   Value doc = SchemaGenerator::root_schema<CommonConfig>();
//
// Named types (records, enumerations, and custom types that bring their own
// body through TypeInfo::schema) become entries of "definitions" and are
// referred to as {"$ref": "#/definitions/<name>"}; built-in scalars, optional
// values, sequences, tuples and maps are written in place. Two distinct types
// (told apart by their schema identifier) asking for one name get the name,
// then the name followed by 2, 3, ... in the order they were first met.
//
// A type's own body builder receives the generator and asks it for the
// sub-schemas of what it holds:
//
//   Value identifier_schema(SchemaGenerator& g) {
//     Value s = g.subschema(type_of<ArcStr>());
//     add_keyword(s, "pattern", Value::string("^[a-zA-Z_][a-zA-Z0-9_]*$"));
//     return s;
//   }
//
// A generator serves one request; nothing is shared between requests, so two
// requests give equal documents.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "serial/codec.hpp"
#include "serial/value.hpp"

namespace dva::serial {

inline constexpr std::string_view kDefinitionsPath = "#/definitions/";
inline constexpr std::string_view kDraft07MetaSchema = "http://json-schema.org/draft-07/schema#";

class SchemaGenerator {
 public:
  SchemaGenerator() = default;

  // The schema document of t: "$schema", a "title" (the type's name unless
  // its body sets one), the body's keywords and "definitions".
  Value root(const TypeInfo& t);
  template <class T>
  static Value root_schema() {
    SchemaGenerator g;
    return g.root(type_of<T>());
  }

  // t written in place, or a reference to its definition (registered, and its
  // body built, on first use).
  Value subschema(const TypeInfo& t);
  template <class T>
  Value subschema() {
    return subschema(type_of<T>());
  }

  // The body of t built in place, whether t is named or not (for flattened
  // members and types merged into another's body).
  Value body(const TypeInfo& t);

  const std::map<std::string, Value>& definitions() const { return defs_; }

 private:
  Value derived_body(const TypeInfo& t);
  Value record_body(const TypeInfo& t);
  Value enum_body(const TypeInfo& t);

  std::map<std::string, Value> defs_;            // sorted by name (byte order)
  std::set<std::string> pending_;                // identifiers whose body is being built
  std::map<std::string, std::string> id_to_name_;
  std::set<std::string> used_names_;
};

// Whether t gets a definition (records, enumerations, types with an own body).
bool schema_is_named(const TypeInfo& t);
// The identifier that tells types apart: the declared one, else the name;
// containers "Option<...>", "Map<...>", "[...]".
std::string schema_identifier(const TypeInfo& t);
// "<base>_for_<a>_and_<b>..." for generic types.
std::string generic_schema_name(std::string_view base, std::initializer_list<std::string_view> args);

// The optional form of a schema: true stays true, false becomes
// {"type": "null"}, an object with a "type" gets "null" added to it, any other
// object becomes {"anyOf": [schema, {"type": "null"}]}.
Value nullable_schema(Value s);

// Adds a keyword to a schema object. Validation keywords of one instance
// type (pattern and lengths for strings, bounds for numbers, item and property
// counts) are added only when the schema has no "type" (a reference has none)
// or lists that type; a boolean schema is left as it is.
void add_keyword(Value& schema, std::string_view key, Value v);

// The post-processing pass: a "$ref" with sibling keywords is moved into
// "allOf" (appended), in this schema and every schema below it.
void move_refs_into_all_of(Value& schema);

// Object helpers for schema values.
Value* object_get(Value& obj, std::string_view key);
void object_set(Value& obj, std::string_view key, Value v);
bool object_erase(Value& obj, std::string_view key);

}  // namespace dva::serial
