#include "simulator/saved_state.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "base/cut_short.hpp"
#include "clock/stored_forms.hpp"
#include "clock/time_builder.hpp"
#include "core/codecs.hpp"
#include "engine/action_place.hpp"
#include "engine/address_book.hpp"
#include "engine/known_tokens.hpp"
#include "engine/stored_forms.hpp"
#include "engine/tx_request.hpp"
#include "fields/field.hpp"
#include "microlang/condition.hpp"
#include "microlang/parameters.hpp"
#include "microlang/stored_forms.hpp"
#include "revertible/map_codec.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "simulator/assembly.hpp"
#include "simulator/condition_history.hpp"
#include "simulator/core_observables.hpp"
#include "simulator/observe_calls.hpp"
#include "simulator/run_loop.hpp"
#include "spot/stored_forms.hpp"

namespace dva::serial {

namespace {
constexpr std::string_view kPastLastBlock = "past_last_block";
constexpr std::string_view kExecutedBlock = "executed_block";
constexpr std::string_view kInterruptedBlock = "interrupted_block";
constexpr std::string_view kStoppedBlock = "stopped_block";
constexpr std::string_view kLaterBlockTimes = "later_block_times";
using simulator::kLastBlock;

// The record member `name` of a saved value, or its element `index` in the
// array form.
const Value* saved_member(const Value& record, std::string_view name, std::size_t index) {
  if (record.kind() == Kind::Object) return record.find(name);
  if (record.kind() == Kind::Array && index < record.children().size()) return &record.children()[index];
  return nullptr;
}

using HistoryList = std::vector<std::pair<fields::SimulationField, std::vector<microlang::MetricRecord>>>;

// Where in a saved history that cannot be read the reader's fault stands:
// "history entry <e>: <fault>" where an entry or its field cannot be read,
// "history of <field>, record <r>: <fault>" where one of its records cannot
// (both counted from 1), so that one bad record among thousands is found.
template <class Name>
std::optional<Error> history_reading_fault(const Decoder& history, const Name& name) {
  const auto within = [](std::string where, Error e) {
    e.message = std::move(where) + ": " + e.message;
    return std::optional<Error>(std::move(e));
  };
  const Value& entries = history.value();
  if (entries.kind() != Kind::Array) return std::nullopt;
  for (std::size_t e = 0; e < entries.children().size(); ++e) {
    const Value& entry = entries.children()[e];
    const std::string place = "history entry " + std::to_string(e + 1);
    if (entry.kind() != Kind::Array || entry.children().size() != 2) {
      auto whole = parse_value<HistoryList::value_type>(history.at(entry));
      if (!whole) return within(place, std::move(whole).error());
      continue;
    }
    auto field = parse_value<fields::SimulationField>(history.at(entry.children()[0]));
    if (!field) return within(place, std::move(field).error());
    const Value& records = entry.children()[1];
    if (records.kind() != Kind::Array) {
      auto all = parse_value<std::vector<microlang::MetricRecord>>(history.at(records));
      if (!all) return within("history of " + name(field.value()), std::move(all).error());
      continue;
    }
    for (std::size_t r = 0; r < records.children().size(); ++r) {
      auto record = parse_value<microlang::MetricRecord>(history.at(records.children()[r]));
      if (!record)
        return within("history of " + name(field.value()) + ", record " + std::to_string(r + 1),
                      std::move(record).error());
    }
  }
  return std::nullopt;
}

// The first fault of the saved fold of the records dropped from the
// history (`folded`, beside it): what cannot be read, named by its entry
// ("folded: <fault>", "folded entry <e>: <fault>", counted from 1), and a
// fold that the history it stands before contradicts. A fold holds the
// list's first record (or, with `from`, starts after it) and stops before
// its second, one record a block.
template <class Name>
std::optional<Error> saved_folded_fault(const Decoder& folded, const HistoryList& lists, const Name& name) {
  const auto within = [](std::string where, Error e) {
    e.message = std::move(where) + ": " + e.message;
    return std::optional<Error>(std::move(e));
  };
  const Value& entries = folded.value();
  if (entries.kind() != Kind::Array) {
    auto whole = parse_value<microlang::FoldedHistory>(folded);
    return whole ? std::nullopt : within("folded", std::move(whole).error());
  }
  std::vector<microlang::FoldedRecords> seen;
  for (std::size_t e = 0; e < entries.children().size(); ++e) {
    auto entry = parse_value<microlang::FoldedRecords>(folded.at(entries.children()[e]));
    if (!entry) return within("folded entry " + std::to_string(e + 1), std::move(entry).error());
    const microlang::FoldedRecords& f = entry.value();
    const std::string field = name(f.field);
    const std::string from = (f.from ? " from block " + std::to_string(*f.from) : "") +
                             (f.until ? " until " + std::to_string(*f.until) + " ms" : "");
    if (std::any_of(seen.begin(), seen.end(),
                    [&](const auto& o) { return o.field == f.field && o.from == f.from && o.until == f.until; }))
      return Error{"folded holds two entries for " + field + from};
    seen.push_back(f);
    const auto list = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == f.field; });
    // Records are dropped after the first and before the last one held.
    if (list == lists.end() || list->second.size() < 2) {
      return Error{"folded names " + field + ", whose history holds " +
                   (list == lists.end() || list->second.empty() ? "no record" : "only its first record")};
    }
    const std::vector<microlang::MetricRecord>& records = list->second;
    const std::string through = "folded.through " + std::to_string(f.through) + " of " + field + from;
    const std::uint64_t first = records.front().block;
    if (f.through < first) return Error{through + " is before its first record's block " + std::to_string(first)};
    if (f.through >= records[1].block) {
      return Error{through + " is not before its second record's block " + std::to_string(records[1].block)};
    }
    if (f.daily) {
      // Daily values stand on the grid of the whole history, from the
      // first record, which gives the first of them.
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(records.front().value.to_f64());
      if (f.from || f.until) return Error{"folded.daily_bits of " + field + from + " are not from its first record"};
      if (f.daily->empty() || f.daily->front() != bits) {
        return Error{"folded.daily_bits of " + field + " do not start with the bits " + std::to_string(bits) +
                     " of its first record's value " + records.front().value.to_string()};
      }
    }
    if (f.from) {
      // Folded from a later record on: none of them is held any more.
      if (*f.from <= first || *f.from > f.through) {
        return Error{"folded.from " + std::to_string(*f.from) + " of " + field +
                     " is not after its first record's block " + std::to_string(first) +
                     " and at or before its through " + std::to_string(f.through)};
      }
      if (f.count == 0 || f.count - 1 > f.through - *f.from) {
        return Error{"folded.count " + std::to_string(f.count) + " of " + field + from + " is not between 1 and " +
                     std::to_string(f.through - *f.from + 1) + ", the blocks from " + std::to_string(*f.from) +
                     " through " + std::to_string(f.through)};
      }
      continue;
    }
    // One record a block at most, the first one among them.
    if (f.count == 0 || f.count - 1 > f.through - first) {
      return Error{"folded.count " + std::to_string(f.count) + " of " + field + " is not between 1 and " +
                   std::to_string(f.through - first + 1) + ", the blocks from " + std::to_string(first) +
                   " through " + std::to_string(f.through)};
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(records.front().value.to_f64());
    if (f.first != bits) {
      return Error{"folded.first_bits " + std::to_string(f.first) + " of " + field + " are not the bits " +
                   std::to_string(bits) + " of its first record's value " + records.front().value.to_string()};
    }
  }
  return std::nullopt;
}

// The first fault of the agents' saved history, its fields named as the
// saved parameters print them: a field listed twice, records that do not
// rise block by block, a record after the current block. Read from the
// saved value before the generators are (the history's own reader refuses
// the first two too, but names a field only by its debug form); what cannot
// be found or read here is left to the readers.
std::optional<Error> saved_history_fault(const Decoder& simulator) {
  // Read again after: nothing may be moved out of the tree here.
  ReadContext looking = simulator.context();
  looking.consumable = false;
  const Decoder d(simulator.value(), looking);
  const Value* current = saved_member(d.value(), "current_block", 7);
  const Value* generators = saved_member(d.value(), "generators", 3);
  const Value* shared = saved_member(d.value(), "shared_state", 6);
  if (current == nullptr || generators == nullptr || generators->kind() != Kind::Array) return std::nullopt;
  auto current_block = parse_value<std::uint64_t>(d.at(*current));
  if (!current_block) return std::nullopt;
  std::optional<microlang::SealedParameters> parameters;
  if (const Value* saved = shared == nullptr ? nullptr : saved_member(*shared, "parameters", 5)) {
    if (auto read = parse_value<microlang::SealedParameters>(d.at(*saved))) parameters = std::move(read).value();
  }
  // A name of the saved registry may be of any length: cut short when long.
  const auto name = [&](const fields::SimulationField& f) {
    if (parameters) {
      if (auto printed = parameters->internal.registry.field_name_as_written(f)) return cut_short(*printed);
    }
    return cut_short(f.debug());
  };
  // The owners a metric may name: the protocols the shared state holds and
  // every owner an observable describes ("all", "common", "variables", a
  // Python protocol's or generator's own), by the keys of their maps; none
  // known where a map cannot be read here. Aggregation targets are owned by
  // the observable that describes them, so their owners are among these.
  std::optional<std::vector<IdentifierOrAddress>> held;
  held.emplace();
  const auto take_keys = [&](const Value* map) {
    if (!held) return;
    if (map == nullptr || map->kind() != Kind::Object) {
      held.reset();
      return;
    }
    for (std::size_t i = 0; i < map->children().size() / 2; ++i) {
      auto id = IdentifierOrAddress::parse(map->key(i).text());
      if (!id.ok()) {
        held.reset();
        return;
      }
      held->push_back(std::move(id).value());
    }
  };
  take_keys(shared == nullptr ? nullptr : saved_member(*shared, "protocols", 2));
  take_keys(saved_member(d.value(), "observable_mapping", 5));
  const auto holds = [&](const IdentifierOrAddress& id) {
    return !held || std::find(held->begin(), held->end(), id) != held->end();
  };
  for (const Value& generator : generators->children()) {
    if (generator.kind() != Kind::Object || generator.children().size() != 2 ||
        generator.key(0).text() != simulator::CoreObservables::kTypeName)
      continue;
    const Value* history = saved_member(generator.member(0), "history", 1);
    const Value* folded = saved_member(generator.member(0), "folded", 2);
    if (history == nullptr) {
      if (folded != nullptr) {
        if (auto fault = saved_folded_fault(d.at(*folded), {}, name)) return fault;
      }
      continue;
    }
    auto lists = parse_value<HistoryList>(d.at(*history));
    if (!lists) {
      if (auto fault = history_reading_fault(d.at(*history), name)) return fault;
      continue;
    }
    std::unordered_set<fields::SimulationField, microlang::SimulationFieldHash> seen;
    for (const auto& [field, records] : lists.value()) {
      if (!seen.insert(field).second) return Error{"history holds two lists for " + name(field)};
      if (const IdentifierOrAddress* protocol = field.protocol(); protocol != nullptr && !holds(*protocol)) {
        return Error{"history of " + name(field) + " names protocol " + cut_short(protocol->as_str()) +
                     ", which the state does not hold"};
      }
      for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint64_t block = records[i].block;
        if (i > 0 && block <= records[i - 1].block) {
          return Error{"history of " + name(field) + " does not rise block by block: block " + std::to_string(block) +
                       " follows block " + std::to_string(records[i - 1].block)};
        }
        if (block > *current_block) {
          return Error{"history of " + name(field) + " holds block " + std::to_string(block) +
                       ", after the current block " + std::to_string(*current_block)};
        }
      }
    }
    if (folded != nullptr) {
      if (auto fault = saved_folded_fault(d.at(*folded), lists.value(), name)) return fault;
    }
  }
  return std::nullopt;
}

// The first way in which the clock settings contradict each other or the
// run: a run without a stop block (the run loop would go on to the last
// block there is), a start block after the stop block, and a current block
// past the block after the stop block (where the run ends), and an
// observation interval of 0 where the build gives a run of that length one:
// a document's block_step_metrics is 1 or more, and only a run whose stop
// block is fewer than 100 blocks after its start has none by default.
std::optional<std::string> saved_clock_fault(const simulator::Simulator& sim) {
  const clock::SimulationTime& time = sim.time;
  if (!time.stop_block) return std::string("time.stop_block is missing or null: a saved run names its stop block");
  const std::uint64_t start = time.start_block.value;
  const std::uint64_t stop = time.stop_block->value;
  if (start > stop) {
    return "time.start_block " + std::to_string(start) + " is after time.stop_block " + std::to_string(stop);
  }
  // A run to a block past any a document may name would not end in any
  // time there is to wait.
  const UtcTime latest = clock::latest_document_time();
  if (const auto last = time.block_at_timestamp(latest); last.ok() && stop > last.value()) {
    return "time.stop_block " + std::to_string(stop) + " is after block " + std::to_string(last.value()) +
           ", the last a document may name (at its latest time, " + std::to_string(latest.unix_seconds()) + " s)";
  }
  if (sim.current_block < start) {
    return "current_block " + std::to_string(sim.current_block) + " is before time.start_block " +
           std::to_string(start) + ", where the run starts";
  }
  if (stop != kLastBlock && sim.current_block > stop + 1) {
    return "current_block " + std::to_string(sim.current_block) + " is after block " + std::to_string(stop + 1) +
           ", where the run past the stop block " + std::to_string(stop) + " ends";
  }
  if (sim.observe_all_interval == 0 && simulator::default_observe_all_interval(time) != 0) {
    return "observe_all_interval is 0, so that no block of the run from block " + std::to_string(start) +
           " to block " + std::to_string(stop) + " is observed";
  }
  return std::nullopt;
}

// The first fold of dropped records whose daily values are not as many as
// the block times of its list's records give (folded_daily_count): a list
// too long or too short would load and then give other daily values than
// the run it was saved from, without an error. Counted here, where the
// run's clock is read; a list whose times cannot be read is left to the
// reading, which reports it.
std::optional<std::string> saved_daily_fault(const simulator::Simulator& sim) {
  const microlang::SealedParameters* parameters = sim.shared_state.parameters.get();
  for (const auto& generator : sim.generators) {
    const auto* core = dynamic_cast<const simulator::CoreObservables*>(generator.get());
    if (core == nullptr || !core->folded) continue;
    for (const microlang::FoldedRecords& f : *core->folded) {
      if (!f.daily) continue;
      auto list = core->history.find(f.field);
      if (list == core->history.end()) continue;
      const std::optional<std::size_t> expected = simulator::folded_daily_count(list->second, sim.time);
      if (!expected || *expected == f.daily->size()) continue;
      std::string name = f.field.debug();
      if (parameters != nullptr) {
        if (auto printed = parameters->metric_to_str(f.field)) name = std::move(printed).value();
      }
      return "folded.daily_bits of " + name + " hold " +
             std::to_string(f.daily->size()) + " values where its records give " + std::to_string(*expected) +
             ", one a day from its first record's time through its second's";
    }
  }
  return std::nullopt;
}

// The first condition of the agents not checked against the simulation's
// parameters (its parameter_signature is not theirs: its first evaluation
// would fail), or whose tree the checks of the build refuse
// (microlang::recheck_initialized_condition, which makes the fields it
// reads again from the tree), then the first event whose expected_data is
// not the fields its actions' conditions read, each once (the run observes
// these for the event's block: a field left out fails the condition that
// reads it, one no condition reads asks the run for it in vain). Fields are
// named as the parameters print them; the order of expected_data is free.
std::optional<std::string> saved_agents_fault(simulator::Simulator& sim) {
  const microlang::SealedParameters* parameters = sim.shared_state.parameters.get();
  if (parameters == nullptr) return std::nullopt;
  const auto name = [&](const fields::SimulationField& f) {
    auto printed = parameters->metric_to_str(f);
    return cut_short(printed ? printed.value() : f.debug());
  };
  for (const auto& generator : sim.generators) {
    auto* core = dynamic_cast<simulator::CoreObservables*>(generator.get());
    if (core == nullptr) continue;
    for (simulator::Agent& agent : core->agents) {
      for (simulator::AgentEvent& event : agent.events) {
        std::vector<std::pair<fields::SimulationField, std::string_view>> read;
        for (simulator::AgentAction& action : event.actions) {
          const microlang::InitializedCondition* init = action.condition ? action.condition->initialized() : nullptr;
          if (init == nullptr) continue;
          const std::string condition =
              "the condition of " + engine::action_place(agent.name.as_str(), event.name.as_str(), action.name.as_str());
          const microlang::Signature signature = init->condition.parameter_signature;
          if (!(signature == parameters->signature)) {
            return condition + ": parameter_signature " + std::to_string(signature.value) +
                   " is not parameters.signature " + std::to_string(parameters->signature.value) +
                   ": a condition is checked against the simulation's parameters";
          }
          if (auto checked = microlang::recheck_initialized_condition(*action.condition, *parameters); !checked)
            return condition + ": tree: " + checked.error().chain_text();
          init = action.condition->initialized();
          for (const microlang::RequiredMetric& metric : init->fields) {
            if (std::none_of(read.begin(), read.end(), [&](const auto& r) { return r.first == metric.field(); }))
              read.emplace_back(metric.field(), action.name.as_str());
          }
        }
        const std::string member = "expected_data of agent " + cut_short(agent.name.as_str()) + ", event " +
                                   cut_short(event.name.as_str());
        const auto& listed = event.expected_data;
        for (auto it = listed.begin(); it != listed.end(); ++it) {
          if (std::find(listed.begin(), it, *it) != it) return member + " lists " + name(*it) + " twice";
          if (std::none_of(read.begin(), read.end(), [&](const auto& r) { return r.first == *it; }))
            return member + " holds " + name(*it) + ", which no condition of the event reads";
        }
        for (const auto& [field, action] : read) {
          if (std::find(listed.begin(), listed.end(), field) == listed.end()) {
            return member + " lacks " + name(field) + ", which the condition of action " + cut_short(action) +
                   " reads";
          }
        }
      }
    }
  }
  return std::nullopt;
}

// The first protocol state that records a block after the current block
// (ProtocolState::block_fault), named with its protocol.
std::optional<std::string> saved_protocol_state_fault(const simulator::Simulator& sim) {
  for (const auto& entry : sim.shared_state.protocol_states) {
    if (entry.value == nullptr) continue;
    if (auto fault = entry.value->block_fault(sim.current_block))
      return "the state of protocol " + cut_short(entry.key.as_str()) + ": " + *fault;
  }
  return std::nullopt;
}

// Each protocol's state brought in step with its protocol
// (Protocol::restore_state), the first fault named with its protocol; then
// the first generator that holds a record the run has passed
// (TxGenerator::block_fault), named with the generator.
std::optional<std::string> saved_restore_fault(simulator::Simulator& sim) {
  engine::SharedState& state = sim.shared_state;
  for (const auto& entry : state.protocols) {
    if (entry.value == nullptr || state.protocol_states.empty()) continue;
    const std::unique_ptr<engine::ProtocolState>* kept = state.protocol_states.get(entry.key);
    if (kept == nullptr || *kept == nullptr) continue;
    if (auto fault = entry.value->restore_state(**kept))
      return "the state of protocol " + cut_short(entry.key.as_str()) + ": " + *fault;
  }
  for (const auto& generator : sim.generators) {
    if (generator == nullptr) continue;
    if (auto fault = generator->block_fault(sim.current_block))
      return "generator " + cut_short(generator->id().as_str()) + ": " + *fault;
  }
  return std::nullopt;
}

// The first wallet token whose decimals differ from those of a pool that
// trades it, which a build refuses (wallet_decimals.hpp): the wallet would
// count the token in another unit than the pool pays it in.
std::optional<std::string> saved_wallet_decimals_fault(const simulator::Simulator& sim) {
  const engine::SharedState& state = sim.shared_state;
  if (state.protocols.empty()) return std::nullopt;
  for (const auto& wallet : state.address_book.wallets) {
    if (auto clash = engine::wallet_decimals_clash(wallet.value, state.protocols)) {
      return "address_book.wallets." + wallet.key.lower_text() + ".tokens_metadata." +
             cut_short(clash->token.as_str()) + ".decimals " + std::to_string(clash->wallet_decimals) + " is not " +
             std::to_string(clash->pool_decimals) + ", the decimals of the pool " + clash->protocol +
             "; a wallet and the pools that trade its token must count it in one unit";
    }
  }
  return std::nullopt;
}

// The executed-block mark, when the simulator stands at that block.
std::optional<simulator::ExecutedBlock> executed_block(const simulator::Simulator& v) {
  const simulator::BlockStart& start = v.block_start;
  if (!start.executed || start.block != v.current_block) return std::nullopt;
  return simulator::ExecutedBlock{start.block, start.next};
}

// The interrupted-block mark, when the simulator stands at that block; its
// next block at most the block after the stop block, as the run takes it.
std::optional<simulator::ExecutedBlock> interrupted_block(const simulator::Simulator& v) {
  const simulator::BlockStart& start = v.block_start;
  if (!start.interrupted || start.block != v.current_block) return std::nullopt;
  std::optional<std::uint64_t> next = start.next;
  if (next && v.time.stop_block && v.time.stop_block->value != kLastBlock)
    next = std::min(*next, v.time.stop_block->value + 1);
  return simulator::ExecutedBlock{start.block, next};
}
// The answers kept while a call stopped the block at hand, when the
// simulator stands at that block.
std::optional<simulator::StoppedBlock> stopped_block(const simulator::Simulator& v) {
  const simulator::BlockStart& start = v.block_start;
  if (!start.kept || start.block != v.current_block) return std::nullopt;
  const simulator::KeptAnswers& kept = *start.kept;
  simulator::StoppedBlock out;
  out.block = start.block;
  out.stage = kept.stage;
  out.asked = kept.asked;
  for (const auto& entry : kept.required) out.required.push_back(entry.key);
  out.consumers_next = kept.consumers_next;
  for (const auto& entry : kept.observed) out.observed.emplace_back(entry.key, entry.value);
  out.made = kept.made;
  out.generators_next = kept.generators_next;
  return out;
}

// The stored answers as the run loop keeps them.
simulator::KeptAnswers kept_answers(simulator::StoppedBlock&& stored) {
  simulator::KeptAnswers kept;
  kept.stage = stored.stage;
  kept.asked = stored.asked;
  for (auto& f : stored.required) {
    if (kept.required.empty() || kept.required.get(f) == nullptr) kept.required.insert_unrecorded(std::move(f), Unit{});
  }
  kept.consumers_next = stored.consumers_next;
  for (auto& [f, value] : stored.observed) kept.observed.insert_unrecorded(std::move(f), std::move(value));
  kept.made = std::move(stored.made);
  kept.generators_next = stored.generators_next;
  return kept;
}

// The saved run's time with the block times it has reached (the cache's
// rows through the current block), and where to read the rest again; none
// where the cache was not read for an interval or holds no later row.
std::optional<std::pair<clock::SimulationTime, simulator::LaterBlockTimes>> time_reached(const simulator::Simulator& v) {
  const auto* provider = std::get_if<clock::VediduzoBlockProvider>(&v.time.block_provider);
  if (provider == nullptr || !provider->interval || provider->cache.empty()) return std::nullopt;
  const clock::BlockCache& cache = provider->cache;
  if (cache.block(cache.size() - 1) <= v.current_block || cache.block(0) > v.current_block) return std::nullopt;
  std::vector<clock::BlockRow> rows;
  rows.reserve(cache.first_row_from_block(v.current_block + 1, cache.size()));
  for (std::size_t i = 0; i < cache.size() && cache.block(i) <= v.current_block; ++i)
    rows.emplace_back(cache.block(i), cache.time(i));
  auto kept = clock::block_cache_from_rows(std::move(rows));
  if (!kept) return std::nullopt;
  clock::SimulationTime time = v.time;
  auto& reached = std::get<clock::VediduzoBlockProvider>(time.block_provider);
  reached.cache = std::move(kept).value();
  simulator::LaterBlockTimes later;
  const clock::BlockCacheInterval& interval = *provider->interval;
  if (const auto* b = interval.begin.as_block()) later.begin_block = b->value;
  if (const auto* t = interval.begin.as_timestamp()) later.begin_time = *t;
  if (const auto* b = interval.end.as_block()) later.end_block = b->value;
  if (const auto* t = interval.end.as_timestamp()) later.end_time = *t;
  later.after = reached.cache.block(reached.cache.size() - 1);
  return std::make_pair(std::move(time), later);
}

// The answers kept while a call stopped the current block, into
// out.block_start (after its executed and interrupted marks are read).
Status read_stopped_block(const Decoder& d, simulator::Simulator& out) {
  const Value* mark = d.value().find(kStoppedBlock);
  if (mark == nullptr) return {};
  simulator::StoppedBlock stopped;
  // Its members' faults are placed under its own name.
  if (auto read = Codec<simulator::StoppedBlock>::read(d.at(*mark), stopped); !read)
    return err(within_field(std::move(read).error(), kStoppedBlock));
  const std::string member(kStoppedBlock);
  if (stopped.block != out.current_block || out.block_start.interrupted) {
    return fail(member + ".block " + std::to_string(stopped.block) + " is not the current block " +
                std::to_string(out.current_block) +
                (out.block_start.interrupted ? ", or the block is also marked interrupted" : ""));
  }
  const std::size_t generators = out.generators.size();
  switch (stopped.stage) {
    case simulator::KeptAnswers::Stage::Consumers:
      if (stopped.asked >= generators || out.generators[stopped.asked]->as_observable_consumer() == nullptr) {
        return fail(member + ".asked " + std::to_string(stopped.asked) + " names no consumer among the " +
                    std::to_string(generators) + " generators");
      }
      break;
    case simulator::KeptAnswers::Stage::Sources:
      break;
    case simulator::KeptAnswers::Stage::Generators:
      if (out.block_start.executed) {
        return fail(member + ".stage is generators, but the block is marked executed: its generators have all answered");
      }
      if (stopped.made.size() >= generators) {
        return fail(member + ".made counts " + std::to_string(stopped.made.size()) +
                    " generators, where the block has " + std::to_string(generators) + " to ask");
      }
      break;
  }
  out.block_start.block = stopped.block;
  out.block_start.kept = kept_answers(std::move(stopped));
  return {};
}

// The first field of the stopped block (in `required`, then in `observed`)
// that the parameters do not hold: of a protocol without a field parser, of
// a metric its parser does not have (a position past its fields), or of an
// agent they lack, named as the parameters write it where they can. The
// consumers ask for fields of the parameters and the sources answer them,
// so such a field names none the run asks again, and a value kept under it
// stands for none the block observed. Checked once the parameters' registry
// is made again.
std::optional<std::string> stopped_fields_fault(const simulator::Simulator& sim) {
  const std::optional<simulator::KeptAnswers>& kept = sim.block_start.kept;
  const microlang::SealedParameters* parameters = sim.shared_state.parameters.get();
  if (!kept || parameters == nullptr) return std::nullopt;
  const fields::SimulatorRegistry& registry = parameters->internal.registry;
  const auto fault = [&](std::string_view member, const fields::SimulationField& f) -> std::optional<std::string> {
    std::string why;
    if (auto named = registry.field_to_string(f); !named) {
      why = named.error().chain_text();
    } else if (const Identifier* agent = f.agent();
               agent != nullptr && (registry.agents().empty() || !registry.agents().contains(*agent))) {
      why = "Unknown agent " + cut_short(agent->as_str());
    } else {
      return std::nullopt;
    }
    // Named as written where a parser writes it, else by its owners and
    // its field object's own form.
    std::string shown;
    if (auto written = registry.field_name_as_written(f)) {
      shown = std::move(*written);
    } else {
      if (const Identifier* agent = f.agent()) shown.append(agent->as_str()).append(".");
      if (const IdentifierOrAddress* protocol = f.protocol()) shown.append(protocol->as_str()).append(".");
      shown += f.field().object() != nullptr ? f.field().object()->debug() : f.debug();
    }
    return std::string(kStoppedBlock) + "." + std::string(member) + " holds " + cut_short(shown) +
           ", which the parameters do not hold: " + why;
  };
  for (const auto& entry : kept->required) {
    if (auto refused = fault("required", entry.key)) return refused;
  }
  for (const auto& entry : kept->observed) {
    if (auto refused = fault("observed", entry.key)) return refused;
  }
  return std::nullopt;
}

// The wallet of the agent a name stands for: one at the address of the name
// (engine::agent_address, where the build puts an agent's wallet) that
// keeps the name as its agent_name. An agent's wallet stands at the address
// of its own name, so it holds another name's wallet only where it was
// renamed.
bool wallet_of_named_agent(const Address& address, const wallet::Wallet& w) {
  return address == engine::agent_address(w.agent_name.as_str());
}

// The first agent of the core observables holding the wallet of another
// agent (an agent renamed, its wallet keeping the name), then the first
// agent of the address book, then of the registry of metric names, that
// none of them is (an agent dropped): the build gives both the agents
// alone, and nothing in a run adds to them. Either would run on with an
// agent's outputs under another name, or without them. A wallet a Python
// object puts at the address of a name no agent has (TxRequest.new_random's
// sender) is no agent's: no witness. Checked before both are made again.
std::optional<std::string> saved_agent_wallets_fault(const simulator::Simulator& sim) {
  const engine::AddressBook& book = sim.shared_state.address_book;
  const microlang::SealedParameters* parameters = sim.shared_state.parameters.get();
  for (const auto& generator : sim.generators) {
    const auto* core = dynamic_cast<const simulator::CoreObservables*>(generator.get());
    if (core == nullptr) continue;
    const auto no_agent = [&](const Identifier& name) {
      return std::none_of(core->agents.begin(), core->agents.end(),
                          [&](const simulator::Agent& agent) { return agent.name == name; });
    };
    for (const simulator::Agent& agent : core->agents) {
      const wallet::Wallet* held = book.wallets.empty() ? nullptr : book.wallets.get(agent.wallet);
      if (held == nullptr || held->agent_name == agent.name || !wallet_of_named_agent(agent.wallet, *held)) continue;
      return "agent " + cut_short(agent.name.as_str()) + " of the core observables holds the wallet " +
             agent.wallet.lower_text() + " of agent " + cut_short(held->agent_name.as_str()) +
             " (its agent_name, at the address that name stands for)";
    }
    for (const auto& entry : book.agent_addrs) {
      if (no_agent(entry.key))
        return "address_book.agent_addrs holds " + cut_short(entry.key.as_str()) +
               ", which is no agent of the core observables";
    }
    if (parameters == nullptr) continue;
    for (const auto& entry : parameters->internal.registry.agents()) {
      if (no_agent(entry.key))
        return "parameters.internal.registry.agents holds " + cut_short(entry.key.as_str()) +
               ", which is no agent of the core observables";
    }
  }
  return std::nullopt;
}

// A stop among the sources' observe calls counts no more of them answered
// than the block makes, counted once the sources are found to name each
// other's parts.
std::optional<std::string> stopped_sources_fault(const simulator::Simulator& sim) {
  const std::optional<simulator::KeptAnswers>& kept = sim.block_start.kept;
  if (!kept || kept->stage != simulator::KeptAnswers::Stage::Sources) return std::nullopt;
  const bool everything = sim.block_start.executed && sim.collect_all_observables;
  const std::uint64_t calls = simulator::observe_call_count(sim, kept->required, everything);
  if (kept->asked <= calls) return std::nullopt;
  return std::string(kStoppedBlock) + ".asked " + std::to_string(kept->asked) +
         " counts more observe calls answered than the " + std::to_string(calls) + " the block makes";
}

// The block times after `later.after` read again into the saved run's time.
Status read_later_block_times(const simulator::LaterBlockTimes& later, simulator::Simulator& out) {
  const std::string member(kLaterBlockTimes);
  auto* provider = std::get_if<clock::VediduzoBlockProvider>(&out.time.block_provider);
  if (provider == nullptr) return fail(member + " is given, but the run's block times are not the data library's");
  const auto end_of = [](const std::optional<std::uint64_t>& block, const std::optional<UtcTime>& time)
      -> std::optional<clock::BlockNumberOrTimestamp> {
    if (block.has_value() == time.has_value()) return std::nullopt;
    return block ? clock::BlockNumberOrTimestamp::block(*block) : clock::BlockNumberOrTimestamp::timestamp(*time);
  };
  const auto begin = end_of(later.begin_block, later.begin_time);
  const auto end = end_of(later.end_block, later.end_time);
  if (!begin || !end) return fail(member + " names no begin or end (or both a block and a time for one)");
  const clock::BlockCache& kept = provider->cache;
  if (kept.empty() || kept.block(kept.size() - 1) != later.after) {
    return fail(member + ".after " + std::to_string(later.after) + " is not the last block " +
                (kept.empty() ? std::string("(none)") : std::to_string(kept.block(kept.size() - 1))) +
                " of the saved block times");
  }
  const clock::BlockCacheInterval interval{*begin, *end};
  auto read = clock::read_block_cache_again(interval);
  if (!read) return fail(member + ": " + read.error().chain_text());
  const clock::BlockCache& again = read.value().cache;
  std::vector<clock::BlockRow> rows = kept.rows();
  // Every kept block the cache still lists must stand at the time the run
  // went through: the rows after it are read from the same answer, and a
  // run that resumed on another history would not be the saved one. The
  // first that differs, in block order, is named.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t j = again.first_row_from_block(kept.block(i), again.size());
    if (j < again.size() && again.block(j) == kept.block(i) && !(again.time(j) == kept.time(i))) {
      return fail(member + ": block " + std::to_string(kept.block(i)) + " is at " + format_rfc3339(again.time(j)) +
                  " in the data library's block times, where the saved run has " + format_rfc3339(kept.time(i)));
    }
  }
  const std::size_t from = again.first_row_from_block(later.after, again.size());
  for (std::size_t i = from; i < again.size(); ++i) {
    if (again.block(i) > later.after) rows.emplace_back(again.block(i), again.time(i));
  }
  auto merged = clock::block_cache_from_rows(std::move(rows));
  if (!merged) return fail(member + ": " + merged.error().into_error().chain_text());
  provider->cache = std::move(merged).value();
  provider->interval = interval;
  return {};
}

}  // namespace

using AggregationList = std::vector<std::pair<fields::SimulationField, std::vector<fields::SimulationField>>>;

Status Codec<simulator::Aggregations>::read(const Decoder& d, simulator::Aggregations& out) {
  DVA_TRY(AggregationList list, parse_value<AggregationList>(d));
  out.clear_unrecorded();
  for (auto& [output, inputs] : list) {
    // A state saved with an input listed twice sums it once, as a build does.
    std::vector<fields::SimulationField> once;
    once.reserve(inputs.size());
    for (const fields::SimulationField& input : inputs) simulator::add_aggregation_source(once, input);
    out.insert_unrecorded(std::move(output), std::move(once));
  }
  return {};
}

void Codec<simulator::Aggregations>::write(Encoder& e, const simulator::Aggregations& v) {
  e.begin_array(v.size());
  for (const auto& entry : v) {
    e.begin_array(2);
    Codec<fields::SimulationField>::write(e, entry.key);
    Codec<std::vector<fields::SimulationField>>::write(e, entry.value);
    e.end_array();
  }
  e.end_array();
}

const TypeInfo& Codec<simulator::Aggregations>::type() { return Codec<AggregationList>::type(); }

const Enum<simulator::ObservableSource::Variant>& Codec<simulator::ObservableSource::Variant>::describe() {
  static const Enum<simulator::ObservableSource::Variant> e =
      Enum<simulator::ObservableSource::Variant>("ObservableSource").variant("BaseField").variant("Protocol").variant("Generator");
  return e;
}

const Record<engine::SharedState>& Codec<engine::SharedState>::describe() {
  static const Record<engine::SharedState> r = Record<engine::SharedState>("SharedState")
                                                   .field("address_book", &engine::SharedState::address_book)
                                                   .field("protocol_states", &engine::SharedState::protocol_states)
                                                   .field("protocols", &engine::SharedState::protocols)
                                                   .field("runtime", &engine::SharedState::runtime)
                                                   .field("vediduzo_client", &engine::SharedState::vediduzo_client)
                                                   .field("parameters", &engine::SharedState::parameters)
                                                   .field("spot_oracle", &engine::SharedState::spot_oracle);
  return r;
}

const Record<simulator::Simulator>& Codec<simulator::Simulator>::describe() {
  using simulator::Simulator;
  static const Record<Simulator> r = Record<Simulator>("Simulator")
                                         .field("observe_all_interval", &Simulator::observe_all_interval)
                                         .field("collect_all_observables", &Simulator::collect_all_observables)
                                         .field("time", &Simulator::time)
                                         .field("generators", &Simulator::generators)
                                         .field("mem_pool", &Simulator::mem_pool)
                                         .field("observable_mapping", &Simulator::observable_mapping)
                                         .field("shared_state", &Simulator::shared_state)
                                         .field("current_block", &Simulator::current_block)
                                         .field("aggregations", &Simulator::aggregations)
                                         .read_apart(std::string(kPastLastBlock))
                                         .read_apart(std::string(kExecutedBlock))
                                         .read_apart(std::string(kInterruptedBlock))
                                         .read_apart(std::string(kStoppedBlock))
                                         .read_apart(std::string(kLaterBlockTimes));
  return r;
}

const Record<simulator::ExecutedBlock>& Codec<simulator::ExecutedBlock>::describe() {
  using simulator::ExecutedBlock;
  static const Record<ExecutedBlock> r = Record<ExecutedBlock>("ExecutedBlock")
                                             .field("block", &ExecutedBlock::block)
                                             .field("next_block", &ExecutedBlock::next_block);
  return r;
}

const Record<simulator::StoppedBlock>& Codec<simulator::StoppedBlock>::describe() {
  using simulator::StoppedBlock;
  static const Record<StoppedBlock> r = Record<StoppedBlock>("StoppedBlock")
                                            .field("block", &StoppedBlock::block)
                                            .field("stage", &StoppedBlock::stage)
                                            .field("asked", &StoppedBlock::asked)
                                            .defaults()
                                            .field("required", &StoppedBlock::required)
                                            .defaults()
                                            .field("consumers_next", &StoppedBlock::consumers_next)
                                            .defaults()
                                            .field("observed", &StoppedBlock::observed)
                                            .defaults()
                                            .field("made", &StoppedBlock::made)
                                            .defaults()
                                            .field("generators_next", &StoppedBlock::generators_next)
                                            .defaults();
  return r;
}

const UnitEnum<simulator::KeptAnswers::Stage>& Codec<simulator::KeptAnswers::Stage>::describe() {
  static const UnitEnum<simulator::KeptAnswers::Stage> e = UnitEnum<simulator::KeptAnswers::Stage>("Stage")
                                                               .variant("consumers")
                                                               .variant("sources")
                                                               .variant("generators");
  return e;
}

const Record<simulator::LaterBlockTimes>& Codec<simulator::LaterBlockTimes>::describe() {
  using simulator::LaterBlockTimes;
  static const Record<LaterBlockTimes> r = Record<LaterBlockTimes>("LaterBlockTimes")
                                               .field("begin_block", &LaterBlockTimes::begin_block)
                                               .skip_if_none()
                                               .field("begin_time", &LaterBlockTimes::begin_time)
                                               .skip_if_none()
                                               .field("end_block", &LaterBlockTimes::end_block)
                                               .skip_if_none()
                                               .field("end_time", &LaterBlockTimes::end_time)
                                               .skip_if_none()
                                               .field("after", &LaterBlockTimes::after);
  return r;
}

Status Codec<simulator::Simulator>::read(const Decoder& d, simulator::Simulator& out) {
  if (auto fault = saved_history_fault(d)) return err(std::move(*fault));
  DVA_CHECK(RecordCodec<simulator::Simulator>::read(d, out));
  out.past_last_block = false;
  out.block_start = simulator::BlockStart{};
  if (const Value* later = d.value().kind() == Kind::Object ? d.value().find(kLaterBlockTimes) : nullptr) {
    simulator::LaterBlockTimes times;
    DVA_CHECK(Codec<simulator::LaterBlockTimes>::read(d.at(*later), times));
    DVA_CHECK(read_later_block_times(times, out));
  }
  if (auto fault = saved_clock_fault(out)) return fail(std::move(*fault));
  if (auto fault = saved_daily_fault(out)) return fail(std::move(*fault));
  if (auto fault = saved_protocol_state_fault(out)) return fail(std::move(*fault));
  if (auto fault = saved_restore_fault(out)) return fail(std::move(*fault));
  if (auto fault = saved_wallet_decimals_fault(out)) return fail(std::move(*fault));
  if (d.value().kind() == Kind::Object) {
    if (const Value* mark = d.value().find(kPastLastBlock)) DVA_CHECK(Codec<bool>::read(d.at(*mark), out.past_last_block));
    // Only the last block there is, run as the stop block, is passed without
    // a later current block.
    const bool last_is_stop = out.time.stop_block && out.time.stop_block->value == kLastBlock;
    if (out.past_last_block && (out.current_block != kLastBlock || !last_is_stop)) {
      return fail(std::string(kPastLastBlock) + " is true, but " +
                  (out.current_block != kLastBlock
                       ? "the current block " + std::to_string(out.current_block)
                       : "the stop block " + (out.time.stop_block ? std::to_string(out.time.stop_block->value)
                                                                  : std::string("(none)"))) +
                  " is not the last block " + std::to_string(kLastBlock));
    }
    if (const Value* mark = d.value().find(kExecutedBlock)) {
      simulator::ExecutedBlock executed;
      DVA_CHECK(Codec<simulator::ExecutedBlock>::read(d.at(*mark), executed));
      if (executed.block != out.current_block) {
        return fail("the executed block " + std::to_string(executed.block) + " is not the current block " +
                    std::to_string(out.current_block));
      }
      // The next block due lies after the block run, but at the last
      // block there is.
      if (executed.next_block && *executed.next_block <= out.current_block && out.current_block != kLastBlock) {
        return fail(std::string(kExecutedBlock) + ".next_block " + std::to_string(*executed.next_block) +
                    " is not after the current block " + std::to_string(out.current_block));
      }
      // Only an observation block's observation fails, and its next block
      // due is at most the next observation block.
      const std::optional<simulator::ObservationStep> step = simulator::observation_step(out, out.current_block);
      if (!step) return fail(std::string(kExecutedBlock) + " is given, but observe_all_interval is 0: no block is observed");
      if (out.current_block > out.time.stop_block->value) {
        return fail(std::string(kExecutedBlock) + " is given, but the current block " +
                    std::to_string(out.current_block) + " is after the stop block " +
                    std::to_string(out.time.stop_block->value));
      }
      if (!executed.next_block) {
        return fail(std::string(kExecutedBlock) + ".next_block is null, where the next observation block is " +
                    std::to_string(step->next));
      }
      if (*executed.next_block > step->next) {
        return fail(std::string(kExecutedBlock) + ".next_block " + std::to_string(*executed.next_block) +
                    " is after the next observation block " + std::to_string(step->next));
      }
      out.block_start.block = executed.block;
      out.block_start.executed = true;
      out.block_start.next = executed.next_block;
    }
    if (const Value* mark = d.value().find(kInterruptedBlock)) {
      simulator::ExecutedBlock interrupted;
      DVA_CHECK(Codec<simulator::ExecutedBlock>::read(d.at(*mark), interrupted));
      if (interrupted.block != out.current_block || out.block_start.executed) {
        return fail(std::string(kInterruptedBlock) + ".block " + std::to_string(interrupted.block) +
                    " is not the current block " + std::to_string(out.current_block) +
                    (out.block_start.executed ? ", or the block is also marked executed" : ""));
      }
      if (interrupted.next_block && *interrupted.next_block <= out.current_block && out.current_block != kLastBlock) {
        return fail(std::string(kInterruptedBlock) + ".next_block " + std::to_string(*interrupted.next_block) +
                    " is not after the current block " + std::to_string(out.current_block));
      }
      // The run goes no further than the block after its stop block, and a
      // run saves no later block (interrupted_block); states of older
      // modules name the later block a generator or the next observation
      // asked for, which the run takes as the block after the stop block:
      // lowered here to it, so that both run and save alike.
      if (out.time.stop_block && out.time.stop_block->value != kLastBlock && interrupted.next_block &&
          *interrupted.next_block > out.time.stop_block->value + 1) {
        interrupted.next_block = out.time.stop_block->value + 1;
      }
      // An interrupt leaves the request it broke off pending, and the rest
      // of its block after it.
      if (out.mem_pool.tx.empty()) {
        return fail(std::string(kInterruptedBlock) +
                    " is given, but mem_pool.tx is empty: an interrupt leaves the requests of its block pending");
      }
      out.block_start.block = interrupted.block;
      out.block_start.interrupted = true;
      out.block_start.next = interrupted.next_block;
      // The block taken up again lowers its next block due to the next
      // observation block, which states of older modules did not do before
      // saving: lowered here as the run would, so that both run alike.
      if (const auto step = simulator::observation_step(out, out.current_block)) {
        if (!out.block_start.next || *out.block_start.next > step->next) out.block_start.next = step->next;
      }
    }
    DVA_CHECK(read_stopped_block(d, out));
    const simulator::KeptAnswers* kept = out.block_start.kept ? &*out.block_start.kept : nullptr;
    if (out.block_start.interrupted) {
      // The requests left after the one an interrupt broke off.
    } else if (out.block_start.executed && !out.mem_pool.tx.empty()) {
      // Every request of a block has run before its observation.
      return fail(std::string(kExecutedBlock) + " is given, but mem_pool.tx holds " +
                  std::to_string(out.mem_pool.tx.size()) +
                  " requests: a block's requests have all run before its observation");
    } else if (kept != nullptr && kept->stage == simulator::KeptAnswers::Stage::Generators) {
      // The requests of the generators that answered before the one that
      // stopped the block, as many as they count, summed without wrapping
      // (a sum past 2^64 - 1 counts no pool).
      std::uint64_t made = 0;
      bool beyond = false;
      for (std::uint64_t n : kept->made) {
        beyond = beyond || n > std::numeric_limits<std::uint64_t>::max() - made;
        made = beyond ? std::numeric_limits<std::uint64_t>::max() : made + n;
      }
      if (beyond || made != out.mem_pool.tx.size()) {
        return fail(std::string(kStoppedBlock) + ".made counts " + (beyond ? "more than " : "") +
                    std::to_string(made) + " requests, where mem_pool.tx holds " +
                    std::to_string(out.mem_pool.tx.size()));
      }
    } else if (kept != nullptr && !out.mem_pool.tx.empty()) {
      return fail("mem_pool.tx holds " + std::to_string(out.mem_pool.tx.size()) +
                  " requests, where a block stopped before its generators has none");
    } else if (!out.mem_pool.tx.empty()) {
      // Requests pending with no mark were left by a failed generator in
      // states of older modules, which redid the block from its start and
      // emptied the pool before its generators ran: dropped here as it did.
      out.mem_pool.tx.clear();
    }
  }
  if (auto disagreement = simulator::simulator_parts_disagreement(out)) return fail(std::move(*disagreement));
  if (auto fault = saved_agent_wallets_fault(out)) return fail(std::move(*fault));
  if (auto fault = simulator::remake_derived_parts(out)) return fail(std::move(*fault));
  if (auto fault = stopped_fields_fault(out)) return fail(std::move(*fault));
  if (auto fault = stopped_sources_fault(out)) return fail(std::move(*fault));
  if (auto fault = saved_agents_fault(out)) return fail(std::move(*fault));
  // A wallet saved holding a token without metadata takes what the
  // simulation knows of it, as a wallet Python puts in does.
  out.shared_state.give_wallets_known_metadata();
  return {};
}

void Codec<simulator::Simulator>::write(Encoder& e, const simulator::Simulator& v) {
  const auto& r = describe();
  const std::optional<simulator::ExecutedBlock> executed = executed_block(v);
  const std::optional<simulator::ExecutedBlock> interrupted = interrupted_block(v);
  const std::optional<simulator::StoppedBlock> stopped = stopped_block(v);
  const auto reached = e.records_as_arrays() ? std::nullopt : time_reached(v);
  if ((!v.past_last_block && !executed && !interrupted && !stopped && !reached) || e.records_as_arrays())
    return write_record(r, e, &v);
  e.begin_map(record_entry_count(r, &v) + (v.past_last_block ? 1 : 0) + (executed ? 1 : 0) + (interrupted ? 1 : 0) +
              (stopped ? 1 : 0) + (reached ? 1 : 0));
  for (const FieldInfo& f : r.fields) {
    e.key(f.name);
    if (reached && f.name == "time")
      Codec<clock::SimulationTime>::write(e, reached->first);
    else
      f.ops->write(e, &v);
  }
  if (v.past_last_block) {
    e.key(kPastLastBlock);
    e.boolean(true);
  }
  if (executed) {
    e.key(kExecutedBlock);
    Codec<simulator::ExecutedBlock>::write(e, *executed);
  }
  if (interrupted) {
    e.key(kInterruptedBlock);
    Codec<simulator::ExecutedBlock>::write(e, *interrupted);
  }
  if (stopped) {
    e.key(kStoppedBlock);
    Codec<simulator::StoppedBlock>::write(e, *stopped);
  }
  if (reached) {
    e.key(kLaterBlockTimes);
    Codec<simulator::LaterBlockTimes>::write(e, reached->second);
  }
  e.end_map();
}

}  // namespace dva::serial

namespace dva::simulator {

std::optional<std::string> simulator_parts_disagreement(const Simulator& sim) {
  const engine::SharedState& state = sim.shared_state;
  for (const auto& entry : state.protocols) {
    const std::string key = cut_short(entry.key.as_str());
    const engine::Protocol& protocol = *entry.value;
    const IdentifierOrAddress id = protocol.id();
    if (!(id == entry.key)) return "protocol " + key + " is saved with the id " + cut_short(id.as_str());
    const std::unique_ptr<engine::ProtocolState>* kept =
        state.protocol_states.empty() ? nullptr : state.protocol_states.get(entry.key);
    if (kept == nullptr || *kept == nullptr) return "the state of protocol " + key + " is missing";
    const std::unique_ptr<engine::ProtocolState> fresh = protocol.state();
    if ((*kept)->type_name() != fresh->type_name()) {
      return "the state of protocol " + key + " is " + std::string((*kept)->type_name()) +
             ", where the protocol keeps " + std::string(fresh->type_name());
    }
  }
  for (const auto& entry : sim.observable_mapping) {
    for (const ObservableSource& source : entry.value) {
      const std::string where = "observable source of " + cut_short(entry.key.as_str()) + " names ";
      if (const auto* p = std::get_if<ObservableSource::kProtocol>(&source.v)) {
        if (state.protocols.empty() || !state.protocols.contains(p->id))
          return where + "protocol " + cut_short(p->id.as_str()) + ", which is missing";
      } else if (const auto* i = std::get_if<ObservableSource::kGenerator>(&source.v)) {
        if (*i >= sim.generators.size())
          return where + "generator " + std::to_string(*i) + ", which is missing (generators held: " +
                 std::to_string(sim.generators.size()) + ")";
      }
    }
  }
  // The aggregations' fields are written by name once observed: each must
  // have a writer in the saved parameters.
  if (const microlang::SealedParameters* parameters = state.parameters.get(); parameters != nullptr) {
    for (const auto& entry : sim.aggregations) {
      auto named = [&](const fields::SimulationField& f) -> std::optional<std::string> {
        auto name = parameters->metric_to_str(f);
        if (name.ok()) return std::nullopt;
        auto written = parameters->internal.registry.field_name_as_written(f);
        return "aggregation field " + cut_short(written ? *written : f.debug()) + " cannot be named: " +
               name.error().chain_text();
      };
      if (auto refused = named(entry.key)) return refused;
      for (const fields::SimulationField& input : entry.value) {
        if (auto refused = named(input)) return refused;
      }
    }
  }
  return std::nullopt;
}


std::optional<std::string> remake_derived_parts(Simulator& sim) {
  engine::SharedState& state = sim.shared_state;
  for (const auto& generator : sim.generators) {
    const auto* core = dynamic_cast<const CoreObservables*>(generator.get());
    if (core == nullptr) continue;
    engine::AddressBook::AgentAddrs addresses;
    for (const Agent& agent : core->agents) {
      if (!addresses.empty() && addresses.contains(agent.name)) continue;
      addresses.insert_unrecorded(agent.name, agent.wallet);
    }
    state.address_book.agent_addrs = std::move(addresses);
  }
  microlang::SealedParameters* parameters = state.parameters.get();
  if (parameters == nullptr || state.spot_oracle.get() == nullptr) return std::nullopt;
  // A Python-defined observable of a state saved without what it registered
  // and described (by an earlier module) has no answers but the saved
  // registry, mapping and aggregations: they are kept as saved, which
  // simulator_parts_disagreement has found naming each other, the entries
  // the other observables register checked against the registry, and the
  // oracle's tokens are in the registry's whitelists as a build puts them.
  // An observable keeping one of its answers without the other was edited.
  if (auto whole = observables_keep_whole_answers(state.protocols, sim.generators); !whole)
    return "shared_state: " + whole.error().chain_text();
  const bool as_built = observables_answer_as_built(state.protocols, sim.generators);
  std::optional<fields::SimulatorRegistry> saved_registry;
  if (as_built) {
    microlang::Parameters registered = microlang::new_default_field_registry(parameters->internal.start_date);
    if (auto done = register_observables(state.protocols, sim.generators, registered); !done)
      return "parameters.internal.registry: " + done.error().chain_text();
    if (auto done = microlang::add_whitelist_tokens(registered, state.spot_oracle.get()->tokens); !done)
      return "parameters.internal.registry: " + done.error().chain_text();
    saved_registry = std::move(parameters->internal.registry);
    parameters->internal.registry = std::move(registered.registry);
  } else {
    if (auto done = check_saved_registrations(state.protocols, sim.generators, parameters->internal.registry,
                                              parameters->internal.start_date);
        !done)
      return "parameters.internal.registry: " + done.error().chain_text();
    if (auto done = parameters->internal.registry.extend_token_whitelists(state.spot_oracle.get()->tokens); !done)
      return "parameters.internal.registry: " + done.error().chain_text();
  }
  // The conditions checked against the parameters hold their signature,
  // which the start date and the custom functions give.
  const microlang::Signature signature = microlang::seal_parameters(parameters->internal).signature;
  if (!(signature == parameters->signature)) {
    return "parameters.signature " + std::to_string(parameters->signature.value) + " is not " +
           std::to_string(signature.value) +
           ", the signature of its start date and custom functions";
  }
  if (!as_built) {
    if (auto checked = check_saved_mapping(sim.observable_mapping, state.protocols, sim.generators); !checked)
      return "observable_mapping: " + checked.error().chain_text();
    return std::nullopt;
  }
  // Made again from the observables' descriptions, as the assembly wired them.
  auto mapping = observable_mapping_of(state, sim.generators);
  if (!mapping) return "observable_mapping: " + mapping.error().chain_text();
  auto aggregations = aggregations_of(state, sim.generators);
  if (!aggregations) return "aggregations: " + aggregations.error().chain_text();
  // The registry is made again whatever was written in it, but the
  // protocols it names were registered at the build: one that none of the
  // saved answers registers says they were edited (its metric names, still
  // described and observed, would fail the first observation).
  for (const auto& entry : saved_registry->parsers()) {
    const fields::ParserTable& made = parameters->internal.registry.parsers();
    if (made.empty() || !made.contains(entry.key))
      return "parameters.internal.registry holds " + cut_short(entry.key.as_str()) + ", which no observable registers";
  }
  sim.observable_mapping = std::move(mapping).value();
  sim.aggregations = std::move(aggregations).value();
  return std::nullopt;
}


namespace {

Result<std::unique_ptr<engine::TxGenerator>, serial::Error> read_core_observables(const serial::Decoder& d) {
  auto out = std::make_unique<CoreObservables>();
  DVA_CHECK(serial::Codec<CoreObservables>::read(d, *out));
  return std::unique_ptr<engine::TxGenerator>(std::move(out));
}

}  // namespace

void register_simulator_types() {
  static std::once_flag once;
  std::call_once(once, [] { serial::register_type<engine::TxGenerator>(CoreObservables::kTypeName, &read_core_observables); });
}

std::string simulator_to_json(const Simulator& sim) { return serial::to_json_text(sim); }

Result<Simulator, serial::Error> simulator_from_json(std::string_view text) {
  register_simulator_types();
  return serial::from_json<Simulator>(text);
}

}  // namespace dva::simulator
