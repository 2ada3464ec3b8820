#include "wallet/stored_forms.hpp"

#include <cmath>

#include "core/codecs.hpp"
#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"

// The core value types in the wallet records (shared texts, token symbols,
// identifiers, typed amounts) travel in the core library's stored forms.
namespace dva::serial {

namespace {

constexpr std::string_view kDigitsExpect = "a sequence of unsigned 32-bit numbers";

TypeInfo named_type(TypeKind kind, const char* name, std::vector<TypeRef> elements = {}) {
  TypeInfo t;
  t.kind = kind;
  t.name = name;
  t.elements = std::move(elements);
  return t;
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

// ---- records -----------------------------------------------------------------

const Record<wallet::TokenMetadata>& Codec<wallet::TokenMetadata>::describe() {
  using wallet::TokenMetadata;
  static const Record<TokenMetadata> r =
      Record<TokenMetadata>("TokenMetadata", "A token's name, symbol and decimals.")
          .field("name", &TokenMetadata::name, "Display name.")
          .field("symbol", &TokenMetadata::symbol, "Token symbol.")
          .field("decimals", &TokenMetadata::decimals, "Decimal places: one token is 10^decimals smallest units.");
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
  static const Record<Wallet> r =
      Record<Wallet>("Wallet", "An agent's balances, token metadata and position tokens.")
          .field("holdings", &Wallet::holdings)
          .field("tokens_metadata", &Wallet::tokens_metadata)
          .field("erc721_tokens", &Wallet::erc721_tokens)
          .field("agent_name", &Wallet::agent_name)
          .field("mapping_token_ids", &Wallet::mapping_token_ids)
          .field("user_metadata_store", &Wallet::user_metadata_store);
  return r;
}

}  // namespace dva::serial

namespace dva::wallet {

std::string TokenMetadata::debug() const { return serial::debug_text(*this); }
std::string LPTokenUniv3::debug() const { return serial::debug_text(*this); }
std::string Wallet::debug() const { return serial::debug_text(*this); }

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
