// Validation of JSON values against JSON-schema (draft-07) documents.
//
// A schema is compiled once (references resolved, patterns compiled) and then
// validates any number of documents without parsing or compiling anything
// again:
//
//   DVA_TRY(CompiledSchema s, CompiledSchema::compile(schema_doc));
//   ValidationOutcome out = s.validate(doc);      // every failure, with paths
//   bool ok = s.is_valid(doc);                    // stops at the first failure
//
// Every failure is collected with the JSON pointer of the offending value.
// References are resolved within the document only (by "$id" and JSON
// pointer); nothing is ever fetched. A reference that cannot be resolved is
// listed as missing, by its absolute URL, when validation reaches it, and a
// document with a missing reference fails even when every value passes.
// Unknown keywords and unknown formats are ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "serial/value.hpp"

namespace dva::serial {

enum class SchemaErrorKind : std::uint8_t {
  WrongType,
  MultipleOf,
  Maximum,
  Minimum,
  MaxLength,
  MinLength,
  Pattern,
  MaxItems,
  MinItems,
  UniqueItems,
  Items,
  Contains,
  ContainsMinMax,
  MaxProperties,
  MinProperties,
  Required,
  Properties,
  Enum,
  Const,
  AnyOf,
  OneOf,
  Not,
  Format,
  Unevaluated,
  DivergentDefaults,
};

std::string_view schema_error_code(SchemaErrorKind k);   // "wrong_type", ...
std::string_view schema_error_title(SchemaErrorKind k);  // "Type of the value is wrong", ...
std::string_view schema_error_name(SchemaErrorKind k);   // "WrongType", ...
bool schema_error_has_detail(SchemaErrorKind k);

struct SchemaViolation {
  SchemaErrorKind kind;
  std::string path;      // JSON pointer; "" for the document itself
  std::string detail;    // empty for kinds without one
  std::string property;  // required: the missing key (debug form only)
  // What the failure is about, as the report's explanation says it:
  // "\"token2\" is not one of \"token0\", \"token1\"", "missing key
  // \"fee_tier\"" (values as JSON text, cut short). Empty for kinds that
  // say it in their detail.
  std::string what = {};
  // Enum and Const: the values allowed, as JSON text (merged when the
  // alternatives of an AnyOf or OneOf each allow some values there).
  std::vector<std::string> allowed = {};
  std::string value = {};  // Enum and Const: the refused value as JSON text
  // AnyOf, and OneOf that nothing passed: the failures of the alternatives
  // that came closest, one group per alternative (several when they tie),
  // each alternative's own AnyOf and OneOf failures replaced by theirs.
  // Empty where the search was cut short.
  std::vector<std::vector<SchemaViolation>> closest = {};

  // The multi-line debug dump: the kind's name, then its fields in braces.
  std::string debug_form() const;
  // "<pointer>: <what, or the title and detail>" with the pointer quoted.
  std::string explanation() const;
};

struct ValidationOutcome {
  std::vector<SchemaViolation> errors;
  std::vector<std::string> missing;  // absolute URLs, in the order first met
  // Set when validation had to stop (nesting beyond the limit); the lists
  // are then incomplete.
  std::string fault;

  bool valid() const { return errors.empty() && missing.empty() && fault.empty(); }
  void clear() {
    errors.clear();
    missing.clear();
    fault.clear();
  }
};

// How deep schemas may nest while one value is checked (references
// included); deeper is a fault, never a crash.
inline constexpr int kSchemaDepthLimit = 512;

class CompiledSchema {
 public:
  // Compiles a schema document (an object or a boolean). A malformed schema
  // fails with a message naming the keyword's location as a JSON pointer.
  static Result<CompiledSchema, ChainedError> compile(const Value& schema);

  ValidationOutcome validate(const Value& doc) const;
  // Clears `out` and fills it; reusing one outcome avoids allocations.
  void validate(const Value& doc, ValidationOutcome& out) const;
  // Stops at the first failure. Missing references count as failures.
  bool is_valid(const Value& doc) const;

  struct Impl;  // the compiled nodes (compiled.hpp)

 private:
  std::shared_ptr<const Impl> impl_;
};

// The report text: per error "> error <code> <title> <path> <detail>\n" and
// "  detail: <debug form>\n", then, for an AnyOf or OneOf with closest
// alternatives, "  closest: <explanation>; <explanation>\n" for the first
// and "  or: ...\n" for each that ties with it (at most 8 explanations each,
// then "; and <n> more"); then per missing reference
// "> missing <url>\n".
std::string validation_report(const ValidationOutcome& outcome);

// Checks doc against a root schema: gives doc back unchanged when it
// passes, otherwise one error whose message is the report. A schema that is
// not JSON fails with "Invalid Schema" (the reason as its cause); one that
// does not compile with the compiler's message.
Result<Value, ChainedError> validate_json_with_schema(Value doc, const Value& root_schema);
Result<Value, ChainedError> validate_json_with_schema(Value doc, const CompiledSchema& schema);

// A root schema supplied as JSON text by a protocol factory: one JSON object
// (blanks may follow it) whose keywords have the types draft-07 gives them;
// "$defs" is read as "definitions" (references are left as written). Every
// other key is kept unchanged.
Result<Value, ChainedError> read_root_schema(std::string_view json_text);

}  // namespace dva::serial
