/*
 * Turns a configuration document into a running Simulator, or into an error that says what was
 * refused. build_simulator validates the document, prepare_simulator fills SimulatorParts with the
 * clock, the spot builder and lists of constructor callbacks, and assemble_simulator runs those
 * callbacks: protocols first, then generators, then the registration of the observables. The
 * parameters are sealed after that, and the observable mapping and the aggregations are worked out
 * from the sealed state, since both read its registry. Constructors share one BuilderSharedState
 * and read throwaway copies of it while the real SharedState does not exist yet. Another group of
 * functions repeats registration, mapping and aggregation from answers the observables kept at the
 * build, for a restore.
 */
#include "simulator/assembly.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "base/time.hpp"
#include "config/validation.hpp"
#include "core/refused_text.hpp"
#include "engine/action_place.hpp"
#include "fields/builtin_parsers.hpp"
#include "fields/observable_description.hpp"
#include "fields/whitelist.hpp"
#include "microlang/parameters.hpp"
#include "simulator/core_observables.hpp"
#include "simulator/shared_state_build.hpp"
#include "simulator/wallet_decimals.hpp"
#include "spot/builder.hpp"
#include "spot/config_entries.hpp"
#include "wallet/holdings_decimals.hpp"
#include "wallet/token_metadata.hpp"

namespace dva::simulator {

namespace {

// The reference points into the argument, so the document has to outlive it; the constructors
// pushed below keep theirs alive through a shared_ptr.
const config::ConfigVersion& version(const config::ConfigFile& c) { return std::get<config::ConfigVersion>(c); }

// A fresh parameter set starting at the start block's time: only the
// registry's built-in entries.
microlang::Parameters fresh_parameters(const clock::SimulationTime& time) {
  return microlang::new_default_field_registry(time.start_block_timestamp());
}

// The shared state that construction-time callers read: built from a copy of
// the builder's, with the spot oracle made and a fresh parameter set. The
// builder's own state is not touched.
Result<engine::SharedState, ChainedError> temporary_shared_state(const engine::BuilderSharedState& builder,
                                                                 const clock::SimulationTime& time) {
  // The explicit copy is what keeps the caller's builder usable: assemble_simulator, which needs
  // its builder no longer, moves it into the same function instead.
  return into_shared_state(engine::BuilderSharedState(builder), fresh_parameters(time));
}

// Bounds that do not form a range end the build here, before anything else is made from the clock.
Result<clock::SimulationTime, ChainedError> simulation_time(const config::ConfigVersion& c, BuildSources sources) {
  auto bounds = c.common.bounds();
  if (!bounds) return err(ChainedError(bounds.error()));
  const bool backtest = config::is_backtest(c.simulation_or_backtest_environment);
  // The caller's sources count only as a pair: with either one null, the overload without sources
  // is used and the one that was given plays no part in the clock.
  if (sources.runtimes != nullptr && sources.data_sources != nullptr) {
    return clock::simulation_time_from_bounds(bounds.value(), backtest, *sources.runtimes, *sources.data_sources);
  }
  return clock::simulation_time_from_bounds(bounds.value(), backtest);
}

// Unlike the clock, this needs no data source beside the runtime source. A handle that cannot be
// had is an error here, where data_client turns its failure into an empty optional.
Result<engine::StateRuntime, ChainedError> state_runtime(BuildSources sources) {
  if (sources.runtimes == nullptr) return engine::StateRuntime::instance();
  DVA_TRY(clock::RuntimeHandle handle, sources.runtimes->get());
  return engine::StateRuntime{std::move(handle)};
}

// The client when one can be had; none otherwise (offline is not an error).
std::optional<engine::VediduzoClientHandle> data_client(BuildSources sources) {
  // The source's error is dropped on purpose of the return type: a caller learns that there is no
  // client, not why.
  auto client = sources.data_sources != nullptr ? sources.data_sources->get() : clock::data_source_instance();
  if (!client) return std::nullopt;
  return std::move(client).value();
}

// An empty map is answered before any lookup. For a map that is not const the entry can be written
// through, which the mapping and the aggregations use to append to a value in place.
template <class Map, class K>
auto* find_in(Map& map, const K& key) {
  return map.empty() ? nullptr : map.find_entry_unrecorded(key);
}

// The block an event falls due at: its block number, or the clock's block
// for its time.
Result<std::uint64_t, ChainedError> event_block(const UIntAmount& block, const clock::SimulationTime&) {
  // A block number is taken as written; the clock is needed only by the overload for timestamps.
  return block.value;
}
// Two things can fail: the timestamp may not convert to a time, or the clock may have no block for
// that time. Each becomes a ChainedError of its own.
Result<std::uint64_t, ChainedError> event_block(const Timestamp& at, const clock::SimulationTime& time) {
  auto t = at.time();
  if (!t) return err(ChainedError(std::string(time_error_text(t.error()))));
  auto block = time.block_at_timestamp(t.value());
  if (!block) return err(std::move(block).error().into_error());
  return block.value();
}

// Both ways of scheduling an event keep the body under the same member, so one generic lambda
// serves both. The reference points into the configured event and lives as long as it does.
template <class Body>
const Body& event_body(const config::Event<Body>& configured) {
  return std::visit([](const auto& at) -> const Body& { return at.event; }, configured);
}

// `place`: the event's key path in the document, which its actions'
// conditions are named by.
template <class Body>
Result<AgentEvent, ChainedError> make_event(const config::Agent& entry, const config::Event<Body>& configured,
                                            const Address& wallet, const clock::SimulationTime& time,
                                            const engine::Protocols& protocols, const std::string& place) {
  AgentEvent event;
  const Body* body = nullptr;
  if (const auto* at = std::get_if<config::AtTimestamp<Body>>(&configured)) {
    DVA_TRY(std::uint64_t block, event_block(at->timestamp, time));
    event.execute_at = BlockNumber{block};
    body = &at->event;
  } else {
    const auto& at_block = std::get<config::AtBlockNumber<Body>>(configured);
    DVA_TRY(std::uint64_t block, event_block(at_block.block_number, time));
    event.execute_at = BlockNumber{block};
    body = &at_block.event;
  }
  event.name = body->name;
  // Only a continuous event has a frequency, so other events keep the default repeat of
  // AgentEvent. The test has to be made at compile time, since a body type without that member
  // would not compile in a plain if.
  if constexpr (std::is_same_v<Body, config::Continuous>) event.repeat = body->frequency.value;
  for (std::size_t k = 0; k < body->actions.size(); ++k) {
    // For the first agent's third timed event and its second action this gives
    // agents[0].strategy.timed_events[2].actions[1].condition: the indices count from 0, as the
    // lists do.
    const std::string condition_place = place + ".actions[" + std::to_string(k) + "].condition";
    DVA_TRY(AgentAction made, make_agent_action(entry.name.as_str(), body->name.as_str(), body->actions[k], wallet,
                                                protocols, condition_place));
    event.actions.push_back(std::move(made));
  }
  return event;
}

// The tokens of the protocols the agent's events act on that its wallet
// does not name, each once, in the order the events name them. Held at 0
// from the start, they read as the same tokens named at 0: a protocol that
// pays one gives the wallet its metadata only then, and until then the
// agent would have no holding of it where the one naming it reads 0.
std::vector<std::pair<TokenSymbol, std::uint8_t>> tokens_acted_on(const config::Agent& entry,
                                                                  const engine::Protocols& protocols) {
  std::vector<std::pair<TokenSymbol, std::uint8_t>> out;
  const auto add = [&](const auto& body) {
    for (const config::Action& action : body.actions) {
      const std::unique_ptr<engine::Protocol>* protocol = protocols.empty() ? nullptr : protocols.get(action.protocol_id);
      // An id without a protocol adds no tokens and raises no error here; the generator
      // constructor has already refused such ids through check_action_protocols before it builds
      // the agents.
      if (protocol == nullptr || *protocol == nullptr) continue;
      for (auto& [token, decimals] : (*protocol)->sender_tokens()) {
        // The first protocol to name a token settles the decimals it is listed with. A later
        // protocol that names the same token is passed over, whatever decimals it gives.
        const bool named = entry.wallet.find(token) != nullptr ||
                           std::any_of(out.begin(), out.end(), [&](const auto& t) { return t.first == token; });
        if (!named) out.emplace_back(std::move(token), decimals);
      }
    }
  };
  for (const auto& timed : entry.strategy.timed_events) add(event_body(timed));
  for (const auto& continuous : entry.strategy.continuous_events) add(event_body(continuous));
  return out;
}

// An amount the wallet cannot hold in the token's smallest units: a count of
// 2^96 or more, or NaN. Digits finer than a smallest unit are cut, not refused.
Result<void, ChainedError> check_wallet_amounts(std::size_t index, const config::Agent& entry,
                                                const wallet::WholeTokenHoldings& holdings,
                                                const wallet::TokensMetadata& metadata) {
  for (const auto& [token, amount] : holdings) {
    const wallet::TokenMetadata* meta = metadata.get(token);
    // A token the lookup gave no metadata for has no decimals to measure the amount by, so it is
    // passed over here.
    if (meta == nullptr) continue;
    // A figure cut at the decimal's 96 bits counts 2^96 units or more in a
    // token of more decimals than the cut left.
    const config::WalletBalance* written = entry.wallet.find(token);
    // For example, a figure cut down to 10 decimal places is refused for a token of 18 decimals,
    // since 18 > 10. For a token of 6 decimals the cut digits lie below its smallest unit, and the
    // figure goes on to the to_unscaled test like any other.
    const bool cut_short = written != nullptr && !written->cut_from.empty() && meta->decimals > amount.scale();
    if (!cut_short && !wallet::to_unscaled(amount, meta->decimals).inner.is_nan()) continue;
    const std::string symbol(token.as_str());
    const std::string decimals = std::to_string(meta->decimals);
    std::string text = "agents[" + std::to_string(index) + "].wallet." + symbol + ": ";
    // NaN is told apart first because it has no figure to quote. A cut figure is quoted from
    // cut_from, since the amount itself holds only what the cut left.
    text += amount.is_nan() ? "NaN, or a number too large to read, is no amount; the largest amount " + symbol + "'s " + decimals + " decimals allow is "
                            : (cut_short ? written->cut_from : amount.to_string()) + " is beyond what " + symbol + "'s " +
                                  decimals + " decimals allow; the largest amount is ";
    return err(ChainedError(text + wallet::largest_whole_amount(meta->decimals)));
  }
  return {};
}

// The order of steps matters. Metadata is looked up and checked for the tokens the document names,
// then the tokens the agent's events act on are added at 0, and only then is the wallet created.
// The events come last because their actions are made with the wallet's address. Holdings and
// agent.tokens receive the same tokens in the same order.
Result<Agent, ChainedError> make_agent(engine::AddressBook& book, std::size_t index, const config::Agent& entry,
                                       const clock::SimulationTime& time, const engine::Protocols& protocols) {
  wallet::WholeTokenHoldings holdings;
  Agent agent;
  agent.name = entry.name;
  for (const auto& [token, balance] : entry.wallet) {
    holdings.emplace_back(token, balance.amount.value);
    agent.tokens.push_back(token);
  }
  wallet::AnsweredTokens answered;
  // Besides the metadata, the lookup fills answered, which the address check needs; that check
  // therefore cannot run before this line.
  DVA_TRY(wallet::TokensMetadata metadata, wallet::lookup_tokens_metadata(holdings, &answered));
  DVA_CHECK(check_wallet_amounts(index, entry, holdings, metadata));
  DVA_CHECK(check_wallet_token_addresses(answered, protocols));
  DVA_CHECK(check_wallet_decimals(entry.name.as_str(), holdings, metadata, protocols,
                                  wallet::token_info_source().get()));
  // These come after the checks, so the checks see only what the document names. Their metadata is
  // made from the decimals the protocol gives and is not looked up. Since tokens_acted_on leaves
  // out whatever the wallet names, no token is listed twice in the holdings.
  for (auto& [token, decimals] : tokens_acted_on(entry, protocols)) {
    holdings.emplace_back(token, Decimal::zero());
    agent.tokens.push_back(token);
    metadata.insert_unrecorded(token, wallet::named_token_metadata(token, decimals));
  }
  DVA_TRY(agent.wallet, book.create_wallet(entry.name, wallet::Wallet::create(holdings, std::move(metadata), {}, entry.name)));
  const std::string strategy = "agents[" + std::to_string(index) + "].strategy.";
  const auto& timed = entry.strategy.timed_events;
  for (std::size_t j = 0; j < timed.size(); ++j) {
    const std::string place = strategy + "timed_events[" + std::to_string(j) + "]";
    DVA_TRY(AgentEvent event, make_event(entry, timed[j], agent.wallet, time, protocols, place));
    agent.events.push_back(std::move(event));
  }
  const auto& continuous = entry.strategy.continuous_events;
  for (std::size_t j = 0; j < continuous.size(); ++j) {
    const std::string place = strategy + "continuous_events[" + std::to_string(j) + "]";
    DVA_TRY(AgentEvent event, make_event(entry, continuous[j], agent.wallet, time, protocols, place));
    agent.events.push_back(std::move(event));
  }
  // Up to here the events stand in document order, all timed ones before the continuous ones,
  // whatever block they fall due at. The sort has to wait until each event has its execute_at.
  sort_schedule(agent.events);
  return agent;
}

// Every action of a document names a protocol the simulation has: one that
// names none would only fail, at every occurrence, in the log.
Result<void, ChainedError> check_action_protocols(std::span<const config::Agent> entries,
                                                  const engine::Protocols& protocols) {
  const auto known = [&](const IdentifierOrAddress& id) {
    // An entry that exists but holds a null pointer counts as unknown, the same reading
    // tokens_acted_on uses.
    const std::unique_ptr<engine::Protocol>* p = protocols.empty() ? nullptr : protocols.get(id);
    return p != nullptr && *p != nullptr;
  };
  const auto refusal = [&](const config::Agent& entry, const auto& body, const config::Action& action) {
    std::string has;
    for (const auto& p : protocols) has += (has.empty() ? "" : ", ") + cut_short(p.key.as_str());
    return ChainedError(engine::action_place(entry.name.as_str(), body.name.as_str(), action.action_name.as_str()) +
                        ": protocol_id " + cut_short(action.protocol_id.as_str()) +
                        " names no protocol; the simulation has " + (has.empty() ? "none" : has));
  };
  for (const config::Agent& entry : entries) {
    // Keeps the first unknown protocol of this agent, timed events before continuous ones. The
    // loops run on after a refusal, but the test of refused keeps a later one from replacing it.
    // The next agent is looked at only when this one has none.
    std::optional<ChainedError> refused;
    const auto check = [&](const auto& events) {
      for (const auto& configured : events) {
        const auto& body = event_body(configured);
        for (const config::Action& action : body.actions) {
          if (!refused && !known(action.protocol_id)) refused = refusal(entry, body, action);
        }
      }
    };
    check(entry.strategy.timed_events);
    check(entry.strategy.continuous_events);
    if (refused) return err(std::move(*refused));
  }
  return {};
}

// A wallet token no agent metric can name would be held, and left out of
// every metric, without a word: the agents' whitelist holds the numeraire,
// the priced tokens and the pools' tokens.
Result<void, ChainedError> check_wallet_tokens(std::span<const config::Agent> entries,
                                               const microlang::SealedParameters& parameters) {
  // The whitelist is read from the sealed registry, after the observables have registered, so the
  // check cannot be made while the agents are being built. With no such parser in the registry
  // there is no list to hold the wallets against, and they all pass.
  const auto* parser = parameters.registry().find_parser<fields::AgentAnyProtocolFieldParser>();
  if (parser == nullptr) return {};
  const fields::Whitelist& whitelist = parser->whitelist;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const auto& [token, balance] : entries[i].wallet) {
      // The first token missing from the whitelist ends the check. The refusal is placed at the
      // agent's index and the token's symbol under wallet, and lists the symbols that would be
      // accepted.
      if (whitelist.find(token)) continue;
      std::string known;
      for (const TokenSymbol& s : whitelist.symbols()) known += (known.empty() ? "" : ", ") + std::string(s.as_str());
      return err(ChainedError(refused_at(
          fields::WhitelistError{token}.message() + "; a wallet may hold " + (known.empty() ? "none" : known),
          {"agents", i, "wallet", std::string(token.as_str())})));
    }
  }
  return {};
}

// Protocols in table order, then generators in list order: the order in
// which observables are asked, with each one's place in the mapping.
template <class Visit>
Result<void, ChainedError> for_each_observable(const engine::Protocols& protocols, const Generators& generators,
                                               Visit visit) {
  // The first error from visit ends the walk, and later observables are not visited. A generator's
  // index counts all generators, not just the observable ones: when only the second of two is an
  // observable, its source is generator(1). That lets the index be used directly on the list.
  // Neither table may hold a null pointer here.
  for (const auto& entry : protocols) {
    if (const engine::Observable* o = entry.value->as_observable()) {
      DVA_CHECK(visit(*o, ObservableSource::protocol(entry.key)));
    }
  }
  for (std::size_t i = 0; i < generators.size(); ++i) {
    if (const engine::Observable* o = generators[i]->as_observable()) {
      DVA_CHECK(visit(*o, ObservableSource::generator(i)));
    }
  }
  return {};
}

// "the observable of protocol <id>", "the observable of generator <id>".
std::string observable_named(const ObservableSource& source, const Generators& generators) {
  // The index in a generator source has to belong to this same list, as it does for the sources
  // that for_each_observable makes.
  if (const auto* p = std::get_if<ObservableSource::kProtocol>(&source.v))
    return "the observable of protocol " + cut_short(p->id.as_str());
  return "the observable of generator " +
         cut_short(generators[std::get<ObservableSource::kGenerator>(source.v)]->id().as_str());
}

// An observable describes the protocols whose metrics it publishes: none, or
// one the simulation neither has nor names metrics of, would publish its
// series under no protocol anybody asks.
Result<void, ChainedError> check_described_protocols(const fields::ObservableDescription& d,
                                                     const ObservableSource& source, const engine::SharedState& state,
                                                     const Generators& generators) {
  // Two places can vouch for an id: the protocol table, or the registry's parsers, which may hold
  // metrics under an id that has no protocol in the table.
  const fields::SimulatorRegistry& registry = state.parameters->registry();
  const auto known = [&](const IdentifierOrAddress& id) {
    return (!state.protocols.empty() && state.protocols.contains(id)) ||
           (!registry.parsers().empty() && registry.parsers().contains(id));
  };
  const auto unknown = std::find_if_not(d.protocol_ids.begin(), d.protocol_ids.end(), known);
  // The search gives end() both when all ids are known and when there are none, so emptiness has
  // to be tested separately. Past this line either the list is empty or unknown points at the
  // first id that neither place knows.
  if (!d.protocol_ids.empty() && unknown == d.protocol_ids.end()) return {};
  const std::string text = observable_named(source, generators);
  if (d.protocol_ids.empty()) return err(ChainedError(text + " describes no protocol: its protocol_ids are empty"));
  std::vector<std::string> names;
  // An id can be both a protocol and a registry entry; the search keeps it from being listed
  // twice. Protocols come first, then the ids that only the registry has.
  const auto add = [&](const IdentifierOrAddress& id) {
    std::string name(id.as_str());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  for (const auto& p : state.protocols) add(p.key);
  for (const auto& p : registry.parsers()) add(p.key);
  std::string has;
  for (const std::string& name : names) has += (has.empty() ? "" : ", ") + cut_short(name);
  return err(ChainedError(text + ": protocol_ids names " + cut_short(unknown->as_str()) +
                          ", which is no protocol of the simulation; it has " + has));
}

// The observable a restore asks in o's place; one that cannot answer is
// never asked (observables_answer_as_built).
const engine::Observable& answering_as_built(const engine::Observable* answers) {
  if (answers == nullptr) dva::stop("an observable is asked again what it did not answer at the build");
  return *answers;
}

// How the observables are asked: at the build, or as they answered at it
// (a restore, which calls no code of the host language) for the mapping or
// for the sums.
enum class Asking : unsigned char { Build, MappingAsBuilt, SumsAsBuilt };

// An answer kept from the build that no longer makes a simulation names
// the observable whose answer it is.
template <class T>
Result<T, ChainedError> naming_observable(Result<T, ChainedError> answer, const ObservableSource& source,
                                          const Generators& generators) {
  // A good answer passes through unchanged. A failed one becomes the cause of a new error whose
  // text is the observable's name, so the original message is kept.
  if (answer.ok()) return answer;
  return err(ChainedError(observable_named(source, generators), std::move(answer).error()));
}

Result<fields::ObservableDescription, ChainedError> description_of(const engine::Observable& o,
                                                                   const ObservableSource& source,
                                                                   const engine::SharedState& state,
                                                                   const Generators& generators, Asking asking) {
  const microlang::SealedParameters& parameters = *state.parameters;
  switch (asking) {
    case Asking::Build: return o.describe(parameters);
    case Asking::MappingAsBuilt:
      return naming_observable(answering_as_built(o.as_built()).describe(parameters), source, generators);
    case Asking::SumsAsBuilt:
      return naming_observable(answering_as_built(o.as_built_for_sums()).describe(parameters), source, generators);
  }
  dva::stop("an observable is asked in no known way");
}

Result<ObservableMapping, ChainedError> build_observable_mapping(const engine::SharedState& state,
                                                                 const Generators& generators, Asking asking) {
  ObservableMapping mapping;
  auto file = [&](const engine::Observable& o, const ObservableSource& source) -> Result<void, ChainedError> {
    DVA_TRY(fields::ObservableDescription d, description_of(o, source, state, generators, asking));
    DVA_CHECK(check_described_protocols(d, source, state, generators));
    // One observable may be filed under several protocols, and one protocol may gather several
    // sources, in the order of the walk. If protocol a describes [a] and generator 0 describes [a,
    // b], the mapping becomes a: [protocol a, generator 0] and b: [generator 0].
    for (const IdentifierOrAddress& id : d.protocol_ids) {
      if (auto* e = find_in(mapping, id)) {
        e->value.push_back(source);
      } else {
        mapping.insert_unrecorded(id, std::vector<ObservableSource>{source});
      }
    }
    return {};
  };
  DVA_CHECK(for_each_observable(state.protocols, generators, file));
  return mapping;
}

// The fields an aggregation field stands for: the protocol's own field, or
// that field of every agent of the registry, in the registry's order.
std::vector<SimulationField> expand_aggregation_field(const fields::AggregationField& f,
                                                      const microlang::SealedParameters& parameters) {
  std::vector<SimulationField> out;
  if (!f.agent) {
    out.push_back(SimulationField::protocol_field(f.field, f.protocol));
    return out;
  }
  // With agents alice and bob this gives two fields, and with no agents an empty list. As each
  // expansion follows the same registry order, position i means the same agent in any two of them,
  // which the pairwise wiring in wire_aggregations depends on.
  for (const auto& agent : parameters.registry().agents()) {
    out.push_back(SimulationField::agent_protocol_field(f.field, f.protocol, agent.key));
  }
  return out;
}

// A target of a protocol the observable does not describe, named as it was
// written ("*." before a target of every agent) with that protocol and the
// protocols the observable does describe.
ChainedError foreign_target(const fields::AggregationField& f, const fields::ObservableDescription& d,
                            const microlang::SealedParameters& parameters) {
  // The field is written without an agent, and the prefix for every agent is added further down.
  // When the registry cannot write it, the protocol's id and the field's debug form stand in, so
  // the error always has a target to show.
  auto written = parameters.registry().field_to_string(SimulationField::protocol_field(f.field, f.protocol));
  const std::string protocol(f.protocol.as_str());
  const std::string target = written ? written.value() : protocol + "." + f.field.debug();
  std::string described;
  for (const IdentifierOrAddress& id : d.protocol_ids) described += (described.empty() ? "" : ", ") + std::string(id.as_str());
  std::string text = "aggregation target ";
  text.append(f.agent ? "*." : "").append(target).append(" of protocol ").append(protocol);
  text.append(" is invalid, aggregation targets must be owned by the observable, which describes ");
  return ChainedError(text.append(described.empty() ? "no protocol" : described));
}

// The target of an aggregation rule that no observable declares, named as
// a document writes it ("pool.total", "alice.pool.total"): "expected
// pool.total to exist as aggregation target (the target of a rule in
// aggregation_outputs, which none of aggregation_targets declares)".
ChainedError missing_target(const SimulationField& target, const microlang::SealedParameters& parameters) {
  auto written = parameters.registry().field_to_string(target);
  return ChainedError("expected " + (written ? cut_short(written.value()) : target.debug()) +
                      " to exist as aggregation target (the target of a rule in aggregation_outputs, which none of "
                      "aggregation_targets declares)");
}

// Works in two passes over descriptions that are asked once and kept. The first enters all
// declared targets, the second connects the rules to them, so a rule may feed a target that an
// observable later in the walk declares. With a single pass such a rule would fail as having no
// target.
Result<Aggregations, ChainedError> wire_aggregations(const engine::SharedState& state, const Generators& generators,
                                                     Asking asking) {
  const microlang::SealedParameters& parameters = *state.parameters;
  std::vector<fields::ObservableDescription> descriptions;
  auto collect = [&](const engine::Observable& o, const ObservableSource& source) -> Result<void, ChainedError> {
    DVA_TRY(fields::ObservableDescription d, description_of(o, source, state, generators, asking));
    descriptions.push_back(std::move(d));
    return {};
  };
  DVA_CHECK(for_each_observable(state.protocols, generators, collect));
  Aggregations aggregations;
  for (const fields::ObservableDescription& d : descriptions) {
    for (const fields::AggregationTargetInfo& target : d.aggregation_targets) {
      // Only declared targets are held to the observable's own protocols. The from field of a rule
      // is not tested, so a sum may draw on another protocol's fields.
      const bool owned = std::find(d.protocol_ids.begin(), d.protocol_ids.end(), target.field.protocol) !=
                         d.protocol_ids.end();
      if (!owned) return err(foreign_target(target.field, d, parameters));
      for (SimulationField& f : expand_aggregation_field(target.field, parameters)) {
        // A declared target starts with no sources. If no rule feeds it, it stays in the result
        // with an empty list.
        aggregations.insert_unrecorded(std::move(f), {});
      }
    }
  }
  for (const fields::ObservableDescription& d : descriptions) {
    for (const fields::AggregationOutputInfo& output : d.aggregation_outputs) {
      const std::vector<SimulationField> from = expand_aggregation_field(output.from, parameters);
      const std::vector<SimulationField> to = expand_aggregation_field(output.to, parameters);
      // The pointer leads into aggregations. It stays usable while sources are added because this
      // second pass only fills existing entries and inserts no new ones.
      auto sources_of = [&](const SimulationField& target) -> Result<std::vector<SimulationField>*, ChainedError> {
        auto* e = find_in(aggregations, target);
        if (e == nullptr) return err(missing_target(target, parameters));
        return &e->value;
      };
      // The sizes after expansion decide the shape. With agents alice and bob, an agent field
      // summed into a protocol field gives one target with both as sources; agent to agent pairs
      // alice with alice and bob with bob; a protocol field to an agent field gives both targets
      // the same single source. One field on each side also takes the first branch. That branch
      // needs its target declared even when from is empty.
      if (to.size() == 1) {
        DVA_TRY(std::vector<SimulationField>* sources, sources_of(to[0]));
        for (const SimulationField& f : from) add_aggregation_source(*sources, f);
      } else if (from.size() != 1) {
        // A protocol field always expands to exactly one field, so both sides here are agent
        // expansions of the same registry and have equal length. The smaller size is just a bound
        // for the index and cuts nothing off; with no agents the loop does not run.
        for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
          DVA_TRY(std::vector<SimulationField>* sources, sources_of(to[i]));
          add_aggregation_source(*sources, from[i]);
        }
      } else {
        for (const SimulationField& target : to) {
          DVA_TRY(std::vector<SimulationField>* sources, sources_of(target));
          add_aggregation_source(*sources, from[0]);
        }
      }
    }
  }
  return aggregations;
}

}  // namespace

// Keeps the order of first insertion and holds each source once: adding a, b, a leaves a, b.
// Without the search, a field named by two rules for the same target would stand in its list
// twice.
void add_aggregation_source(std::vector<SimulationField>& sources, const SimulationField& source) {
  if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
}

// Makes the same walk as the registration in assemble_simulator, in the same order, but lets the
// kept answers register. Each observable must have one, or answering_as_built stops the program.
// On an error, what earlier observables registered stays in parameters.
Result<void, ChainedError> register_observables(const engine::Protocols& protocols, const Generators& generators,
                                                microlang::Parameters& parameters) {
  return for_each_observable(protocols, generators, [&](const engine::Observable& o, const ObservableSource& source) {
    return naming_observable(answering_as_built(o.as_built()).register_parameters(parameters), source, generators);
  });
}

// Ends at the first observable whose answer_missing() gives a text and puts the observable's name
// in front of it. Success means that none of them reported anything missing.
Result<void, ChainedError> observables_keep_whole_answers(const engine::Protocols& protocols,
                                                          const Generators& generators) {
  return for_each_observable(protocols, generators,
                             [&](const engine::Observable& o, const ObservableSource& source) -> Result<void, ChainedError> {
                               if (auto missing = o.answer_missing())
                                 return err(ChainedError(observable_named(source, generators) + ": " + *missing));
                               return {};
                             });
}

// Lets the kept answers register into a fresh set, one observable at a time, and looks up in the
// saved registry just the entries each of them added. Going one by one is what allows an error to
// name the observable responsible. Entries that only the saved registry has are not looked at.
Result<void, ChainedError> check_saved_registrations(const engine::Protocols& protocols, const Generators& generators,
                                                     const fields::SimulatorRegistry& saved, UtcTime start_date) {
  microlang::Parameters fresh = microlang::new_default_field_registry(start_date);
  // The entries every registry starts with take the tokens and variables
  // the Python-defined observables and the agents add: not compared.
  const std::size_t defaults = fresh.registry.parsers().size();
  return for_each_observable(protocols, generators, [&](const engine::Observable& o, const ObservableSource& source)
                                                        -> Result<void, ChainedError> {
    const engine::Observable* answers = o.as_built();
    // An observable without a kept answer has nothing to compare and is passed over, where
    // register_observables would stop the program.
    if (answers == nullptr) return {};
    const std::size_t before = fresh.registry.parsers().size();
    DVA_CHECK(naming_observable(answers->register_parameters(fresh), source, generators));
    const auto& made = fresh.registry.parsers();
    // The entries from the old size onward are the ones this observable added, which relies on the
    // registry appending new parsers at its end. With 2 default entries, 3 before the call and 5
    // after it, entries 3 and 4 are compared.
    for (std::size_t i = std::max(before, defaults); i < made.size(); ++i) {
      const auto& entry = *std::next(made.begin(), static_cast<std::ptrdiff_t>(i));
      const std::string name = cut_short(entry.key.as_str());
      const fields::ProtocolRegistryEntry* kept = saved.parsers().empty() ? nullptr : saved.parsers().get(entry.key);
      if (kept == nullptr)
        return err(ChainedError(observable_named(source, generators) + " registers " + name + ", which is missing"));
      // Entries are compared by their debug texts, and the agent half and the protocol half must
      // both match.
      if (kept->agent->debug() != entry.value.agent->debug() ||
          kept->protocol->debug() != entry.value.protocol->debug())
        return err(ChainedError("the entry of " + name + " is not what " + observable_named(source, generators) +
                                " registers"));
    }
    return {};
  });
}

Result<void, ChainedError> check_saved_mapping(const ObservableMapping& mapping, const engine::Protocols& protocols,
                                               const Generators& generators) {
  // Refuses only a source that is there but is not an observable. One that cannot be found is let
  // through without an error, and the tests for null and range are there so that it is not
  // dereferenced.
  for (const auto& entry : mapping) {
    for (const ObservableSource& source : entry.value) {
      // simulator_parts_disagreement has found each source present.
      const std::string where = "observable source of " + cut_short(entry.key.as_str()) + " names ";
      if (const auto* p = std::get_if<ObservableSource::kProtocol>(&source.v)) {
        const std::unique_ptr<engine::Protocol>* protocol = protocols.empty() ? nullptr : protocols.get(p->id);
        if (protocol != nullptr && *protocol != nullptr && (*protocol)->as_observable() == nullptr)
          return err(ChainedError(where + "protocol " + cut_short(p->id.as_str()) + ", which is not an observable"));
      } else if (const auto* i = std::get_if<ObservableSource::kGenerator>(&source.v)) {
        // The text gives both the index and the id, such as "observable source of pool names
        // generator 1 (x), which is not an observable".
        if (*i < generators.size() && generators[*i]->as_observable() == nullptr)
          return err(ChainedError(where + "generator " + std::to_string(*i) + " (" +
                                  cut_short(generators[*i]->id().as_str()) + "), which is not an observable"));
      }
    }
  }
  return {};
}

// register_observables and observable_mapping_of need this to be true, because they stop the
// program at an observable without a kept answer. The visitor never fails, so the walk reaches all
// observables and its result can be dropped. With no observables the answer is true.
bool observables_answer_as_built(const engine::Protocols& protocols, const Generators& generators) {
  bool all = true;
  (void)for_each_observable(protocols, generators,
                            [&](const engine::Observable& o, const ObservableSource&) -> Result<void, ChainedError> {
                              all = all && o.as_built() != nullptr;
                              return {};
                            });
  return all;
}

// The state must already carry its sealed parameters, because describing an observable and
// checking the protocols it names both read them.
Result<ObservableMapping, ChainedError> observable_mapping_of(const engine::SharedState& state,
                                                              const Generators& generators) {
  return build_observable_mapping(state, generators, Asking::MappingAsBuilt);
}

// Asks as_built_for_sums() where the mapping asks as_built(), so an observable can keep a separate
// answer for each. The one for the sums must exist as well.
Result<Aggregations, ChainedError> aggregations_of(const engine::SharedState& state, const Generators& generators) {
  return wire_aggregations(state, generators, Asking::SumsAsBuilt);
}

// Drops null entries and leaves one factory per id. The last one given wins but takes the place of
// the first: [a1, b, a2] becomes [a2, b]. A caller can thus replace a factory by appending another
// with the same id.
FactoryList index_factories(const FactoryList& factories) {
  FactoryList index;
  for (const auto& f : factories) {
    if (!f) continue;
    auto same = std::find_if(index.begin(), index.end(), [&](const auto& g) { return g->id() == f->id(); });
    if (same == index.end()) {
      index.push_back(f);
    } else {
      *same = f;
    }
  }
  return index;
}

// A hundredth of the distance between start and stop, or 100 when there is no stop block. Blocks
// 1000 to 3500 give 2500 / 100 = 25. The smaller number is subtracted from the larger because the
// unsigned difference would otherwise wrap when stop lies before start. The division rounds down,
// so a distance under 100 blocks gives 0.
std::uint64_t default_observe_all_interval(const clock::SimulationTime& time) {
  if (!time.stop_block) return 100;
  const std::uint64_t start = time.start_block.value;
  const std::uint64_t stop = time.stop_block->value;
  return (stop > start ? stop - start : start - stop) / 100;
}

namespace {

// The spot entries' own checks, run on the document's road where the
// document says which key breaks them: a mandatory token no entry prices,
// the entry that prices a pair a second time.
Result<void, ChainedError> check_placed_spot_entries(const config::ConfigVersion& c,
                                                     const spot::SpotOracleBuilder& builder) {
  auto checked = spot::check_spot_entries(builder);
  if (checked) return {};
  const spot::SpotOracleError& e = checked.error();
  std::vector<ValidationPath::Component> place;
  // Works back from the error to the key in the document: the missing token's position in
  // mandatory_tokens, or the later entry of a doubled pair. For another kind of error, or when the
  // search finds nothing, place stays empty and the refusal carries the message without a key.
  if (e.kind() == spot::SpotOracleError::Kind::MissingMandatoryToken && e.symbol() != nullptr) {
    const auto& tokens = c.common.params().mandatory_tokens;
    const auto at = std::find(tokens.begin(), tokens.end(), *e.symbol());
    if (at != tokens.end()) place = {"common", "mandatory_tokens", static_cast<std::size_t>(at - tokens.begin())};
  } else if (e.kind() == spot::SpotOracleError::Kind::DuplicateProcesses && c.spot) {
    const auto& list = c.spot->spot_list;
    const auto pair = [&](std::size_t i) -> const TokenSymbolPair& {
      return std::visit([](const auto& s) -> const TokenSymbolPair& { return s.name; }, list[i]);
    };
    // A pair also counts as repeated when base and quote are swapped: A/B at index 0 and B/A at
    // index 2 give spot.spot_list[2].name. Since j grows in the outer loop, the earliest entry
    // that repeats one before it is named. The break leaves only the inner loop, and the test of
    // place ends the outer one.
    for (std::size_t j = 1; j < list.size() && place.empty(); ++j)
      for (std::size_t i = 0; i < j; ++i)
        if (pair(i) == pair(j) || (pair(i).base == pair(j).quote && pair(i).quote == pair(j).base)) {
          place = {"spot", "spot_list", j, "name"};
          break;
        }
  }
  return err(ChainedError::carrying(e, refused_at(e.message(), place)));
}

}  // namespace

// The clock comes first because the spot processes and the default interval are worked out from
// it. No protocol or agent is built here; that work is stored as callbacks which
// assemble_simulator runs.
Result<SimulatorParts, ChainedError> prepare_simulator(const config::ConfigFile& config, const FactoryList& index,
                                                       BuildSources sources) {
  const config::ConfigVersion& c = version(config);
  SimulatorParts parts;
  DVA_TRY(parts.time, simulation_time(c, sources));
  std::vector<spot::PairSpotOracle> processes;
  // Without a spot section the list of processes stays empty, but the builder is still made and
  // checked, so a mandatory token without a price is still refused.
  if (c.spot) {
    DVA_TRY(processes, spot::build_pair_oracles(c.spot->spot_list, parts.time));
  }
  const spot::ExecutionMode mode = config::is_backtest(c.simulation_or_backtest_environment)
                                       ? spot::ExecutionMode::Backtest
                                       : spot::ExecutionMode::Simulation;
  spot::SpotOracleBuilder spot_builder = spot::spot_oracle_builder(c.common.params(), mode, std::move(processes));
  // Has to come before the next statement, which moves the builder into the shared state.
  DVA_CHECK(check_placed_spot_entries(c, spot_builder));
  parts.shared_state.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(std::move(spot_builder));
  DVA_TRY(parts.shared_state.runtime, state_runtime(sources));
  parts.shared_state.vediduzo_client = data_client(sources);

  const config::CommonConfigParams& common = c.common.params();
  // A step given in the document wins over the default worked out from the run's length.
  parts.observe_all_interval =
      common.block_step_metrics ? common.block_step_metrics->value : default_observe_all_interval(parts.time);
  parts.collect_all_observables = common.collect_all_observables.value_or(true);

  // The constructors run later, in assemble_simulator, when the caller's document may be gone. One
  // copy is shared by all the callbacks.
  auto shared = std::make_shared<const config::ConfigFile>(config);
  // The generator constructor is pushed first, yet it runs after the protocol constructor, because
  // assemble_simulator goes through the two lists separately.
  parts = push_generator_constructor(std::move(parts), shared);
  return push_protocol_constructor(std::move(parts), std::move(shared), index);
}

SimulatorParts push_generator_constructor(SimulatorParts parts, std::shared_ptr<const config::ConfigFile> config) {
  // Captures a copy of the pointer, because the constructor pushed next moves the original away.
  // The check is stored apart from that constructor since it needs the sealed parameters, which do
  // not exist when the agents are built.
  parts.sealed_checks.push_back([config](const engine::SharedState& state) {
    return check_wallet_tokens(version(*config).agents, *state.parameters);
  });
  parts.generator_constructors.push_back(
      [config = std::move(config)](const clock::SimulationTime& time,
                                   engine::BuilderSharedState& builder) -> Result<Generators, ChainedError> {
        // By the time this runs, assemble_simulator has filed the protocols in the builder, so an
        // id missing here is missing from the simulation. Checking before build_agents refuses the
        // document before any wallet is created.
        DVA_CHECK(check_action_protocols(version(*config).agents, builder.protocols));
        DVA_TRY(std::vector<Agent> agents, build_agents(builder, time, version(*config).agents));
        Generators out;
        out.push_back(std::make_unique<CoreObservables>(std::move(agents)));
        return out;
      });
  return parts;
}

SimulatorParts push_protocol_constructor(SimulatorParts parts, std::shared_ptr<const config::ConfigFile> config,
                                         FactoryList index) {
  parts.protocol_constructors.push_back(
      [config = std::move(config), index = std::move(index)](
          const clock::SimulationTime& time,
          engine::BuilderSharedState& builder) -> Result<engine::ProtocolBuild, ChainedError> {
        const config::ConfigVersion& c = version(*config);
        // The copy shows the builder as it is at this moment. Protocols that an earlier
        // constructor returned are not in it, because assemble_simulator files them only after the
        // last protocol constructor. The state is gone when this call returns, so what is built
        // must not keep a reference to it.
        DVA_TRY(engine::SharedState state, temporary_shared_state(builder, time));
        return config::dispatch_protocol_sections(c.simulation_or_backtest_environment, c.common, index, time, builder,
                                                 state);
      });
  return parts;
}

Result<std::vector<Agent>, ChainedError> build_agents(engine::BuilderSharedState& builder,
                                                      const clock::SimulationTime& time,
                                                      std::span<const config::Agent> entries) {
  // Protocols are read from this scratch state, while wallets are created in the builder's own
  // address book. An address made in the copy's book would be lost with the copy, and the agents'
  // actions would refer to a wallet the simulation does not have.
  DVA_TRY(engine::SharedState scratch, temporary_shared_state(builder, time));
  std::vector<Agent> agents;
  agents.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    DVA_TRY(Agent agent, make_agent(builder.address_book, i, entries[i], time, scratch.protocols));
    agents.push_back(std::move(agent));
  }
  return agents;
}

Result<Simulator, ChainedError> assemble_simulator(SimulatorParts parts) {
  engine::BuilderSharedState& builder = parts.shared_state;
  std::vector<std::unique_ptr<engine::Protocol>> protocols = std::move(parts.protocols);
  Generators generators = std::move(parts.generators);
  Generators constructed_generators;
  // Constructed protocols join those handed over in parts, after them. Constructed generators wait
  // in a list of their own, and none of the protocols is filed until all constructors have run.
  for (ProtocolConstructor& construct : parts.protocol_constructors) {
    DVA_TRY(engine::ProtocolBuild built, construct(parts.time, builder));
    for (auto& p : built.protocols) protocols.push_back(std::move(p));
    for (auto& g : built.generators) constructed_generators.push_back(std::move(g));
  }
  for (auto& protocol : protocols) {
    IdentifierOrAddress id = protocol->id();
    // Ids must be unique across given and constructed protocols as well as those already in the
    // builder. A second one is refused so that it cannot displace the first.
    if (!builder.protocols.empty() && builder.protocols.contains(id)) {
      return err(ChainedError("Protocol " + cut_short(id.as_str()) + " already exists"));
    }
    // The state has to be taken before the next line moves the protocol away, and the id is copied
    // here because that line moves it too.
    builder.protocol_states.insert_unrecorded(id, protocol->state());
    builder.protocols.insert_unrecorded(std::move(id), std::move(protocol));
  }
  // Generators end up in the order given, constructed with protocols, then made by generator
  // constructors. That position is the index an ObservableSource stores, so changing the order
  // changes what a mapping refers to.
  for (auto& g : constructed_generators) generators.push_back(std::move(g));
  // Runs after the protocols are filed, because the agents' actions are made against the protocol
  // table.
  for (GeneratorConstructor& construct : parts.generator_constructors) {
    DVA_TRY(Generators made, construct(parts.time, builder));
    for (auto& g : made) generators.push_back(std::move(g));
  }

  // The set the simulation keeps; those made for the temporary states were separate and are not
  // carried over. Protocols register before generators, so a generator finds their entries already
  // in place.
  microlang::Parameters parameters = fresh_parameters(parts.time);
  DVA_CHECK(for_each_observable(builder.protocols, generators,
                                [&](const engine::Observable& o, const ObservableSource&) {
                                  return o.register_parameters(parameters);
                                }));
  // Seals the parameters and consumes the builder, so neither may be used past this line. Whatever
  // has to be registered or added to the address book must have happened before it.
  DVA_TRY(engine::SharedState state, into_shared_state(std::move(builder), std::move(parameters)));
  // The first failing check ends the build, before any consumer is initialized.
  for (SealedCheck& check : parts.sealed_checks) DVA_CHECK(check(state));
  // Only generators are asked whether they consume observables. They are initialized with the
  // sealed parameters, so they see what all observables registered and not just those before them.
  for (auto& g : generators) {
    if (engine::ObservableConsumer* consumer = g->as_observable_consumer()) {
      DVA_CHECK(consumer->initialize(*state.parameters));
    }
  }
  DVA_TRY(ObservableMapping mapping, build_observable_mapping(state, generators, Asking::Build));
  DVA_TRY(Aggregations aggregations, wire_aggregations(state, generators, Asking::Build));

  Simulator sim;
  sim.observe_all_interval = parts.observe_all_interval;
  sim.collect_all_observables = parts.collect_all_observables;
  // Read before the next line moves the clock out of parts.
  sim.current_block = parts.time.start_block.value;
  sim.time = std::move(parts.time);
  sim.generators = std::move(generators);
  sim.observable_mapping = std::move(mapping);
  sim.shared_state = std::move(state);
  sim.aggregations = std::move(aggregations);
  return sim;
}

// Validation and preparation failures are both reported as the Prepare stage, and failures while
// constructing or wiring as Assemble. The factories are indexed here, so the preparation receives
// at most one for each id.
Result<Simulator, BuildFailure> build_simulator(const config::ConfigFile& config, const FactoryList& factories,
                                                BuildSources sources) {
  // A document with any finding goes no further, so the steps below work only on one that passed
  // validation.
  const ValidationReport report = config::validate_config(config);
  if (!report.empty()) return err(BuildFailure{BuildStage::Prepare, ChainedError(config::document_refusal_text(report))});
  auto parts = prepare_simulator(config, index_factories(factories), sources);
  if (!parts) return err(BuildFailure{BuildStage::Prepare, std::move(parts).error()});
  auto sim = assemble_simulator(std::move(parts).value());
  if (!sim) return err(BuildFailure{BuildStage::Assemble, std::move(sim).error()});
  return std::move(sim).value();
}

}  // namespace dva::simulator
