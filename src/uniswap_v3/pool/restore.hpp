// A pool state read from a saved state, brought in step with its pool. A
// saved state holds each fact once: what the state copies (the tick bitmap of
// its ticks; the metrics collector's pool parameters and its net liquidity
// by tick) is rebuilt from the records it copies, whatever was written for
// it; what two records of their own must agree on (the positions' liquidity
// against their ticks' and against the collector's records) is checked, and
// the first disagreement is named by its member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/arc_str.hpp"
#include "core/token_symbol.hpp"
#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

// What the pool object holds of itself, which its state's collector copies.
struct PoolFacts {
  ArcStr id;
  Pair<TokenSymbol> tokens;
  Pair<std::uint8_t> token_decimals;
  U24 fee;
  I24 tick_spacing;
};

// The first of the pool's parameters that its initial state's collector,
// made with them when the pool was built, does not hold:
//   "<member> <value> is not initial_state.metrics_collector.<member> <value>: a pool's parameters are
//    fixed when it is built" (id, token (the collector's tokens), token_decimals, fee, tick_spacing)
std::optional<std::string> pool_facts_fault(const PoolFacts& pool, const UniswapV3MetricsCollector& made);

// Rebuilds the collector's pool parameters from `pool`, the tick bitmap from
// the ticks holding liquidity and the collector's net liquidity by tick from
// the ticks, each wholly (what was written beside them goes), after
// checking, each failure naming the member:
//   "ticks[<t>] is outside the ticks [-887272, 887272]"
//   "ticks[<t>] holds liquidity but is not a multiple of the tick spacing <s>"
//   "ticks[<t>].liquidity_gross <g> is below <p>, the liquidity of the positions at the tick"
//   "ticks[<t>].liquidity_net <n> is more than <o> away from <p>: the positions at the tick give it <p>
//     and the tick's other liquidity is <o>"
//   "positions.<owner>.<lower>:<upper> lies outside the ticks [-887272, 887272] or is no range"
//   "metrics_collector.positions.<owner>.<lower>:<upper> lies outside the ticks [-887272, 887272] or is no
//     range" (a record of an emptied position too: its range prices its bounds)
//   "metrics_collector.positions.<owner>.<lower>:<upper>.liquidity <a> is not <b>, the liquidity of the pool's
//     position" (<b> 0 where the pool holds no such position)
//   "metrics_collector.positions holds no record of the pool's position <owner>.<lower>:<upper> of liquidity <l>"
// With `initial` (the state the pool started from): "the ticks' liquidity_net
// sum to <s>, where the pool's initial ticks sum to <i>: a position adds at
// its lower tick what it takes at its upper".
std::optional<std::string> restore_pool_state(UniswapV3State& state, const PoolFacts& pool,
                                              const UniswapV3State* initial);

}  // namespace dva::uv3
