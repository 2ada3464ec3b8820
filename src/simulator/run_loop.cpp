#include "simulator/run_loop.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "clock/errors.hpp"
#include "clock/runtime.hpp"
#include "engine/execute.hpp"
#include "microlang/parameters.hpp"
#include "simulator/observe_calls.hpp"
#include "simulator/record_assembly.hpp"
#include "spot/oracle.hpp"

namespace dva::simulator {

namespace {

using engine::FieldSet;
using engine::ObservationMap;
using engine::ObservationValue;

const microlang::SealedParameters& sealed_parameters_of(const Simulator& sim) {
  if (!sim.shared_state.parameters) dva::stop("the shared state holds no parameter set");
  return *sim.shared_state.parameters;
}

// Spot processes live in the spot oracle; a state without one has none to
// bring forward.
Result<void, ChainedError> update_spot_rates(Simulator& sim, std::uint64_t block) {
  if (!sim.shared_state.spot_oracle) return {};
  auto r = sim.shared_state.spot_oracle->update_block_rates(sim.time, block);
  if (!r) return err(std::move(r).error().into_error());
  return {};
}

void step_spot_processes(Simulator& sim, std::uint64_t block) {
  if (sim.shared_state.spot_oracle) sim.shared_state.spot_oracle->step_block_processes(sim.time, block);
}

void lower_next(std::optional<std::uint64_t>& into, std::optional<std::uint64_t> candidate) {
  if (candidate && (!into || *candidate < *into)) into = candidate;
}

// The consumers' fields, added to answers.required, and the least next block
// they ask for, lowering answers.consumers_next; before the transactions,
// with the fields they keep a history of. The consumers are asked from the
// one at answers.asked on; a failure leaves answers.asked at the one that
// failed, so that the block taken up again asks it first.
enum class Moment { BeforeTransactions, AfterTransactions };

Result<void, ChainedError> consumers_required(Simulator& sim, const clock::SimulationTime& time, std::uint64_t block,
                                              KeptAnswers& answers, Moment moment) {
  const auto& parameters = sealed_parameters_of(sim);
  FieldSet& required = answers.required;
  const auto add = [&required](const FieldSet& fields) {
    for (const auto& entry : fields) {
      if (required.empty() || required.get(entry.key) == nullptr) required.insert_unrecorded(entry.key, Unit{});
    }
  };
  for (std::size_t i = answers.asked; i < sim.generators.size(); ++i) {
    engine::ObservableConsumer* consumer = sim.generators[i]->as_observable_consumer();
    if (consumer == nullptr) continue;
    auto r = consumer->required_observables(parameters, time, block);
    if (!r) {
      answers.asked = i;
      return err(std::move(r).error());
    }
    add(r.value().fields);
    if (moment == Moment::BeforeTransactions) add(r.value().history_fields);
    lower_next(answers.consumers_next, r.value().next_block);
  }
  answers.stage = KeptAnswers::Stage::Sources;
  answers.asked = 0;
  return {};
}

bool contains(const FieldSet& set, const SimulationField& f) { return !set.empty() && set.get(f) != nullptr; }

// The positions, ascending, of the aggregations whose output is in the set.
// A block needs a few fields of many aggregations: the smaller side is the
// one walked, and the other looked up.
const std::vector<std::uint32_t>& aggregations_in(const Simulator& sim, const FieldSet& set) {
  thread_local std::vector<std::uint32_t> positions;
  positions.clear();
  const auto& entries = sim.aggregations.entries();
  if (set.size() < entries.size()) {
    for (const auto& entry : set) {
      const std::vector<SimulationField>* inputs = sim.aggregations.get(entry.key);
      if (inputs == nullptr) continue;
      const auto offset = reinterpret_cast<const char*>(inputs) - reinterpret_cast<const char*>(&entries.front().value);
      positions.push_back(static_cast<std::uint32_t>(static_cast<std::size_t>(offset) / sizeof(entries.front())));
    }
    std::sort(positions.begin(), positions.end());
  } else {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (contains(set, entries[i].key)) positions.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return positions;
}

// Adds the inputs of every aggregation whose output is required.
void add_sum_inputs(const Simulator& sim, FieldSet& required) {
  if (sim.aggregations.empty() || required.empty()) return;
  std::vector<const std::vector<SimulationField>*> inputs;
  for (std::uint32_t i : aggregations_in(sim, required)) inputs.push_back(&sim.aggregations.entries()[i].value);
  for (const auto* list : inputs) {
    for (const auto& f : *list) {
      if (!contains(required, f)) required.insert_unrecorded(f, Unit{});
    }
  }
}

// The fields grouped by protocol.
FieldGroups group_by_protocol(const FieldSet& required) {
  FieldGroups groups;
  for (const auto& entry : required) {
    const IdentifierOrAddress* protocol = entry.key.protocol();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const FieldGroup& g) {
      return protocol == nullptr ? !g.protocol.has_value() : g.protocol && *g.protocol == *protocol;
    });
    if (it == groups.end()) {
      groups.push_back(FieldGroup{protocol ? std::optional<IdentifierOrAddress>(*protocol) : std::nullopt, {}});
      it = groups.end() - 1;
    }
    it->fields.insert_unrecorded(entry.key, Unit{});
  }
  return groups;
}

// The sum of the inputs: NaN once any input is NaN or a sum overflows; a
// missing input fails.
Result<ObservationValue, ChainedError> sum_aggregation(const Simulator& sim, const std::vector<SimulationField>& inputs,
                                                       const ObservationMap& values) {
  ObservationValue sum = Decimal::from_i64(0);
  for (const auto& input : inputs) {
    const ObservationValue* v = values.empty() ? nullptr : values.get(input);
    if (v == nullptr) {
      DVA_TRY(std::string name, sealed_parameters_of(sim).metric_to_str(input));
      return err(ChainedError("expected metric " + name + " which does not exist"));
    }
    add_to_sum(sum, *v);
  }
  return sum;
}

Result<void, ChainedError> put_aggregations(const Simulator& sim, const FieldSet* only, ObservationMap& values) {
  if (only != nullptr) {
    if (sim.aggregations.empty()) return {};
    for (std::uint32_t i : aggregations_in(sim, *only)) {
      const auto& entry = sim.aggregations.entries()[i];
      DVA_TRY(ObservationValue sum, sum_aggregation(sim, entry.value, values));
      values.insert_unrecorded(entry.key, sum);
    }
    return {};
  }
  for (const auto& entry : sim.aggregations) {
    DVA_TRY(ObservationValue sum, sum_aggregation(sim, entry.value, values));
    values.insert_unrecorded(entry.key, sum);
  }
  return {};
}

// Calls `visit` with every observable, the protocols' first, then the
// generators'; a failed visit fails there.
template <class Visit>
Result<void, ChainedError> for_each_observable(const Simulator& sim, Visit&& visit) {
  for (const auto& entry : sim.shared_state.protocols) {
    if (const engine::Observable* observable = entry.value->as_observable()) DVA_CHECK(visit(observable));
  }
  for (const auto& generator : sim.generators) {
    if (const engine::Observable* observable = std::as_const(*generator).as_observable()) DVA_CHECK(visit(observable));
  }
  return {};
}

// Every observable's values, the protocols' first, merged by the duplicate
// rule. The observables answered before (answers.asked of them, their values
// merged in answers.observed) are not asked again; a failure of an observe,
// or of merging its answer, leaves answers at the one that failed.
Result<SingleStepObservables, ChainedError> observe_everything(const Simulator& sim, std::uint64_t block,
                                                               KeptAnswers& answers) {
  const engine::SharedStateRef view = sim.shared_state.view();
  RecordAssembly record(sim.aggregations);
  const RecordAssembly::MetricName metric_name = [&sim](const SimulationField& f) {
    return sealed_parameters_of(sim).metric_to_str(f);
  };
  const std::uint64_t answered = answers.asked;
  if (answered > 0) DVA_CHECK(record.merge(std::move(answers.observed), metric_name));
  std::uint64_t at = 0;
  const auto observe = [&](const engine::Observable* observable) -> Result<void, ChainedError> {
    if (at++ < answered) return {};
    const auto stopped = [&] {
      answers.asked = at - 1;
      answers.observed = record.merged();
    };
    auto got = observable->observe(nullptr, sim.time, block, view);
    if (!got) {
      stopped();
      return err(std::move(got).error());
    }
    auto merged = record.merge(std::move(got).value(), metric_name);
    if (!merged) stopped();
    return merged;
  };
  DVA_CHECK(for_each_observable(sim, observe));
  DVA_TRY(ObservationMap values, record.finish(metric_name));
  return SingleStepObservables{block, sim.time.timestamp_at_block(block), std::move(values)};
}

// The log of what a generator's `next` changes of the address book through
// the shared state (generators_book_recorder), kept while it runs.
class GeneratorsBookLog {
 public:
  explicit GeneratorsBookLog(engine::SharedState& state) : state_(state) {
    state_.generators_book_recorder = log_.recorder();
  }
  GeneratorsBookLog(const GeneratorsBookLog&) = delete;
  GeneratorsBookLog& operator=(const GeneratorsBookLog&) = delete;
  ~GeneratorsBookLog() { state_.generators_book_recorder = {}; }

  // Keeps the changes recorded so far: the generator that made them answered.
  void keep() {
    if (!log_.empty()) (void)std::move(log_).into_changes();
  }

  // Undoes the changes recorded since the last keep(), newest first.
  void revert() {
    state_.generators_book_recorder = {};
    rev::revert_all(state_.address_book, std::move(log_).into_changes());
  }

 private:
  engine::SharedState& state_;
  rev::ChangeLog<engine::AddressBookChangeRecord> log_;
};

// The generators' positions in identifier order, generators of one
// identifier in their places. A simulator has a few generators, ordered on
// the stack by insertion; more are sorted in a list of their own.
class GeneratorOrder {
 public:
  explicit GeneratorOrder(const std::vector<std::unique_ptr<engine::TxGenerator>>& generators) {
    const std::size_t count = generators.size();
    if (count <= 1) return;
    if (count <= kFew) {
      std::array<std::optional<Identifier>, kFew> ids;
      for (std::size_t i = 0; i < count; ++i) {
        ids[i] = generators[i]->id();
        std::size_t at = i;
        for (; at > 0 && ids[i]->as_str() < ids[few_[at - 1]]->as_str(); --at) few_[at] = few_[at - 1];
        few_[at] = i;
      }
      return;
    }
    many_.resize(count);
    std::iota(many_.begin(), many_.end(), std::size_t{0});
    std::vector<Identifier> ids;
    ids.reserve(count);
    for (const auto& g : generators) ids.push_back(g->id());
    std::stable_sort(many_.begin(), many_.end(),
                     [&](std::size_t a, std::size_t b) { return ids[a].as_str() < ids[b].as_str(); });
  }

  // The position of the k-th generator in order.
  std::size_t operator[](std::size_t k) const { return many_.empty() ? few_[k] : many_[k]; }

 private:
  static constexpr std::size_t kFew = 8;
  std::array<std::size_t, kFew> few_{};
  std::vector<std::size_t> many_;
};

struct Ordered {
  std::uint64_t key;
  std::uint64_t position;
  engine::TxRequest request;
  // The generator's place in sim.generators.
  std::size_t generator;
};

// Lets every generator produce its requests, in identifier order, and puts
// them into the pending pool sorted by order key and position (a request's
// place among its generator's requests). The generators that answered before
// (answers.made, their requests pending in the order asked) are not asked
// again. When one fails, what it changed of the address book through the
// shared state is undone, the generators after it are not asked, and the
// answers before it are kept (answers.made, answers.generators_next, their
// requests pending in the order asked), so that the block taken up again
// asks the failed one first, as the unbroken run asks it after them.
Result<std::optional<std::uint64_t>, ChainedError> generate(Simulator& sim, const clock::SimulationClock& clock,
                                                            std::uint64_t block, const ObserverOutputs& observations,
                                                            KeptAnswers& answers) {
  const std::size_t count = sim.generators.size();
  const GeneratorOrder order(sim.generators);
  // The requests of the only generator that made any so far, as it made
  // them; once a second one makes some, every request goes into `produced`.
  std::vector<engine::TxRequest> alone;
  std::size_t alone_from = 0;
  std::vector<Ordered> produced;
  const auto add = [&produced](std::vector<engine::TxRequest>& requests, std::size_t generator) {
    std::uint64_t position = 0;
    for (auto& request : requests)
      produced.push_back(Ordered{order_key(request.order), position++, std::move(request), generator});
  };
  std::optional<std::uint64_t> next = answers.generators_next;
  const std::size_t answered = answers.made.size();
  if (answered > 0) {
    std::vector<engine::TxRequest> kept = std::move(sim.mem_pool.tx);
    std::size_t at = 0;
    for (std::size_t k = 0; k < answered; ++k) {
      std::uint64_t position = 0;
      for (std::uint64_t n = 0; n < answers.made[k]; ++n, ++at) {
        produced.push_back(Ordered{order_key(kept[at].order), position++, std::move(kept[at]), order[k]});
      }
    }
  }
  sim.mem_pool.tx.clear();
  GeneratorsBookLog book_log(sim.shared_state);
  for (std::size_t k = answered; k < count; ++k) {
    const std::size_t index = order[k];
    auto r = sim.generators[index]->next(clock, block, sim.shared_state, sim.mem_pool, observations);
    if (!r) {
      book_log.revert();
      // The answers so far are kept, their requests pending in the order
      // asked, as `alone` and then `produced` hold them.
      answers.made.assign(k, 0);
      for (std::size_t j = 0; j < k; ++j) {
        if (order[j] == alone_from) answers.made[j] = alone.size();
      }
      std::vector<engine::TxRequest>& pool = sim.mem_pool.tx;
      pool.reserve(alone.size() + produced.size());
      for (auto& request : alone) pool.push_back(std::move(request));
      for (auto& p : produced) {
        pool.push_back(std::move(p.request));
        for (std::size_t j = 0; j < k; ++j) {
          if (order[j] == p.generator) {
            ++answers.made[j];
            break;
          }
        }
      }
      answers.generators_next = next;
      std::vector<ChainedError> errors;
      errors.push_back(std::move(r).error());
      return err(clock::DataAccessError(clock::DataAccessError::Generics{std::move(errors)}).into_error());
    }
    book_log.keep();
    engine::GeneratedRequests g = std::move(r).value();
    lower_next(next, g.next_block);
    if (g.requests.empty()) continue;
    if (alone.empty() && produced.empty()) {
      alone = std::move(g.requests);
      alone_from = index;
      continue;
    }
    if (!alone.empty()) {
      add(alone, alone_from);
      alone.clear();
    }
    add(g.requests, index);
  }
  // One generator's requests are in position order: with their order keys
  // ascending they are sorted already, as a block's requests usually are.
  for (std::size_t i = 1; i < alone.size(); ++i) {
    if (order_key(alone[i].order) < order_key(alone[i - 1].order)) {
      add(alone, alone_from);
      alone.clear();
      break;
    }
  }
  std::stable_sort(produced.begin(), produced.end(), [](const Ordered& a, const Ordered& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  if (sim.mem_pool.tx.empty() && !alone.empty()) {
    sim.mem_pool.tx = std::move(alone);
  } else {
    sim.mem_pool.tx.reserve(sim.mem_pool.tx.size() + alone.size() + produced.size());
    for (auto& request : alone) sim.mem_pool.tx.push_back(std::move(request));
    for (auto& p : produced) sim.mem_pool.tx.push_back(std::move(p.request));
  }
  return next;
}

// The block after the stop block, or the last block without one.
std::uint64_t limit_block(const clock::SimulationTime& time) {
  if (!time.stop_block) return kLastBlock;
  const std::uint64_t stop = time.stop_block->value;
  return stop == kLastBlock ? kLastBlock : stop + 1;
}

bool is_past_end(const Simulator& sim) {
  if (sim.past_last_block) return true;
  const std::uint64_t b = sim.current_block;
  if (sim.time.stop_block) return b > sim.time.stop_block->value;
  return b == kLastBlock;
}

// Moves to the next block due; a block at or before B counts as B + 1. The
// step that passes the end gives back the memory the run's data tasks left
// free, so that runs one after another in a process keep a flat size.
void advance(Simulator& sim, std::uint64_t block, std::optional<std::uint64_t> next) {
  if (sim.time.stop_block && block == kLastBlock) {
    // The stop block is the last block there is: it has now been processed.
    sim.past_last_block = true;
    clock::give_back_task_memory();
    return;
  }
  const std::uint64_t limit = limit_block(sim.time);
  std::uint64_t to = next ? std::min(*next, limit) : limit;
  if (to <= block) to = block == kLastBlock ? block : block + 1;
  sim.current_block = to;
  if (is_past_end(sim)) clock::give_back_task_memory();
}

}  // namespace

std::optional<ObservationStep> observation_step(const Simulator& sim, std::uint64_t block) {
  if (sim.observe_all_interval == 0) return std::nullopt;
  const std::uint64_t start = sim.time.start_block.value;
  const std::uint64_t distance = block >= start ? block - start : start - block;
  const std::uint64_t r = distance % sim.observe_all_interval;
  const std::uint64_t gap = sim.observe_all_interval - r;
  return ObservationStep{r == 0, block > kLastBlock - gap ? kLastBlock : block + gap};
}

std::uint64_t order_key(double order) noexcept {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(order);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) != 0 ? ~bits : bits | kSign;
}

namespace {

// Calls `visit(observable, group)` for each source of the groups' fields,
// in the order the groups were met; a source that is no observable fails
// there, as does a failed visit.
template <class Visit>
Result<void, ChainedError> for_each_source(const Simulator& sim, const FieldGroups& groups, Visit&& visit) {
  for (const FieldGroup& group : groups) {
    if (!group.protocol) continue;  // base fields have no source
    const std::vector<ObservableSource>* sources =
        sim.observable_mapping.empty() ? nullptr : sim.observable_mapping.get(*group.protocol);
    if (sources == nullptr) continue;
    for (const ObservableSource& source : *sources) {
      const engine::Observable* observable = nullptr;
      if (source.v.index() == ObservableSource::kGenerator) {
        const std::uint64_t index = std::get<ObservableSource::kGenerator>(source.v);
        if (index >= sim.generators.size()) dva::stop(std::string(kMissingSource));
        const engine::TxGenerator& generator = *sim.generators[index];
        observable = generator.as_observable();
        if (observable == nullptr)
          return err(ChainedError("Generator " + std::string(generator.id().as_str()) + " is not an observable"));
      } else if (source.v.index() == ObservableSource::kProtocol) {
        const engine::Protocol* protocol = sim.shared_state.find_protocol(std::get<ObservableSource::kProtocol>(source.v).id);
        if (protocol == nullptr) dva::stop(std::string(kMissingSource));
        observable = protocol->as_observable();
        if (observable == nullptr)
          return err(ChainedError("Protocol " + std::string(protocol->id().as_str()) + " is not an observable"));
      } else {
        continue;
      }
      DVA_CHECK(visit(*observable, group));
    }
  }
  return {};
}

// The values of observe_required_fields without the block's time, which the
// generators' view of the observations does not carry, into `values`. The
// sources answered before (`asked` of them, their values in `values`) are
// not asked again; a failed observe leaves `asked` at the one that failed.
Result<void, ChainedError> observe_required_values(const Simulator& sim, const FieldSet& required,
                                                   const FieldGroups& groups, std::uint64_t block,
                                                   ObservationMap& values, std::uint64_t& asked) {
  const engine::SharedStateRef view = sim.shared_state.view();
  std::uint64_t at = 0;
  auto merge = [&](ObservationMap&& got) {
    if (values.empty()) {
      values = std::move(got);
      return;
    }
    for (const auto& entry : got) values.insert_unrecorded(entry.key, entry.value);
  };
  DVA_CHECK(for_each_source(sim, groups,
                            [&](const engine::Observable& observable, const FieldGroup& group) -> Result<void, ChainedError> {
                              if (at++ < asked) return {};
                              auto got = observable.observe(&group.fields, sim.time, block, view);
                              if (!got) {
                                asked = at - 1;
                                return err(std::move(got).error());
                              }
                              merge(std::move(got).value());
                              return {};
                            }));
  asked = at;
  return put_aggregations(sim, &required, values);
}

}  // namespace

Result<SingleStepObservables, ChainedError> observe_required_fields(const Simulator& sim, const FieldSet& required,
                                                                    const FieldGroups& groups, std::uint64_t block) {
  ObservationMap values;
  std::uint64_t asked = 0;
  DVA_CHECK(observe_required_values(sim, required, groups, block, values, asked));
  return SingleStepObservables{block, sim.time.timestamp_at_block(block), std::move(values)};
}

std::uint64_t observe_call_count(const Simulator& sim, const FieldSet& required, bool everything) {
  std::uint64_t count = 0;
  const auto counted = [&count](auto&&...) -> Result<void, ChainedError> {
    ++count;
    return {};
  };
  if (everything) {
    (void)for_each_observable(sim, counted);
  } else if (!required.empty()) {
    (void)for_each_source(sim, group_by_protocol(required), counted);
  }
  return count;
}

namespace {

void take_block_start(Simulator& sim, std::uint64_t block) {
  BlockStart& start = sim.block_start;
  start.block = block;
  start.executed = false;
  start.interrupted = false;
  start.next.reset();
  start.kept.reset();
}

// Whether a stopped block's calls answered anything to keep: a block stopped
// before its first consumer answered (its recorded rates failing to arrive,
// or that consumer failing) is taken up again from its start, as a block
// that never ran, and a saved state names no stop in it.
bool answered_any(const KeptAnswers& answers) {
  return answers.stage != KeptAnswers::Stage::Consumers || answers.asked > 0;
}

// The answers kept for the block at hand and its stretch (before its
// transactions, or after them once `executed`), or nothing.
std::optional<KeptAnswers> take_kept(Simulator& sim, std::uint64_t block) {
  BlockStart& start = sim.block_start;
  if (!start.kept || start.block != block) return std::nullopt;
  std::optional<KeptAnswers> out = std::move(start.kept);
  start.kept.reset();
  return out;
}

// The next block due as advance() takes it, a block at or before this one as
// the block after: a saved simulator's next block lies after its block.
std::optional<std::uint64_t> kept_next(std::uint64_t block, std::optional<std::uint64_t> next) {
  return next && *next <= block && block != kLastBlock ? std::optional(block + 1) : next;
}

// What a block's steps up to its transactions leave: the next block due and
// whether the block is an observation block.
struct Executed {
  std::optional<std::uint64_t> next;
  bool observation_block = false;
};

// Executes the pending requests in order, a failed one undone. Where
// `interrupted` is given and says so after a failed request to a protocol
// that runs host code, that request (as it was before it ran) and the ones
// after it are put back into the pending pool and false is returned.
bool execute_pending(Simulator& sim, const clock::SimulationClock& clock, const std::function<bool()>& interrupted) {
  std::vector<engine::TxRequest> requests = std::move(sim.mem_pool.tx);
  sim.mem_pool.tx.clear();
  bool host_code = false;
  if (interrupted) {
    for (const auto& entry : sim.shared_state.protocols) host_code = host_code || entry.value->runs_host_code();
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::optional<engine::TxRequest> kept;
    if (host_code) {
      const engine::Protocol* protocol = sim.shared_state.find_protocol(requests[i].protocol);
      if (protocol != nullptr && protocol->runs_host_code()) kept = engine::clone_request(requests[i]);
    }
    // A failed request has been undone and logged; the block goes on.
    const bool done = engine::execute_transactions_reverting(sim.shared_state, std::move(requests[i]), clock).ok();
    if (!done && kept && interrupted()) {
      sim.mem_pool.tx.reserve(requests.size() - i);
      sim.mem_pool.tx.push_back(std::move(*kept));
      for (std::size_t j = i + 1; j < requests.size(); ++j) sim.mem_pool.tx.push_back(std::move(requests[j]));
      return false;
    }
  }
  return true;
}

// Whether the block is an observation block, with the next block due lowered
// to the next observation block.
Executed after_transactions(const Simulator& sim, std::uint64_t block, std::optional<std::uint64_t> next) {
  Executed out{next, false};
  if (const std::optional<ObservationStep> step = observation_step(sim, block)) {
    lower_next(out.next, step->next);
    out.observation_block = step->observation_block;
  }
  return out;
}

// The block up to its transactions: spot processes, the fields needed
// before the transactions and the generators' requests; the next block due.
// The fields are read as they stood after the block before: the recorded
// rates are brought up to the block first (a rate of the block before may
// come with its chunk), the stochastic levels are stepped to the block only
// after the read, as a level stepped now is the block's own price. A block
// taken up again goes on at the stage of `answers` with what they hold; the
// recorded rates, brought to the block already, are brought to it again at
// no cost where it failed before its sources.
Result<std::optional<std::uint64_t>, ChainedError> prepare_block(Simulator& sim, const clock::SimulationClock& clock,
                                                                 std::uint64_t block, KeptAnswers& answers) {
  const std::uint64_t previous = block == 0 ? 0 : block - 1;
  if (answers.stage == KeptAnswers::Stage::Consumers) {
    DVA_CHECK(update_spot_rates(sim, block));
    DVA_CHECK(consumers_required(sim, sim.time, block, answers, Moment::BeforeTransactions));
    add_sum_inputs(sim, answers.required);
  }
  // Most blocks need no field before their transactions: nothing to group,
  // observe or sum then.
  if (answers.stage == KeptAnswers::Stage::Sources) {
    if (!answers.required.empty()) {
      DVA_CHECK(observe_required_values(sim, answers.required, group_by_protocol(answers.required), previous,
                                        answers.observed, answers.asked));
    }
    step_spot_processes(sim, block);
    answers.stage = KeptAnswers::Stage::Generators;
    answers.asked = 0;
  }
  ObserverOutputs observations;
  observations.series.reserve(answers.observed.size());
  for (const auto& entry : answers.observed)
    observations.insert_point(entry.key, engine::SeriesPoint{previous, entry.value});

  DVA_TRY(std::optional<std::uint64_t> generators_next, generate(sim, clock, block, observations, answers));
  std::optional<std::uint64_t> next = answers.consumers_next;
  lower_next(next, generators_next);
  return next;
}

// The observation block's record, after its transactions; a block taken up
// again goes on at the stage of `answers` with what they hold.
Result<SingleStepObservables, ChainedError> observe_block(Simulator& sim, std::uint64_t block, KeptAnswers& answers) {
  if (sim.collect_all_observables) {
    answers.stage = KeptAnswers::Stage::Sources;
    return observe_everything(sim, block, answers);
  }
  if (answers.stage == KeptAnswers::Stage::Consumers) {
    DVA_CHECK(consumers_required(sim, sim.time, block, answers, Moment::AfterTransactions));
    add_sum_inputs(sim, answers.required);
  }
  DVA_CHECK(observe_required_values(sim, answers.required, group_by_protocol(answers.required), block,
                                    answers.observed, answers.asked));
  return SingleStepObservables{block, sim.time.timestamp_at_block(block), std::move(answers.observed)};
}

}  // namespace

Result<std::optional<SingleStepObservables>, ChainedError> simulation_run_loop(
    Simulator& sim, const std::function<bool()>& stop_between_blocks,
    const std::function<bool()>& interrupted_in_transaction) {
  // The times of the block run last: when the next block follows it, its
  // time is that block's time of the block before.
  std::optional<clock::BlockTimes> times;
  while (true) {
    if (is_past_end(sim)) return std::optional<SingleStepObservables>();
    const std::uint64_t block = sim.current_block;
    std::optional<std::uint64_t> next;
    if (sim.block_start.executed && sim.block_start.block == block) {
      next = sim.block_start.next;
    } else {
      times = sim.time.block_times(block, times);
      const clock::SimulationClock clock{sim.time, block, times};
      std::optional<std::uint64_t> due;
      if (sim.block_start.interrupted && sim.block_start.block == block) {
        // Taken up at the request an interrupt broke off.
        due = sim.block_start.next;
        sim.block_start.interrupted = false;
      } else {
        std::optional<KeptAnswers> kept = take_kept(sim, block);
        if (!kept) {
          take_block_start(sim, block);
          kept.emplace();
        }
        auto prepared = prepare_block(sim, clock, block, *kept);
        if (!prepared) {
          if (answered_any(*kept)) sim.block_start.kept = std::move(kept);
          return err(std::move(prepared).error());
        }
        due = prepared.value();
      }
      if (!execute_pending(sim, clock, interrupted_in_transaction)) {
        sim.block_start.interrupted = true;
        // Kept as the block taken up again uses it: lowered to the next
        // observation block, so that a saved state names no later one.
        sim.block_start.next = kept_next(block, after_transactions(sim, block, due).next);
        return err(ChainedError(std::string(kTransactionsInterrupted)));
      }
      const Executed executed = after_transactions(sim, block, due);
      if (!executed.observation_block) {
        advance(sim, block, executed.next);
        if (stop_between_blocks && stop_between_blocks()) return err(ChainedError(std::string(kRunInterrupted)));
        continue;
      }
      next = executed.next;
    }
    std::optional<KeptAnswers> kept;
    if (sim.block_start.executed) kept = take_kept(sim, block);
    if (!kept) kept.emplace();
    auto record = observe_block(sim, block, *kept);
    if (!record) {
      sim.block_start.executed = true;
      sim.block_start.next = kept_next(block, next);
      if (answered_any(*kept)) sim.block_start.kept = std::move(kept);
      return err(std::move(record).error());
    }
    sim.block_start.executed = false;
    advance(sim, block, next);
    return std::optional<SingleStepObservables>(std::move(record).value());
  }
}

}  // namespace dva::simulator
