/*
 * Reads four text-like value types from strings and gives each a named type description. Each
 * reader takes the string as a view, checks it where the type has a rule, and turns a refusal into
 * a decoder error. For the two identifier types the work sits in parse, which returns a finished
 * value and so needs no empty one to fill; read only assigns its result.
 */
#include "engine/core_codecs.hpp"

#include <string>

namespace dva::serial {

namespace {
TypeInfo string_type(const char* name) {
  TypeInfo t;
  t.kind = TypeKind::Custom;
  t.name = name;
  return t;
}
}  // namespace

Result<Identifier, Error> Codec<Identifier>::parse(const Decoder& d) {
  DVA_CHECK(d.pending());
  std::string_view text;
  DVA_CHECK(d.read_str(text));
  auto id = Identifier::parse(text);
  // The error carries the whole report text: a line starting with "[0]: " and ending with a line
  // break.
  if (!id.ok()) return err(d.custom(id.error().text()));
  return std::move(id).value();
}
Status Codec<Identifier>::read(const Decoder& d, Identifier& out) {
  DVA_TRY(out, parse(d));
  return {};
}
const TypeInfo& Codec<Identifier>::type() {
  static const TypeInfo t = string_type("Identifier");
  return t;
}

Result<IdentifierOrAddress, Error> Codec<IdentifierOrAddress>::parse(const Decoder& d) {
  DVA_CHECK(d.pending());
  std::string_view text;
  DVA_CHECK(d.read_str(text));
  auto v = IdentifierOrAddress::parse(text);
  if (!v.ok()) return err(d.custom(v.error().message()));
  return std::move(v).value();
}
Status Codec<IdentifierOrAddress>::read(const Decoder& d, IdentifierOrAddress& out) {
  DVA_TRY(out, parse(d));
  return {};
}
const TypeInfo& Codec<IdentifierOrAddress>::type() {
  static const TypeInfo t = string_type("IdentifierOrAddr");
  return t;
}

Status Codec<ArcStr>::read(const Decoder& d, ArcStr& out) {
  DVA_CHECK(d.pending());
  std::string_view text;
  DVA_CHECK(d.read_str(text));
  out = ArcStr(text);
  return {};
}
const TypeInfo& Codec<ArcStr>::type() {
  static const TypeInfo t = string_type("ArcStr");
  return t;
}

Status Codec<engine::EthAddr>::read(const Decoder& d, engine::EthAddr& out) {
  DVA_CHECK(d.pending());
  std::string_view text;
  DVA_CHECK(d.read_str(text));
  Address20 bytes{};
  // The form is tested first because decode_hex40 reads 40 characters without checking a length;
  // the + 2 skips "0x". Decoding into a local leaves out untouched on a refusal.
  if (!is_eth_address_text(text) || !decode_hex40(text.data() + 2, bytes)) {
    return err(d.invalid_value(found_string(text), "a 0x-prefixed hex string with 40 digits"));
  }
  out = engine::EthAddr(bytes);
  return {};
}
const TypeInfo& Codec<engine::EthAddr>::type() {
  static const TypeInfo t = string_type("EthAddr");
  return t;
}

}  // namespace dva::serial
