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

#include <cstdint>
#include <optional>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "core/identifier.hpp"
#include "engine/address_book.hpp"
#include "engine/observation.hpp"
#include "revertible/map.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/pool/collector.hpp"

namespace dva::spot {
class SpotOracle;
}

namespace dva::uv3 {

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

using ValueCache = rev::HashMap<MetricKey, double>;

class MetricEvaluation {
 public:
  MetricEvaluation(const UniswapV3MetricsCollector& collector, const clock::SimulationTime& time, std::uint64_t block,
                   const engine::AddressBook& book, const spot::SpotOracle* oracle);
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
  // portfolio metrics; then the pool's; the first error ends it.
  Result<void, ChainedError> evaluate_all();

  const ValueCache& cache() const noexcept { return cache_; }

  // The cache as the engine's observations of the pool `id`: a value that is
  // NaN, infinite or has no decimal form is absent. The map has room for
  // `room` more entries.
  engine::ObservationMap publish(const IdentifierOrAddress& id, std::size_t room = 0) const;

 private:
  struct Position;
  Result<double, ChainedError> compute(const MetricKey& key);
  Result<double, ChainedError> pool_value(const FieldUniswapV3& f);
  Result<double, ChainedError> agent_value(const AgentMetricKey& key);
  Result<double, ChainedError> cached_or_computed(const MetricKey& key);
  Result<double, ChainedError> numeraire_price(const TokenSymbol& token);
  Result<double, ChainedError> token1_price();
  const EthAddr* address_of(const Identifier& agent);
  double walk_to_now();
  const Pair<double>& holdings();

  const UniswapV3MetricsCollector& c_;
  const clock::SimulationTime& time_;
  std::uint64_t block_;
  const engine::AddressBook& book_;
  const spot::SpotOracle* oracle_;
  ValueCache cache_;
  double sqrt_price_;
  double price_;
  double scale_;
  std::optional<double> walk_;
  std::optional<Pair<double>> holdings_;
  Pair<std::optional<double>> prices_;
  const Identifier* last_agent_ = nullptr;
  const EthAddr* last_address_ = nullptr;
};

}  // namespace dva::uv3
