// An agent's wallet: ERC-20 balances in each token's smallest unit, the
// metadata of the tokens it knows, the liquidity-position tokens it owns, the
// ids derived from those tokens and opaque byte strings kept for the Python
// layer.
//
// Balances may hold NaN (a decimal that is no number: made by an overflow, a
// token of more than 28 decimals, or read from a stored form). A NaN balance
// or amount never passes a balance check: counting it as "enough" would give
// the wallet unlimited funds.
//
// Inside a transaction a wallet changes only through a WalletRef, which
// records every change in the transaction's change log; the plain operations
// below record nothing and serve code that owns its wallet outright.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/big_int.hpp"
#include "core/decimal.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "revertible/revertible.hpp"
#include "core/big_uint.hpp"
#include "wallet/holdings_decimals.hpp"

namespace dva::wallet {

// ---------------------------------------------------------------------------
// Keys and their hashes (fixed seeds: iteration order follows insertion only)

struct SymbolHash {
  std::uint64_t operator()(const TokenSymbol& s) const noexcept { return rev::FoldHasher::hash_str(s.as_str()); }
};

struct SymbolEq {
  bool operator()(const TokenSymbol& a, const TokenSymbol& b) const noexcept { return a.as_str() == b.as_str(); }
};

// (token id, pool name)
using TokenIdKey = std::pair<std::string, std::string>;

struct TokenIdKeyHash {
  std::uint64_t operator()(const TokenIdKey& k) const noexcept {
    rev::FoldHasher h;
    h.write_str(k.first);
    h.write_str(k.second);
    return h.finish();
  }
};

// ---------------------------------------------------------------------------
// Records

struct TokenMetadataChange;

struct TokenMetadata {
  using Change = TokenMetadataChange;

  ArcStr name;
  // Symbols and identifiers have no empty value; the placeholders below only
  // stand until a record is read or assigned.
  TokenSymbol symbol = TokenSymbol::literal("?");
  std::uint8_t decimals = 0;

  std::string debug() const;
  friend bool operator==(const TokenMetadata&, const TokenMetadata&) = default;
};

struct TokenMetadataChange
    : rev::RecordChange<TokenMetadata, rev::Prev<&TokenMetadata::name>, rev::Prev<&TokenMetadata::symbol>,
                        rev::Prev<&TokenMetadata::decimals>> {
  using RecordChange::RecordChange;
};

// A 64-bit float whose stored JSON form is null when it is not finite, and
// reads back from null as NaN (plain doubles would refuse their own null).
struct StoredF64 {
  double value = 0.0;
  constexpr StoredF64() noexcept = default;
  constexpr StoredF64(double v) noexcept : value(v) {}  // NOLINT: a float in all but its stored form
  constexpr operator double() const noexcept { return value; }
  friend constexpr bool operator==(StoredF64 a, StoredF64 b) noexcept { return a.value == b.value; }
};

struct LPTokenUniv3Change;

// One Uniswap V3 liquidity position held as an ERC-721 token.
struct LPTokenUniv3 {
  using Change = LPTokenUniv3Change;

  std::string token_id;
  std::int32_t tick_lower = 0;
  std::int32_t tick_upper = 0;
  BigUint liquidity;
  std::string pool_name;
  StoredF64 fee_growth_inside_0_last_x128;
  StoredF64 fee_growth_inside_1_last_x128;
  BigUint tokens_owed_0;
  BigUint tokens_owed_1;

  std::string debug() const;
  friend bool operator==(const LPTokenUniv3&, const LPTokenUniv3&) = default;
};

struct LPTokenUniv3Change
    : rev::RecordChange<LPTokenUniv3, rev::Prev<&LPTokenUniv3::token_id>, rev::Prev<&LPTokenUniv3::tick_lower>,
                        rev::Prev<&LPTokenUniv3::tick_upper>, rev::Prev<&LPTokenUniv3::liquidity>,
                        rev::Prev<&LPTokenUniv3::pool_name>,
                        rev::Prev<&LPTokenUniv3::fee_growth_inside_0_last_x128>,
                        rev::Prev<&LPTokenUniv3::fee_growth_inside_1_last_x128>,
                        rev::Prev<&LPTokenUniv3::tokens_owed_0>, rev::Prev<&LPTokenUniv3::tokens_owed_1>> {
  using RecordChange::RecordChange;
};

using Holdings = rev::HashMap<TokenSymbol, Amount, SymbolHash, SymbolEq>;
using TokensMetadata = rev::HashMap<TokenSymbol, TokenMetadata, SymbolHash, SymbolEq>;
using MappingTokenIds = rev::HashMap<TokenIdKey, std::vector<std::string>, TokenIdKeyHash>;
using UserMetadataStore = rev::HashMap<std::string, std::vector<std::uint8_t>>;

// Whole-token amounts by token, in the order the caller lists them.
using WholeTokenHoldings = std::vector<std::pair<TokenSymbol, Decimal>>;
// Amounts in each token's smallest unit, in the order the caller lists them.
using SmallestUnitHoldings = std::vector<std::pair<TokenSymbol, Amount>>;

// ---------------------------------------------------------------------------
// Errors
//
// The messages quote what they were given (a symbol, an agent's or an
// action's name, a position token's id, a text that did not parse) cut short
// when long (base/cut_short.hpp); the records keep them whole.

struct WalletError {
  struct InsufficientBalances {
    double amount;  // whole tokens
    TokenSymbol token;
    double available;  // whole tokens
    Identifier agent_name;
    std::optional<std::string> action_name;
    // The two figures exactly, in whole tokens ("10.000000000000000001"):
    // the message's, where the floats above may round a shortfall away.
    std::string amount_text = {};
    std::string available_text = {};
    friend bool operator==(const InsufficientBalances&, const InsufficientBalances&) = default;
  };
  struct InsufficientLiquidity {
    std::string token_id;
    Identifier agent_name;
    std::optional<std::string> action_name;
    friend bool operator==(const InsufficientLiquidity&, const InsufficientLiquidity&) = default;
  };
  struct MissingERC721 {
    std::string token_id;
    Identifier agent_name;
    std::optional<std::string> action_name;
    friend bool operator==(const MissingERC721&, const MissingERC721&) = default;
  };
  enum class Conversion : std::uint8_t { Overflow, Negative, NonInteger, NaN };
  struct MissingToken {
    std::string token_name;
    friend bool operator==(const MissingToken&, const MissingToken&) = default;
  };

  std::variant<InsufficientBalances, InsufficientLiquidity, MissingERC721, Conversion, MissingToken> v;

  std::string message() const;
  std::string debug() const;
  friend bool operator==(const WalletError&, const WalletError&) = default;
};

// The failures of the Python wallet classes, shown after "wallet: ".
struct WalletBindingError {
  struct Wallet {
    WalletError error;
  };
  struct TokenSymbolConversion {
    std::string token;
  };
  struct IdentifierConversion {
    std::string ident;
  };
  struct AddressConversion {
    std::string address;
  };
  struct Serialization {
    std::string error;
  };
  struct UninitializedWallet {};
  struct KeyNotFound {
    std::string key;
  };
  struct DecimalConversion {
    std::string stringified_value;
    std::string message;
  };

  std::variant<Wallet, TokenSymbolConversion, IdentifierConversion, AddressConversion, Serialization,
               UninitializedWallet, KeyNotFound, DecimalConversion>
      v;

  std::string message() const;
};

// ---------------------------------------------------------------------------
// The wallet

struct WalletChange;

struct Wallet {
  using Change = WalletChange;

  Holdings holdings;
  TokensMetadata tokens_metadata;
  std::vector<LPTokenUniv3> erc721_tokens;
  Identifier agent_name = Identifier::literal("_");
  MappingTokenIds mapping_token_ids;
  UserMetadataStore user_metadata_store;

  // A holding whose token has no metadata cannot be valued or converted, so
  // a new wallet leaves it out; `dropped`, when given, is told each one.
  using DroppedHolding = std::function<void(const TokenSymbol&)>;

  // Keeps the holdings that have metadata, converted to the smallest unit
  // with each token's decimals; no position ids, no user metadata.
  static Wallet create(const WholeTokenHoldings& holdings, TokensMetadata tokens_metadata,
                       std::vector<LPTokenUniv3> erc721_tokens, Identifier agent_name,
                       const DroppedHolding& dropped = {});
  // The same for amounts already in the smallest unit, kept as given.
  static Wallet create_in_smallest_units(const SmallestUnitHoldings& holdings, TokensMetadata tokens_metadata,
                                         std::vector<LPTokenUniv3> erc721_tokens, Identifier agent_name,
                                         const DroppedHolding& dropped = {});

  // The balance of token; 0 when it has no entry.
  Amount balance(const TokenSymbol& token) const noexcept;

  // True when the balance covers the amount; otherwise logs the shortfall
  // (whole tokens) as a warning. NaN on either side is never enough.
  bool has_enough_balance(const Amount& amount, const TokenSymbol& token,
                          std::optional<std::string_view> action_name = std::nullopt) const;

  // Debits the amount after the balance check. A zero amount changes
  // nothing; a token without an entry gains none.
  Result<void, WalletError> transfer_from(const TokenSymbol& token, const Amount& amount,
                                          std::optional<std::string_view> action_name = std::nullopt);

  // Credits the amount without any check (a negative amount lowers the
  // balance); a token without an entry gains one, also for 0. NaN, or a sum
  // beyond the decimal's range, makes the balance NaN.
  void transfer_to(const TokenSymbol& token, const Amount& amount,
                   std::optional<std::string_view> action_name = std::nullopt);

  // The first position token with this id.
  Result<const LPTokenUniv3*, WalletError> get_erc721_token(
      std::string_view token_id, std::optional<std::string_view> action_name = std::nullopt) const;

  // "<token_id>_#<n>", n counting the ids derived so far from the position
  // token (token_id, pool_name), which must be held.
  Result<std::string, WalletError> get_next_token_id(std::string_view token_id, std::string_view pool_name);

  // The balance in whole tokens; 0.0 without metadata, NaN for a NaN balance.
  double get_balance_of_float(const TokenSymbol& token) const noexcept;

  // Nothing when the position token holds at least `amount` of liquidity (a
  // negative amount always fits); InsufficientLiquidity otherwise.
  Result<void, WalletError> has_enough_liquidity(const LPTokenUniv3& token, const BigInt& amount,
                                                 std::optional<std::string_view> action_name = std::nullopt) const;

  // Removes the token's balance entry (its metadata stays).
  void drop_token(const TokenSymbol& token);

  // Undoes one recorded change.
  void revert(WalletChange&& change);

  std::string debug() const;
  friend bool operator==(const Wallet&, const Wallet&) = default;
};

// A whole record of type A kept out of line: the change kinds that carry
// large values are rare, and boxing them keeps every balance record small.
template <class A>
struct Boxed {
  std::unique_ptr<A> p;
};

// One undoable change of a wallet: the whole wallet, or for each field in
// declared order a change inside it (Nested) and the field replaced (Prev).
struct WalletChange {
  using Variant =
      std::variant<rev::Whole<Wallet>, rev::Nested<&Wallet::holdings>, Boxed<rev::Prev<&Wallet::holdings>>,
                   rev::Nested<&Wallet::tokens_metadata>, Boxed<rev::Prev<&Wallet::tokens_metadata>>,
                   Boxed<rev::Nested<&Wallet::erc721_tokens>>, Boxed<rev::Prev<&Wallet::erc721_tokens>>,
                   rev::Nested<&Wallet::agent_name>, Boxed<rev::Prev<&Wallet::agent_name>>,
                   Boxed<rev::Nested<&Wallet::mapping_token_ids>>, Boxed<rev::Prev<&Wallet::mapping_token_ids>>,
                   Boxed<rev::Nested<&Wallet::user_metadata_store>>,
                   Boxed<rev::Prev<&Wallet::user_metadata_store>>>;

  explicit WalletChange(Wallet&& previous) : v(rev::Whole<Wallet>{std::make_unique<Wallet>(std::move(previous))}) {}

  // One kind built in place from args (a value convertible to it included).
  template <class D, class... A>
  explicit WalletChange(std::in_place_type_t<D> kind, A&&... args) : v(kind, std::forward<A>(args)...) {}

  // From one change kind, built in place; the large kinds are boxed here.
  template <class A, class D = std::remove_cvref_t<A>>
    requires(!std::is_same_v<D, WalletChange> && !std::is_same_v<D, Wallet> &&
             std::is_constructible_v<Variant, std::in_place_type_t<D>, A &&>)
  WalletChange(A&& alt) : v(std::in_place_type<D>, std::forward<A>(alt)) {}  // NOLINT: one record per kind

  template <class A, class D = std::remove_cvref_t<A>>
    requires(!std::is_same_v<D, WalletChange> && !std::is_same_v<D, Wallet> &&
             !std::is_constructible_v<Variant, std::in_place_type_t<D>, A &&> &&
             std::is_constructible_v<Variant, std::in_place_type_t<Boxed<D>>, Boxed<D> &&>)
  WalletChange(A&& alt)  // NOLINT: one record per kind
      : v(std::in_place_type<Boxed<D>>, Boxed<D>{std::make_unique<D>(std::forward<A>(alt))}) {}

  Variant v;
};

// ---------------------------------------------------------------------------
// Recorded operations

// A wallet inside a transaction: the wallet, the recorder of its changes and
// the address it is held at.
class WalletRef {
 public:
  WalletRef(rev::RevertibleRef<Wallet> ref, const Address& address) : ref_(std::move(ref)), address_(address) {}

  const Wallet& get() const { return ref_.get(); }
  const Wallet* operator->() const { return &ref_.get(); }
  const Address& address() const { return address_; }
  const rev::RevertibleRef<Wallet>& handle() const { return ref_; }

  // As Wallet::transfer_to; an inserted entry is recorded as a Set (no
  // previous entry), the new balance as an Update with the previous one. A
  // balance left as it was, bit for bit, records no Update.
  void transfer_to(const TokenSymbol& token, const Amount& amount,
                   std::optional<std::string_view> action_name = std::nullopt) const;

  // Replaces the balance (inserting it when absent), recorded as a Set with
  // the previous entry or its absence; a balance replaced by the same bits
  // records nothing.
  void set_balance(const TokenSymbol& token, const Amount& value) const;

  // Gives the wallet, when it has no metadata of the token, the metadata the
  // builder gives a token of these decimals (named_token_metadata), recorded
  // as an insertion into tokens_metadata; metadata the wallet has stays as it
  // is. A token a protocol pays out is then read (in whole tokens, in the
  // metrics) as a token the wallet held at the start.
  void know_token(const TokenSymbol& token, std::uint8_t decimals) const;

  // The token's balance entry, nullptr when the token has none. It holds
  // until an entry is inserted into the holdings.
  Holdings::Entry* balance_entry(const TokenSymbol& token) const;
  // transfer_to and set_balance of a token whose entry the caller has just
  // found with balance_entry (nullptr: none), so that it is not looked up
  // again.
  void transfer_to(const TokenSymbol& token, Holdings::Entry* entry, const Amount& amount,
                   std::optional<std::string_view> action_name) const;
  void set_balance(const TokenSymbol& token, Holdings::Entry* entry, const Amount& value) const;

 private:
  rev::RevertibleRef<Wallet> ref_;
  Address address_;
};

// The balance after adding (NaN when either side is NaN or the sum leaves the
// decimal's range).
Amount credited(const Amount& balance, const Amount& amount) noexcept;
// The balance after subtracting, likewise.
Amount debited(const Amount& balance, const Amount& amount) noexcept;

}  // namespace dva::wallet
