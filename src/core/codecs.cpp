#include "core/codecs.hpp"

#include <cstring>
#include <string>

#include "base/cut_short.hpp"
#include "core/refused_text.hpp"
#include "serial/schema/generator.hpp"

namespace dva::serial {
namespace {

TypeInfo custom_type(const char* name, const char* doc = "", const char* schema_id = "",
                     SchemaBodyFn schema = nullptr) {
  TypeInfo t;
  t.kind = TypeKind::Custom;
  t.name = name;
  t.description = doc;
  t.schema_id = schema_id;
  t.schema = schema;
  return t;
}

// ---- JSON-schema definitions ----

Value arc_str_schema(SchemaGenerator&) {
  Value o = Value::object();
  o.insert("description", Value::string(Codec<ArcStr>::type().description));
  o.insert("type", Value::string("string"));
  return o;
}
// Names, addresses and symbols are shared strings on the wire; only names
// carry their rule in the schema (addresses are checked when read).
Value arc_str_ref_schema(SchemaGenerator& g) { return g.subschema<ArcStr>(); }
Value identifier_schema(SchemaGenerator& g) {
  Value s = g.subschema<ArcStr>();
  add_keyword(s, "pattern", Value::string("^[a-zA-Z_][a-zA-Z0-9_]*$"));
  return s;
}
Value identifier_or_address_schema(SchemaGenerator& g) {
  Value o = Value::object();
  o.insert("anyOf", Value::array({g.subschema<WrittenAddress>(), g.subschema<Identifier>()}));
  return o;
}
// No pattern: the reader judges the text (it also takes lists and raw bytes).
Value address_schema(SchemaGenerator&) {
  Value o = Value::object();
  o.insert("type", Value::string("string"));
  return o;
}
Value decimal_schema(SchemaGenerator&) {
  Value number = Value::object();
  number.insert("type", Value::string("number"));
  Value text = Value::object();
  text.insert("type", Value::string("string"));
  text.insert("pattern", Value::string("^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?"));
  Value o = Value::object();
  o.insert("oneOf", Value::array({std::move(number), std::move(text)}));
  return o;
}

Result<std::string_view, Error> text_of(const Decoder& d) {
  DVA_CHECK(d.pending());
  std::string_view text;
  DVA_CHECK(d.read_str(text));
  return text;
}

// The text refused, then the rule it breaks (core/refused_text); the reader
// adds where it stands.
std::string refusal_text(const ValidationReport& r, std::string_view text) { return refused_text(r, text); }
std::string refusal_text(const IdentifierOrAddressParseError& e, std::string_view text) {
  return refused_text(e, text);
}
std::string refusal_text(const SymbolParseError& e, std::string_view text) {
  if (const auto* t = std::get_if<SymbolParseError::InvalidToken>(&e.v)) return refusal_text(t->report, text);
  return e.message();
}
template <class E>
std::string refusal_text(const E& e, std::string_view) {
  return e.message();
}

// A value made from its text by T::parse; a refused text is the reader's
// custom error with the refusal's text.
template <class T>
Result<T, Error> parse_text(const Decoder& d) {
  DVA_TRY(std::string_view text, text_of(d));
  auto r = T::parse(text);
  if (!r) return err(d.custom(refusal_text(r.error(), text)));
  return std::move(r).value();
}

}  // namespace
}  // namespace dva::serial

// Payloads of the enumerations below: private types, so that the
// specialisations made here cannot meet another one of the same variant.
namespace dva::core_forms {
namespace {
struct Text {
  std::string s;
};
// A stored amount's value, read only where it is read exactly.
struct ExactDecimal {
  Decimal value;
};
struct ScaledForm {
  ExactDecimal value;
};
struct UnscaledForm {
  ExactDecimal value;
};
using OptionNameForm = std::variant<Unit, Text>;
using OptionValueForm = std::variant<Text>;
using SerializedForm = std::variant<ScaledForm, UnscaledForm>;
}  // namespace
}  // namespace dva::core_forms

template <>
struct dva::serial::Codec<dva::core_forms::Text> {
  static Status read(const Decoder& d, dva::core_forms::Text& out) { return d.read_string(out.s); }
  static void write(Encoder& e, const dva::core_forms::Text& v) { e.string(v.s); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

// A decimal text, "NaN" (the written form of an amount that is no number)
// included, or an integer, each read exactly, digits beyond the decimal's 28
// cut toward zero; a floating-point number, which
// would be read through a double (rounded, and NaN beyond the decimal's
// range), is refused, as is a text or an integer beyond the range.
template <>
struct dva::serial::Codec<dva::core_forms::ExactDecimal> {
  static Status read(const Decoder& d, dva::core_forms::ExactDecimal& out);
  static void write(Encoder& e, const dva::core_forms::ExactDecimal& v) { Codec<dva::Decimal>::write(e, v.value); }
  static const TypeInfo& type() { return Codec<dva::Decimal>::type(); }
};

DVA_SERIAL_RECORD(dva::core_forms::ScaledForm);
DVA_SERIAL_RECORD(dva::core_forms::UnscaledForm);
DVA_SERIAL_ENUM(dva::core_forms::OptionNameForm);
DVA_SERIAL_ENUM(dva::core_forms::OptionValueForm);
DVA_SERIAL_ENUM(dva::core_forms::SerializedForm);

namespace dva::serial {
using namespace dva::core_forms;

const Record<ScaledForm>& Codec<ScaledForm>::describe() {
  static const Record<ScaledForm> r = Record<ScaledForm>("Scaled").field("value", &ScaledForm::value);
  return r;
}
const Record<UnscaledForm>& Codec<UnscaledForm>::describe() {
  static const Record<UnscaledForm> r = Record<UnscaledForm>("Unscaled").field("value", &UnscaledForm::value);
  return r;
}
const Enum<OptionNameForm>& Codec<OptionNameForm>::describe() {
  static const Enum<OptionNameForm> e = Enum<OptionNameForm>("OptionName").variant("Positional").variant("Named");
  return e;
}
const Enum<OptionValueForm>& Codec<OptionValueForm>::describe() {
  static const Enum<OptionValueForm> e = Enum<OptionValueForm>("OptionValue").variant("String");
  return e;
}
const Enum<SerializedForm>& Codec<SerializedForm>::describe() {
  static const Enum<SerializedForm> e =
      Enum<SerializedForm>("SerializedDecimal").variant("Scaled").variant("Unscaled").internally_tagged("type");
  return e;
}

// ---- shared strings and names -------------------------------------------------

Status Codec<ArcStr>::read(const Decoder& d, ArcStr& out) {
  DVA_CHECK(d.pending());
  // A binary reader may hand the one-field record over as a sequence.
  if (d.source() == Source::MsgPack && d.value().kind() == Kind::Array) {
    const Value& v = d.value();
    if (v.children().empty()) return err(d.invalid_length(0, expect::tuple_struct_with("ArcStr", 1)));
    return read(d.at(v.children()[0]), out);
  }
  DVA_TRY(std::string_view text, text_of(d));
  out = ArcStr(text);
  return {};
}
const TypeInfo& Codec<ArcStr>::type() {
  static const TypeInfo t = custom_type(
      "ArcStr",
      "[ArcStr] allows us to have immutable str that can be cheaply cloned and possibly cheaply compared if they "
      "have the same pointer.",
      "zudur_izazudud_ovoded::ArcStr", &arc_str_schema);
  return t;
}

Result<Identifier, Error> Codec<Identifier>::parse(const Decoder& d) { return parse_text<Identifier>(d); }
void Codec<Identifier>::write(Encoder& e, const Identifier& v) { e.string(v.as_str()); }
const TypeInfo& Codec<Identifier>::type() {
  static const TypeInfo t = custom_type("Identifier", "", "", &identifier_schema);
  return t;
}

Result<IdentifierOrAddress, Error> Codec<IdentifierOrAddress>::parse(const Decoder& d) {
  return parse_text<IdentifierOrAddress>(d);
}
void Codec<IdentifierOrAddress>::write(Encoder& e, const IdentifierOrAddress& v) { e.string(v.as_str()); }
const TypeInfo& Codec<IdentifierOrAddress>::type() {
  static const TypeInfo t = custom_type("IdentifierOrAddr", "", "simulator_types::identifier_or_address::IdentifierOrAddr",
                                        &identifier_or_address_schema);
  return t;
}

Result<WrittenAddress, Error> Codec<WrittenAddress>::parse(const Decoder& d) { return parse_text<WrittenAddress>(d); }
void Codec<WrittenAddress>::write(Encoder& e, const WrittenAddress& v) { e.string(v.as_str()); }
const TypeInfo& Codec<WrittenAddress>::type() {
  static const TypeInfo t = custom_type("EthAddress", "", "", &arc_str_ref_schema);
  return t;
}

Result<TokenSymbol, Error> Codec<TokenSymbol>::parse(const Decoder& d) { return parse_text<TokenSymbol>(d); }
void Codec<TokenSymbol>::write(Encoder& e, const TokenSymbol& v) { e.string(v.as_str()); }
const TypeInfo& Codec<TokenSymbol>::type() {
  static const TypeInfo t =
      custom_type("TokenSymbol", "", "simulator_types::token_symbol::TokenSymbol", &arc_str_ref_schema);
  return t;
}

Result<TokenSymbolPair, Error> Codec<TokenSymbolPair>::parse(const Decoder& d) {
  return parse_text<TokenSymbolPair>(d);
}
void Codec<TokenSymbolPair>::write(Encoder& e, const TokenSymbolPair& v) { e.string(v.text()); }
const TypeInfo& Codec<TokenSymbolPair>::type() {
  static const TypeInfo t = custom_type("TokenSymbolPair");
  return t;
}

// ---- 20-byte addresses ------------------------------------------------------

Status Codec<Address>::read(const Decoder& d, Address& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  Kind kind = v.kind();
  // A YAML plain scalar counts as what it resolves to: a number, a boolean or
  // null is no address text, as in JSON.
  if (kind == Kind::String && (v.flags() & Value::kPlain)) kind = d.resolved().kind();
  switch (kind) {
    case Kind::String: {
      // A MessagePack str of exactly 20 bytes that are no UTF-8 text holds
      // the address's raw bytes (the encoder that wrote it took bytes for
      // text); any other str must be text.
      if ((v.flags() & Value::kBadUtf8) && v.text().size() == 20) {
        Address20 bytes{};
        std::memcpy(bytes.data(), v.text().data(), bytes.size());
        out = Address(bytes);
        return {};
      }
      std::string_view text;
      DVA_CHECK(d.read_str(text, expect::kAddress));
      auto r = Address::parse_hex(text);
      if (!r) return err(d.custom(r.error()));
      out = r.value();
      return {};
    }
    case Kind::Bytes: {
      const std::string& b = v.text();
      auto r = Address::from_slice(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
      if (!r) return err(d.custom(r.error()));
      out = r.value();
      return {};
    }
    case Kind::Array: {
      Address20 bytes{};
      std::size_t n = v.children().size();
      for (std::size_t i = 0; i < n && i < 20; ++i) {
        std::uint8_t b = 0;
        DVA_CHECK(Codec<std::uint8_t>::read(d.at(v.children()[i]), b));
        bytes[i] = b;
      }
      if (n != 20) return err(d.invalid_length(n < 20 ? n : 21, "exactly 20 bytes"));
      out = Address(bytes);
      return {};
    }
    default:
      return err(d.invalid_type(expect::kAddress));
  }
}
void Codec<Address>::write(Encoder& e, const Address& v) {
  if (e.human_readable())
    e.string(v.lower_text());
  else
    e.bytes(std::string_view(reinterpret_cast<const char*>(v.bytes().data()), v.bytes().size()));
}
const TypeInfo& Codec<Address>::type() {
  static const TypeInfo t = custom_type("EthAddr", "", "simulator::config::eth::EthAddr", &address_schema);
  return t;
}

// ---- decimals ---------------------------------------------------------------

Status Codec<Decimal>::read(const Decoder& d, Decimal& out) {
  DVA_CHECK(d.pending());
  Value resolved;
  const Value* v = &d.plain_resolved(resolved);
  if (v->kind() == Kind::Float && (v->flags() & Value::kNumberText)) {
    // Digits kept as written (an integer beyond 64 bits, a Python Decimal):
    // exactly when the decimal holds them, else NaN as a float beyond it.
    auto exact = Decimal::parse_plain_or_scientific(v->text());
    out = exact ? exact.value() : Decimal::nan();
    return {};
  }
  switch (v->kind()) {
    case Kind::UInt:
      out = Decimal::from_u64(v->as_uint());
      return {};
    case Kind::Int:
      out = Decimal::from_i64(v->as_int());
      return {};
    case Kind::Float:
      out = Decimal::from_f64(v->as_float());
      return {};
    case Kind::String: {
      if (v->flags() & Value::kBadUtf8) return err(d.invalid_type(expect::kDecimal));
      auto r = Decimal::parse(v->text());
      if (!r) return err(d.invalid_value(found_string(v->text()), expect::kDecimal));
      out = r.value();
      return {};
    }
    default:
      return err(d.invalid_type(expect::kDecimal));
  }
}
void Codec<Decimal>::write(Encoder& e, const Decimal& v) {
  char buf[Decimal::kMaxTextSize];
  e.string(std::string_view(buf, v.write(buf)));
}
const TypeInfo& Codec<Decimal>::type() {
  static const TypeInfo t = custom_type("Decimal", "", "Decimal", &decimal_schema);
  return t;
}

namespace {
constexpr std::string_view kExactDecimal = "a decimal written as a string or an integer";

}  // namespace

Status Codec<ExactDecimal>::read(const Decoder& d, ExactDecimal& out) {
  DVA_CHECK(d.pending());
  Value resolved;
  const Value* v = &d.plain_resolved(resolved);
  const bool digits = v->kind() == Kind::Float && (v->flags() & Value::kNumberText);
  if (v->kind() == Kind::Float && !digits) return err(d.invalid_type(found(*v, d.context().null_text), kExactDecimal));
  if (v->kind() != Kind::String && !digits) {
    Decimal any;
    DVA_CHECK(Codec<Decimal>::read(d, any));
    out.value = any;
    return {};
  }
  if (v->flags() & Value::kBadUtf8) return err(d.invalid_type(expect::kDecimal));
  const std::string shown = digits ? "integer `" + cut_short(v->text()) + "`" : found_string(v->text());
  // Read exactly, digits beyond the decimal's cut toward zero as a
  // document's wallet amount is; beyond the decimal's range the text fails
  // to parse.
  auto r = Decimal::parse_cut(v->text());
  if (!r) return err(d.invalid_value(shown, expect::kDecimal));
  out.value = r.value();
  return {};
}

Status Codec<SerializedDecimal>::read(const Decoder& d, SerializedDecimal& out) {
  SerializedForm f;
  DVA_CHECK(Codec<SerializedForm>::read(d, f));
  if (f.index() == 0)
    out = SerializedDecimal{SerializedDecimal::Unit::Scaled, std::get<0>(f).value.value};
  else
    out = SerializedDecimal{SerializedDecimal::Unit::Unscaled, std::get<1>(f).value.value};
  return {};
}
void Codec<SerializedDecimal>::write(Encoder& e, const SerializedDecimal& v) {
  SerializedForm f;
  if (v.unit == SerializedDecimal::Unit::Scaled)
    f = ScaledForm{ExactDecimal{v.value}};
  else
    f = UnscaledForm{ExactDecimal{v.value}};
  Codec<SerializedForm>::write(e, f);
}
const TypeInfo& Codec<SerializedDecimal>::type() { return Codec<SerializedForm>::type(); }

Status Codec<TypedDecimal<Unscaled>>::read(const Decoder& d, TypedDecimal<Unscaled>& out) {
  SerializedDecimal s{};
  DVA_CHECK(Codec<SerializedDecimal>::read(d, s));
  if (s.unit != SerializedDecimal::Unit::Unscaled) return err(d.custom("expected Unscaled, found Scaled"));
  out.inner = s.value;
  return {};
}

// ---- raw identifiers ----------------------------------------------------------

Status Codec<OptionName>::read(const Decoder& d, OptionName& out) {
  OptionNameForm f;
  DVA_CHECK(Codec<OptionNameForm>::read(d, f));
  if (f.index() == 0)
    out = OptionName::positional();
  else
    out = OptionName::named(std::move(std::get<1>(f).s));
  return {};
}
void Codec<OptionName>::write(Encoder& e, const OptionName& v) {
  OptionNameForm f;
  if (!v.is_positional()) f = Text{std::get<1>(v.v)};
  Codec<OptionNameForm>::write(e, f);
}
const TypeInfo& Codec<OptionName>::type() { return Codec<OptionNameForm>::type(); }

Status Codec<OptionValue>::read(const Decoder& d, OptionValue& out) {
  OptionValueForm f;
  DVA_CHECK(Codec<OptionValueForm>::read(d, f));
  out = OptionValue::string(std::move(std::get<0>(f).s));
  return {};
}
void Codec<OptionValue>::write(Encoder& e, const OptionValue& v) {
  Codec<OptionValueForm>::write(e, OptionValueForm{Text{v.text()}});
}
const TypeInfo& Codec<OptionValue>::type() { return Codec<OptionValueForm>::type(); }

const Record<RawIdentifier>& Codec<RawIdentifier>::describe() {
  static const Record<RawIdentifier> r = Record<RawIdentifier>("RawIdentifier")
                                             .field("name", &RawIdentifier::name)
                                             .field("options", &RawIdentifier::options)
                                             .field("position", &RawIdentifier::position);
  return r;
}

}  // namespace dva::serial
