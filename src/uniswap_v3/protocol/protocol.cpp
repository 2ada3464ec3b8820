/*
 * Builds pools from parameters or stored records, turns documents' payloads into requests and runs
 * those requests on the pool's state. Both ways of building derive the pool config from the fee
 * and the tick spacing, so the config itself is not stored. A run brings the payload to a raw
 * action, sets up the wallets and metrics around the state, and hands the action to mint, burn,
 * swap or collect. Changes to the state and the wallets go through the request's recording
 * handles, which is what lets the engine undo a failed request. Stored pools and states are read
 * back through the readers registered at the end.
 */
#include "uniswap_v3/protocol/protocol.hpp"

#include "engine/action_place.hpp"

#include <mutex>
#include <optional>

#include "clock/simulation_time.hpp"
#include "engine/shared_state.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/actions/conversion.hpp"
#include "uniswap_v3/actions/document_action.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/metrics/collector_updates.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/pool/restore.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"
#include "uniswap_v3/pool/wallet_settlement_impl.hpp"

namespace dva::uv3 {

namespace {

// The wallets of one request: the address book's, every change recorded in
// the request's log.
class AddressBookWallets final : public wallet::WalletLookup {
 public:
  explicit AddressBookWallets(rev::RevertibleRef<engine::AddressBook::Wallets> wallets)
      : wallets_(std::move(wallets)) {}
  bool has_wallet(const Address& address) const override {
    // An empty book answers no before any lookup by address.
    return !wallets_->empty() && wallets_->contains(address);
  }
  std::optional<wallet::WalletRef> find_wallet(const Address& address) override {
    // Emptiness is asked through the reading side first, so a book without wallets never reaches
    // the mutable lookup below.
    if (wallets_->empty()) return std::nullopt;
    auto w = wallets_.get_mut(address);
    if (!w) return std::nullopt;
    return wallet::WalletRef(std::move(*w), address);
  }

 private:
  rev::RevertibleRef<engine::AddressBook::Wallets> wallets_;
};

ChainedError pool_error(const PoolError& e) { return e.into_error(); }

TickRange range_of(const PrefixTick& t) { return TickRange{t.tick_lower.value, t.tick_upper.value}; }

Result<void, PoolError> run_raw(const PoolEnv& env, const StateRef& state, const Address& sender,
                                const RawUniswapV3Action& action) {
  // Each branch returns the pool operation's error as it is. The last branch takes whatever is not
  // a mint, burn or swap and reads `amount_requested`, so an action type added to the variant
  // without that field fails to compile here until it gets a branch of its own.
  return std::visit(
      [&](const auto& a) -> Result<void, PoolError> {
        using A = std::decay_t<decltype(a)>;
        const Address acting = a.from.value_or(sender);
        if constexpr (std::is_same_v<A, RawMint>) {
          std::optional<std::string_view> label;
          // The label borrows the text held by the action, so the action must stay alive until
          // mint returns. Without a token id the label stays empty.
          if (a.token_id) label = a.token_id->as_str();
          DVA_CHECK(mint(env, state, acting, range_of(a.tick), a.amount.value, label));
        } else if constexpr (std::is_same_v<A, RawBurn>) {
          DVA_CHECK(burn(env, state, acting, range_of(a.tick), a.amount.value, a.collect));
        } else if constexpr (std::is_same_v<A, RawSwap>) {
          // An absent limit is passed on as absent; no default price is chosen here.
          std::optional<U160> limit;
          if (a.sqrt_price_limit_x96) limit = a.sqrt_price_limit_x96->value;
          DVA_CHECK(swap(env, state, acting, a.zero_for_one, a.amount_specified.value, limit));
        } else {
          DVA_CHECK(collect(env, state, acting, range_of(a.tick), a.amount_requested.amount_0_requested.value,
                            a.amount_requested.amount_1_requested.value));
        }
        return {};
      },
      action);
}

}  // namespace

void UniswapV3StateObject::revert_dyn(rev::AnyChange change) {
  rev::revert_dyn_as(*this, std::move(change), "internal error: entered unreachable code: ");
}

std::string UniswapV3StateObject::debug() const { return serial::debug_text(state); }

std::optional<std::string> UniswapV3StateObject::block_fault(std::uint64_t current_block) const {
  const std::uint64_t last = state.metrics_collector.lvr.last_block.value;
  // Equal blocks are fine: with the last block at 120, a current block of 120 passes, while 119
  // gives "metrics_collector.lvr.last_block 120 is after the current block 119".
  if (last <= current_block) return std::nullopt;
  return "metrics_collector.lvr.last_block " + std::to_string(last) + " is after the current block " +
         std::to_string(current_block);
}

void UniswapV3StateObject::serialize(serial::Encoder& e) const { serial::Codec<UniswapV3State>::write(e, state); }

Result<UniswapV3, PoolError> UniswapV3::make(PoolParams p) {
  // The fee, the spacing and the price are checked before the ticks are looked at, so a fault in
  // one of them is reported ahead of a bad tick index.
  DVA_TRY(const PoolConfig config, make_pool_config(p.fee, p.tick_spacing));
  // The tick is worked out from the price rather than taken as a parameter, so the two cannot
  // disagree in the collector.
  DVA_TRY(const I24 tick, get_tick_at_sqrt_ratio(p.sqrt_price_x96));
  const std::uint32_t time = block_time_seconds(p.time.unix_seconds());
  // Every initial tick, with or without liquidity, gets its net liquidity in
  // the collector; an index beyond 24 bits comes from bad data and fails the
  // pool before any bit is set.
  TicksLiquidityNet net;
  for (const auto& entry : p.ticks) {
    // A signed 24-bit index runs from -8388608 to 8388607, so an entry at 8388608 fails and is
    // named in the message.
    auto t = checked_cast<I24>(entry.key);
    if (!t.ok()) {
      return err(PoolError::text("initial tick " + std::to_string(entry.key) + " is outside the 24-bit tick range"));
    }
    net.insert_or_assign(t.value(), entry.value.liquidity_net);
  }
  // This moves the ticks out of the parameters, so the loop that fills `net` has to come before
  // it.
  DVA_TRY(UniswapV3State state,
          make_initial_state(config, p.sqrt_price_x96, p.liquidity, std::move(p.ticks), time));
  // The collector needs the id and the tokens, which the record below moves away, so it is made
  // first. It must also be in the state before the state is moved into the record, since each
  // simulation starts from that copy.
  state.metrics_collector = make_collector(p.id.text(), p.token, p.token_decimals, p.fee, p.tick_spacing, tick,
                                           p.liquidity, p.sqrt_price_x96, p.block, std::move(net));
  UniswapV3Record record{std::move(p.id), std::move(p.token), p.token_decimals, p.fee, p.tick_spacing,
                         config.max_liquidity_per_tick, std::move(state)};
  return UniswapV3(std::move(record), config);
}

namespace {
// Gathers the fixed parameters a state is checked against. from_record and restore_state both use
// it, so a pool's initial state and a state restored later are held to the same facts.
PoolFacts facts_of(const UniswapV3Record& r) {
  return PoolFacts{r.id.text(), r.token, r.token_decimals, r.fee, r.tick_spacing};
}
}  // namespace

Result<UniswapV3, PoolError> UniswapV3::from_record(UniswapV3Record record) {
  DVA_TRY(PoolConfig config, make_pool_config(record.fee, record.tick_spacing));
  // The most a tick holds follows from the spacing: the written copy is not read.
  record.max_liquidity_per_tick = config.max_liquidity_per_tick;
  const PoolFacts facts = facts_of(record);
  // The collector is compared with the pool's facts before the state is restored, and a fault
  // found here carries no "initial_state." prefix, unlike one from the restore below.
  if (auto fault = pool_facts_fault(facts, record.initial_state.metrics_collector)) return err(PoolError::text(*fault));
  // The restore works on the record's state in place, so it must run before the record is moved
  // into the pool. The null stands for the initial state to compare with: here the state being
  // restored is that initial state.
  if (auto fault = restore_pool_state(record.initial_state, facts, nullptr))
    return err(PoolError::text("initial_state." + *fault));
  return UniswapV3(std::move(record), config);
}

std::optional<std::string> UniswapV3::restore_state(engine::ProtocolState& state) const {
  auto* object = dynamic_cast<UniswapV3StateObject*>(&state);
  // A state of another type yields no fault and is left as it was, so a caller cannot tell this
  // case from a successful restore by the result.
  if (object == nullptr) return std::nullopt;
  return restore_pool_state(object->state, facts_of(record_), &record_.initial_state);
}

std::string UniswapV3::debug() const { return serial::debug_text(record_); }

void UniswapV3::serialize(serial::Encoder& e) const { serial::Codec<UniswapV3Record>::write(e, record_); }

Result<engine::TxRequest, ChainedError> UniswapV3::make_action(const ArcStr& source, const Address& sender,
                                                               const serial::Value& payload) const {
  // Only documents' actions come this way: a key the reader would skip is
  // refused here, where the document is built, rather than run as nothing.
  DVA_CHECK(check_document_action_keys(source.as_str(), payload));
  // Parsing comes after the key check, so a payload with both a surplus key and a malformed value
  // is refused for the key. A parse error gets the action's place in the document added as
  // context.
  auto parsed = parse_pool_action(payload);
  if (!parsed) return err(std::move(parsed).error().context(engine::action_place(source.as_str())));
  engine::PayloadBox action = std::move(parsed).value();
  // Comparing the exact type first is what makes the static_cast valid. A raw action skips this
  // check and goes on as it was read.
  if (action->kind() == typeid(UserPoolAction)) {
    DVA_CHECK(check_document_action_asks(source.as_str(), static_cast<const UserPoolAction*>(action.get())->action));
  }
  return engine::TxRequest{record_.id, source, sender, 0.0, std::move(action)};
}

Result<void, ChainedError> UniswapV3::execute(const clock::SimulationClock& clock, engine::SharedStateCtx& ctx,
                                              engine::TxRequest request) const {
  // The state is looked up once, as the handle its changes are recorded
  // through; taking the handle records nothing.
  auto object = ctx.get_protocol_state_mut<UniswapV3StateObject>(record_.id);
  const UniswapV3State& current = object.get().state;
  // Copied out here because the request may be moved into the engine's conversion below, while the
  // sender is still needed for the run after it.
  const Address sender = request.sender;

  const ConversionInputs inputs{record_.token_decimals.token0, record_.token_decimals.token1,
                                tick_of(record_.tick_spacing), current, sender};
  // The pool's own payload kinds are read where they are; any other kind
  // goes through the engine's conversion (its JSON form read as a pool
  // action).
  const RawUniswapV3Action* action = nullptr;
  std::optional<RawUniswapV3Action> converted;
  std::optional<engine::BasicTxRequest<RawPoolAction>> typed;
  const engine::TxRequestPayload* payload = request.payload.get();
  if (payload != nullptr && payload->kind() == typeid(RawPoolAction)) {
    action = &static_cast<const RawPoolAction*>(payload)->action;
  } else if (payload != nullptr && payload->kind() == typeid(UserPoolAction)) {
    auto raw = convert_user_action(static_cast<const UserPoolAction*>(payload)->action, inputs);
    if (!raw.ok()) return err(pool_error(raw.error()));
    converted = std::move(raw).value();
    action = &*converted;
  } else {
    // The callback has to return an action and has no way to return an error, so a refused
    // conversion is noted here and an empty action is handed back in its place.
    std::optional<ChainedError> refused;
    auto to_raw = [&](UserPoolAction&& user) {
      auto raw = convert_user_action(user.action, inputs);
      if (!raw.ok()) {
        refused = pool_error(raw.error());
        return RawPoolAction{};
      }
      return RawPoolAction(std::move(raw).value());
    };
    auto read_kind = [](const serial::Value& json) { return parse_pool_action(json); };
    // The request is consumed here; neither it nor `payload` may be used after this call.
    auto got = engine::convert_request<RawPoolAction, UserPoolAction>(std::move(request), record_.id, to_raw, read_kind);
    if (!got.ok()) return err(std::move(got).error());
    typed = std::move(got).value();
    // This must be tested before `action` is set, or the empty action returned for a refused
    // conversion would be run.
    if (refused) return err(std::move(*refused));
    action = &typed->payload.action;
  }

  const BlockSeconds seconds(clock);
  const std::uint32_t time = block_time_seconds(seconds.at(clock.current_block));
  // Pairs direct access to the state with the recorder that logs its changes. Writing to the
  // untracked state without that recorder would leave a change that a revert cannot undo.
  const StateRef state(object.untracked().state, object.recorder());
  AddressBookWallets book(ctx.wallets());
  WalletSettlement wallets(book, record_.token.token0, record_.token.token1, record_.token_decimals);
  CollectorMetrics metrics(
      MetricsContext{clock.time, clock.current_block, ctx.spot_oracle, seconds, &object.untracked().walks});
  const PoolEnv env{config_, time, wallets, metrics};
  auto outcome = run_raw(env, state, sender, *action);
  if (!outcome.ok()) return err(pool_error(outcome.error()));
  return {};
}

void register_pool_types() {
  static std::once_flag once;
  // Callers arriving from several threads at once wait until the first has finished, so each of
  // them returns with all the types registered.
  std::call_once(once, [] {
    register_pool_action_kinds();
    register_metric_field_types();
    register_historical_generator_type();
    engine::register_type<engine::Protocol>(
        kPoolTypeName, [](const serial::Decoder& d) -> Result<std::unique_ptr<engine::Protocol>, serial::Error> {
          UniswapV3Record record;
          DVA_CHECK(serial::Codec<UniswapV3Record>::read(d, record));
          // A decoded record goes through from_record rather than straight into a pool, so stored
          // data meets the parameter and state checks. A failure there is passed on as a reading
          // error with only its message.
          auto pool = UniswapV3::from_record(std::move(record));
          if (!pool.ok()) return err(serial::Error{pool.error().message(), false});
          return std::unique_ptr<engine::Protocol>(std::make_unique<UniswapV3>(std::move(pool).value()));
        });
    engine::register_type<engine::ProtocolState>(
        kPoolStateTypeName,
        [](const serial::Decoder& d) -> Result<std::unique_ptr<engine::ProtocolState>, serial::Error> {
          auto object = std::make_unique<UniswapV3StateObject>();
          // The state is only decoded here. Checking it needs the facts of the pool it belongs to,
          // which this reader does not have; UniswapV3::restore_state does that. The walk cache
          // starts out empty.
          DVA_CHECK(serial::Codec<UniswapV3State>::read(d, object->state));
          return std::unique_ptr<engine::ProtocolState>(std::move(object));
        });
  });
}

}  // namespace dva::uv3

const dva::serial::Record<dva::uv3::UniswapV3Record>& dva::serial::Codec<dva::uv3::UniswapV3Record>::describe() {
  using P = dva::uv3::UniswapV3Record;
  // Built on the first call and shared afterwards. The names are the keys of the stored form, so
  // renaming one stops existing records from being read. max_liquidity_per_tick is listed although
  // from_record replaces whatever value was read for it.
  static const Record<P> r = Record<P>("UniswapV3")
                                 .field("id", &P::id)
                                 .field("token", &P::token)
                                 .field("token_decimals", &P::token_decimals)
                                 .field("fee", &P::fee)
                                 .field("tick_spacing", &P::tick_spacing)
                                 .field("max_liquidity_per_tick", &P::max_liquidity_per_tick)
                                 .field("initial_state", &P::initial_state);
  return r;
}
