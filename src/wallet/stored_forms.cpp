#include "wallet/stored_forms.hpp"

#include <cmath>

#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"

// The core value types in the wallet records (shared texts, token symbols,
// identifiers, decimals, typed amounts) are read and written by the field
// codecs below, given to the record descriptions field by field.
namespace dva::wallet::stored {

using serial::Decoder;
using serial::Encoder;
using serial::Error;
using serial::Status;
using serial::TypeInfo;
using serial::TypeKind;

TypeInfo named_type(TypeKind kind, const char* name, std::vector<serial::TypeRef> elements = {}) {
  TypeInfo t;
  t.kind = kind;
  t.name = name;
  t.elements = std::move(elements);
  return t;
}

struct ArcStrCodec {
  static Status read(const Decoder& d, ArcStr& out) {
    std::string_view s;
    DVA_CHECK(d.read_str(s));
    out = ArcStr(s);
    return {};
  }
  static void write(Encoder& e, const ArcStr& v) { e.string(v.as_str()); }
  static const TypeInfo& type() {
    static const TypeInfo t = named_type(TypeKind::String, "ArcStr");
    return t;
  }
};

// Validated texts: a text that is not one fails with the validation's text.
template <class T>
Result<T, Error> read_validated(const Decoder& d) {
  std::string_view s;
  DVA_CHECK(d.read_str(s));
  auto parsed = T::parse(s);
  if (!parsed) return err(d.custom(parsed.error().text()));
  return std::move(parsed).value();
}

template <class T>
struct ValidatedCodec {
  static Status read(const Decoder& d, T& out) {
    DVA_TRY(out, read_validated<T>(d));
    return {};
  }
  static void write(Encoder& e, const T& v) { e.string(v.as_str()); }
  static const TypeInfo& type() {
    static const TypeInfo t = named_type(TypeKind::String, std::is_same_v<T, TokenSymbol> ? "TokenSymbol" : "Identifier");
    return t;
  }
};

constexpr std::string_view kDecimalExpect = "a Decimal type representing a fixed-point number";

// A decimal is written as its text ("NaN" for NaN) and read from a text, an
// integer or a float.
struct DecimalCodec {
  static Status read(const Decoder& d, Decimal& out) {
    DVA_CHECK(d.pending());
    const serial::Value& v = d.value();
    switch (v.kind()) {
      case serial::Kind::String: {
        auto parsed = Decimal::parse(v.text());
        if (!parsed) return err(d.invalid_value(serial::found(v, d.context().null_text), kDecimalExpect));
        out = parsed.value();
        return {};
      }
      case serial::Kind::UInt:
        out = Decimal::from_u64(v.as_uint());
        return {};
      case serial::Kind::Int:
        out = Decimal::from_i64(v.as_int());
        return {};
      case serial::Kind::Float:
        out = Decimal::from_f64(v.as_float());
        return {};
      default:
        return err(d.invalid_type(kDecimalExpect));
    }
  }
  static void write(Encoder& e, const Decimal& v) {
    char buf[Decimal::kMaxTextSize];
    e.string(std::string_view(buf, v.write(buf)));
  }
  static const TypeInfo& type() {
    static const TypeInfo t = named_type(TypeKind::String, "Decimal");
    return t;
  }
};

// A field of a record whose value is read and written by the codec C.
template <class T, class M, class C>
struct FieldOpsWith final : serial::FieldOps {
  explicit FieldOpsWith(M T::*m) : member(m) {}
  M T::*member;
  Status read(const Decoder& d, void* obj) const override { return C::read(d, static_cast<T*>(obj)->*member); }
  void write(Encoder& e, const void* obj) const override { C::write(e, static_cast<const T*>(obj)->*member); }
  // Every field of these records is required: absence fails the read first.
  void set_absent(void*) const override {}
  bool is_none(const void*) const override { return false; }
  bool default_value(serial::Value&) const override { return false; }
  Status read_flat(const Decoder&, serial::FlatEntries&, void*) const override {
    return serial::fail("field cannot be flattened");
  }
  std::size_t flat_count(const void*) const override { return 0; }
  void write_flat(Encoder&, const void*) const override {}
};

template <class C, class T, class M>
void add_field(serial::RecordInfo& r, std::string name, M T::*member, std::string doc = {}) {
  serial::FieldInfo f;
  f.name = std::move(name);
  f.description = std::move(doc);
  f.type = &C::type;
  f.ops = std::make_shared<FieldOpsWith<T, M, C>>(member);
  r.fields.push_back(std::move(f));
}

// The stored form of a typed amount: {"type": "Scaled" | "Unscaled", "value"}.
struct ScaledValue {
  Decimal value;
};
struct UnscaledValue {
  Decimal value;
};
using SerializedVariant = std::variant<ScaledValue, UnscaledValue>;

}  // namespace dva::wallet::stored

DVA_SERIAL_RECORD(dva::wallet::stored::ScaledValue);
DVA_SERIAL_RECORD(dva::wallet::stored::UnscaledValue);
DVA_SERIAL_ENUM(dva::wallet::stored::SerializedVariant);

namespace dva::serial {

using wallet::stored::add_field;
using wallet::stored::ArcStrCodec;
using wallet::stored::DecimalCodec;
using wallet::stored::named_type;
using wallet::stored::ValidatedCodec;

const Record<wallet::stored::ScaledValue>& Codec<wallet::stored::ScaledValue>::describe() {
  static const Record<wallet::stored::ScaledValue> r = [] {
    Record<wallet::stored::ScaledValue> rec("Scaled");
    add_field<DecimalCodec>(rec, "value", &wallet::stored::ScaledValue::value);
    return rec;
  }();
  return r;
}

const Record<wallet::stored::UnscaledValue>& Codec<wallet::stored::UnscaledValue>::describe() {
  static const Record<wallet::stored::UnscaledValue> r = [] {
    Record<wallet::stored::UnscaledValue> rec("Unscaled");
    add_field<DecimalCodec>(rec, "value", &wallet::stored::UnscaledValue::value);
    return rec;
  }();
  return r;
}

const Enum<wallet::stored::SerializedVariant>& Codec<wallet::stored::SerializedVariant>::describe() {
  static const Enum<wallet::stored::SerializedVariant> e =
      Enum<wallet::stored::SerializedVariant>("SerializedDecimal")
          .variant("Scaled")
          .variant("Unscaled")
          .internally_tagged("type");
  return e;
}

}  // namespace dva::serial

namespace dva::wallet::stored {

// A wallet amount: only the Unscaled variant is one ("expected Unscaled,
// found Scaled" otherwise, after the whole value was read).
struct AmountCodec {
  static Status read(const Decoder& d, Amount& out) {
    SerializedVariant v;
    DVA_CHECK(serial::Codec<SerializedVariant>::read(d, v));
    if (v.index() == 0) return err(d.custom("expected Unscaled, found Scaled"));
    out.inner = std::get<1>(v).value;
    return {};
  }
  static void write(Encoder& e, const Amount& v) {
    // The variant follows the unit marker alone, never the value.
    if (e.records_as_arrays()) {
      e.begin_array(2);
      e.string("Unscaled");
      DecimalCodec::write(e, v.inner);
      e.end_array();
      return;
    }
    e.begin_map(2);
    e.key("type");
    e.string("Unscaled");
    e.key("value");
    DecimalCodec::write(e, v.inner);
    e.end_map();
  }
  static const TypeInfo& type() { return serial::Codec<SerializedVariant>::type(); }
};

}  // namespace dva::wallet::stored

namespace dva::serial {

namespace {

using wallet::stored::AmountCodec;

constexpr std::string_view kDigitsExpect = "a sequence of unsigned 32-bit numbers";
constexpr std::string_view kTokenIdKeyExpect = "a JSON array of a token id and a pool name";

const ReadContext kTreeContext{Source::Tree, {}, NullText::UnitValue};

// Reads a map whose keys need their own reading; a key given twice keeps the
// last value.
template <class ValueCodec, class K, class V, class H, class E, class ReadKey>
Status read_map(const Decoder& d, rev::HashMap<K, V, H, E>& out, ReadKey read_key) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
  out.clear_unrecorded();
  out.reserve(v.size());
  const auto& c = v.children();
  for (std::size_t i = 0; i < c.size(); i += 2) {
    const Decoder kd = d.at(c[i]);
    DVA_CHECK(kd.pending());
    DVA_TRY(K key, read_key(kd));
    if (i + 1 >= c.size()) return fail("truncated map");
    V value{};
    DVA_CHECK(ValueCodec::read(d.at(c[i + 1]), value));
    out.insert_unrecorded(std::move(key), std::move(value));
  }
  return {};
}

Result<TokenSymbol, Error> read_symbol_key(const Decoder& kd) {
  return wallet::stored::read_validated<TokenSymbol>(kd);
}

Result<std::string, Error> read_text_key(const Decoder& kd) {
  std::string text;
  DVA_CHECK(kd.read_string(text));
  return text;
}

// MessagePack keys are the two-element array itself; text formats carry its
// compact JSON text.
Result<wallet::TokenIdKey, Error> read_token_id_key(const Decoder& kd) {
  wallet::TokenIdKey key;
  const Value& k = kd.value();
  if (kd.source() != Source::MsgPack && k.kind() == Kind::String) {
    auto parsed = parse_json(k.text());
    if (!parsed) return err(kd.invalid_value(found(k), kTokenIdKeyExpect));
    const Decoder inner(parsed.value(), kTreeContext);
    if (!Codec<wallet::TokenIdKey>::read(inner, key)) return err(kd.invalid_value(found(k), kTokenIdKeyExpect));
    return key;
  }
  DVA_CHECK(Codec<wallet::TokenIdKey>::read(kd, key));
  return key;
}

template <class ValueCodec, class Map, class WriteKey>
void write_map(Encoder& e, const Map& m, WriteKey write_key) {
  e.begin_map(m.size());
  for (const auto& entry : m) {
    write_key(e, entry.key);
    ValueCodec::write(e, entry.value);
  }
  e.end_map();
}

}  // namespace

// ---- values ----------------------------------------------------------------

Status Codec<wallet::StoredF64>::read(const Decoder& d, wallet::StoredF64& out) {
  DVA_CHECK(d.pending());
  // The JSON writer has no form for NaN and the infinities but null; reading
  // null back as NaN keeps such a value instead of refusing the whole state.
  if (d.source() != Source::MsgPack && d.is_null()) {
    out.value = std::nan("");
    return {};
  }
  return d.read_f64(out.value);
}
const TypeInfo& Codec<wallet::StoredF64>::type() {
  static const TypeInfo t = [] {
    TypeInfo i = named_type(TypeKind::Float, "f64");
    i.bits = 64;
    return i;
  }();
  return t;
}

Status Codec<wallet::BigUint>::read(const Decoder& d, wallet::BigUint& out) {
  DVA_CHECK(d.pending());
  DVA_TRY(SeqView seq, SeqView::of(d, kDigitsExpect));
  std::vector<std::uint32_t> digits;
  digits.reserve(seq.size() < 65536 ? seq.size() : 65536);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    std::uint32_t digit = 0;
    DVA_CHECK(Codec<std::uint32_t>::read(seq.at(i), digit));
    digits.push_back(digit);
  }
  out = wallet::BigUint::from_digits32(digits);
  return {};
}
void Codec<wallet::BigUint>::write(Encoder& e, const wallet::BigUint& v) {
  const std::vector<std::uint32_t> digits = v.digits32();
  e.begin_array(digits.size());
  for (std::uint32_t digit : digits) e.uinteger(digit);
  e.end_array();
}
const TypeInfo& Codec<wallet::BigUint>::type() {
  static const TypeInfo t = named_type(TypeKind::Sequence, "BigUint", {&Codec<std::uint32_t>::type});
  return t;
}

// ---- maps ------------------------------------------------------------------

Status Codec<wallet::Holdings>::read(const Decoder& d, wallet::Holdings& out) {
  return read_map<AmountCodec>(d, out, read_symbol_key);
}
void Codec<wallet::Holdings>::write(Encoder& e, const wallet::Holdings& m) {
  write_map<AmountCodec>(e, m, [](Encoder& enc, const TokenSymbol& k) { enc.key(k.as_str()); });
}
const TypeInfo& Codec<wallet::Holdings>::type() {
  static const TypeInfo t =
      named_type(TypeKind::Map, "Map", {&ValidatedCodec<TokenSymbol>::type, &AmountCodec::type});
  return t;
}

Status Codec<wallet::TokensMetadata>::read(const Decoder& d, wallet::TokensMetadata& out) {
  return read_map<Codec<wallet::TokenMetadata>>(d, out, read_symbol_key);
}
void Codec<wallet::TokensMetadata>::write(Encoder& e, const wallet::TokensMetadata& m) {
  write_map<Codec<wallet::TokenMetadata>>(e, m, [](Encoder& enc, const TokenSymbol& k) { enc.key(k.as_str()); });
}
const TypeInfo& Codec<wallet::TokensMetadata>::type() {
  static const TypeInfo t =
      named_type(TypeKind::Map, "Map", {&ValidatedCodec<TokenSymbol>::type, &Codec<wallet::TokenMetadata>::type});
  return t;
}

Status Codec<wallet::MappingTokenIds>::read(const Decoder& d, wallet::MappingTokenIds& out) {
  return read_map<Codec<std::vector<std::string>>>(d, out, read_token_id_key);
}
void Codec<wallet::MappingTokenIds>::write(Encoder& e, const wallet::MappingTokenIds& m) {
  write_map<Codec<std::vector<std::string>>>(e, m, [](Encoder& enc, const wallet::TokenIdKey& k) {
    if (enc.human_readable()) {
      enc.key(to_json_text(k));
    } else {
      Codec<wallet::TokenIdKey>::write(enc, k);
    }
  });
}
const TypeInfo& Codec<wallet::MappingTokenIds>::type() {
  static const TypeInfo t = named_type(TypeKind::Map, "Map",
                                       {&Codec<wallet::TokenIdKey>::type, &Codec<std::vector<std::string>>::type});
  return t;
}

Status Codec<wallet::UserMetadataStore>::read(const Decoder& d, wallet::UserMetadataStore& out) {
  return read_map<Codec<std::vector<std::uint8_t>>>(d, out, read_text_key);
}
void Codec<wallet::UserMetadataStore>::write(Encoder& e, const wallet::UserMetadataStore& m) {
  write_map<Codec<std::vector<std::uint8_t>>>(e, m, [](Encoder& enc, const std::string& k) { enc.key(k); });
}
const TypeInfo& Codec<wallet::UserMetadataStore>::type() {
  static const TypeInfo t = named_type(TypeKind::Map, "Map",
                                       {&Codec<std::string>::type, &Codec<std::vector<std::uint8_t>>::type});
  return t;
}

// ---- records -----------------------------------------------------------------

const Record<wallet::TokenMetadata>& Codec<wallet::TokenMetadata>::describe() {
  using wallet::TokenMetadata;
  static const Record<TokenMetadata> r = [] {
    Record<TokenMetadata> rec("TokenMetadata", "A token's name, symbol and decimals.");
    add_field<ArcStrCodec>(rec, "name", &TokenMetadata::name, "Display name.");
    add_field<ValidatedCodec<TokenSymbol>>(rec, "symbol", &TokenMetadata::symbol, "Token symbol.");
    rec.field("decimals", &TokenMetadata::decimals, "Decimal places: one token is 10^decimals smallest units.");
    return rec;
  }();
  return r;
}

const Record<wallet::LPTokenUniv3>& Codec<wallet::LPTokenUniv3>::describe() {
  using wallet::LPTokenUniv3;
  static const Record<LPTokenUniv3> r =
      Record<LPTokenUniv3>("LPTokenUniv3", "A Uniswap V3 liquidity position held as an ERC-721 token.")
          .field("token_id", &LPTokenUniv3::token_id)
          .field("tick_lower", &LPTokenUniv3::tick_lower)
          .field("tick_upper", &LPTokenUniv3::tick_upper)
          .field("liquidity", &LPTokenUniv3::liquidity)
          .field("pool_name", &LPTokenUniv3::pool_name)
          .field("fee_growth_inside_0_last_x128", &LPTokenUniv3::fee_growth_inside_0_last_x128)
          .field("fee_growth_inside_1_last_x128", &LPTokenUniv3::fee_growth_inside_1_last_x128)
          .field("tokens_owed_0", &LPTokenUniv3::tokens_owed_0)
          .field("tokens_owed_1", &LPTokenUniv3::tokens_owed_1);
  return r;
}

const Record<wallet::Wallet>& Codec<wallet::Wallet>::describe() {
  using wallet::Wallet;
  static const Record<Wallet> r = [] {
    Record<Wallet> rec("Wallet", "An agent's balances, token metadata and position tokens.");
    rec.field("holdings", &Wallet::holdings)
        .field("tokens_metadata", &Wallet::tokens_metadata)
        .field("erc721_tokens", &Wallet::erc721_tokens);
    add_field<ValidatedCodec<Identifier>>(rec, "agent_name", &Wallet::agent_name);
    rec.field("mapping_token_ids", &Wallet::mapping_token_ids).field("user_metadata_store", &Wallet::user_metadata_store);
    return rec;
  }();
  return r;
}

}  // namespace dva::serial

namespace dva::wallet {

namespace {

template <class T>
std::string msgpack_of(const T& v, RecordForm form) {
  std::string out;
  serial::MsgpackEncoder e(out, form == RecordForm::Positional);
  serial::Codec<T>::write(e, v);
  return out;
}

template <class T>
Result<T, serial::Error> read_msgpack(std::string_view bytes) {
  serial::MsgpackDocument doc = serial::parse_msgpack_document(bytes);
  const serial::ReadContext ctx{serial::Source::MsgPack, {}, serial::NullText::UnitValue};
  return serial::read_document<T>(doc.root, ctx);
}

}  // namespace

std::string to_msgpack(const Wallet& w, RecordForm form) { return msgpack_of(w, form); }
std::string to_msgpack(const LPTokenUniv3& t, RecordForm form) { return msgpack_of(t, form); }
std::string to_msgpack(const TokenMetadata& m, RecordForm form) { return msgpack_of(m, form); }

Result<Wallet, serial::Error> wallet_from_msgpack(std::string_view bytes) { return read_msgpack<Wallet>(bytes); }
Result<LPTokenUniv3, serial::Error> lp_token_from_msgpack(std::string_view bytes) {
  return read_msgpack<LPTokenUniv3>(bytes);
}
Result<TokenMetadata, serial::Error> token_metadata_from_msgpack(std::string_view bytes) {
  return read_msgpack<TokenMetadata>(bytes);
}

std::string to_json(const Wallet& w) { return serial::to_json_text(w); }
Result<Wallet, serial::Error> wallet_from_json(std::string_view text) { return serial::from_json<Wallet>(text); }

}  // namespace dva::wallet
