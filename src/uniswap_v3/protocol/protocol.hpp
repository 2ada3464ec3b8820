// The built-in pool as the engine sees it: UniswapV3, a Protocol holding the
// pool's fixed parameters and the state a simulation starts from, and
// UniswapV3StateObject, the protocol state the shared state keeps and every
// action changes.
//
// Stored as {"UniswapV3": <record>} and {"UniswapV3State": <state>}; both
// names are registered with their readers by register_pool_types().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "engine/interfaces.hpp"
#include "serial/record.hpp"
#include "uniswap_v3/math/error.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

inline constexpr std::string_view kPoolTypeName = "UniswapV3";
inline constexpr std::string_view kPoolStateTypeName = "UniswapV3State";

// The pool's running state in the shared state.
class UniswapV3StateObject final : public engine::ProtocolState {
 public:
  using Change = UniswapV3StateChange;

  UniswapV3StateObject() = default;
  explicit UniswapV3StateObject(UniswapV3State s) : state(std::move(s)) {}

  UniswapV3State state;
  // The pool's last LVR variance walk, which the accruals of its actions and
  // the observations of its metrics take on. Derived from `state` and the
  // clock, keyed by them, so neither stored nor reverted; an observation
  // takes it on too, hence mutable.
  mutable VarianceWalkCache walks;

  std::unique_ptr<engine::ProtocolState> clone_box() const override {
    return std::make_unique<UniswapV3StateObject>(state);
  }
  // A record of another type stops with "internal error: entered unreachable
  // code: failed to revert, expected change of type UniswapV3StateChange, ...".
  void revert_dyn(rev::AnyChange change) override;
  void revert(UniswapV3StateChange&& change) { rev::revert(state, std::move(change)); }
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  std::string_view type_name() const override { return kPoolStateTypeName; }
  // The LVR record's last block: the walk it stands for is taken up from it.
  std::optional<std::string> block_fault(std::uint64_t current_block) const override;
};

// The pool object's fields, in their stored order.
struct UniswapV3Record {
  IdentifierOrAddress id = Identifier::literal("_");
  Pair<TokenSymbol> token;
  Pair<std::uint8_t> token_decimals;
  U24 fee;
  I24 tick_spacing;
  U128 max_liquidity_per_tick;
  UniswapV3State initial_state;
  friend bool operator==(const UniswapV3Record&, const UniswapV3Record&) = default;
};

// What a pool is built from.
struct PoolParams {
  IdentifierOrAddress id;
  Pair<TokenSymbol> token;
  Pair<std::uint8_t> token_decimals;
  U24 fee;
  I24 tick_spacing;
  U160 sqrt_price_x96;
  U128 liquidity;
  TicksMap ticks;
  std::uint64_t block = 0;
  UtcTime time;
};

// The pool as a protocol and as the source of its metrics (the Observable
// operations are defined in metrics_view.cpp).
class UniswapV3 final : public engine::Protocol, public engine::Observable {
 public:
  // Builds a pool: the current tick from the price ("R" outside the price
  // range), the oracle at the block time, the metrics collector with the net
  // liquidity of every initial tick, the bitmap bits of the ticks with
  // liquidity (a tick off the spacing fails). An initial tick index outside
  // 24 bits fails with "initial tick <index> is outside the 24-bit tick
  // range"; a spacing or fee the pool cannot take fails with the pool's
  // message. The oracle keeps the block time modulo 2^32.
  static Result<UniswapV3, PoolError> make(PoolParams params);
  // The object a stored record stands for (its parameters checked again,
  // and against its initial state's collector: pool_facts_fault; its
  // initial state brought in step with them: restore_pool_state's faults
  // after "initial_state.").
  static Result<UniswapV3, PoolError> from_record(UniswapV3Record record);

  const UniswapV3Record& record() const noexcept { return record_; }
  const PoolConfig& config() const noexcept { return config_; }

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<UniswapV3>(*this); }
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  IdentifierOrAddress id() const override { return record_.id; }
  std::unique_ptr<engine::ProtocolState> state() const override {
    return std::make_unique<UniswapV3StateObject>(record_.initial_state);
  }
  // A raw or user action read from the payload (checked against the action
  // schema), addressed to this pool with order 0. The payload is a
  // document's action: one holding a key its action does not take, or a
  // swap asking for nothing, is refused first (actions/document_action.hpp).
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr& source, const Address& sender,
                                                      const serial::Value& payload) const override;
  // Runs one request on the pool's state in the shared state and the acting
  // address's wallet: a user action is converted first, on the state as it
  // is; the acting address is the action's `from`, else the sender. Errors
  // are the action's; the engine undoes what the request changed.
  Result<void, ChainedError> execute(const clock::SimulationClock& clock, engine::SharedStateCtx& ctx,
                                     engine::TxRequest request) const override;
  std::string_view type_name() const override { return kPoolTypeName; }
  // Both tokens: a swap pays one and a settlement writes the two balances.
  std::vector<std::pair<TokenSymbol, std::uint8_t>> sender_tokens() const override {
    return {{record_.token.token0, record_.token_decimals.token0}, {record_.token.token1, record_.token_decimals.token1}};
  }
  std::string token_decimals_place() const override { return decimals_place_; }
  // restore_pool_state against this pool and its initial state.
  std::optional<std::string> restore_state(engine::ProtocolState& state) const override;
  std::vector<DataToken> data_tokens() const override {
    if (!token_addresses_) return {};
    return {{"token0_symbol", record_.token.token0, token_addresses_->token0},
            {"token1_symbol", record_.token.token1, token_addresses_->token1}};
  }
  // Set by the pool built from a real pool's information; not stored.
  void set_token_decimals_place(std::string place) { decimals_place_ = std::move(place); }
  void set_token_addresses(Pair<Address> addresses) { token_addresses_ = std::move(addresses); }

  const engine::Observable* as_observable() const override { return this; }
  engine::Observable* as_observable() override { return this; }
  // Registers, under the pool's identifier, a UniswapV3Parser and an
  // AgentUniswapV3Parser over the whitelist [token0, token1]; the registry's
  // refusal is the error.
  Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const override;
  // The pool's identifier, and the rules "*.<id>.total_fees ->
  // *.all.total_fees" and "*.<id>.net_position -> *.all.total_holding".
  Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const override;
  // The requested metrics of this pool (others are passed over; a label the
  // agent never registered gives nothing), or all of them; every value
  // computed on the way is published too. A missing pool state stops.
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter,
                                                       const clock::SimulationTime& time, std::uint64_t block,
                                                       const engine::SharedStateRef& state) const override;

 private:
  UniswapV3(UniswapV3Record record, PoolConfig config) : record_(std::move(record)), config_(config) {}
  UniswapV3Record record_;
  PoolConfig config_;
  std::string decimals_place_;
  std::optional<Pair<Address>> token_addresses_;
};

// Registers the pool and its state under their type names, both action
// payload kinds and the back-test's generator (once; later calls do nothing).
void register_pool_types();

}  // namespace dva::uv3

DVA_SERIAL_RECORD(dva::uv3::UniswapV3Record);
