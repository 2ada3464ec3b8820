#include "uniswap_v3/pool/restore.hpp"

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cut_short.hpp"
#include "uniswap_v3/math/tick_bitmap.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {

// A tick's liquidity, wide enough that no sum of 128-bit records wraps.
struct TickSums {
  I256 gross;
  I256 net;
};

std::string range_text(const Address& owner, const TickRange& range) {
  return owner.lower_text() + "." + range.lower.to_dec() + ":" + range.upper.to_dec();
}

std::string tick_place(std::int32_t tick) { return "ticks[" + std::to_string(tick) + "]"; }

// "<member>.<owner>.<lower>:<upper> lies outside the ticks ..." for a range
// that bounds no ticks a pool keeps.
std::optional<std::string> range_fault(std::string_view member, const Address& owner, const TickRange& range) {
  const std::int32_t lower = tick_of(range.lower);
  const std::int32_t upper = tick_of(range.upper);
  if (lower < upper && lower >= kMinTick && upper <= kMaxTick) return std::nullopt;
  return std::string(member) + "." + range_text(owner, range) + " lies outside the ticks [" +
         std::to_string(kMinTick) + ", " + std::to_string(kMaxTick) + "] or is no range";
}

// What the positions give each tick they bound, or the first position that
// bounds no ticks a pool keeps.
Result<std::map<std::int32_t, TickSums>, std::string> position_sums(const Positions& positions) {
  std::map<std::int32_t, TickSums> out;
  for (const auto& owned : positions) {
    for (const auto& entry : owned.value) {
      if (auto fault = range_fault("positions", owned.key, entry.key)) return err(std::move(*fault));
      const std::int32_t lower = tick_of(entry.key.lower);
      const std::int32_t upper = tick_of(entry.key.upper);
      const I256 l = wrapping_cast<I256>(entry.value.liquidity);
      out[lower].gross += l;
      out[lower].net += l;
      out[upper].gross += l;
      out[upper].net -= l;
    }
  }
  return out;
}

// The positions' share of every tick against the tick's own record: the
// liquidity a tick holds beside its positions' comes from addresses the pool
// keeps no position for (a back-test's recorded calls, the initial ticks),
// so it is at least 0 and bounds the rest of the net liquidity.
std::optional<std::string> tick_share_fault(const TicksMap& ticks, std::map<std::int32_t, TickSums> owned) {
  for (const auto& entry : ticks) owned.try_emplace(entry.key);
  for (const auto& [tick, sums] : owned) {
    const Tick* record = ticks.get(tick);
    const I256 gross = record == nullptr ? I256{} : wrapping_cast<I256>(record->liquidity_gross);
    const I256 net = record == nullptr ? I256{} : wrapping_cast<I256>(record->liquidity_net);
    if (gross < sums.gross) {
      return tick_place(tick) + ".liquidity_gross " + gross.to_dec() + " is below " + sums.gross.to_dec() +
             ", the liquidity of the positions at the tick";
    }
    const I256 other = gross - sums.gross;
    const I256 apart = net - sums.net;
    if (apart > other || -apart > other) {
      return tick_place(tick) + ".liquidity_net " + net.to_dec() + " is more than " + other.to_dec() +
             " away from " + sums.net.to_dec() + ": the positions at the tick give it " + sums.net.to_dec() +
             " and the tick's other liquidity is " + other.to_dec();
    }
  }
  return std::nullopt;
}

I256 net_sum(const TicksMap& ticks) {
  I256 sum;
  for (const auto& entry : ticks) sum += wrapping_cast<I256>(entry.value.liquidity_net);
  return sum;
}

// The collector's record of every position against the pool's: a range the
// pool could keep (a record of an emptied position outlives the pool's, and
// its range prices its bounds), the same liquidity, and a record of every
// position that holds some.
std::optional<std::string> collector_positions_fault(const UniswapV3State& state) {
  const PositionMetricsTable& records = state.metrics_collector.positions;
  for (const auto& owned : records) {
    const OwnerPositions* pool_owned = state.positions.empty() ? nullptr : state.positions.get(owned.key);
    for (const auto& entry : owned.value) {
      if (auto fault = range_fault("metrics_collector.positions", owned.key, entry.key)) return fault;
      const Position* position = pool_owned == nullptr ? nullptr : pool_owned->get(entry.key);
      const U128 liquidity = position == nullptr ? U128{} : position->liquidity;
      if (entry.value.liquidity != liquidity) {
        return "metrics_collector.positions." + range_text(owned.key, entry.key) + ".liquidity " +
               entry.value.liquidity.to_dec() + " is not " + liquidity.to_dec() +
               ", the liquidity of the pool's position";
      }
    }
  }
  for (const auto& owned : state.positions) {
    const OwnerPositionMetrics* kept = records.empty() ? nullptr : records.get(owned.key);
    for (const auto& entry : owned.value) {
      if (entry.value.liquidity.is_zero() || (kept != nullptr && kept->contains(entry.key))) continue;
      return "metrics_collector.positions holds no record of the pool's position " + range_text(owned.key, entry.key) +
             " of liquidity " + entry.value.liquidity.to_dec();
    }
  }
  return std::nullopt;
}

// The bitmap of the ticks holding liquidity, wholly: a written word that
// holds none of their bits goes, one that holds other bits is set to theirs,
// the rest come after in word order. A word the rebuild keeps keeps its place
// among the written ones, so that an unedited state writes itself again.
std::optional<std::string> rebuild_bitmap(UniswapV3State& state, std::int32_t spacing) {
  std::map<std::int16_t, U256> words;
  for (const auto& entry : state.ticks) {
    if (entry.value.liquidity_gross.is_zero()) continue;
    if (entry.key % spacing != 0) {
      return tick_place(entry.key) + " holds liquidity but is not a multiple of the tick spacing " +
             std::to_string(spacing);
    }
    const BitPosition p = bit_position(I24(entry.key / spacing));
    words[p.word] = toggle_bit(words[p.word], p.bit);
  }
  std::vector<std::int16_t> stray;
  for (auto& entry : state.tick_bitmap) {
    auto found = words.find(entry.key);
    if (found == words.end()) {
      stray.push_back(entry.key);
      continue;
    }
    if (entry.value != found->second) state.tick_bitmap.find_entry_unrecorded(entry.key)->value = found->second;
    words.erase(found);
  }
  for (const std::int16_t word : stray) state.tick_bitmap.remove_unrecorded(word);
  for (auto& [word, bits] : words) state.tick_bitmap.insert_unrecorded(word, bits);
  return std::nullopt;
}

// The collector's net liquidity by tick as the pool's ticks hold it, wholly:
// an entry of a tick the pool does not hold goes.
void rebuild_collector_ticks(UniswapV3State& state) {
  TicksLiquidityNet mirror;
  for (const auto& entry : state.ticks) mirror.emplace(I24(entry.key), entry.value.liquidity_net);
  state.metrics_collector.ticks_liquidity_net = std::move(mirror);
}

// Appended in place: g++ 12 warns falsely on a chain of string concatenations.
// A saved state's texts can be of any length: each is cut short when long.
std::string pair_text(std::string_view token0, std::string_view token1) {
  std::string text;
  text.append("[").append(cut_short(token0)).append(", ").append(cut_short(token1)).append("]");
  return text;
}

std::string pair_text(const Pair<TokenSymbol>& p) { return pair_text(p.token0.as_str(), p.token1.as_str()); }

std::string pair_text(const Pair<std::uint8_t>& p) {
  return pair_text(std::to_string(p.token0), std::to_string(p.token1));
}

}  // namespace

std::optional<std::string> pool_facts_fault(const PoolFacts& pool, const UniswapV3MetricsCollector& made) {
  const auto differ = [](std::string_view member, std::string_view collector_member, const std::string& value,
                         const std::string& made_value) {
    return std::string(member) + " " + value + " is not initial_state.metrics_collector." +
           std::string(collector_member) + " " + made_value + ": a pool's parameters are fixed when it is built";
  };
  if (!(pool.id == made.id)) return differ("id", "id", cut_short(pool.id.as_str()), cut_short(made.id.as_str()));
  if (!(pool.tokens == made.tokens)) return differ("token", "tokens", pair_text(pool.tokens), pair_text(made.tokens));
  if (!(pool.token_decimals == made.token_decimals)) {
    return differ("token_decimals", "token_decimals", pair_text(pool.token_decimals), pair_text(made.token_decimals));
  }
  if (pool.fee != made.fee) return differ("fee", "fee", pool.fee.to_dec(), made.fee.to_dec());
  if (pool.tick_spacing != made.tick_spacing) {
    return differ("tick_spacing", "tick_spacing", pool.tick_spacing.to_dec(), made.tick_spacing.to_dec());
  }
  return std::nullopt;
}

std::optional<std::string> restore_pool_state(UniswapV3State& state, const PoolFacts& pool,
                                              const UniswapV3State* initial) {
  for (const auto& entry : state.ticks) {
    if (entry.key < kMinTick || entry.key > kMaxTick) {
      return tick_place(entry.key) + " is outside the ticks [" + std::to_string(kMinTick) + ", " +
             std::to_string(kMaxTick) + "]";
    }
  }
  auto owned = position_sums(state.positions);
  if (!owned) return std::move(owned).error();
  if (auto fault = tick_share_fault(state.ticks, std::move(owned).value())) return fault;
  if (initial != nullptr) {
    const I256 sum = net_sum(state.ticks);
    const I256 initial_sum = net_sum(initial->ticks);
    if (sum != initial_sum) {
      return "the ticks' liquidity_net sum to " + sum.to_dec() + ", where the pool's initial ticks sum to " +
             initial_sum.to_dec() + ": a position adds at its lower tick what it takes at its upper";
    }
  }
  if (auto fault = collector_positions_fault(state)) return fault;
  if (auto fault = rebuild_bitmap(state, tick_of(pool.tick_spacing))) return fault;

  UniswapV3MetricsCollector& c = state.metrics_collector;
  c.id = pool.id;
  c.tokens = pool.tokens;
  c.token_decimals = pool.token_decimals;
  c.fee = pool.fee;
  c.tick_spacing = pool.tick_spacing;
  rebuild_collector_ticks(state);
  return std::nullopt;
}

}  // namespace dva::uv3
