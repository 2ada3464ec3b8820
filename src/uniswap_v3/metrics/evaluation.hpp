// The pool's metric evaluation: the value of one pool or agent metric from
// the collector, the clock, the address book and the spot oracle, with a
// value cache private to one observation.
//
// The cache holds every value computed on the way, in the order computed:
// the value asked for is stored with replacement, the values a formula
// enters on the way (a portfolio's labelled positions, the per-token parts
// of a numeraire total, the parts of a total) with get-or-insert, so a value
// already there is the one used. Every cache entry is published.
//
// A portfolio metric (no position) sums its positions' values; a labelled
// position contributes the value of the same metric with its label, which
// is therefore the same quantity as asking for that label (in the numeraire
// where the metric is).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "core/identifier.hpp"
#include "engine/address_book.hpp"
#include "engine/keys.hpp"
#include "engine/observation.hpp"
#include "revertible/map.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/pool/collector.hpp"

namespace dva::spot {
class SpotOracle;
}

namespace dva::uv3 {

class VarianceWalkCache;

// The agent's name is borrowed from the request or the address book, both of
// which outlive the evaluation; names compare by their text.
struct AgentMetricKey {
  FieldAgentUniswapV3 field;
  const Identifier* agent = nullptr;
  friend bool operator==(const AgentMetricKey& a, const AgentMetricKey& b) {
    return a.field == b.field && a.agent->as_str() == b.agent->as_str();
  }
};

// A pool metric, or an agent's metric.
struct MetricKey {
  std::variant<FieldUniswapV3, AgentMetricKey> v;
  friend bool operator==(const MetricKey&, const MetricKey&) = default;
  friend void hash_append(rev::FoldHasher& h, const MetricKey& k);
};

// What the every-metric pass asks of one agent depends on no more than this:
// its name, its address, its labels with their ranges, its positions with
// their labels (in the tables' order), and whether its values were taken as
// those of an agent without positions. Owned copies, compared by value.
struct PassAgent {
  Identifier name;
  Address address;
  bool plain = false;
  std::vector<std::pair<ArcStr, TickRange>> labels;
  std::vector<std::pair<TickRange, std::optional<ArcStr>>> positions;
};

// The values of one evaluation, in the order computed; inserting a key
// already there replaces its value in place. A pool metric and an agent's
// metric (no token, or token 0 or 1) is found through a small table by its
// variant and token: one table for the pool, one per agent name, one per
// label of an agent's position, so that the look-ups of a full evaluation
// hash no name; other keys go through a hash map.
//
// An every-metric pass (begin_pass to end_pass) also keeps, look-up by
// look-up, the entry each found or stored, with the agents it was asked
// for. The look-ups a pass makes and what each finds follow from the keys
// asked before it alone, and the keys from its agents alone; so a later pass
// over agents equal to the kept ones, from an empty cache, takes each
// look-up's entry from the record instead of the tables, and writes its
// values over the kept entries' keys. The moment an agent differs (or a
// look-up comes that the record lacks) the tables are made from the entries
// stored so far and the pass goes on through them, recording afresh.
class ValueCache {
 public:
  struct Entry {
    MetricKey key;
    double value;
  };
  using const_iterator = std::vector<Entry>::const_iterator;

  std::size_t size() const noexcept { return used_; }
  bool empty() const noexcept { return used_ == 0; }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.begin() + static_cast<std::ptrdiff_t>(used_); }
  std::span<const Entry> entries() const noexcept { return {entries_.data(), used_}; }

  const double* get(const MetricKey& key);
  void insert_unrecorded(const MetricKey& key, double value);
  // The key's value when held, else `value`, stored as a new entry.
  double insert_absent(const MetricKey& key, double value);
  // The same for an agent's metric given by its parts (`label` the
  // position's, or nullptr): the key is built only when a new entry is
  // stored, so that a look-up copies no label.
  const double* get(const Identifier* agent, FieldAgentUniswapV3::Variant variant,
                    std::optional<fields::WhitelistIndex> token, const ArcStr* label);
  void insert_unrecorded(const Identifier* agent, FieldAgentUniswapV3::Variant variant,
                         std::optional<fields::WhitelistIndex> token, const ArcStr* label, double value);
  void reserve(std::size_t n) { entries_.reserve(n); }
  // Empty, with the storage and the last whole pass's record kept.
  void clear_unrecorded();

  // A pass starts on an empty cache: it replays the kept record when there
  // is one, else records. On a cache holding values it neither replays nor
  // records, and whatever was kept is dropped.
  void begin_pass();
  // The pass's `i`-th agent, before its metrics are asked: compared with the
  // kept one when replaying (leaving the replay when they differ), else kept.
  void pass_agent(std::size_t i, const Identifier& name, const Address& address, const OwnerLabels* labels,
                  const OwnerPositionMetrics* positions, bool plain);
  // After the pass's last agent: a replay whose record had more leaves.
  void pass_agents_end(std::size_t count);
  // The record is kept for the next pass only when this one ran whole.
  // `owner` tells a kept record's collector apart (a hint for choosing among
  // caches, never needed for exactness).
  void end_pass(bool whole, const void* owner);
  bool keeps_pass_of(const void* owner) const noexcept { return kept_ && owner_ == owner; }
  bool keeps_a_pass() const noexcept { return kept_; }

 private:
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};
  enum class Road : std::uint8_t { Plain, Record, Replay };
  // The next look-up's entry from the record (kAbsent for one not found):
  // false when not replaying, or when the record is spent (the replay left).
  bool replayed(std::uint32_t& at) {
    if (road_ == Road::Replay && cursor_ < trace_.size()) {
      at = trace_[cursor_++];
      return true;
    }
    if (road_ == Road::Replay || unindexed_) off_record();
    return false;
  }
  // Leaves a spent replay, or makes the tables a replay left empty.
  void off_record();
  void note(std::uint32_t at) {
    if (road_ == Road::Record) trace_.push_back(at);
  }
  // The value stored at a recorded entry: a replacement, or this pass's next
  // entry, whose key is the kept one with this pass's agent name object.
  void replay_store(std::uint32_t at, const Identifier* agent, double value);
  // Appends an entry, over a kept one when there is one; its index.
  std::uint32_t append(const MetricKey& key, double value);
  // The tables of the entries stored so far, and recording from here on.
  void leave_replay();
  void index_entries();
  // The index the tables or the map keep for a key, else kAbsent.
  std::uint32_t find(const MetricKey& key);

  static constexpr std::size_t kTokenSlots = 3;  // no token, token 0, token 1
  static constexpr std::size_t kPoolSlots =
      (static_cast<std::size_t>(FieldUniswapV3::Variant::CurrentTick) + 1) * kTokenSlots;
  static constexpr std::size_t kAgentSlots =
      (static_cast<std::size_t>(FieldAgentUniswapV3::Variant::UpperBoundPrice) + 1) * kTokenSlots;
  using AgentSlots = std::array<std::uint32_t, kAgentSlots>;  // entry index + 1, 0 when absent

  // Where a key is kept: in a table (the table's entry: kPoolTable for the
  // pool's, from kLabelTable on a label's, else an agent's), in a table its
  // agent does not have yet, in a label table its agent (`table`) does not
  // have yet, or in the hash map.
  enum class Place : std::uint8_t { Table, NoTableYet, NoLabelYet, Map };
  static constexpr std::uint32_t kPoolTable = ~std::uint32_t{0};
  static constexpr std::uint32_t kLabelTable = std::uint32_t{1} << 30;
  Place locate(const MetricKey& key, std::uint32_t& table, std::size_t& at) const;
  Place locate_agent(const Identifier* agent, FieldAgentUniswapV3::Variant variant,
                     const std::optional<fields::WhitelistIndex>& token, const ArcStr* label, std::uint32_t& table,
                     std::size_t& at) const;
  // The value kept at a place `locate` found, when it is a table's and holds
  // one; and the value the hash map keeps for a key.
  std::uint32_t in_table(Place place, std::uint32_t table, std::size_t at) const;
  std::uint32_t in_map(const MetricKey& key) const;
  // Stores the value at the table place `locate` found (not Place::Map),
  // making the agent's or the label's table first where it has none: the
  // index of the entry whose value is replaced, or kAbsent when its slot now
  // names a new entry at index size(), which the caller appends.
  std::uint32_t settle(Place place, std::uint32_t table, std::size_t at, const Identifier* agent,
                       const ArcStr* label, double value);
  std::uint32_t slot(std::uint32_t table, std::size_t at) const {
    return table == kPoolTable        ? pool_slots_[at]
           : table >= kLabelTable ? label_slots_[table - kLabelTable].slots[at]
                                      : agent_slots_[table][at];
  }
  std::uint32_t& slot(std::uint32_t table, std::size_t at) {
    return table == kPoolTable        ? pool_slots_[at]
           : table >= kLabelTable ? label_slots_[table - kLabelTable].slots[at]
                                      : agent_slots_[table][at];
  }
  struct LabelSlots {
    ArcStr label;
    AgentSlots slots{};
  };

  // Entries [0, used_) are this evaluation's; those after are a kept pass's.
  std::vector<Entry> entries_;
  std::size_t used_ = 0;
  Road road_ = Road::Plain;
  // Per look-up of the kept pass, the entry it found or stored.
  std::vector<std::uint32_t> trace_;
  std::size_t cursor_ = 0;
  std::vector<PassAgent> pass_agents_;
  bool kept_ = false;
  const void* owner_ = nullptr;
  // The entries were stored by a replay, which leaves the tables empty.
  bool unindexed_ = false;
  std::array<std::uint32_t, kPoolSlots> pool_slots_{};
  std::vector<AgentSlots> agent_slots_;
  std::size_t agent_slots_used_ = 0;
  // Per agent table, the numbers of its label tables.
  std::vector<std::vector<std::uint32_t>> agent_labels_;
  std::vector<LabelSlots> label_slots_;
  std::size_t label_slots_used_ = 0;
  rev::HashMap<Identifier, std::uint32_t, engine::IdentifierKeyHash> agent_blocks_;
  // The agent name object of the last look-up and its table: one agent's
  // metrics are asked one after another, all with one name object.
  mutable const Identifier* last_agent_ = nullptr;
  mutable std::uint32_t last_table_ = 0;
  rev::HashMap<MetricKey, std::uint32_t> others_;
};

// A stretch of the every-metric pass, in the pass's order: the metrics of an
// agent that holds no position in the pool (`agent`), whose keys follow the
// fixed list of such an agent and whose values are those of every such
// agent; or (agent nullptr) the cache entries [begin, end).
struct EvaluationPart {
  const Identifier* agent = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

class MetricEvaluation {
 public:
  // The LVR's variance walk goes on from `walks` when given.
  MetricEvaluation(const UniswapV3MetricsCollector& collector, const clock::SimulationTime& time, std::uint64_t block,
                   const engine::AddressBook& book, const spot::SpotOracle* oracle,
                   VarianceWalkCache* walks = nullptr);
  // The emptied cache is kept for this thread's next evaluation.
  ~MetricEvaluation();
  MetricEvaluation(const MetricEvaluation&) = delete;
  MetricEvaluation& operator=(const MetricEvaluation&) = delete;

  // The key's value: the cached one, else computed and stored with
  // replacement. Errors: "Unknown agent: <name>", "Unknown Position <label>"
  // (UniswapV3MetricsError), "Token must be one of (<token0>,<token1>)", the
  // spot oracle's.
  Result<double, ChainedError> evaluate(const MetricKey& key);

  // The pass over every metric: per agent of the address book its labelled
  // positions' Liquidity, LowerBoundPrice, UpperBoundPrice, then its
  // portfolio metrics; then the pool's; the first error ends it. An agent
  // without positions in the pool is not entered into the cache: its values
  // are those of the pass's first such agent, published under its keys in
  // the order the cache would hold them.
  Result<void, ChainedError> evaluate_all();

  // The values computed (the every-metric pass's, else the cache's) as the
  // engine's observations of the pool `id`: a value that is NaN, infinite or
  // has no decimal form is absent. While the keys are those of this thread's
  // last publication for `id`, the map shares their schema.
  engine::ObservationMap publish(const IdentifierOrAddress& id) const;

  // The keys and values of an agent without positions, in the order the
  // cache holds them.
  static constexpr std::size_t kPlainAgentMetrics = 17;
  struct PlainMetric {
    FieldAgentUniswapV3::Variant variant;
    std::optional<fields::WhitelistIndex> token;
  };
  static const std::array<PlainMetric, kPlainAgentMetrics>& plain_agent_metrics();

 private:
  struct Position;
  struct Owner;
  Result<double, ChainedError> compute(const MetricKey& key);
  Result<double, ChainedError> pool_value(const FieldUniswapV3& f);
  // An agent's metric: the token1 price first where the metric is valued in
  // it, then the agent's address ("Unknown agent: <name>"), then the value.
  Result<double, ChainedError> agent_value(const AgentMetricKey& key);
  // The labelled position of the owner, else "Unknown Position <label>".
  Result<Position, ChainedError> labelled(const Owner& owner, const ArcStr& label) const;
  // Liquidity, LowerBoundPrice, UpperBoundPrice of a labelled position.
  Result<double, ChainedError> range_value(const Owner& owner, const FieldAgentUniswapV3& f);
  // FeesCollected or FeesNotCollected, entering the per-token parts (and a
  // portfolio's per-label parts) on the way.
  Result<double, ChainedError> fees_value(const Owner& owner, const FieldAgentUniswapV3& f);
  // A metric that sums its positions' values: the labelled position's, or
  // every position's with each labelled one's entered on the way.
  Result<double, ChainedError> summed_value(const Owner& owner, const FieldAgentUniswapV3& f, double n1);
  // What a position is owed beyond its fees (the tokens its burns freed and
  // no collect has paid yet), valued at the numeraire prices of both tokens
  // (taken already).
  double freed_value(const PositionMetrics& m) const;
  // One position's share of such a metric; `side` is TokenAmount's token and
  // `n1` the token1 price.
  double position_value(FieldAgentUniswapV3::Variant v, int side, double n1, const TickRange& range,
                        const PositionMetrics& m);
  Result<double, ChainedError> cached_or_computed(const MetricKey& key);
  // evaluate_all's agents and pool, on a pass the cache has begun.
  Result<void, ChainedError> every_metric();
  // The values of every agent without positions, computed for the first.
  Result<void, ChainedError> plain_agent_values();
  Result<double, ChainedError> numeraire_price(const TokenSymbol& token);
  Result<double, ChainedError> token1_price();
  const Address* address_of(const Identifier& agent);
  double walk_to_now();
  const Pair<double>& holdings();

  const UniswapV3MetricsCollector& c_;
  const clock::SimulationTime& time_;
  std::uint64_t block_;
  const engine::AddressBook& book_;
  const spot::SpotOracle* oracle_;
  ValueCache cache_;
  // The every-metric pass as parts; empty without it.
  std::vector<EvaluationPart> parts_;
  std::optional<std::array<double, kPlainAgentMetrics>> plain_;
  double sqrt_price_;
  double price_;
  double scale_;
  VarianceWalkCache* walks_;
  std::optional<double> walk_;
  std::optional<Pair<double>> holdings_;
  Pair<std::optional<double>> prices_;
  const Identifier* last_agent_ = nullptr;
  const Address* last_address_ = nullptr;
  const OwnerPositionMetrics* last_positions_ = nullptr;
};

}  // namespace dva::uv3
