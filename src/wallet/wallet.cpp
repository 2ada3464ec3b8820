/*
 * Keeps one agent's balances, token metadata and position tokens, and moves amounts in and out.
 * Balances are held in smallest units; a token's decimals serve to convert whole amounts at
 * creation and to express figures in whole tokens. Wallet's own methods change the maps without
 * leaving a record, while WalletRef's methods record each change they make. Wallet::revert undoes
 * one such record, and as records hold earlier values, they have to be undone newest first.
 * Failures are returned as WalletError values, which are turned into text only when message() or
 * debug() is called.
 */
#include "wallet/wallet.hpp"

#include <tuple>
#include <type_traits>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "base/log.hpp"
#include "core/debug_text.hpp"
#include "wallet/held_balance.hpp"
#include "wallet/token_metadata.hpp"

namespace dva::wallet {

namespace {

constexpr std::string_view kTarget = "simulator::wallet";
constexpr std::string_view kNoReason = "No reason provided";

std::string_view reason(std::optional<std::string_view> action_name) {
  return action_name ? *action_name : kNoReason;
}

// Copies the text because an error can outlive the view the caller passed in.
std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

// None, or Some("...") with the text in its debug form.
void append_debug_option(std::string& out, const std::optional<std::string>& s) {
  if (!s) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug_quoted(out, *s);
  out += ')';
}

// " action <name>" as the document names the action; nothing without one.
void append_action(std::string& out, const std::optional<std::string>& name) {
  if (!name) return;
  out += " action ";
  out += cut_short(*name);
}

// An amount held in smallest units as whole tokens, exactly: its decimal
// text with the point moved `decimals` places left, trailing zeros dropped.
std::string whole_token_text(const Amount& amount, std::uint8_t decimals) {
  char buf[Decimal::kMaxTextSize];
  std::string text(buf, amount.inner.write(buf));
  // NaN has no digits to shift, so its text is returned as it is.
  if (amount.inner.is_nan()) return text;
  const bool negative = !text.empty() && text[0] == '-';
  // The sign is set aside so that positions below count digits only.
  if (negative) text.erase(0, 1);
  std::size_t point = text.find('.');
  if (point == std::string::npos) point = text.size();
  // All digits without the point, with the number of whole digits kept apart. For "1234.5" and 2
  // decimals the digits are "12345" with 4 whole ones; taking 2 away leaves "12" and "345", so the
  // result is "12.345".
  std::string digits = text.substr(0, point) + (point < text.size() ? text.substr(point + 1) : std::string());
  std::size_t int_digits = point;
  // Too few whole digits to move the point, so zeros go in front until one whole digit will be
  // left. For "5" and 6 decimals six zeros make "0000005", and the result is "0.000005".
  if (int_digits <= decimals) {
    digits.insert(0, decimals - int_digits + 1, '0');
    int_digits = decimals + 1;
  }
  int_digits -= decimals;
  std::string out = digits.substr(0, int_digits);
  std::string frac = digits.substr(int_digits);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Drops leading zeros but leaves one when the whole part is nothing else.
  const std::size_t lead = out.find_first_not_of('0');
  out = lead == std::string::npos ? "0" : out.substr(lead);
  if (!frac.empty()) out += "." + frac;
  // The sign is tested against the finished text, so a negative zero prints as "0" while "-0.5"
  // keeps its minus.
  return negative && out != "0" ? "-" + out : out;
}

// NaN on either side counts as not enough, decided before the comparison is made. An amount equal
// to the balance is enough, so a holding can be spent down to zero.
bool is_enough(const Amount& balance, const Amount& amount) {
  if (balance.inner.is_nan() || amount.inner.is_nan()) return false;
  return compare(balance.inner, amount.inner) >= 0;
}

// The required and available figures in whole tokens: 0 for both when the
// wallet has no metadata for the token.
std::pair<double, double> whole_token_figures(const Wallet& w, const TokenSymbol& token, const Amount& amount,
                                              const Amount& balance) {
  // These figures only feed messages and error fields; the decision whether a balance suffices is
  // made on the smallest-unit amounts.
  const TokenMetadata* meta = w.tokens_metadata.get(token);
  if (meta == nullptr) return {0.0, 0.0};
  return {to_whole_token_float(amount, meta->decimals), to_whole_token_float(balance, meta->decimals)};
}

// The amount appears in smallest units, as held. `middle` brings its own spaces and leads into the
// reason, as in "Transfer <amount> of USDC from wallet. for No reason provided".
std::string transfer_message(const Amount& amount, const TokenSymbol& token, std::string_view middle,
                             std::optional<std::string_view> action_name) {
  std::string m = "Transfer ";
  append_amount_text(m, amount);
  m += " of ";
  m += token.as_str();
  m += middle;
  m += reason(action_name);
  return m;
}

constexpr std::string_view kToWallet = " to wallet. if the token exist for ";
constexpr std::string_view kFromWallet = " from wallet. for ";

// Shared by both transfer_to paths, so a credit logs the same line whether or not it is recorded.
void log_credit(const Amount& amount, const TokenSymbol& token, std::optional<std::string_view> action_name) {
  DVA_DEBUG(kTarget, {"message", transfer_message(amount, token, kToWallet, action_name)});
}

}  // namespace

// Both the plain and the recorded credit go through here, which keeps their results the same.
Amount credited(const Amount& balance, const Amount& amount) noexcept {
  return Amount{balance.inner + amount.inner};
}

// Does no check of its own; transfer_from tests the balance before calling it.
Amount debited(const Amount& balance, const Amount& amount) noexcept {
  return Amount{balance.inner - amount.inner};
}

// ---------------------------------------------------------------------------
// Errors

std::string WalletError::message() const {
  std::string out;
  // Each alternative's text is chosen at compile time. The final branch takes what the others
  // leave, MissingToken among them, and its fixed text omits the name that debug() shows.
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InsufficientBalances>) {
          out = "Insufficient balance: ";
          // The exact decimal text is used when there is one. It is empty when the wallet had no
          // metadata for the token, and the float, 0 in that case, is printed instead.
          if (e.amount_text.empty()) append_float_display(out, e.amount); else out += e.amount_text;
          out += ' ';
          out += cut_short(e.token.as_str());
          out += " required, ";
          if (e.available_text.empty()) append_float_display(out, e.available); else out += e.available_text;
          out += " available for agent ";
          out += cut_short(e.agent_name.as_str());
          append_action(out, e.action_name);
        } else if constexpr (std::is_same_v<E, InsufficientLiquidity>) {
          out = "Insufficient liquidity for token " + cut_short(e.token_id) + " owned by agent ";
          out += cut_short(e.agent_name.as_str());
          append_action(out, e.action_name);
        } else if constexpr (std::is_same_v<E, MissingERC721>) {
          out = "Missing ERC721 token " + cut_short(e.token_id) + " for agent ";
          out += cut_short(e.agent_name.as_str());
          append_action(out, e.action_name);
        } else if constexpr (std::is_same_v<E, Conversion>) {
          out = "Failed to convert value";
        } else {
          out = "Missing token id";
        }
      },
      v);
  return out;
}

std::string WalletError::debug() const {
  std::string out;
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InsufficientBalances>) {
          out = "InsufficientBalances { amount: ";
          // Shows the float figures, even where message() would print the exact texts.
          append_float_debug(out, e.amount);
          out += ", token: " + e.token.debug() + ", available: ";
          append_float_debug(out, e.available);
          out += ", agent_name: " + e.agent_name.debug() + ", action_name: ";
          append_debug_option(out, e.action_name);
          out += " }";
        } else if constexpr (std::is_same_v<E, Conversion>) {
          // Indexed by the enumerator's value, so the names must stay in the order of the
          // Conversion enumerators, and a new enumerator needs a name here.
          static constexpr std::string_view kKinds[] = {"Overflow", "Negative", "NonInteger", "NaN"};
          out = "Conversion(";
          out += kKinds[static_cast<std::size_t>(e)];
          out += ')';
        } else if constexpr (std::is_same_v<E, MissingToken>) {
          out = "MissingToken { token_name: ";
          append_debug_quoted(out, e.token_name);
          out += " }";
        } else {
          // The alternatives left over have the same fields and differ only in the heading.
          out = std::is_same_v<E, InsufficientLiquidity> ? "InsufficientLiquidity { token_id: "
                                                         : "MissingERC721 { token_id: ";
          append_debug_quoted(out, e.token_id);
          out += ", agent_name: " + e.agent_name.debug() + ", action_name: ";
          append_debug_option(out, e.action_name);
          out += " }";
        }
      },
      v);
  return out;
}

std::string WalletBindingError::message() const {
  // The return type is spelled out because std::visit needs one type for all alternatives, while
  // some branches return a literal and others a std::string.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // Inside this class `Wallet` is the alternative that wraps a WalletError, not the wallet
        // record.
        if constexpr (std::is_same_v<E, Wallet>) {
          return "Wallet error: " + e.error.message();
        } else if constexpr (std::is_same_v<E, TokenSymbolConversion>) {
          return "TokenSymbol conversion error: " + cut_short(e.token);
        } else if constexpr (std::is_same_v<E, IdentifierConversion>) {
          return "Identifier conversion error: " + cut_short(e.ident);
        } else if constexpr (std::is_same_v<E, AddressConversion>) {
          return "EthAddr conversion error: " + cut_short(e.address);
        } else if constexpr (std::is_same_v<E, Serialization>) {
          return "Serialization error: " + e.error;
        } else if constexpr (std::is_same_v<E, UninitializedWallet>) {
          return "Uninitialized Wallet constructor without set_state";
        } else if constexpr (std::is_same_v<E, KeyNotFound>) {
          return "Key not found map: `" + cut_short(e.key) + "`";
        } else {
          return "failed to convert decimal value: `" + cut_short(e.stringified_value) + " to decimal` due to `" +
                 e.message + "`";
        }
      },
      v);
}

// ---------------------------------------------------------------------------
// The wallet

namespace {

// The one rule of a new wallet's holdings: kept in the caller's order when
// the token has metadata (converted by `to_amount`, then held_balance), left
// out otherwise.
template <class Holding, class ToAmount>
Wallet new_wallet(const std::vector<Holding>& holdings, TokensMetadata tokens_metadata,
                  std::vector<LPTokenUniv3> erc721_tokens, Identifier agent_name,
                  const Wallet::DroppedHolding& dropped, ToAmount to_amount) {
  Wallet w;
  // Counting first lets the map reserve room for exactly the holdings that will be kept.
  std::size_t kept = 0;
  for (const auto& [token, amount] : holdings) {
    if (tokens_metadata.contains(token)) ++kept;
  }
  w.holdings.reserve(kept);
  for (const auto& [token, amount] : holdings) {
    const TokenMetadata* meta = tokens_metadata.get(token);
    if (meta == nullptr) {
      // The callback is optional; it is told the token of each holding left out, in the caller's
      // order.
      if (dropped) dropped(token);
      continue;
    }
    w.holdings.insert_unrecorded(token, held_balance(to_amount(amount, *meta)));
  }
  // Moved only after the loop, because `meta` points into this map while holdings are being
  // converted.
  w.tokens_metadata = std::move(tokens_metadata);
  w.erc721_tokens = std::move(erc721_tokens);
  w.agent_name = std::move(agent_name);
  return w;
}

}  // namespace

Amount held_balance(Amount amount) noexcept {
  // Negative zero equals zero in value but still carries a sign, so it is flipped to plain zero.
  // Other amounts pass unchanged, negative ones included.
  if (amount.inner.is_zero() && amount.inner.is_negative()) amount.inner = -amount.inner;
  return amount;
}

Wallet Wallet::create(const WholeTokenHoldings& holdings, TokensMetadata tokens_metadata,
                      std::vector<LPTokenUniv3> erc721_tokens, Identifier agent_name, const DroppedHolding& dropped) {
  // Amounts arrive in whole tokens: 1.5 of a token with 6 decimals is held as 1500000 smallest
  // units.
  return new_wallet(holdings, std::move(tokens_metadata), std::move(erc721_tokens), std::move(agent_name), dropped,
                    [](const Decimal& whole, const TokenMetadata& meta) { return to_unscaled(whole, meta.decimals); });
}

Wallet Wallet::create_in_smallest_units(const SmallestUnitHoldings& holdings, TokensMetadata tokens_metadata,
                                        std::vector<LPTokenUniv3> erc721_tokens, Identifier agent_name,
                                        const DroppedHolding& dropped) {
  // Amounts are already in smallest units and are not scaled, but metadata still decides which
  // tokens are kept.
  return new_wallet(holdings, std::move(tokens_metadata), std::move(erc721_tokens), std::move(agent_name), dropped,
                    [](const Amount& amount, const TokenMetadata&) { return amount; });
}

Result<void, WalletError> Wallet::has_enough_liquidity(const LPTokenUniv3& token, const BigInt& amount,
                                                       std::optional<std::string_view> action_name) const {
  // Tests the position passed in, without looking whether this wallet holds it. A negative amount
  // passes at once, so the magnitudes are compared only for amounts of zero or more.
  if (amount.negative || amount.magnitude <= token.liquidity) return {};
  return err(WalletError{WalletError::InsufficientLiquidity{token.token_id, agent_name, owned(action_name)}});
}

Amount Wallet::balance(const TokenSymbol& token) const noexcept {
  const Amount* b = holdings.get(token);
  // A token that is not held reads as a default Amount, the same value transfer_to starts a new
  // holding from, so callers cannot tell the two cases apart here.
  return b != nullptr ? *b : Amount{};
}

bool Wallet::has_enough_balance(const Amount& amount, const TokenSymbol& token,
                                std::optional<std::string_view> action_name) const {
  const Amount bal = balance(token);
  if (is_enough(bal, amount)) return true;
  // The metadata lookup and the float conversions are done only when the warning will be logged;
  // the answer is false either way.
  if (log::level_enabled(log::Level::Warn)) {
    const auto [required, available] = whole_token_figures(*this, token, amount, bal);
    std::string m = "Warning: Insufficient balance - ";
    append_float_display(m, required);
    m += ' ';
    m += token.as_str();
    m += " required, ";
    append_float_display(m, available);
    m += " available for agent ";
    m += agent_name.as_str();
    DVA_WARN(kTarget, {"message", m});
  }
  if (action_name) DVA_DEBUG(kTarget, {"message", "Action: " + std::string(*action_name)});
  return false;
}

Result<void, WalletError> Wallet::transfer_from(const TokenSymbol& token, const Amount& amount,
                                                std::optional<std::string_view> action_name) {
  // Moving nothing succeeds before any lookup, even for a token the wallet does not hold, and logs
  // nothing. NaN is not zero and goes on to be refused by is_enough.
  if (amount.inner.is_zero()) return {};
  // The entry is found once and used for both the test and the debit. Nothing is inserted in
  // between, so the pointer stays good.
  Holdings::Entry* entry = holdings.find_entry_unrecorded(token);
  const Amount bal = entry != nullptr ? entry->value : Amount{};
  // A refusal returns before any balance is touched.
  if (!is_enough(bal, amount)) {
    const auto [required, available] = whole_token_figures(*this, token, amount, bal);
    WalletError::InsufficientBalances e{required, token, available, agent_name, owned(action_name)};
    // Without metadata the two texts stay empty, which is message()'s sign to fall back to the
    // floats.
    if (const TokenMetadata* meta = tokens_metadata.get(token)) {
      e.amount_text = whole_token_text(amount, meta->decimals);
      e.available_text = whole_token_text(bal, meta->decimals);
    }
    return err(WalletError{std::move(e)});
  }
  DVA_DEBUG(kTarget, {"message", transfer_message(amount, token, kFromWallet, action_name)});
  if (entry != nullptr) entry->value = debited(bal, amount);
  return {};
}

void Wallet::transfer_to(const TokenSymbol& token, const Amount& amount,
                         std::optional<std::string_view> action_name) {
  Holdings::Entry* entry = holdings.find_entry_unrecorded(token);
  if (entry == nullptr) {
    // A token not yet held starts from the default Amount, so even a zero credit adds it to the
    // holdings.
    holdings.insert_unrecorded(token, Amount{});
    // Looked up again after the insert, as the entry exists only now.
    entry = holdings.find_entry_unrecorded(token);
  }
  log_credit(amount, token, action_name);
  entry->value = credited(entry->value, amount);
}

// Matches on the token id alone and returns the first hit. The pointer leads into erc721_tokens,
// so it must not be used after that vector is changed.
Result<const LPTokenUniv3*, WalletError> Wallet::get_erc721_token(
    std::string_view token_id, std::optional<std::string_view> action_name) const {
  for (const auto& t : erc721_tokens) {
    if (t.token_id == token_id) return &t;
  }
  return err(WalletError{WalletError::MissingERC721{std::string(token_id), agent_name, owned(action_name)}});
}

// Makes a new id derived from a held position and remembers it under the pair of token id and pool
// name. For token "12" the first call returns "12_#1" and the next "12_#2"; another pool with the
// same token id has its own count.
Result<std::string, WalletError> Wallet::get_next_token_id(std::string_view token_id, std::string_view pool_name) {
  bool held = false;
  for (const auto& t : erc721_tokens) {
    if (t.token_id == token_id && t.pool_name == pool_name) {
      held = true;
      break;
    }
  }
  // Unlike get_erc721_token, the pool name must match too. On failure no id is made and the
  // mapping is unchanged.
  if (!held) return err(WalletError{WalletError::MissingERC721{std::string(token_id), agent_name, std::nullopt}});
  TokenIdKey key{std::string(token_id), std::string(pool_name)};
  auto* entry = mapping_token_ids.find_entry_unrecorded(key);
  // The count of ids already stored under this pair gives the next number, so shortening such a
  // list would make ids repeat.
  const std::size_t n = entry != nullptr ? entry->value.size() : 0;
  std::string id = std::string(token_id) + "_#" + std::to_string(n + 1);
  if (n == 0) {
    mapping_token_ids.insert_unrecorded(std::move(key), std::vector<std::string>{id});
  } else {
    entry->value.push_back(id);
  }
  return id;
}

double Wallet::get_balance_of_float(const TokenSymbol& token) const noexcept {
  const TokenMetadata* meta = tokens_metadata.get(token);
  // Without metadata the result is 0 even if a balance is held, so 0 here does not prove that the
  // holding is empty.
  if (meta == nullptr) return 0.0;
  return to_whole_token_float(balance(token), meta->decimals);
}

// Removes only the balance; the token's metadata stays, and no record is kept for undoing it.
void Wallet::drop_token(const TokenSymbol& token) { holdings.remove_unrecorded(token); }

namespace {
// These two traits tell revert_kind at compile time whether a change is boxed or replaces the
// whole wallet.
template <class A>
struct IsBoxed : std::false_type {};
template <class A>
struct IsBoxed<Boxed<A>> : std::true_type {};
template <class A>
struct IsWhole : std::false_type {};
template <>
struct IsWhole<rev::Whole<Wallet>> : std::true_type {};

// Undoes one kind of change. A boxed one is unwrapped and handled again by its content, a
// whole-wallet one puts the earlier wallet back, one with a previous value restores that member,
// and the rest pass their nested change to the member's own revert.
template <class A>
void revert_kind(Wallet& w, A&& alt) {
  using K = std::decay_t<A>;
  if constexpr (IsBoxed<K>::value) {
    revert_kind(w, std::move(*alt.p));
  } else if constexpr (IsWhole<K>::value) {
    // This case has to be tested before the next one: a whole-wallet record also has `previous`,
    // but it stands for the entire wallet and not for one member.
    w = std::move(*alt.previous);
  } else if constexpr (requires { alt.previous; }) {
    // K::member is a pointer to member carried by the record's type, so the member to restore is
    // known at compile time.
    w.*(K::member) = std::move(alt.previous);
  } else {
    rev::revert(w.*(K::member), std::move(alt.change));
  }
}
}  // namespace

void Wallet::revert(WalletChange&& change) {
  // The change is consumed: its stored values are moved back into the wallet, so it can be
  // reverted only once.
  std::visit([this](auto&& alt) { revert_kind(*this, std::move(alt)); }, std::move(change.v));
}

// ---------------------------------------------------------------------------
// Recorded operations

// Both operations change the holdings map directly and record by hand, right
// after each step: the same records a map handle would write, without building
// a handle per call (this is the hot path of every pool action).
namespace {
using HoldingsChange = rev::KeyChange<TokenSymbol, Amount>;

using HoldingsNested = rev::Nested<&Wallet::holdings>;

// Builds the holdings record where the wallet record keeps it, with no
// intermediate records to move.
template <std::size_t Kind, class... Members>
struct HoldingsRecord {
  // Holds the parts of the record until the conversion below moves them out, which is why that
  // conversion works only on a temporary.
  std::tuple<Members...> members;
  operator HoldingsNested() && {  // NOLINT: converted where the record is built
    // std::apply spreads the tuple into the arguments of the HoldingsChange constructor, and Kind
    // picks the alternative by its index.
    return std::apply(
        [](auto&&... m) { return HoldingsNested{HoldingsChange(std::in_place_index<Kind>, std::move(m)...)}; },
        std::move(members));
  }
};

// The members must fit the alternative: kUpdate takes the token and its previous balance, kSet the
// token, an optional previous balance and the entry's position.
template <std::size_t Kind, class... Members>
void record_holdings(const rev::RevertibleRef<Wallet>& ref, Members&&... members) {
  ref.record(WalletChange(std::in_place_type<HoldingsNested>,
                          HoldingsRecord<Kind, Members...>{{std::forward<Members>(members)...}}));
}

// Both numbers are used as variant indexes, so they have to follow the order of the alternatives
// in rev::KeyChange.
constexpr std::size_t kUpdate = 0;
// An empty optional in this record says the token was not held before; a filled one carries the
// balance that was replaced.
constexpr std::size_t kSet = 1;

std::uint32_t position_of(const Holdings& h, const Holdings::Entry* e) {
  // The distance from the first entry, so `e` must point into this same map's entries.
  return static_cast<std::uint32_t>(e - h.entries().data());
}
}  // namespace

// Returns null for a token that is not held. untracked() bypasses recording, so whoever writes
// through the pointer has to record the change, and the pointer should not be kept across an
// insert or removal in the holdings.
Holdings::Entry* WalletRef::balance_entry(const TokenSymbol& token) const {
  return ref_.untracked().holdings.find_entry_unrecorded(token);
}

void WalletRef::transfer_to(const TokenSymbol& token, const Amount& amount,
                            std::optional<std::string_view> action_name) const {
  transfer_to(token, balance_entry(token), amount, action_name);
}

// `entry` must be what balance_entry gives for this same token at this moment, with null meaning
// not held. Passing it in spares a second search.
void WalletRef::transfer_to(const TokenSymbol& token, Holdings::Entry* entry, const Amount& amount,
                            std::optional<std::string_view> action_name) const {
  log_credit(amount, token, action_name);
  if (entry == nullptr) {
    Holdings& h = ref_.untracked().holdings;
    std::optional<Amount> none;
    const std::uint32_t position = h.insert_into(token, Amount{}, none);
    // Recorded right after the insert and before the credit, so a new token leaves up to two
    // records: one for its arrival with a default balance and one for the credit.
    record_holdings<kSet>(ref_, token, std::optional<Amount>(), position);
    // The entry is fetched only after the insert, which made it.
    entry = h.find_entry_unrecorded(token);
  }
  // Copied before the overwrite, since this value is what the record needs to restore the balance.
  const Amount previous = entry->value;
  entry->value = credited(previous, amount);
  // A credit that leaves the balance as it was, bit for bit (a zero amount),
  // has nothing to undo: a swap credits and debits both of its tokens, one
  // of them by zero.
  if (!entry->value.inner.identical(previous.inner)) record_holdings<kUpdate>(ref_, token, previous);
}

void WalletRef::know_token(const TokenSymbol& token, std::uint8_t decimals) const {
  // Metadata already present stays as it is, even if its decimals differ from the ones passed.
  if (ref_.get().tokens_metadata.contains(token)) return;
  // Goes through the member handle, so the insert is recorded and can be undone along with the
  // rest.
  ref_.member<&Wallet::tokens_metadata>().insert(token, named_token_metadata(token, decimals));
}

void WalletRef::set_balance(const TokenSymbol& token, const Amount& value) const {
  set_balance(token, balance_entry(token), value);
}

void WalletRef::set_balance(const TokenSymbol& token, Holdings::Entry* entry, const Amount& value) const {
  // The level is checked first so that the text is not built on calls that will not log it.
  if (log::level_enabled(log::Level::Debug)) {
    std::string m = "Value set to ";
    append_amount_text(m, value);
    m += " for ";
    m += token.as_str();
    m += " to the wallet";
    DVA_DEBUG(kTarget, {"message", m});
  }
  Holdings& h = ref_.untracked().holdings;
  if (entry != nullptr) {
    // The comparison is by bits and not by value, so setting -0 over 0 still counts as a change
    // and is recorded.
    if (entry->value.inner.identical(value.inner)) return;  // nothing to undo
    // Swaps in the new value and keeps the old one for the record in a single step.
    const Amount previous = std::exchange(entry->value, value);
    record_holdings<kSet>(ref_, token, std::optional<Amount>(previous), position_of(h, entry));
    return;
  }
  std::optional<Amount> none;
  // The new token goes in with its final value, so one record is enough here, where a credit to a
  // new token may need two.
  const std::uint32_t position = h.insert_into(token, value, none);
  record_holdings<kSet>(ref_, token, std::optional<Amount>(), position);
}

}  // namespace dva::wallet
