// Helpers shared by the engine tests: a recording log channel, a stand-in
// clock, and a protocol whose state records changes and that fails on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/token_symbol.hpp"
#include "engine/execute.hpp"
#include "engine/interfaces.hpp"
#include "engine/shared_state.hpp"
#include "engine/tx_request.hpp"
#include "log_recorder.hpp"
#include "revertible/revertible.hpp"

namespace dva::engine::testing {

using LogLine = test_support::LogLine;
using Recorder = test_support::LogRecorder;

// The engine hands the clock on without reading it; the tests need only an
// object to refer to.
inline const clock::SimulationClock& any_clock() {
  alignas(16) static const unsigned char storage[64] = {};
  return *reinterpret_cast<const clock::SimulationClock*>(storage);
}

// A protocol state with two recorded members.
struct LedgerState;
struct LedgerChange;
struct LedgerState final : ProtocolState {
  using Change = LedgerChange;
  std::int64_t total = 0;
  std::vector<std::int64_t> entries;

  std::unique_ptr<ProtocolState> clone_box() const override { return std::make_unique<LedgerState>(*this); }
  void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
  std::string debug() const override { return "LedgerState"; }
  void serialize(serial::Encoder& e) const override { e.integer(total); }
  std::string_view type_name() const override { return "LedgerState"; }
};
struct LedgerChange : rev::RecordChange<LedgerState, rev::Prev<&LedgerState::total>, rev::Nested<&LedgerState::entries>> {
  using RecordChange::RecordChange;
};

// Credits amount of token to the wallet at who (inserted first when absent),
// every step recorded through the view.
inline void credit(const SharedStateCtx& ctx, const Address& who, std::string_view token, std::int64_t amount) {
  auto wallets = ctx.wallets();
  if (!wallets->contains(who)) wallets.insert(who, wallet::Wallet{});
  const auto add = wallet::unscaled(Decimal::from_i64(amount));
  wallets.get_mut(who)->member<&wallet::Wallet::holdings>().update_or_insert(
      TokenSymbol::literal(token), wallet::unscaled(Decimal::from_i64(0)),
      [&](rev::RevertibleRef<wallet::Amount> balance) { balance.set(wallet::credited(*balance, add)); });
}

inline Identifier id(std::string_view text) { return Identifier::literal(text); }
inline IdentifierOrAddress key(std::string_view text) { return IdentifierOrAddress(Identifier::literal(text)); }

inline TxRequest generic_request(std::string_view protocol, std::string_view source, Address sender,
                                 std::string_view action, std::int64_t amount) {
  GenericArgs args;
  args.insert_unrecorded(id("amount"), serial::Value::json_integer(amount));
  return TxRequest{key(protocol), ArcStr(source), sender, 0.0,
                   std::make_unique<GenericPayload>(id(action), std::move(args))};
}

// Executes "credit" requests: adds the amount to the ledger (two recorded
// changes: the total and a new entry) and credits the sender's wallet with
// as many USDC (one more change; the wallet is inserted first when absent).
// "fail" does the same and then fails with "ledger refused".
class LedgerProtocol final : public Protocol {
 public:
  explicit LedgerProtocol(std::string_view name, bool touch_wallets = true)
      : id_(Identifier::literal(name)), touch_wallets_(touch_wallets) {}

  std::unique_ptr<Protocol> clone_box() const override { return std::make_unique<LedgerProtocol>(*this); }
  std::string debug() const override { return "LedgerProtocol"; }
  void serialize(serial::Encoder& e) const override { e.string(id_.as_str()); }
  IdentifierOrAddress id() const override { return id_; }
  std::unique_ptr<ProtocolState> state() const override { return std::make_unique<LedgerState>(); }
  Result<TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "LedgerProtocol"; }

  Result<void, ChainedError> execute(const clock::SimulationClock&, SharedStateCtx& ctx,
                                     TxRequest request) const override {
    auto typed = downcast<GenericPayload>(std::move(request));
    if (!typed.ok()) return err(ChainedError("unexpected payload"));
    const auto& r = typed.value();
    const std::int64_t amount = static_cast<std::int64_t>(r.payload.args.get(testing::id("amount"))->as_uint());
    auto ledger = ctx.get_protocol_state_mut<LedgerState>(*this);
    ledger.set<&LedgerState::total>(ledger->total + amount);
    ledger.member<&LedgerState::entries>().push(amount);
    if (touch_wallets_) credit(ctx, r.sender, "USDC", amount);
    if (r.payload.name.as_str() == "fail") return err(ChainedError("ledger refused"));
    return {};
  }

 private:
  IdentifierOrAddress id_;
  bool touch_wallets_;
};

// A shared state with one LedgerProtocol under `name`.
inline SharedState state_with_ledger(std::string_view name, bool touch_wallets = true) {
  SharedState s;
  auto protocol = std::make_unique<LedgerProtocol>(name, touch_wallets);
  s.protocol_states.insert_unrecorded(key(name), protocol->state());
  s.protocols.insert_unrecorded(key(name), std::move(protocol));
  return s;
}

inline const LedgerState& ledger_of(const SharedState& s, std::string_view name) {
  return s.view().get_protocol_state<LedgerState>(key(name));
}

}  // namespace dva::engine::testing
