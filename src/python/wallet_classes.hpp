// The Python value classes of a wallet: `Wallet` (its own copy of an engine
// wallet record plus the Python metadata objects given for its tokens),
// `TokenMetadata`, `LPTokenUniv3`, and the conversions between a `Wallet`
// object and the engine record used by the shared-state views.
//
// Trust: a wallet's pickled state and the engine's saved state carry the
// bytes of its metadata objects, which engine_wallet_to_py hands to
// pickle.loads. Unpickling runs code; read such states from trusted sources
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "python/class_layer.hpp"
#include "serial/record.hpp"
#include "wallet/wallet.hpp"

namespace dva::py {

// `TokenMetadata`'s own record: plain texts (an empty symbol is allowed).
struct PyTokenMetadata {
  std::string name;
  std::string symbol;
  std::uint8_t decimals = 0;
  friend bool operator==(const PyTokenMetadata&, const PyTokenMetadata&) = default;
};

// `LPTokenUniv3`: one position token, by value.
struct PyLPToken {
  wallet::LPTokenUniv3 token;
  friend bool operator==(const PyLPToken&, const PyLPToken&) = default;
};

// `Wallet`: the record (absent until __setstate__ after the empty
// constructor) and the metadata objects by exact symbol text.
struct PyWallet {
  std::optional<wallet::Wallet> internal;
  std::unordered_map<std::string, Object> py_metadata_objects;
};

template <>
const ClassSpec& class_spec<PyTokenMetadata>();
template <>
const ClassSpec& class_spec<PyLPToken>();
template <>
const ClassSpec& class_spec<PyWallet>();

// A new `Wallet` owning the record; its stored metadata bytes are handed to
// pickle.loads (entries that fail are left out, with a warning).
Object engine_wallet_to_py(wallet::Wallet record);
// A copy of the object's record whose stored metadata are the bytes of each
// metadata object's dumps() (entries that fail are left out, with a warning).
// TypeError for another class; UninitializedWallet without a record.
Result<wallet::Wallet, BindingError> py_wallet_to_engine(PyObject* obj);

// Raises the wallet error as PyWalletError ("wallet: " + its text).
[[noreturn]] void raise_wallet_error(wallet::WalletBindingError e);
// An unsigned 128-bit value as a Python int.
Object u128_to_py(unsigned __int128 v);
// A stored amount as a Python int (DecimalConversionError when it is no
// unsigned 128-bit integer).
Object amount_to_py_int(const wallet::Amount& amount);
// A new `HoldingsMap` over the `Wallet` object (holdings_map.cpp).
Object make_holdings_map(PyObject* wallet);
// A new read-only `TokensMetadataMap` holding the dict from symbol to
// `TokenMetadata` (tokens_metadata_map.cpp), and its registration as a
// collections.abc.Mapping, made once with the wallet classes.
Object make_tokens_metadata_map(Object dict);
// The dict a `TokensMetadataMap` holds (borrowed), or nullptr for any other object.
PyObject* tokens_metadata_map_dict(PyObject* obj);
void register_tokens_metadata_map();

// The keyword reader of the value classes: kwargs[name], or TypeError
// "Missing required argument: <name>" (borrowed).
PyObject* require_argument(PyObject* kwargs, const char* name);

}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::PyTokenMetadata);
