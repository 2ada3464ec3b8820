/*
 * Supplies what field parsers share whatever their concrete type: printing into a fresh string,
 * the two common errors, a parser that knows no fields, and the stored forms. A boxed parser is
 * written under its registered name around its own content, and reading uses that name to find the
 * type again.
 */
#include "fields/field_parser.hpp"

#include "base/cut_short.hpp"

namespace dva::fields {

Result<std::string, ChainedError> FieldParser::field_to_string(const DynField& field) const {
  std::string out;
  // A failed write returns from here, so text already appended is dropped with `out`.
  DVA_CHECK(write_field(out, field));
  return out;
}

ChainedError unknown_field(std::string_view name) { return ChainedError("Unknown field " + cut_short(name)); }

ChainedError parser_switched() { return ChainedError("Parser was switched during runtime"); }

Result<DynField, ChainedError> EmptyFieldParser::parse_field(std::string_view name, const ComposedIdentifier&) const {
  return err(unknown_field(name));
}

// parse_field never yields an object, so whatever arrives here was made by another parser.
Result<void, ChainedError> EmptyFieldParser::write_field(std::string&, const DynField&) const {
  return err(parser_switched());
}

}  // namespace dva::fields

namespace dva::serial {

Status Codec<fields::ParserBox>::read(const Decoder& d, fields::ParserBox& out) {
  DVA_TRY(out, read_boxed<fields::FieldParser>(d));
  return {};
}

void Codec<fields::ParserBox>::write(Encoder& e, const fields::ParserBox& v) {
  // An empty box has no object to ask for its name, so this test must precede the virtual calls
  // below.
  if (v == nullptr) {
    e.null();
    return;
  }
  write_boxed(e, v->registered_name(), [&](Encoder& inner) { v->serialize_content(inner); });
}

const TypeInfo& Codec<fields::ParserBox>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.name = "FieldParser";
    return i;
  }();
  return t;
}

Status Codec<fields::EmptyFieldParser>::read(const Decoder& d, fields::EmptyFieldParser&) {
  DVA_CHECK(d.pending());
  if (!d.is_null()) return err(d.invalid_type("unit struct EmptyFieldParser"));
  return {};
}

const TypeInfo& Codec<fields::EmptyFieldParser>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Unit;
    i.name = "EmptyFieldParser";
    return i;
  }();
  return t;
}

}  // namespace dva::serial
