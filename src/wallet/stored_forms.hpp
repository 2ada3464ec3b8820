// Stored forms of the wallet records: MessagePack (the pickled state of the
// Python wallet classes, named or positional) and JSON (inside the engine's
// state). Every form, and the debug texts, come from the one description of
// each record (stored_forms.cpp); the codecs below let other records embed
// them.
//
// JSON cannot key an object by a pair of texts, so a mapping_token_ids key is
// written as the compact JSON text of the two-element array ["12","A"], and
// read back from it; MessagePack keeps the array itself (the maps' codec,
// revertible/map_codec.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "core/codecs.hpp"
#include "revertible/map_codec.hpp"
#include "serial/codec.hpp"
#include "serial/debug.hpp"
#include "serial/error.hpp"
#include "serial/record.hpp"
#include "wallet/wallet.hpp"

namespace dva::serial {

template <>
struct Codec<wallet::StoredF64> {
  // Any number; from JSON also null, which is read back as NaN.
  static Status read(const Decoder& d, wallet::StoredF64& out);
  static void write(Encoder& e, wallet::StoredF64 v) { e.f64(v.value); }
  static const TypeInfo& type();
};

template <>
struct Codec<BigUint> {
  // An array of base-2^32 digits, least significant first.
  static Status read(const Decoder& d, BigUint& out);
  static void write(Encoder& e, const BigUint& v);
  static const TypeInfo& type();
};

// A wallet's metadata objects by name, each its bytes. A text form (JSON, a
// value tree) writes the bytes as their base64 text (RFC 4648, padded): 4
// characters for 3 bytes instead of up to 4 for each; MessagePack writes them
// as an array of byte values. Every form reads both: an array of byte values
// (or a MessagePack bin), or base64 text, which must be padded and hold
// nothing else ("invalid value: string \"<text>\", expected base64 text of
// the object's bytes").
template <>
struct Codec<wallet::UserMetadataStore> {
  static Status read(const Decoder& d, wallet::UserMetadataStore& out);
  static void write(Encoder& e, const wallet::UserMetadataStore& v);
  static const TypeInfo& type();
};

// A mapping_token_ids key that holds no (token id, pool name) array.
template <>
struct MapKeyText<wallet::TokenIdKey> {
  static constexpr std::string_view kExpect = "a JSON array of a token id and a pool name";
};

template <>
struct Debug<wallet::StoredF64> {
  static void append(std::string& out, wallet::StoredF64 v) { append_float_debug(out, v.value); }
};

template <>
struct Debug<BigUint> {
  static void append(std::string& out, const BigUint& v) { out += v.to_string(); }
};

}  // namespace dva::serial

DVA_SERIAL_RECORD(dva::wallet::TokenMetadata);
DVA_SERIAL_RECORD(dva::wallet::LPTokenUniv3);
// The record's reader, holding each balance as a new wallet does
// (wallet::held_balance) and refusing metadata kept under another token's
// symbol (wallet::metadata_symbol_fault).
template <>
struct dva::serial::Codec<dva::wallet::Wallet> : dva::serial::RecordCodec<dva::wallet::Wallet> {
  static const dva::serial::Record<dva::wallet::Wallet>& describe();
  static Status read(const Decoder& d, dva::wallet::Wallet& out);
};

namespace dva::wallet {

enum class RecordForm : std::uint8_t {
  Named,       // records as maps keyed by field name
  Positional,  // records as arrays of their fields
};

// The first entry of a wallet's metadata (in its order) whose symbol does
// not name the key it is kept under (names_token), as the refusal met at
// tokens_metadata.<key>.symbol: "symbol <symbol> is not <key>, the token its
// metadata is kept under". A wallet finds a token's metadata by its key and
// the run names the token by the symbol, so every road a wallet comes in by
// (a saved state, a pickle, the Python constructor) holds the two as one.
std::optional<serial::Error> metadata_symbol_fault(const TokensMetadata& metadata);

// The wallet's pickled state is named; a position token's and a token
// metadata record's are positional. Readers take either form at every level
// and ignore bytes after the first complete value.
std::string to_msgpack(const Wallet& w, RecordForm form = RecordForm::Named);
std::string to_msgpack(const LPTokenUniv3& t, RecordForm form = RecordForm::Positional);
std::string to_msgpack(const TokenMetadata& m, RecordForm form = RecordForm::Positional);
Result<Wallet, serial::Error> wallet_from_msgpack(std::string_view bytes);
Result<LPTokenUniv3, serial::Error> lp_token_from_msgpack(std::string_view bytes);
Result<TokenMetadata, serial::Error> token_metadata_from_msgpack(std::string_view bytes);

// A whole JSON document holding one wallet (the engine's state embeds the
// same form through Codec<Wallet>).
std::string to_json(const Wallet& w);
Result<Wallet, serial::Error> wallet_from_json(std::string_view text);

}  // namespace dva::wallet
