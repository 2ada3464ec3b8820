#include "simulator/core_observables.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "base/fault.hpp"
#include "fields/builtin_parsers.hpp"
#include "microlang/parameters.hpp"
#include "microlang/stored_forms.hpp"
#include "serial/debug.hpp"
#include "spot/oracle.hpp"
#include "wallet/wallet.hpp"

namespace dva::simulator {

namespace {

void lower(std::optional<std::uint64_t>& into, std::optional<std::uint64_t> candidate) {
  if (candidate && (!into || *candidate < *into)) into = candidate;
}

const IdentifierOrAddress& all_protocols() {
  static const IdentifierOrAddress all(Identifier::literal("all"));
  return all;
}

using fields::AgentAnyProtocolField;
using fields::CommonField;
using fields::SimulationField;
using engine::ObservationValue;

ObservationValue from_price(double v) {
  const Decimal d = Decimal::from_f64(v);
  return d.is_nan() ? std::nullopt : ObservationValue(d);
}

// The decimal forms of the last prices converted, each kept with the bits
// of its double, so that a form is only ever given back for
// the very double it came from. An oracle's prices repeat from block to
// block (a series between its points, a few values one unit in the last
// place apart in turn), and the conversion costs several times the look-up.
class PriceForms {
 public:
  Decimal of(double v) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < used_; ++i) {
      if (bits_[i] == bits) return forms_[i];
    }
    const Decimal d = Decimal::from_f64(v);
    bits_[next_] = bits;
    forms_[next_] = d;
    next_ = (next_ + 1) % kSlots;
    if (used_ < kSlots) ++used_;
    return d;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  std::array<std::uint64_t, kSlots> bits_{};
  std::array<Decimal, kSlots> forms_{};
  std::size_t used_ = 0;
  std::size_t next_ = 0;
};

// A price's observed value: absent when it has no decimal form.
ObservationValue from_spot(PriceForms& forms, double v) {
  const Decimal d = forms.of(v);
  return d.is_nan() ? std::nullopt : ObservationValue(d);
}

const wallet::Wallet* wallet_of(const engine::SharedStateRef& state, const Identifier& agent) {
  const Address* address = state.address_book.agent_addrs.empty() ? nullptr : state.address_book.agent_addr(agent);
  if (address == nullptr || state.address_book.wallets.empty()) return nullptr;
  return state.address_book.wallets.get(*address);
}

// The numeraire price of each token met in one observation, asked of the
// oracle once however many wallets hold the token: absent when the oracle
// cannot price it, NaN when the price has no decimal form. The oracle's own
// double is kept beside it for the market spot of the same pair. The tokens
// are borrowed from the wallets, which outlive the observation, and the
// list's storage is kept from one observation to the next.
class NumerairePrices {
 public:
  struct Seen {
    const TokenSymbol* token;
    std::optional<double> raw;
    std::optional<Decimal> price;
  };

  NumerairePrices(const spot::SpotOracle& oracle, const clock::SimulationTime& time, std::uint64_t block,
                  std::vector<Seen>& storage, PriceForms& forms)
      : oracle_(oracle), time_(time), block_(block), seen_(storage), forms_(forms) {
    seen_.clear();
  }

  std::optional<Decimal> of(const TokenSymbol& token) {
    for (const Seen& known : seen_) {
      if (*known.token == token) return known.price;
    }
    auto price = oracle_.spot_in_numeraire(token, time_, block_);
    Seen& entry = seen_.emplace_back(Seen{&token, std::nullopt, std::nullopt});
    if (price) {
      entry.raw = price.value();
      entry.price = forms_.of(price.value());
    }
    return entry.price;
  }

  // What spot_in_numeraire gave for the token in this observation, when it
  // was asked and priced it.
  std::optional<double> raw_of(const TokenSymbol& token) const {
    for (const Seen& known : seen_) {
      if (*known.token == token) return known.raw;
    }
    return std::nullopt;
  }

 private:
  const spot::SpotOracle& oracle_;
  const clock::SimulationTime& time_;
  std::uint64_t block_;
  std::vector<Seen>& seen_;
  PriceForms& forms_;
};

int decimals_of(const wallet::Wallet& w, const TokenSymbol& token) {
  const wallet::TokenMetadata* meta = w.tokens_metadata.empty() ? nullptr : w.tokens_metadata.get(token);
  return meta == nullptr ? -1 : meta->decimals;
}

// A held amount in whole tokens, as a net position counts it: the amount
// over 10^decimals (decimals -1: no metadata). A NaN amount, or one that
// cannot be scaled (no metadata, decimals above 28), is unknown, not
// nothing; but a zero without metadata counts for nothing.
struct HeldWhole {
  enum class Kind : std::uint8_t { Nothing, Unknown, Value };
  Kind kind = Kind::Nothing;
  Decimal value;
};

HeldWhole held_whole(const Decimal& amount, int decimals) {
  if (amount.is_nan()) return {HeldWhole::Kind::Unknown, {}};
  if (decimals < 0) return {amount.is_zero() ? HeldWhole::Kind::Nothing : HeldWhole::Kind::Unknown, {}};
  const Decimal scale = Decimal::pow10(static_cast<std::uint32_t>(decimals));
  if (scale.is_nan()) return {HeldWhole::Kind::Unknown, {}};
  return {HeldWhole::Kind::Value, amount / scale};
}

// Adds a priced holding's worth to a net position; false when it makes the
// net position absent (an unknown amount, a NaN price, an overflow).
bool add_worth(Decimal& sum, const HeldWhole& whole, const Decimal& price) {
  if (whole.kind == HeldWhole::Kind::Nothing) return true;
  if (whole.kind == HeldWhole::Kind::Unknown || price.is_nan()) return false;
  sum = sum + whole.value * price;
  return !sum.is_nan();
}

// The wallet's worth in the numeraire. A token priced by no source is left
// out; an absent amount, a token without metadata, or an overflow anywhere
// makes the whole sum absent.
ObservationValue net_position(const wallet::Wallet& w, NumerairePrices& prices) {
  Decimal sum = Decimal::zero();
  for (const auto& [token, amount] : w.holdings) {
    const std::optional<Decimal> p = prices.of(token);
    if (p && !add_worth(sum, held_whole(amount.inner, decimals_of(w, token)), *p)) return std::nullopt;
  }
  return sum;
}

// An agent's net position: 0 without a wallet, absent without an oracle.
ObservationValue agent_net_position(const wallet::Wallet* w, NumerairePrices* prices) {
  if (w == nullptr) return Decimal::zero();
  if (prices == nullptr) return std::nullopt;
  return net_position(*w, *prices);
}

struct CoreParsers {
  const fields::AgentAnyProtocolFieldParser* agent;
  const fields::CommonFieldParser* common;
};

// One agent's values of the last full observation with their inputs: a
// value whose inputs are identical (same tokens, same amounts to the bit,
// same prices, same decimals) is the one published before. In a block most
// wallets are untouched, and the decimal arithmetic of a net position costs
// more than the comparison.
struct AgentValues {
  struct Holding {
    bool filled = false;
    TokenSymbol token = TokenSymbol::literal("_");
    Decimal amount;
    int decimals = -1;  // no metadata
    std::optional<Decimal> price;
    ObservationValue whole_tokens;
    // The amount as the net position counts it, kept with the amount: the
    // division costs more than the rest of a net position's term.
    HeldWhole whole;
  };
  bool filled = false;
  Identifier agent = Identifier::literal("_");
  bool priced = false;
  bool has_wallet = false;
  std::vector<Holding> holdings;
  ObservationValue net_position;
};

struct CorePublication {
  std::vector<AgentValues> agents;
  std::vector<std::uint64_t> shape;
  engine::ObservationMap published;
  bool reusable = false;
  // One observation's working lists, their storage kept for the next.
  std::vector<std::uint64_t> next_shape;
  std::vector<ObservationValue> values;
  std::vector<const wallet::Wallet*> wallets;
  std::vector<std::pair<fields::WhitelistIndex, fields::WhitelistIndex>> pairs;
  std::vector<std::pair<fields::WhitelistIndex, const TokenSymbol*>> known;
};

// Everything an observation keeps for the next one on the same thread. It is
// reached once per observation and handed down by reference: each reach of a
// thread's variable from this shared object is a call. Out of line, so that
// the compiler cannot fold the variable's address back into its callers and
// compute it again (another call) at each use.
struct ObservationMemo {
  PriceForms price_forms;
  std::vector<NumerairePrices::Seen> seen;
  CorePublication publication;
};

[[gnu::noinline]] ObservationMemo& this_thread_memo() {
  thread_local ObservationMemo memo;
  return memo;
}

// The net position of a wallet from its kept holdings, as net_position
// gives it: their prices are those of the observation at hand.
ObservationValue kept_net_position(const AgentValues& kept) {
  if (!kept.priced) return std::nullopt;
  Decimal sum = Decimal::zero();
  for (const AgentValues::Holding& h : kept.holdings) {
    if (h.price && !add_worth(sum, h.whole, *h.price)) return std::nullopt;
  }
  return sum;
}

bool same_price(const std::optional<Decimal>& a, const std::optional<Decimal>& b) {
  return a.has_value() == b.has_value() && (!a || a->identical(*b));
}

// Brings one agent's kept values up to date with its wallet: a holding whose
// inputs are unchanged keeps its value, and so does the net position when
// none of its inputs changed. Returns whether the kept name was the agent's.
bool refresh_agent(AgentValues& kept, const Identifier& agent, const wallet::Wallet* w, NumerairePrices* prices) {
  const bool same_agent = kept.filled && kept.agent.as_str() == agent.as_str();
  bool changed = !same_agent || kept.priced != (prices != nullptr) || kept.has_wallet != (w != nullptr);
  if (!same_agent) kept.agent = agent;
  kept.filled = true;
  kept.priced = prices != nullptr;
  kept.has_wallet = w != nullptr;
  if (w == nullptr) {
    kept.holdings.clear();
    kept.net_position = agent_net_position(w, prices);
    return same_agent;
  }
  if (kept.holdings.size() != w->holdings.size()) {
    changed = true;
    kept.holdings.resize(w->holdings.size());
  }
  std::size_t i = 0;
  for (const auto& [token, amount] : w->holdings) {
    AgentValues::Holding& h = kept.holdings[i++];
    const int decimals = decimals_of(*w, token);
    std::optional<Decimal> price;
    if (prices != nullptr) price = prices->of(token);
    if (!h.filled || !(h.token == token) || !h.amount.identical(amount.inner) || h.decimals != decimals) {
      changed = true;
      h.filled = true;
      h.token = token;
      h.amount = amount.inner;
      h.decimals = decimals;
      h.whole_tokens = from_price(w->get_balance_of_float(token));
      h.whole = held_whole(amount.inner, decimals);
    }
    if (!same_price(h.price, price)) {
      changed = true;
      h.price = price;
    }
  }
  if (changed) kept.net_position = kept_net_position(kept);
  return same_agent;
}

}  // namespace

namespace {

Result<engine::ObservationMap, ChainedError> observe_everything(const CoreParsers& parsers,
                                                               const fields::SimulatorRegistry& registry,
                                                               const engine::SharedStateRef& state,
                                                               const spot::SpotOracle* oracle, NumerairePrices* priced,
                                                               const clock::SimulationTime& time, std::uint64_t block,
                                                               ObservationMemo& memo) {
  CorePublication& p = memo.publication;
  const auto& agent_symbols = parsers.agent->whitelist.symbols();
  const auto& agents = registry.agents();
  std::vector<std::uint64_t>& shape = p.next_shape;
  shape.clear();
  std::vector<ObservationValue>& values = p.values;
  values.clear();
  // Each agent's wallet is looked up once for all its fields.
  std::vector<const wallet::Wallet*>& wallets = p.wallets;
  wallets.clear();
  bool same_agents = p.agents.size() == agents.size();
  if (!same_agents) p.agents.resize(agents.size());
  std::size_t a = 0;
  for (const auto& agent : agents) {
    const wallet::Wallet* w = wallet_of(state, agent.key);
    wallets.push_back(w);
    AgentValues& kept = p.agents[a++];
    same_agents = refresh_agent(kept, agent.key, w, priced) && same_agents;
    shape.push_back(w == nullptr ? 0 : 1);
    values.push_back(kept.net_position);
    if (w == nullptr) continue;
    std::size_t i = 0;
    for (const auto& holding : w->holdings) {
      const AgentValues::Holding& h = kept.holdings[i++];
      auto at = std::find(agent_symbols.begin(), agent_symbols.end(), holding.key);
      if (at == agent_symbols.end()) continue;
      shape.push_back(2 + static_cast<std::uint64_t>(at - agent_symbols.begin()));
      values.push_back(h.whole_tokens);
    }
  }
  // The market spot of every pair of whitelisted oracle tokens, both ways.
  std::vector<std::pair<fields::WhitelistIndex, fields::WhitelistIndex>>& pairs = p.pairs;
  pairs.clear();
  if (oracle != nullptr) {
    std::vector<std::pair<fields::WhitelistIndex, const TokenSymbol*>>& known = p.known;
    known.clear();
    const auto& symbols = parsers.common->whitelist.symbols();
    for (const TokenSymbol& token : oracle->tokens) {
      auto at = std::find(symbols.begin(), symbols.end(), token);
      if (at != symbols.end()) {
        known.emplace_back(fields::WhitelistIndex{static_cast<std::uint64_t>(at - symbols.begin())}, &*at);
      }
    }
    for (std::size_t i = 0; i < known.size(); ++i) {
      for (std::size_t j = i + 1; j < known.size(); ++j) {
        for (auto [base, quote] : {std::pair{known[i], known[j]}, std::pair{known[j], known[i]}}) {
          // A token's price in the numeraire was asked for the wallets
          // already: the same question of the same oracle in the same block.
          std::optional<double> known_price;
          if (priced != nullptr && *quote.second == oracle->numeraire) known_price = priced->raw_of(*base.second);
          if (!known_price) {
            auto price = oracle->get_spot(*base.second, *quote.second, time, block);
            if (!price) return err(std::move(price).error().into_error());
            known_price = price.value();
          }
          shape.push_back(std::uint64_t{1} << 63 | base.first.position << 32 | quote.first.position);
          pairs.emplace_back(base.first, quote.first);
          values.push_back(from_spot(memo.price_forms, *known_price));
        }
      }
    }
  }

  // The same keys in the same order as the last time (the agents' names are
  // those kept beside their values): the map is copied and its values set.
  if (p.reusable && same_agents && shape == p.shape) {
    for (std::size_t i = 0; i < values.size(); ++i) p.published.value_at_unrecorded(i) = std::move(values[i]);
    return p.published;
  }
  engine::ObservationMap out;
  out.reserve(values.size());
  // One field object per metric, shared by every agent's copy of it.
  const fields::DynField net_position_field =
      fields::DynField::make(AgentAnyProtocolField{AgentAnyProtocolField::Variant::NetPosition, {}});
  std::vector<fields::DynField> holding_fields(agent_symbols.size());
  std::size_t k = 0;
  a = 0;
  for (const auto& agent : agents) {
    const wallet::Wallet* w = wallets[a++];
    out.insert_unrecorded(SimulationField::agent_protocol_field(net_position_field, all_protocols(), agent.key),
                          values[k++]);
    if (w == nullptr) continue;
    for (const auto& holding : w->holdings) {
      auto at = std::find(agent_symbols.begin(), agent_symbols.end(), holding.key);
      if (at == agent_symbols.end()) continue;
      const auto position = static_cast<std::size_t>(at - agent_symbols.begin());
      fields::DynField& object = holding_fields[position];
      if (!object.has_object()) {
        object = fields::DynField::make(AgentAnyProtocolField{AgentAnyProtocolField::Variant::WalletHoldings,
                                                              fields::WhitelistIndex{position}});
      }
      out.insert_unrecorded(SimulationField::agent_protocol_field(object, all_protocols(), agent.key), values[k++]);
    }
  }
  static const IdentifierOrAddress common(Identifier::literal("common"));
  for (const auto& [base, quote] : pairs) {
    out.insert_unrecorded(
        SimulationField::protocol_field(fields::DynField::make(CommonField{fields::TokenIdPair{base, quote}}), common),
        values[k++]);
  }
  // A key met twice would shift the values against the keys: such a map is
  // not kept.
  p.reusable = out.size() == values.size();
  p.shape.swap(shape);
  p.published = out;
  return out;
}

}  // namespace

std::string CoreObservables::debug() const { return serial::debug_text(*this); }

void CoreObservables::serialize(serial::Encoder& e) const { serial::Codec<CoreObservables>::write(e, *this); }

// Asked of every generator each block: the literal is checked once.
Identifier CoreObservables::id() const {
  static const Identifier id = Identifier::literal(kId);
  return id;
}

Result<engine::GeneratedRequests, ChainedError> CoreObservables::next(const clock::SimulationClock& clock,
                                                                      std::uint64_t block, engine::SharedState& state,
                                                                      engine::LegacySimulatorMemPool&,
                                                                      const engine::ObserverOutputs& observations) {
  engine::GeneratedRequests out;
  if (agents.empty()) return out;
  if (!state.parameters) dva::stop("the shared state holds no parameter set");
  // Only the agents with a due event make requests and change their
  // schedule; the conditions' history is built when the first one is met.
  const microlang::SealedParameters& parameters = *state.parameters;
  keep_up(parameters);
  if (!kept_.empty()) {
    DVA_CHECK(record_observations(history, folded, kept_, observations, history_cache));
    auto now = clock.time.try_timestamp_at_block_or_first(block);
    if (now) trim_history(history, folded, kept_, clock.time, now.value());
  }
  if (!queue_.matches(agents)) queue_.rebuild(agents);
  std::optional<std::uint64_t> later;
  queue_.due_at(block, due_agents_, later);
  std::optional<microlang::MetricHistory> latest;
  out.requests.reserve(due_agents_.size());  // each due agent's event makes about one request
  for (std::size_t i : due_agents_) {
    if (!latest) latest = history_of(observations);
    DVA_CHECK(append_due_requests(agents[i], clock.time, block, parameters, history, &*latest, out.requests,
                                  &history_cache, folded ? &*folded : nullptr));
  }
  // An aggregating event used for the last time may leave fields that no
  // condition reads any more.
  bool kept_shrinks = false;
  if (!kept_.empty()) {
    for (std::size_t i : due_agents_) {
      const std::vector<AgentEvent>& events = agents[i].events;
      for (std::size_t e = due_tail_start(events, block); e < events.size() && !kept_shrinks; ++e)
        kept_shrinks = !events[e].repeat && event_aggregates(events[e]);
    }
  }
  for (std::size_t i : due_agents_) consume_due_events(agents[i], block);
  // The kept fields are worked out again, and those no condition reads any
  // more forgotten, when the next block asks for them.
  if (kept_shrinks) kept_known_ = false;
  queue_.requeue(agents, block);
  // Every schedule's tail now lies after the block, but for an event that
  // repeats every 0 blocks: then each agent's next event is sought.
  const std::optional<std::uint64_t> least = queue_.least();
  if (!least || *least > block) {
    out.next_block = least;
    return out;
  }
  for (const Agent& agent : agents) {
    if (agent.events.empty()) continue;
    const std::uint64_t last = agent.events.back().execute_at.value;
    lower(out.next_block, last > block ? std::optional<std::uint64_t>(last) : next_event_block(agent.events, block));
  }
  return out;
}

Result<void, ChainedError> CoreObservables::register_parameters(microlang::Parameters& parameters) const {
  for (const Agent& agent : agents) {
    auto added = parameters.registry.add_agent(agent.name.as_str());
    if (!added) return err(ChainedError(added.error().message()));
  }
  return {};
}

Result<fields::ObservableDescription, ChainedError> CoreObservables::describe(
    const microlang::SealedParameters& parameters) const {
  fields::ObservableDescription d;
  for (std::string_view id : {"all", "common", "variables"}) d.protocol_ids.emplace_back(Identifier::literal(id));
  for (std::string_view target : {"*.all.total_fees", "*.all.total_holding"}) {
    DVA_TRY(fields::AggregationField f, fields::parse_aggregation_field(target, parameters.registry()));
    d.aggregation_targets.push_back(fields::AggregationTargetInfo{std::move(f), fields::AggregationOp::Sum});
  }
  DVA_TRY(auto mapping,
          fields::parse_aggregation_mapping("*.all.net_position -> *.all.total_holding", parameters.registry()));
  d.aggregation_outputs.push_back(fields::AggregationOutputInfo{std::move(mapping.first), std::move(mapping.second)});
  return d;
}

Result<engine::ObservationMap, ChainedError> CoreObservables::observe(const engine::FieldSet* filter,
                                                                      const clock::SimulationTime& time,
                                                                      std::uint64_t block,
                                                                      const engine::SharedStateRef& state) const {
  if (state.parameters == nullptr) dva::stop("the shared state holds no parameter set");
  const fields::SimulatorRegistry& registry = state.parameters->registry();
  const CoreParsers parsers{registry.find_parser<fields::AgentAnyProtocolFieldParser>(),
                            registry.find_parser<fields::CommonFieldParser>()};
  if (parsers.agent == nullptr)
    return err(ChainedError("AgentAnyProtocolField can only exist if AgentAnyProtocolFieldParser exists"));
  if (parsers.common == nullptr) return err(ChainedError("CommonField can only exist if CommonFieldParser exists"));
  const spot::SpotOracle* oracle = state.spot_oracle;

  ObservationMemo& memo = this_thread_memo();
  std::optional<NumerairePrices> prices;
  if (oracle != nullptr) prices.emplace(*oracle, time, block, memo.seen, memo.price_forms);
  NumerairePrices* priced = prices ? &*prices : nullptr;
  engine::ObservationMap out;

  if (filter == nullptr) return observe_everything(parsers, registry, state, oracle, priced, time, block, memo);

  for (const auto& entry : *filter) {
    const SimulationField& f = entry.key;
    if (f.kind() == SimulationField::Kind::ProtocolField) {
      const CommonField* spot_field = f.field().as<CommonField>();
      if (spot_field == nullptr) continue;
      const TokenSymbol* base = parsers.common->whitelist.symbol_at(spot_field->pair.base);
      const TokenSymbol* quote = parsers.common->whitelist.symbol_at(spot_field->pair.quote);
      if (base == nullptr || quote == nullptr || oracle == nullptr) continue;
      auto price = oracle->get_spot(*base, *quote, time, block);
      if (!price) return err(std::move(price).error().into_error());
      out.insert_unrecorded(f, from_spot(memo.price_forms, price.value()));
      continue;
    }
    if (f.kind() != SimulationField::Kind::AgentProtocolField) continue;
    const AgentAnyProtocolField* agent_field = f.field().as<AgentAnyProtocolField>();
    if (agent_field == nullptr) continue;
    const wallet::Wallet* w = wallet_of(state, *f.agent());
    switch (agent_field->variant) {
      case AgentAnyProtocolField::Variant::WalletHoldings: {
        const TokenSymbol* token = parsers.agent->whitelist.symbol_at(agent_field->token);
        if (w == nullptr || token == nullptr) break;
        out.insert_unrecorded(f, from_price(w->get_balance_of_float(*token)));
        break;
      }
      case AgentAnyProtocolField::Variant::NetPosition:
        out.insert_unrecorded(f, agent_net_position(w, priced));
        break;
      default:
        break;
    }
  }
  return out;
}

Result<void, ChainedError> CoreObservables::initialize(const microlang::SealedParameters& parameters) {
  kept_known_ = false;
  for (Agent& agent : agents) DVA_CHECK(initialize_agent(agent, parameters));
  return {};
}

void CoreObservables::keep_up(const microlang::SealedParameters& parameters) {
  if (kept_known_ && kept_for_ == agents.data() && kept_size_ == agents.size()) return;
  kept_ = aggregated_series(agents, parameters);
  forget_unkept(history, folded, kept_, history_cache);
  kept_known_ = true;
  kept_for_ = agents.data();
  kept_size_ = agents.size();
}

Result<engine::RequiredObservables, ChainedError> CoreObservables::required_observables(
    const microlang::SealedParameters& parameters, const clock::SimulationTime&, std::uint64_t block) {
  engine::RequiredObservables out;
  if (agents.empty()) return out;
  keep_up(parameters);
  for (const KeptSeries& k : kept_) out.history_fields.insert_unrecorded(k.field, Unit{});
  if (!queue_.matches(agents)) queue_.rebuild(agents);
  queue_.due_at(block, due_agents_, out.next_block);
  for (std::size_t i : due_agents_) {
    const Agent& agent = agents[i];
    for (std::size_t e = due_tail_start(agent.events, block); e < agent.events.size(); ++e) {
      for (const auto& f : agent.events[e].expected_data) {
        if (out.fields.empty() || out.fields.get(f) == nullptr) out.fields.insert_unrecorded(f, Unit{});
      }
    }
    lower(out.next_block, next_event_block(agent.events, block));
  }
  return out;
}

}  // namespace dva::simulator

const dva::serial::Record<dva::simulator::CoreObservables>& dva::serial::Codec<dva::simulator::CoreObservables>::describe() {
  static const Record<dva::simulator::CoreObservables> r =
      Record<dva::simulator::CoreObservables>("CoreObservables")
          .field("agents", &dva::simulator::CoreObservables::agents)
          .field("history", &dva::simulator::CoreObservables::history)
          .defaults()
          .field("folded", &dva::simulator::CoreObservables::folded)
          .defaults()
          .skip_if_none();
  return r;
}
