#include "wallet/stored_forms.hpp"

#include <cmath>

#include "core/codecs.hpp"
#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"

// The core value types in the wallet records (shared texts, token symbols,
// identifiers, typed amounts) travel in the core library's stored forms. Token
// symbols and identifiers have no empty value, so their fields are described
// with field operations that read them whole (every field here is required).
namespace dva::wallet::stored {

using serial::Codec;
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

// A field of a record whose value is read and written by the codec C.
template <class T, class M, class C>
struct FieldOpsWith final : serial::FieldOps {
  explicit FieldOpsWith(M T::*m) : member(m) {}
  M T::*member;
  Status read(const Decoder& d, void* obj) const override { return C::read(d, static_cast<T*>(obj)->*member); }
  void write(Encoder& e, const void* obj) const override { C::write(e, static_cast<const T*>(obj)->*member); }
  // Absence fails the read before this could be asked.
  void set_absent(void*) const override {}
  bool is_none(const void*) const override { return false; }
  bool default_value(serial::Value&) const override { return false; }
  Status read_flat(const Decoder&, serial::FlatEntries&, void*) const override {
    return serial::fail("field cannot be flattened");
  }
  std::size_t flat_count(const void*) const override { return 0; }
  void write_flat(Encoder&, const void*) const override {}
};

template <class T, class M>
void add_required_field(serial::RecordInfo& r, std::string name, M T::*member, std::string doc = {}) {
  serial::FieldInfo f;
  f.name = std::move(name);
  f.description = std::move(doc);
  f.type = &Codec<M>::type;
  f.ops = std::make_shared<FieldOpsWith<T, M, Codec<M>>>(member);
  r.fields.push_back(std::move(f));
}

// A wallet amount: read as the core's stored typed amount; in the positional
// form written as its record's fields in order, ["Unscaled", text], like every
// other record of that form.
struct AmountCodec {
  static Status read(const Decoder& d, Amount& out) { return Codec<Amount>::read(d, out); }
  static void write(Encoder& e, const Amount& v) {
    if (!e.records_as_arrays()) {
      Codec<Amount>::write(e, v);
      return;
    }
    e.begin_array(2);
    e.string("Unscaled");
    Codec<Decimal>::write(e, v.inner);
    e.end_array();
  }
  static const TypeInfo& type() { return Codec<Amount>::type(); }
};

}  // namespace dva::wallet::stored

namespace dva::serial {

namespace {

using wallet::stored::add_required_field;
using wallet::stored::AmountCodec;
using wallet::stored::named_type;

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

Result<TokenSymbol, Error> read_symbol_key(const Decoder& kd) { return Codec<TokenSymbol>::parse(kd); }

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

Status Codec<BigUint>::read(const Decoder& d, BigUint& out) {
  DVA_CHECK(d.pending());
  DVA_TRY(SeqView seq, SeqView::of(d, kDigitsExpect));
  std::vector<std::uint32_t> digits;
  digits.reserve(seq.size() < 65536 ? seq.size() : 65536);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    std::uint32_t digit = 0;
    DVA_CHECK(Codec<std::uint32_t>::read(seq.at(i), digit));
    digits.push_back(digit);
  }
  out = BigUint::from_digits32(digits);
  return {};
}
void Codec<BigUint>::write(Encoder& e, const BigUint& v) {
  const std::vector<std::uint32_t> digits = v.digits32();
  e.begin_array(digits.size());
  for (std::uint32_t digit : digits) e.uinteger(digit);
  e.end_array();
}
const TypeInfo& Codec<BigUint>::type() {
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
      named_type(TypeKind::Map, "Map", {&Codec<TokenSymbol>::type, &AmountCodec::type});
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
      named_type(TypeKind::Map, "Map", {&Codec<TokenSymbol>::type, &Codec<wallet::TokenMetadata>::type});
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
    rec.field("name", &TokenMetadata::name, "Display name.");
    add_required_field(rec, "symbol", &TokenMetadata::symbol, "Token symbol.");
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
    add_required_field(rec, "agent_name", &Wallet::agent_name);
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
