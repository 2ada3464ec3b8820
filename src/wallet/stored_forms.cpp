/*
 * Turns the wallet records into MessagePack and JSON and back, and supplies their debug texts. A
 * describe() per record names its fields, and reading, writing and debug text work from that list.
 * Separate codecs handle the values whose stored shape differs from their type in memory: floats
 * that may be null, big integers as digit arrays, byte objects as base64 in text forms. Reading a
 * wallet takes two stages, first the plain record, then a pass that tidies balances and checks
 * each metadata symbol against its key. The functions at the end choose the encoder or parser and
 * leave the rest to the codecs.
 */
#include "wallet/stored_forms.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/cut_short.hpp"
#include "core/codecs.hpp"
#include "serial/json.hpp"
#include "serial/msgpack.hpp"
#include "serial/serial.hpp"
#include "wallet/held_balance.hpp"
#include "wallet/token_metadata.hpp"

// The core value types in the wallet records (shared texts, token symbols,
// identifiers, typed amounts) travel in the core library's stored forms.
namespace dva::serial {

namespace {

constexpr std::string_view kDigitsExpect = "a sequence of unsigned 32-bit numbers";

// Everything but these three fields keeps its default, so a caller that needs more, such as the
// bit width of a float, sets it on the returned copy.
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
    // An infinity written to JSON also comes back as NaN, since null does not say which value it
    // stood for. A null from MessagePack skips this branch and goes to read_f64.
    out.value = std::nan("");
    return {};
  }
  return d.read_f64(out.value);
}
const TypeInfo& Codec<wallet::StoredF64>::type() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes this first initialisation happen once even across threads.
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
  // The cap limits only the memory taken up front on the word of the input's length. A longer
  // sequence is still read whole, the vector growing as its digits arrive.
  digits.reserve(seq.size() < 65536 ? seq.size() : 65536);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    std::uint32_t digit = 0;
    // Each element passes the 32-bit codec, and a failing one ends the read before `out` is
    // assigned, so the caller's number keeps its old value.
    DVA_CHECK(Codec<std::uint32_t>::read(seq.at(i), digit));
    digits.push_back(digit);
  }
  // Digits count up from the least significant: [5, 1] is 5 + 1 * 2^32 = 4294967301.
  out = BigUint::from_digits32(digits);
  return {};
}
void Codec<BigUint>::write(Encoder& e, const BigUint& v) {
  // Gathered before anything is written because begin_array needs the number of digits first.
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
  // The names are the keys of the named form and the order is that of the positional array, so
  // renaming or moving a field changes how data already stored is read.
  static const Record<TokenMetadata> r =
      Record<TokenMetadata>("TokenMetadata", "A token's name, symbol and decimals.")
          .field("name", &TokenMetadata::name, "Display name.")
          .field("symbol", &TokenMetadata::symbol, "Token symbol.")
          .field("decimals", &TokenMetadata::decimals, "Decimal places: one token is 10^decimals smallest units.");
  return r;
}

const Record<wallet::LPTokenUniv3>& Codec<wallet::LPTokenUniv3>::describe() {
  using wallet::LPTokenUniv3;
  // Position tokens are written positionally by default, so the order of these lines matters most
  // here: a new field in the middle would shift every later one in stored states.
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

namespace {

// A digit's place in this text is its 6-bit value. The writer indexes it and the reader searches
// it; '=' is not in it, which is how stray padding gets refused.
constexpr std::string_view kBase64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kExpectBase64 = "base64 text of the object's bytes";

// Packs up to three bytes into the top of a 24-bit group and cuts that into four 6-bit digits. A
// group of n bytes fills n + 1 digits and the rest become '='. The single byte 0x4D gives the
// group 0x4D0000, whose first digits are 19 and 16, so the text is "TQ==". No bytes give an empty
// text.
std::string base64_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kBase64Digits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// The bytes of padded base64 text, or nothing where it is not such text
// (bits left over in its last digit included).
std::optional<std::vector<std::uint8_t>> base64_bytes(std::string_view text) {
  // Padded text comes in fours. Empty text passes and yields an empty vector, matching what
  // base64_text writes for no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Only the last group may end in padding: "x=" or "==".
    std::size_t pad = 0;
    // Padding is counted only from the last two characters of the last group. "A===" counts as
    // two, and its second character then fails the digit search below.
    if (i + 4 == text.size()) pad = text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // A padded place counts as digit 0, which keeps the group 24 bits wide and the byte shifts
      // below the same for every group.
      const std::size_t digit = k < 4 - pad ? kBase64Digits.find(text[i + k]) : 0;
      if (digit == std::string_view::npos) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(digit);
    }
    // The bits a padded group does not fill are 0 in its one written form.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // Two padding characters leave one byte, one leaves two. "TQ==" makes 0x4D0000 and yields
    // 0x4D, while "TR==" makes 0x4D1000 and was refused above for its leftover bit.
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace

Status Codec<wallet::UserMetadataStore>::read(const Decoder& d, wallet::UserMetadataStore& out) {
  DVA_TRY(MapView m, MapView::of(d));
  // The old entries go only once the input has proved to be a map. A failure further on returns
  // with the entries read so far still in `out`.
  out.clear_unrecorded();
  out.reserve(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    DVA_TRY(std::string key, parse_map_key<std::string>(m.key(i)));
    const Decoder value = m.value(i);
    std::vector<std::uint8_t> bytes;
    // The shape of the value decides, not the format it came from: a string without the kPlain
    // flag is taken as base64, and anything else goes to the byte vector's reader.
    if (value.value().kind() == Kind::String && !(value.value().flags() & Value::kPlain)) {
      auto decoded = base64_bytes(value.value().text());
      if (!decoded) return err(m.placed(i, value.invalid_value(found_string(value.value().text()), kExpectBase64)));
      bytes = std::move(*decoded);
    } else {
      auto read = parse_value<std::vector<std::uint8_t>>(value);
      if (!read) return err(m.placed(i, std::move(read).error()));
      bytes = std::move(read).value();
    }
    out.insert_unrecorded(std::move(key), std::move(bytes));
  }
  return {};
}

void Codec<wallet::UserMetadataStore>::write(Encoder& e, const wallet::UserMetadataStore& v) {
  e.begin_map(v.size());
  for (const auto& entry : v) {
    write_map_key(e, entry.key);
    if (e.human_readable())
      e.string(base64_text(entry.value));
    else
      Codec<std::vector<std::uint8_t>>::write(e, entry.value);
  }
  e.end_map();
}

// Describes the values as byte vectors even though the text forms write them as base64.
const TypeInfo& Codec<wallet::UserMetadataStore>::type() { return map_type_info<std::string, std::vector<std::uint8_t>>(); }

const Record<wallet::Wallet>& Codec<wallet::Wallet>::describe() {
  using wallet::Wallet;
  // This record is written named by default, so its field names are what a pickled state is keyed
  // by.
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

Status Codec<wallet::Wallet>::read(const Decoder& d, wallet::Wallet& out) {
  // The whole record has to be read first, because the metadata check below compares entries of
  // the finished map.
  DVA_CHECK(RecordCodec<wallet::Wallet>::read(d, out));
  for (std::size_t i = 0; i < out.holdings.size(); ++i) {
    wallet::Amount& balance = out.holdings.value_at_unrecorded(i);
    // Turns a stored negative zero into plain zero, the same step new_wallet applies, so a loaded
    // wallet and a created one hold the same balance.
    balance = wallet::held_balance(balance);
  }
  if (auto fault = wallet::metadata_symbol_fault(out.tokens_metadata)) {
    // The decoder makes the error from the message, and the fault's own path then replaces the
    // path, so the error points at the symbol rather than at the wallet as a whole.
    Error e = d.custom(std::move(fault->message));
    e.path = std::move(fault->path);
    return err(std::move(e));
  }
  return {};
}

}  // namespace dva::serial

namespace dva::wallet {

std::optional<serial::Error> metadata_symbol_fault(const TokensMetadata& metadata) {
  for (const auto& entry : metadata) {
    // Letter case does not count: metadata with the symbol "Usdc" under the key "USDC" passes.
    if (names_token(entry.value.symbol, entry.key)) continue;
    serial::Error e{"symbol " + cut_short(entry.value.symbol.as_str()) + " is not " + cut_short(entry.key.as_str()) +
                    ", the token its metadata is kept under"};
    // The path is wrapped from the inside out, field, then key, then map, which makes it read
    // tokens_metadata.<key>.symbol.
    return serial::within_field(
        serial::within_key(serial::within_field(std::move(e), "symbol"), cut_short(entry.key.as_str())),
        "tokens_metadata");
  }
  return std::nullopt;
}

std::string TokenMetadata::debug() const { return serial::debug_text(*this); }
std::string LPTokenUniv3::debug() const { return serial::debug_text(*this); }
std::string Wallet::debug() const { return serial::debug_text(*this); }

namespace {

template <class T>
std::string msgpack_of(const T& v, RecordForm form) {
  std::string out;
  // The form is fixed on the encoder, and records nested in `v` are written through that same
  // encoder.
  serial::MsgpackEncoder e(out, form == RecordForm::Positional);
  serial::Codec<T>::write(e, v);
  return out;
}

template <class T>
Result<T, serial::Error> read_msgpack(std::string_view bytes) {
  serial::MsgpackDocument doc = serial::parse_msgpack_document(bytes);
  // Source::MsgPack is what the StoredF64 reader tests, so with this context a null is not turned
  // into NaN.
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
