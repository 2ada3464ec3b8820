#include "uniswap_v3/metrics/evaluation.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "clock/errors.hpp"
#include "serial/debug.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/math/price_float.hpp"
#include "uniswap_v3/metrics/error.hpp"
#include "uniswap_v3/metrics/lvr.hpp"
#include "uniswap_v3/metrics/units.hpp"

namespace dva::uv3 {

namespace {

using PoolVariant = FieldUniswapV3::Variant;
using AgentVariant = FieldAgentUniswapV3::Variant;
using fields::WhitelistIndex;

const WhitelistIndex kToken0{0};
const WhitelistIndex kToken1{1};

// min(max(x, a), b), with a <= b required of every range the pool makes.
double clamp_sqrt(double x, double a, double b) {
  if (!(a <= b)) {
    dva::stop("min > max, or either was NaN. min = " + serial::debug_text(a) + ", max = " + serial::debug_text(b));
  }
  return std::min(b, std::max(x, a));
}

// What a position is owed beyond its fees: the tokens its burns freed that
// no collect has paid yet.
Pair<U128> freed_owed(const PositionMetrics& m) {
  return {m.tokens_owed.token0 - std::min(m.fees_owed.token0, m.tokens_owed.token0),
          m.tokens_owed.token1 - std::min(m.fees_owed.token1, m.tokens_owed.token1)};
}

}  // namespace

// Straight into the map's hasher: the variant, the field's parameters, the
// agent's name.
void hash_append(rev::FoldHasher& h, const MetricKey& k) {
  const auto token = [&](const std::optional<WhitelistIndex>& t) { h.write_u64(t ? t->position + 1 : 0); };
  if (const auto* pool = std::get_if<FieldUniswapV3>(&k.v)) {
    h.write_u64(static_cast<std::uint64_t>(pool->variant));
    token(pool->token);
    return;
  }
  const auto& agent = std::get<AgentMetricKey>(k.v);
  h.write_u64(0x100 | static_cast<std::uint64_t>(agent.field.variant));
  token(agent.field.token);
  if (agent.field.position) h.write_str(agent.field.position->as_str());
  h.write_str(agent.agent->as_str());
}

ValueCache::Place ValueCache::locate(const MetricKey& key, std::uint32_t& table, std::size_t& at) const {
  if (const auto* pool = std::get_if<FieldUniswapV3>(&key.v)) {
    const std::size_t t = pool->token ? static_cast<std::size_t>(pool->token->position) + 1 : 0;
    if (t >= kTokenSlots) return Place::Map;
    table = kPoolTable;
    at = static_cast<std::size_t>(pool->variant) * kTokenSlots + t;
    return Place::Table;
  }
  const auto& agent = std::get<AgentMetricKey>(key.v);
  return locate_agent(agent.agent, agent.field.variant, agent.field.token,
                      agent.field.position ? &*agent.field.position : nullptr, table, at);
}

ValueCache::Place ValueCache::locate_agent(const Identifier* agent, AgentVariant variant,
                                           const std::optional<WhitelistIndex>& token, const ArcStr* label,
                                           std::uint32_t& table, std::size_t& at) const {
  const std::size_t t = token ? static_cast<std::size_t>(token->position) + 1 : 0;
  if (t >= kTokenSlots) return Place::Map;
  at = static_cast<std::size_t>(variant) * kTokenSlots + t;
  if (agent != last_agent_) {
    const std::uint32_t* known = agent_blocks_.empty() ? nullptr : agent_blocks_.get(*agent);
    if (known == nullptr) return Place::NoTableYet;
    last_agent_ = agent;
    last_table_ = *known;
  }
  table = last_table_;
  if (label == nullptr) return Place::Table;
  // An agent holds few labelled positions: their tables are searched in turn.
  for (const std::uint32_t held : agent_labels_[table]) {
    if (label_slots_[held].label == *label) {
      table = kLabelTable + held;
      return Place::Table;
    }
  }
  return Place::NoLabelYet;
}

std::uint32_t ValueCache::in_table(Place place, std::uint32_t table, std::size_t at) const {
  if (place != Place::Table) return kAbsent;
  const std::uint32_t held = slot(table, at);
  return held == 0 ? kAbsent : held - 1;
}

std::uint32_t ValueCache::in_map(const MetricKey& key) const {
  const std::uint32_t* index = others_.empty() ? nullptr : others_.get(key);
  return index == nullptr ? kAbsent : *index;
}

std::uint32_t ValueCache::find(const MetricKey& key) {
  std::uint32_t table = 0;
  std::size_t at = 0;
  const Place place = locate(key, table, at);
  return place == Place::Map ? in_map(key) : in_table(place, table, at);
}

void ValueCache::off_record() {
  if (road_ == Road::Replay) {
    leave_replay();
  } else {
    index_entries();
  }
}

void ValueCache::replay_store(std::uint32_t at, const Identifier* agent, double value) {
  if (at > used_) dva::stop("a replayed metric entry lies beyond the next one");
  entries_[at].value = value;
  if (at < used_) return;
  if (auto* kept = std::get_if<AgentMetricKey>(&entries_[at].key.v)) kept->agent = agent;
  ++used_;
}

std::uint32_t ValueCache::append(const MetricKey& key, double value) {
  if (used_ < entries_.size()) {
    // A kept pass's key goes: its record no longer matches the entries.
    if (road_ == Road::Plain) kept_ = false;
    entries_[used_] = Entry{key, value};
  } else {
    entries_.emplace_back(key, value);
  }
  return static_cast<std::uint32_t>(used_++);
}

const double* ValueCache::get(const MetricKey& key) {
  std::uint32_t at = kAbsent;
  if (!replayed(at)) {
    at = find(key);
    note(at);
  }
  return at == kAbsent ? nullptr : &entries_[at].value;
}

const double* ValueCache::get(const Identifier* agent, AgentVariant variant, std::optional<WhitelistIndex> token,
                              const ArcStr* label) {
  std::uint32_t at = kAbsent;
  if (!replayed(at)) {
    std::uint32_t table = 0;
    std::size_t slot_at = 0;
    const Place place = locate_agent(agent, variant, token, label, table, slot_at);
    at = place != Place::Map ? in_table(place, table, slot_at)
                             : in_map(MetricKey{AgentMetricKey{
                                   FieldAgentUniswapV3{variant, token, label ? std::optional<ArcStr>(*label) : std::nullopt},
                                   agent}});
    note(at);
  }
  return at == kAbsent ? nullptr : &entries_[at].value;
}

std::uint32_t ValueCache::settle(Place place, std::uint32_t table, std::size_t at, const Identifier* agent,
                                 const ArcStr* label, double value) {
  if (place == Place::NoTableYet) {
    if (agent_slots_used_ == agent_slots_.size()) {
      agent_slots_.emplace_back();
      agent_labels_.emplace_back();
    }
    table = static_cast<std::uint32_t>(agent_slots_used_++);
    agent_slots_[table].fill(0);
    agent_labels_[table].clear();
    agent_blocks_.insert_unrecorded(*agent, table);
    last_agent_ = agent;
    last_table_ = table;
    place = label != nullptr ? Place::NoLabelYet : Place::Table;
  }
  if (place == Place::NoLabelYet) {
    if (label_slots_used_ == label_slots_.size()) label_slots_.emplace_back();
    const auto held = static_cast<std::uint32_t>(label_slots_used_++);
    label_slots_[held].label = *label;
    label_slots_[held].slots.fill(0);
    agent_labels_[table].push_back(held);
    table = kLabelTable + held;
  }
  std::uint32_t& held = slot(table, at);
  if (held != 0) {
    entries_[held - 1].value = value;
    return held - 1;
  }
  held = static_cast<std::uint32_t>(used_) + 1;
  return kAbsent;
}

namespace {

const Identifier* agent_of(const MetricKey& key) {
  const auto* agent = std::get_if<AgentMetricKey>(&key.v);
  return agent ? agent->agent : nullptr;
}

const ArcStr* label_of(const MetricKey& key) {
  const auto* agent = std::get_if<AgentMetricKey>(&key.v);
  return agent && agent->field.position ? &*agent->field.position : nullptr;
}

}  // namespace

void ValueCache::insert_unrecorded(const MetricKey& key, double value) {
  std::uint32_t at = kAbsent;
  if (replayed(at)) {
    replay_store(at, agent_of(key), value);
    return;
  }
  std::uint32_t table = 0;
  std::size_t slot_at = 0;
  const Place place = locate(key, table, slot_at);
  if (place == Place::Map) {
    at = in_map(key);
    if (at != kAbsent) {
      entries_[at].value = value;
    } else {
      others_.insert_unrecorded(key, static_cast<std::uint32_t>(used_));
    }
  } else {
    at = settle(place, table, slot_at, agent_of(key), label_of(key), value);
  }
  if (at == kAbsent) at = append(key, value);
  note(at);
}

double ValueCache::insert_absent(const MetricKey& key, double value) {
  std::uint32_t at = kAbsent;
  if (replayed(at)) {
    if (at < used_) return entries_[at].value;
    replay_store(at, agent_of(key), value);
    return value;
  }
  std::uint32_t table = 0;
  std::size_t slot_at = 0;
  const Place place = locate(key, table, slot_at);
  if (place == Place::Map) {
    at = in_map(key);
    if (at == kAbsent) others_.insert_unrecorded(key, static_cast<std::uint32_t>(used_));
  } else {
    at = in_table(place, table, slot_at);
    if (at == kAbsent) settle(place, table, slot_at, agent_of(key), label_of(key), value);
  }
  if (at != kAbsent) {
    note(at);
    return entries_[at].value;
  }
  note(append(key, value));
  return value;
}

void ValueCache::insert_unrecorded(const Identifier* agent, AgentVariant variant, std::optional<WhitelistIndex> token,
                                   const ArcStr* label, double value) {
  std::uint32_t at = kAbsent;
  if (replayed(at)) {
    replay_store(at, agent, value);
    return;
  }
  std::uint32_t table = 0;
  std::size_t slot_at = 0;
  const Place place = locate_agent(agent, variant, token, label, table, slot_at);
  const auto key = [&] {
    return MetricKey{
        AgentMetricKey{FieldAgentUniswapV3{variant, token, label ? std::optional<ArcStr>(*label) : std::nullopt}, agent}};
  };
  if (place == Place::Map) {
    const MetricKey k = key();
    at = in_map(k);
    if (at != kAbsent) {
      entries_[at].value = value;
    } else {
      others_.insert_unrecorded(k, static_cast<std::uint32_t>(used_));
      at = append(k, value);
    }
    note(at);
    return;
  }
  at = settle(place, table, slot_at, agent, label, value);
  if (at == kAbsent) at = append(key(), value);
  note(at);
}

void ValueCache::clear_unrecorded() {
  used_ = 0;
  unindexed_ = false;
  road_ = Road::Plain;
  pool_slots_.fill(0);
  agent_slots_used_ = 0;
  label_slots_used_ = 0;
  agent_blocks_.clear_unrecorded();
  last_agent_ = nullptr;
  last_table_ = 0;
  others_.clear_unrecorded();
}

void ValueCache::begin_pass() {
  if (used_ == 0 && kept_) {
    road_ = Road::Replay;
    cursor_ = 0;
  } else {
    road_ = used_ == 0 ? Road::Record : Road::Plain;
    trace_.clear();
    pass_agents_.clear();
  }
  kept_ = false;
}

void ValueCache::leave_replay() {
  road_ = Road::Record;
  trace_.resize(cursor_);
  index_entries();
}

void ValueCache::index_entries() {
  unindexed_ = false;
  // The entries stored so far go into the tables in their order, each at
  // its own index.
  const std::size_t stored = used_;
  used_ = 0;
  for (; used_ < stored; ++used_) {
    const MetricKey& key = entries_[used_].key;
    std::uint32_t table = 0;
    std::size_t at = 0;
    const Place place = locate(key, table, at);
    if (place == Place::Map) {
      others_.insert_unrecorded(key, static_cast<std::uint32_t>(used_));
    } else {
      settle(place, table, at, agent_of(key), label_of(key), entries_[used_].value);
    }
  }
}

namespace {

bool same_agent(const PassAgent& kept, const Identifier& name, const Address& address, const OwnerLabels* labels,
                const OwnerPositionMetrics* positions, bool plain) {
  if (kept.plain != plain || !(kept.address == address) || kept.name.as_str() != name.as_str()) return false;
  const std::size_t label_count = labels == nullptr ? 0 : labels->size();
  const std::size_t position_count = positions == nullptr ? 0 : positions->size();
  if (kept.labels.size() != label_count || kept.positions.size() != position_count) return false;
  for (std::size_t i = 0; i < label_count; ++i) {
    const auto& entry = labels->entries()[i];
    if (!(kept.labels[i].first == entry.key) || !(kept.labels[i].second == entry.value)) return false;
  }
  for (std::size_t i = 0; i < position_count; ++i) {
    const auto& entry = positions->entries()[i];
    if (!(kept.positions[i].first == entry.key) || kept.positions[i].second != entry.value.label) return false;
  }
  return true;
}

}  // namespace

void ValueCache::pass_agent(std::size_t i, const Identifier& name, const Address& address, const OwnerLabels* labels,
                            const OwnerPositionMetrics* positions, bool plain) {
  if (road_ == Road::Plain) return;
  if (road_ == Road::Replay) {
    if (i < pass_agents_.size() && same_agent(pass_agents_[i], name, address, labels, positions, plain)) return;
    leave_replay();
  }
  pass_agents_.erase(pass_agents_.begin() + static_cast<std::ptrdiff_t>(std::min(i, pass_agents_.size())),
                     pass_agents_.end());
  PassAgent& kept = pass_agents_.emplace_back(PassAgent{name, address, plain, {}, {}});
  if (labels != nullptr) {
    for (const auto& entry : *labels) kept.labels.emplace_back(entry.key, entry.value);
  }
  if (positions != nullptr) {
    for (const auto& entry : *positions) kept.positions.emplace_back(entry.key, entry.value.label);
  }
}

void ValueCache::pass_agents_end(std::size_t count) {
  if (road_ == Road::Replay && count != pass_agents_.size()) leave_replay();
  if (road_ == Road::Record && count < pass_agents_.size()) {
    pass_agents_.erase(pass_agents_.begin() + static_cast<std::ptrdiff_t>(count), pass_agents_.end());
  }
}

void ValueCache::end_pass(bool whole, const void* owner) {
  kept_ = whole && (road_ == Road::Record || (road_ == Road::Replay && cursor_ == trace_.size()));
  owner_ = owner;
  // A replay stored its entries without the tables: a look-up after it
  // makes them first.
  unindexed_ = road_ == Road::Replay;
  road_ = Road::Plain;
}

struct MetricEvaluation::Position {
  TickRange range;
  const PositionMetrics* metrics = nullptr;
};

namespace {

// Emptied caches of this thread's finished evaluations, with their storage:
// an observation of a hundred agents fills thousands of entries, and a new
// table every block costs more than the values in it.
thread_local std::vector<ValueCache> spare_caches;
thread_local std::vector<std::vector<EvaluationPart>> spare_parts;
constexpr std::size_t kSpareCaches = 4;

// The spare cache returned last that keeps no pass's record, or a cache
// without storage. An evaluation of a few metrics (a block's conditions)
// would drop a kept record by storing over it, and an every-metric pass
// takes its own record from the spares (evaluate_all) whatever it starts
// with: neither takes a record it does not replay.
ValueCache take_spare_cache() {
  for (auto it = spare_caches.rbegin(); it != spare_caches.rend(); ++it) {
    if (it->keeps_a_pass()) continue;
    ValueCache cache = std::move(*it);
    spare_caches.erase(std::next(it).base());
    return cache;
  }
  return ValueCache();
}

std::vector<EvaluationPart> take_spare_parts() {
  if (spare_parts.empty()) return {};
  std::vector<EvaluationPart> parts = std::move(spare_parts.back());
  spare_parts.pop_back();
  return parts;
}

}  // namespace

MetricEvaluation::MetricEvaluation(const UniswapV3MetricsCollector& collector, const clock::SimulationTime& time,
                                   std::uint64_t block, const engine::AddressBook& book,
                                   const spot::SpotOracle* oracle, VarianceWalkCache* walks)
    : c_(collector),
      time_(time),
      block_(block),
      book_(book),
      oracle_(oracle),
      cache_(take_spare_cache()),
      parts_(take_spare_parts()),
      sqrt_price_(collector_sqrt_price(collector)),
      price_(sqrt_price_ * sqrt_price_),
      scale_(liquidity_scale(collector.token_decimals.token0, collector.token_decimals.token1)),
      walks_(walks) {}

MetricEvaluation::~MetricEvaluation() {
  if (spare_parts.size() < kSpareCaches) {
    parts_.clear();
    spare_parts.push_back(std::move(parts_));
  }
  if (spare_caches.size() >= kSpareCaches) return;
  cache_.clear_unrecorded();
  spare_caches.push_back(std::move(cache_));
}

Result<double, ChainedError> MetricEvaluation::evaluate(const MetricKey& key) {
  if (const double* held = cache_.get(key)) return *held;
  DVA_TRY(const double value, compute(key));
  cache_.insert_unrecorded(key, value);
  return value;
}

Result<double, ChainedError> MetricEvaluation::cached_or_computed(const MetricKey& key) {
  if (const double* held = cache_.get(key)) return *held;
  DVA_TRY(const double value, compute(key));
  // Computing it may have entered it on the way; what is there stays.
  return cache_.insert_absent(key, value);
}

Result<double, ChainedError> MetricEvaluation::compute(const MetricKey& key) {
  if (const auto* pool = std::get_if<FieldUniswapV3>(&key.v)) return pool_value(*pool);
  return agent_value(std::get<AgentMetricKey>(key.v));
}

Result<double, ChainedError> MetricEvaluation::numeraire_price(const TokenSymbol& token) {
  // The oracle does not change during one evaluation: each of the pool's
  // tokens is priced once, however many agents ask. The callers pass the
  // collector's own symbols, recognised by their address before their text
  // (a price depends on the text alone, so either slot holds the same value).
  std::optional<double>* known = &token == &c_.tokens.token0  ? &prices_.token0
                                 : &token == &c_.tokens.token1 ? &prices_.token1
                                 : token == c_.tokens.token0   ? &prices_.token0
                                 : token == c_.tokens.token1   ? &prices_.token1
                                                               : nullptr;
  if (known != nullptr && *known) return **known;
  if (oracle_ == nullptr) return err(ChainedError("the simulation has no spot oracle to price " + std::string(token.as_str())));
  auto price = oracle_->spot_in_numeraire(token, time_, block_);
  if (!price.ok()) return err(std::move(price).error().into_error());
  if (known != nullptr) *known = price.value();
  return price.value();
}

Result<double, ChainedError> MetricEvaluation::token1_price() { return numeraire_price(c_.tokens.token1); }

// One agent's metrics are asked one after another, all with one name
// object: its address and its positions are looked up once for them.
const Address* MetricEvaluation::address_of(const Identifier& agent) {
  if (&agent != last_agent_) {
    last_agent_ = &agent;
    last_address_ = book_.agent_addrs.empty() ? nullptr : book_.agent_addr(agent);
    last_positions_ = last_address_ == nullptr || c_.positions.empty() ? nullptr : c_.positions.get(*last_address_);
  }
  return last_address_;
}

double MetricEvaluation::walk_to_now() {
  if (!walk_) walk_ = variance_walk(c_.lvr, BlockSeconds(time_), block_, walks_);
  return *walk_;
}

namespace {

Pair<double> pool_holdings(const UniswapV3MetricsCollector& c, double sqrt_price, double scale);

}  // namespace

// Both tokens come from one walk over the ticks: taken once per evaluation.
const Pair<double>& MetricEvaluation::holdings() {
  if (!holdings_) holdings_ = pool_holdings(c_, sqrt_price_, scale_);
  return *holdings_;
}

namespace {

ChainedError token_error(const UniswapV3MetricsCollector& c) {
  return ChainedError("Token must be one of (" + std::string(c.tokens.token0.as_str()) + "," +
                      std::string(c.tokens.token1.as_str()) + ")");
}

// 0 or 1, else the token error.
Result<int, ChainedError> token_side(const UniswapV3MetricsCollector& c, const std::optional<WhitelistIndex>& t) {
  if (t && t->position == 0) return 0;
  if (t && t->position == 1) return 1;
  return err(token_error(c));
}

// price(tick, d0, d1), each computed once on this thread: the pool's ticks
// and the labelled ranges change little from one observation to the next,
// and the price costs more than the rest of what reads it. The table is
// emptied when it grows past a bound.
template <double (*price)(std::int32_t, std::uint8_t, std::uint8_t)>
double remembered_tick_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) {
  constexpr std::size_t kMostKnown = std::size_t{1} << 16;
  thread_local rev::HashMap<std::int64_t, double> known;
  const std::int64_t key = static_cast<std::int64_t>(tick) * 65536 + d0 * 256 + d1;
  if (const double* v = known.get(key)) return *v;
  if (known.size() >= kMostKnown) known.clear_unrecorded();
  const double v = price(tick, d0, d1);
  known.insert_unrecorded(key, v);
  return v;
}

double root_of_tick_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) {
  return std::sqrt(tick_to_price(tick, d0, d1));
}

// sqrt(tick_to_price(tick, d0, d1)), as the holdings walk reads a tick.
double tick_sqrt_price(std::int32_t tick, std::uint8_t d0, std::uint8_t d1) {
  return remembered_tick_price<root_of_tick_price>(tick, d0, d1);
}

// The pool's holdings of both tokens: between consecutive ticks of the net
// liquidity map, the running liquidity's amounts at the current price
// clamped into the interval.
Pair<double> pool_holdings(const UniswapV3MetricsCollector& c, double sqrt_price, double scale) {
  Pair<double> h{0.0, 0.0};
  if (c.ticks_liquidity_net.size() < 2) return h;
  const std::uint8_t d0 = c.token_decimals.token0;
  const std::uint8_t d1 = c.token_decimals.token1;
  I128 running{};
  auto it = c.ticks_liquidity_net.begin();
  auto next = std::next(it);
  // Each tick's price is the upper bound of one interval and the lower of
  // the next: taken once.
  double sb = tick_sqrt_price(tick_of(it->first), d0, d1);
  for (; next != c.ticks_liquidity_net.end(); ++it, ++next) {
    running += it->second;
    const double sa = sb;
    sb = tick_sqrt_price(tick_of(next->first), d0, d1);
    const double cur = std::min(sb, std::max(sa, sqrt_price));
    const double magnitude = limbs_to_double(wrapping_cast<U128>(running.is_negative() ? -running : running));
    const double l = (running.is_negative() ? -magnitude : magnitude) * scale;
    h.token0 += l / cur - l / sb;
    h.token1 += (cur - sa) * l;
  }
  return h;
}

}  // namespace

Result<double, ChainedError> MetricEvaluation::pool_value(const FieldUniswapV3& f) {
  const auto pool_key = [](PoolVariant v, std::optional<WhitelistIndex> t) { return MetricKey{FieldUniswapV3{v, t}}; };
  // The two token values of `v` from the cache, valued in the numeraire.
  const auto in_numeraire = [&](PoolVariant v) -> Result<double, ChainedError> {
    DVA_TRY(const double a0, cached_or_computed(pool_key(v, kToken0)));
    DVA_TRY(const double a1, cached_or_computed(pool_key(v, kToken1)));
    DVA_TRY(const double s0, numeraire_price(c_.tokens.token0));
    DVA_TRY(const double s1, numeraire_price(c_.tokens.token1));
    return a0 * s0 + a1 * s1;
  };
  switch (f.variant) {
    case PoolVariant::DexSpot:
      return exact_price(c_.last_sqrt_price_x96, c_.token_decimals.token0, c_.token_decimals.token1);
    case PoolVariant::Liquidity:
      return exact_human_liquidity(c_.last_liquidity, c_.token_decimals.token0, c_.token_decimals.token1);
    case PoolVariant::TotalVolumeNumeraire:
      return in_numeraire(PoolVariant::TotalVolume);
    case PoolVariant::TotalVolume: {
      DVA_TRY(const int side, token_side(c_, f.token));
      return side == 0 ? human_amount(c_.total_volume.token0, c_.token_decimals.token0)
                       : human_amount(c_.total_volume.token1, c_.token_decimals.token1);
    }
    case PoolVariant::TotalHoldings: {
      DVA_TRY(const int side, token_side(c_, f.token));
      return side == 0 ? holdings().token0 : holdings().token1;
    }
    case PoolVariant::TotalFees: {
      if (!f.token) return in_numeraire(PoolVariant::TotalFees);
      DVA_TRY(const int side, token_side(c_, f.token));
      return side == 0 ? human_amount(c_.total_fee.token0, c_.token_decimals.token0)
                       : human_amount(c_.total_fee.token1, c_.token_decimals.token1);
    }
    case PoolVariant::TotalValueLocked:
      return in_numeraire(PoolVariant::TotalHoldings);
    case PoolVariant::CurrentTick:
      return static_cast<double>(tick_of(c_.last_tick));
  }
  return 0.0;
}

namespace {

bool asks_token1_price_first(AgentVariant v) {
  return v == AgentVariant::NetPosition || v == AgentVariant::AbsImpermanentLoss ||
         v == AgentVariant::PercImpermanentLoss || v == AgentVariant::StaticPtfValue ||
         v == AgentVariant::TotalFeesRelativeToLvr;
}

// The value in token1 at price P of one unit of human liquidity whose
// amounts were fixed at square-root price x: P/c(x) + c(x) - (P/b + a).
double unit_value(double price, double x, double a, double b) {
  const double cx = clamp_sqrt(x, a, b);
  return (price / cx + cx) - (price / b + a);
}

}  // namespace

namespace {

MetricKey agent_key(const Identifier* agent, AgentVariant v, std::optional<WhitelistIndex> t, std::optional<ArcStr> p) {
  return MetricKey{AgentMetricKey{FieldAgentUniswapV3{v, t, std::move(p)}, agent}};
}

}  // namespace

// The agent whose metric is asked: its name, its address and the metrics of
// the positions it holds in this pool (none when it holds none).
struct MetricEvaluation::Owner {
  const Identifier* agent = nullptr;
  const Address* address = nullptr;
  const OwnerPositionMetrics* positions = nullptr;
};

Result<double, ChainedError> MetricEvaluation::agent_value(const AgentMetricKey& key) {
  const FieldAgentUniswapV3& f = key.field;
  double n1 = 0.0;
  if (asks_token1_price_first(f.variant)) {
    DVA_TRY(n1, token1_price());
  }
  const Address* address = address_of(*key.agent);
  if (address == nullptr) return err(clock::DataAccessError(clock::DataAccessError::UnknownAgent{ArcStr(key.agent->as_str())}).into_error());
  const Owner owner{key.agent, address, last_positions_};
  if ((f.variant == AgentVariant::NetPosition || f.variant == AgentVariant::StaticPtfValue) &&
      owner.positions != nullptr) {
    // Tokens the pool owes for burns are valued as the wallet's are, at the
    // numeraire prices: a collect moves them into the wallet unchanged.
    for (const auto& entry : *owner.positions) {
      const Pair<U128> owed = freed_owed(entry.value);
      if (owed.token0.is_zero() && owed.token1.is_zero()) continue;
      DVA_CHECK(numeraire_price(c_.tokens.token0));
      DVA_CHECK(numeraire_price(c_.tokens.token1));
      break;
    }
  }

  switch (f.variant) {
    case AgentVariant::Liquidity:
    case AgentVariant::LowerBoundPrice:
    case AgentVariant::UpperBoundPrice:
      return range_value(owner, f);
    case AgentVariant::TotalFees: {
      DVA_TRY(const double collected, cached_or_computed(agent_key(owner.agent, AgentVariant::FeesCollected, {}, f.position)));
      DVA_TRY(const double owed, cached_or_computed(agent_key(owner.agent, AgentVariant::FeesNotCollected, {}, f.position)));
      return collected + owed;
    }
    case AgentVariant::TotalFeesRelativeToLvr: {
      DVA_TRY(const double fees, cached_or_computed(agent_key(owner.agent, AgentVariant::TotalFees, {}, f.position)));
      DVA_TRY(const double lvr, cached_or_computed(agent_key(owner.agent, AgentVariant::LossVersusRebalancing, {}, f.position)));
      if (fees == 0.0) return 0.0;
      return fees * 100.0 / (n1 * lvr);
    }
    case AgentVariant::FeesNotCollected:
    case AgentVariant::FeesCollected:
      return fees_value(owner, f);
    default:
      return summed_value(owner, f, n1);
  }
}

Result<MetricEvaluation::Position, ChainedError> MetricEvaluation::labelled(const Owner& owner, const ArcStr& label) const {
  const OwnerLabels* labels = c_.labeled_positions.empty() ? nullptr : c_.labeled_positions.get(*owner.address);
  const TickRange* range = labels == nullptr ? nullptr : labels->get(label);
  const PositionMetrics* m = range == nullptr || owner.positions == nullptr ? nullptr : owner.positions->get(*range);
  if (m == nullptr) return err(UniswapV3MetricsError{label}.into_error());
  return Position{*range, m};
}

Result<double, ChainedError> MetricEvaluation::range_value(const Owner& owner, const FieldAgentUniswapV3& f) {
  DVA_TRY(const Position p, labelled(owner, *f.position));
  switch (f.variant) {
    case AgentVariant::Liquidity:
      return exact_human_liquidity(p.metrics->liquidity, c_.token_decimals.token0, c_.token_decimals.token1);
    case AgentVariant::LowerBoundPrice:
      return remembered_tick_price<exact_tick_price>(tick_of(p.range.lower), c_.token_decimals.token0,
                                                     c_.token_decimals.token1);
    default:
      return remembered_tick_price<exact_tick_price>(tick_of(p.range.upper), c_.token_decimals.token0,
                                                     c_.token_decimals.token1);
  }
}

Result<double, ChainedError> MetricEvaluation::fees_value(const Owner& owner, const FieldAgentUniswapV3& f) {
  const bool collected = f.variant == AgentVariant::FeesCollected;
  const auto amounts_of = [&](const PositionMetrics& m) { return collected ? m.fees_collected : m.fees_owed; };
  const std::uint8_t d0 = c_.token_decimals.token0;
  const std::uint8_t d1 = c_.token_decimals.token1;
  Pair<U128> raw;
  if (f.position) {
    DVA_TRY(const Position p, labelled(owner, *f.position));
    raw = amounts_of(*p.metrics);
  } else if (owner.positions != nullptr) {
    for (const auto& entry : *owner.positions) {
      const Pair<U128> a = amounts_of(entry.value);
      raw.token0 += a.token0;
      raw.token1 += a.token1;
      if (!entry.value.label) continue;
      const ArcStr* label = &*entry.value.label;
      for (const auto& [side, amount, d] : {std::tuple{kToken0, a.token0, d0}, std::tuple{kToken1, a.token1, d1}}) {
        if (cache_.get(owner.agent, f.variant, side, label) == nullptr)
          cache_.insert_unrecorded(owner.agent, f.variant, side, label, human_amount(amount, d));
      }
    }
  }
  const double a0 = human_amount(raw.token0, d0);
  const double a1 = human_amount(raw.token1, d1);
  if (f.token) {
    DVA_TRY(const int side, token_side(c_, f.token));
    return side == 0 ? a0 : a1;
  }
  const ArcStr* label = f.position ? &*f.position : nullptr;
  for (const auto& [side, amount] : {std::pair{kToken0, a0}, std::pair{kToken1, a1}}) {
    if (cache_.get(owner.agent, f.variant, side, label) == nullptr)
      cache_.insert_unrecorded(owner.agent, f.variant, side, label, amount);
  }
  DVA_TRY(const double s0, numeraire_price(c_.tokens.token0));
  DVA_TRY(const double s1, numeraire_price(c_.tokens.token1));
  return a0 * s0 + a1 * s1;
}

Result<double, ChainedError> MetricEvaluation::summed_value(const Owner& owner, const FieldAgentUniswapV3& f, double n1) {
  int side = 0;
  if (f.variant == AgentVariant::TokenAmount) {
    DVA_TRY(side, token_side(c_, f.token));
  }
  if (f.position) {
    DVA_TRY(const Position p, labelled(owner, *f.position));
    return position_value(f.variant, side, n1, p.range, *p.metrics);
  }
  double sum = 0.0;
  if (owner.positions == nullptr) return sum;
  // Active liquidity is the sum of the in-range positions' integer
  // liquidities, rounded once as one position's is: a sum of rounded shares
  // could read above the whole it is part of.
  const bool whole_liquidity = f.variant == AgentVariant::ActiveLiquidity;
  const std::int32_t tick = tick_of(c_.last_tick);
  U256 liquidity{};
  for (const auto& entry : *owner.positions) {
    if (whole_liquidity && in_range(entry.key, tick)) liquidity += wrapping_cast<U256>(entry.value.liquidity);
    if (!entry.value.label) {
      if (!whole_liquidity) sum += position_value(f.variant, side, n1, entry.key, entry.value);
      continue;
    }
    const ArcStr* label = &*entry.value.label;
    if (const double* held = cache_.get(owner.agent, f.variant, f.token, label)) {
      sum += *held;
      continue;
    }
    const double value = position_value(f.variant, side, n1, entry.key, entry.value);
    cache_.insert_unrecorded(owner.agent, f.variant, f.token, label, value);
    sum += value;
  }
  if (whole_liquidity) return exact_human_liquidity(liquidity, c_.token_decimals.token0, c_.token_decimals.token1);
  return sum;
}

double MetricEvaluation::freed_value(const PositionMetrics& m) const {
  const Pair<U128> owed = freed_owed(m);
  if (owed.token0.is_zero() && owed.token1.is_zero()) return 0.0;
  // agent_value has priced both tokens before asking for a value with freed
  // tokens in it.
  return (human_amount(owed.token0, c_.token_decimals.token0) * *prices_.token0 +
          human_amount(owed.token1, c_.token_decimals.token1) * *prices_.token1);
}

double MetricEvaluation::position_value(AgentVariant v, int side, double n1, const TickRange& range,
                                        const PositionMetrics& m) {
  const double a = m.sqrt_price_range.token0;
  const double b = m.sqrt_price_range.token1;
  const double l = human_liquidity(m.liquidity, scale_);
  switch (v) {
    case AgentVariant::ActiveLiquidity:
      return in_range(range, tick_of(c_.last_tick))
                 ? exact_human_liquidity(m.liquidity, c_.token_decimals.token0, c_.token_decimals.token1)
                 : 0.0;
    case AgentVariant::TokenAmount: {
      if (m.liquidity.is_zero()) return 0.0;
      const double cx = clamp_sqrt(sqrt_price_, a, b);
      return side == 0 ? l / cx - l / b : l * (cx - a);
    }
    // These three are put in the numeraire position by position, before any
    // sum: the entries a sum leaves for its labelled positions are published,
    // and valued in token1 they would give one metric name two units,
    // depending on whether it was asked alone or came with its sum.
    case AgentVariant::NetPosition: {
      const double held = l * unit_value(price_, sqrt_price_, a, b) * n1;
      const double owed = freed_value(m);
      return owed == 0.0 ? held : held + owed;
    }
    case AgentVariant::StaticPtfValue: {
      // The tokens each open tranche took, held instead: the first tranche
      // at the price the range opened at, each later one at its own price.
      // Together they are the liquidity open now.
      double held = 0.0;
      for (std::size_t i = 0; i < m.il_open_positions.size(); ++i) {
        const ImpermanentLossOpenPosition& t = m.il_open_positions[i];
        const double share = human_liquidity(t.liquidity, scale_);
        const double ci = clamp_sqrt(i == 0 ? m.initial_sqrt_price : std::sqrt(t.price), a, b);
        held += (share / ci - share / b) * price_ + (ci - a) * share;
      }
      const double owed = freed_value(m);
      return owed == 0.0 ? held * n1 : held * n1 + owed;
    }
    case AgentVariant::AbsImpermanentLoss: {
      double sum = 0.0;
      if (m.il_open_positions.empty()) return 0.0;
      const double now = unit_value(price_, sqrt_price_, a, b);
      for (const auto& t : m.il_open_positions) {
        const double share = human_liquidity(t.liquidity, scale_);
        sum += share * now - share * unit_value(price_, std::sqrt(t.price), a, b);
      }
      return sum * n1;
    }
    case AgentVariant::PercImpermanentLoss: {
      if (m.liquidity.is_zero() || m.il_open_positions.empty()) return 0.0;
      const double now = unit_value(price_, sqrt_price_, a, b);
      double sum = 0.0;
      for (const auto& t : m.il_open_positions) {
        const double share = human_liquidity(t.liquidity, scale_);
        const double held_now = share * now;
        if (held_now == 0.0) continue;
        const double held_then = share * unit_value(price_, std::sqrt(t.price), a, b);
        sum += held_now * n1 / ((held_now - held_then) / held_then + 1.0);
      }
      if (sum == 0.0) return 0.0;
      return 100.0 * (l * now * n1 / sum - 1.0);
    }
    case AgentVariant::PermanentLoss:
      return m.abs_pl_num;
    case AgentVariant::LossVersusRebalancing:
      return accrued_lvr(m.lvr, c_.lvr.last_price, walk_to_now());
    default:
      return 0.0;
  }
}

const std::array<MetricEvaluation::PlainMetric, MetricEvaluation::kPlainAgentMetrics>&
MetricEvaluation::plain_agent_metrics() {
  static const std::array<PlainMetric, kPlainAgentMetrics> metrics{{
      {AgentVariant::ActiveLiquidity, {}},
      {AgentVariant::TokenAmount, kToken0},
      {AgentVariant::TokenAmount, kToken1},
      {AgentVariant::NetPosition, {}},
      {AgentVariant::AbsImpermanentLoss, {}},
      {AgentVariant::PercImpermanentLoss, {}},
      {AgentVariant::StaticPtfValue, {}},
      {AgentVariant::PermanentLoss, {}},
      // TotalFeesRelativeToLvr: its total fees with their parts, its loss
      // versus rebalancing, then itself.
      {AgentVariant::FeesCollected, kToken0},
      {AgentVariant::FeesCollected, kToken1},
      {AgentVariant::FeesCollected, {}},
      {AgentVariant::FeesNotCollected, kToken0},
      {AgentVariant::FeesNotCollected, kToken1},
      {AgentVariant::FeesNotCollected, {}},
      {AgentVariant::TotalFees, {}},
      {AgentVariant::LossVersusRebalancing, {}},
      {AgentVariant::TotalFeesRelativeToLvr, {}},
  }};
  return metrics;
}

// What agent_value gives an agent without positions: every sum over its
// positions is 0; its fees are zero amounts valued at the numeraire prices.
Result<void, ChainedError> MetricEvaluation::plain_agent_values() {
  DVA_TRY(const double n1, token1_price());
  DVA_TRY(const double s0, numeraire_price(c_.tokens.token0));
  DVA_TRY(const double s1, numeraire_price(c_.tokens.token1));
  const Pair<U128> raw;
  const double a0 = human_amount(raw.token0, c_.token_decimals.token0);
  const double a1 = human_amount(raw.token1, c_.token_decimals.token1);
  const double fees = a0 * s0 + a1 * s1;
  const double total = fees + fees;
  const double lvr = 0.0;
  const double relative = total == 0.0 ? 0.0 : total * 100.0 / (n1 * lvr);
  plain_ = std::array<double, kPlainAgentMetrics>{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, a0,
                                                  a1,  fees, a0, a1, fees, total, lvr, relative};
  return {};
}

Result<void, ChainedError> MetricEvaluation::evaluate_all() {
  // A pass over this collector kept by one of the thread's spare caches is
  // taken up: a pool's every-metric pass finds its own record whatever
  // other evaluations ran between.
  if (cache_.empty() && !cache_.keeps_pass_of(&c_)) {
    for (ValueCache& spare : spare_caches) {
      if (spare.keeps_pass_of(&c_)) {
        std::swap(spare, cache_);
        break;
      }
    }
  }
  cache_.begin_pass();
  auto done = every_metric();
  cache_.end_pass(done.ok(), &c_);
  return done;
}

Result<void, ChainedError> MetricEvaluation::every_metric() {
  // About thirty values per agent with their by-products: the cache grows once.
  cache_.reserve(cache_.size() + 32 * book_.agent_addrs.size() + 16);
  parts_.clear();
  parts_.reserve(book_.agent_addrs.size() + 1);
  // The cache entries from `begin` on as a part, joined to a run before them.
  const auto add_run = [&](std::size_t begin) {
    const auto b = static_cast<std::uint32_t>(begin);
    const auto e = static_cast<std::uint32_t>(cache_.size());
    if (!parts_.empty() && parts_.back().agent == nullptr && parts_.back().end == b) {
      parts_.back().end = e;
    } else {
      parts_.push_back(EvaluationPart{nullptr, b, e});
    }
  };
  std::size_t agents = 0;
  for (const auto& [agent, address] : book_.agent_addrs) {
    const OwnerLabels* labels = c_.labeled_positions.empty() ? nullptr : c_.labeled_positions.get(address);
    const OwnerPositionMetrics* owned = c_.positions.empty() ? nullptr : c_.positions.get(address);
    // A failed price is left to the general path, which fails with it.
    const bool plain = (labels == nullptr || labels->empty()) && (owned == nullptr || owned->empty()) &&
                       (plain_ || plain_agent_values().ok());
    cache_.pass_agent(agents++, agent, address, labels, owned, plain);
    if (plain) {
      parts_.push_back(EvaluationPart{&agent, 0, 0});
      continue;
    }
    const std::size_t begin = cache_.size();
    // One key per label and one for the portfolio, their variant and token
    // set in turn: a label is copied once, not once a metric.
    if (labels != nullptr) {
      for (const auto& entry : *labels) {
        MetricKey key = agent_key(&agent, AgentVariant::Liquidity, {}, entry.key);
        FieldAgentUniswapV3& field = std::get<AgentMetricKey>(key.v).field;
        for (AgentVariant v : {AgentVariant::Liquidity, AgentVariant::LowerBoundPrice, AgentVariant::UpperBoundPrice}) {
          field.variant = v;
          DVA_CHECK(evaluate(key));
        }
      }
    }
    MetricKey key = agent_key(&agent, AgentVariant::ActiveLiquidity, {}, {});
    FieldAgentUniswapV3& field = std::get<AgentMetricKey>(key.v).field;
    for (const auto& [v, t] : {std::pair<AgentVariant, std::optional<WhitelistIndex>>{AgentVariant::ActiveLiquidity, {}},
                               {AgentVariant::TokenAmount, kToken0},
                               {AgentVariant::TokenAmount, kToken1},
                               {AgentVariant::NetPosition, {}},
                               {AgentVariant::AbsImpermanentLoss, {}},
                               {AgentVariant::PercImpermanentLoss, {}},
                               {AgentVariant::StaticPtfValue, {}},
                               {AgentVariant::PermanentLoss, {}},
                               {AgentVariant::TotalFeesRelativeToLvr, {}}}) {
      field.variant = v;
      field.token = t;
      DVA_CHECK(evaluate(key));
    }
    add_run(begin);
  }
  cache_.pass_agents_end(agents);
  const std::size_t begin = cache_.size();
  for (PoolVariant v : {PoolVariant::DexSpot, PoolVariant::Liquidity, PoolVariant::TotalVolumeNumeraire,
                        PoolVariant::TotalValueLocked, PoolVariant::TotalFees, PoolVariant::CurrentTick}) {
    DVA_CHECK(evaluate(MetricKey{FieldUniswapV3{v, {}}}));
  }
  add_run(begin);
  return {};
}

namespace {

// An agent metric's field part, fed as MetricKey feeds it.
struct AgentFieldHash {
  std::uint64_t operator()(const FieldAgentUniswapV3& f) const noexcept {
    rev::FoldHasher h;
    h.write_u64(static_cast<std::uint64_t>(f.variant));
    h.write_u64(f.token ? f.token->position + 1 : 0);
    if (f.position) h.write_str(f.position->as_str());
    return h.finish();
  }
};

using FieldObjects = rev::HashMap<FieldAgentUniswapV3, fields::DynField, AgentFieldHash>;

// One publication's keys, kept for the next one with the same keys in the
// same order (from one block to the next the keys of a pool rarely change,
// while about 97 % of the values are bit-equal to the block before's):
// the map of published keys is copied instead of rebuilt, and a value is
// brought to a decimal only when its bits changed. An agent without
// positions is recognised by its name alone.
struct Publication {
  struct Key {
    std::variant<FieldUniswapV3, FieldAgentUniswapV3> field;
    std::optional<Identifier> agent;
  };
  // A part as published: an agent without positions, or `size` keys.
  struct Part {
    std::optional<Identifier> agent;
    std::uint32_t size = 0;
  };
  IdentifierOrAddress id = Identifier::literal("_");
  std::vector<Part> parts;
  // The keys of the runs of cache entries.
  std::vector<Key> keys;
  std::vector<std::uint64_t> bits;
  // The published keys with the last published values.
  engine::ObservationMap published;
};

// This thread's publications, one per pool id and set of keys, the latest
// last.
thread_local std::vector<Publication> publications;
constexpr std::size_t kPublications = 16;

bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same_key(const Publication::Key& kept, const MetricKey& key) {
  if (const auto* pool = std::get_if<FieldUniswapV3>(&key.v)) {
    const auto* field = std::get_if<FieldUniswapV3>(&kept.field);
    return field != nullptr && *field == *pool;
  }
  const auto& agent = std::get<AgentMetricKey>(key.v);
  const auto* field = std::get_if<FieldAgentUniswapV3>(&kept.field);
  return field != nullptr && *field == agent.field && same_text(kept.agent->as_str(), agent.agent->as_str());
}

bool same_keys(const Publication& p, std::span<const EvaluationPart> parts, const ValueCache& cache) {
  if (p.parts.size() != parts.size()) return false;
  auto key = p.keys.begin();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const EvaluationPart& part = parts[i];
    const Publication::Part& kept = p.parts[i];
    if (part.agent != nullptr) {
      if (!kept.agent || !same_text(kept.agent->as_str(), part.agent->as_str())) return false;
      continue;
    }
    if (kept.agent || kept.size != part.end - part.begin) return false;
    for (std::uint32_t e = part.begin; e < part.end; ++e) {
      if (!same_key(*key++, cache.entries()[e].key)) return false;
    }
  }
  return true;
}

engine::ObservationValue published_value(double value) {
  const Decimal d = Decimal::from_f64(value);
  return d.is_nan() ? std::nullopt : engine::ObservationValue(d);
}

// published_value written into a value already published: the decimal goes
// straight into its place, not through a temporary that is then copied
// whole (a wide read of two narrow writes just made stalls).
void republish(engine::ObservationValue& into, double value) {
  const Decimal d = Decimal::from_f64(value);
  if (d.is_nan()) {
    into.reset();
  } else if (into) {
    *into = d;
  } else {
    into.emplace(d);
  }
}

// Every value of the parts in order: fn(value).
template <class Fn>
void for_each_value(std::span<const EvaluationPart> parts, const ValueCache& cache,
                    const std::optional<std::array<double, MetricEvaluation::kPlainAgentMetrics>>& plain, Fn&& fn) {
  for (const EvaluationPart& part : parts) {
    if (part.agent != nullptr) {
      for (const double v : *plain) fn(v);
      continue;
    }
    for (std::uint32_t e = part.begin; e < part.end; ++e) fn(cache.entries()[e].value);
  }
}

// Builds the publication's keys and values afresh. Every agent's copy of one
// metric shares one field object: a hundred agents make a few dozen objects,
// not thousands.
void build_publication(Publication& p, std::span<const EvaluationPart> parts, const ValueCache& cache,
                       const std::optional<std::array<double, MetricEvaluation::kPlainAgentMetrics>>& plain,
                       const IdentifierOrAddress& id) {
  p.id = id;
  p.parts.clear();
  p.keys.clear();
  p.bits.clear();
  std::size_t count = 0;
  for (const EvaluationPart& part : parts) {
    count += part.agent != nullptr ? MetricEvaluation::kPlainAgentMetrics : part.end - part.begin;
  }
  p.keys.reserve(count);
  p.bits.reserve(count);
  p.published = engine::ObservationMap();
  p.published.reserve(count);
  FieldObjects objects;
  const auto agent_object = [&](const FieldAgentUniswapV3& field) {
    const fields::DynField* object = objects.get(field);
    if (object == nullptr) {
      objects.insert_unrecorded(field, fields::DynField::make(field));
      object = &objects.entries().back().value;
    }
    return *object;
  };
  const auto& plain_metrics = MetricEvaluation::plain_agent_metrics();
  for (const EvaluationPart& part : parts) {
    if (part.agent != nullptr) {
      p.parts.push_back(Publication::Part{*part.agent, 0});
      for (std::size_t i = 0; i < plain_metrics.size(); ++i) {
        const FieldAgentUniswapV3 field{plain_metrics[i].variant, plain_metrics[i].token, std::nullopt};
        p.bits.push_back(std::bit_cast<std::uint64_t>((*plain)[i]));
        p.published.insert_unrecorded(fields::SimulationField::agent_protocol_field(agent_object(field), id, *part.agent),
                                      published_value((*plain)[i]));
      }
      continue;
    }
    p.parts.push_back(Publication::Part{std::nullopt, part.end - part.begin});
    for (std::uint32_t e = part.begin; e < part.end; ++e) {
      const auto& [key, value] = cache.entries()[e];
      p.bits.push_back(std::bit_cast<std::uint64_t>(value));
      if (const auto* pool = std::get_if<FieldUniswapV3>(&key.v)) {
        p.keys.emplace_back().field.emplace<FieldUniswapV3>(*pool);
        p.published.insert_unrecorded(fields::SimulationField::protocol_field(fields::DynField::make(*pool), id),
                                      published_value(value));
      } else {
        const auto& agent = std::get<AgentMetricKey>(key.v);
        Publication::Key& kept = p.keys.emplace_back();
        kept.field.emplace<FieldAgentUniswapV3>(agent.field);
        kept.agent.emplace(*agent.agent);
        p.published.insert_unrecorded(
            fields::SimulationField::agent_protocol_field(agent_object(agent.field), id, *agent.agent),
            published_value(value));
      }
    }
  }
}

// The publication of the pool with these keys, the latest last; a fresh
// one, to be built, when the thread keeps none. A pool publishes a few sets
// of keys in turn (the metrics a condition reads before a block's
// transactions, every metric after them), and each keeps its own.
Publication* publication_for(const IdentifierOrAddress& id, std::span<const EvaluationPart> parts,
                             const ValueCache& cache, bool& fresh) {
  for (auto it = publications.begin(); it != publications.end(); ++it) {
    if (it->id == id && same_keys(*it, parts, cache)) {
      if (it + 1 != publications.end()) std::rotate(it, it + 1, publications.end());
      fresh = false;
      return &publications.back();
    }
  }
  if (publications.size() >= kPublications) publications.erase(publications.begin());
  fresh = true;
  return &publications.emplace_back();
}

}  // namespace

engine::ObservationMap MetricEvaluation::publish(const IdentifierOrAddress& id) const {
  // Without the every-metric pass, the cache is published whole.
  const EvaluationPart whole{nullptr, 0, static_cast<std::uint32_t>(cache_.size())};
  const std::span<const EvaluationPart> parts =
      parts_.empty() ? std::span<const EvaluationPart>(&whole, 1) : std::span<const EvaluationPart>(parts_);
  bool fresh = false;
  Publication& p = *publication_for(id, parts, cache_, fresh);
  if (fresh) {
    build_publication(p, parts, cache_, plain_, id);
  } else {
    std::size_t i = 0;
    // A changed value with the bits of the one brought to a decimal just
    // before it takes that one's decimal: a total whose only part changed
    // (an agent's fees not collected and its total fees) is its part.
    std::size_t converted = 0;
    std::uint64_t converted_bits = 0;
    bool any_converted = false;
    for_each_value(parts, cache_, plain_, [&](double value) {
      const auto bits = std::bit_cast<std::uint64_t>(value);
      if (bits != p.bits[i]) {
        p.bits[i] = bits;
        if (any_converted && bits == converted_bits) {
          p.published.value_at_unrecorded(i) = p.published.value_at_unrecorded(converted);
        } else {
          republish(p.published.value_at_unrecorded(i), value);
          converted = i;
          converted_bits = bits;
          any_converted = true;
        }
      }
      ++i;
    });
  }
  // The keys are shared; the values copied.
  return p.published;
}

}  // namespace dva::uv3
