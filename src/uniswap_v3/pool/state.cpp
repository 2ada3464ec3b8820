/*
 * Gives the pool's records their diagnostic text through their serial descriptions, and builds a
 * ticks table from recorded ticks without writing change records.
 */
#include "uniswap_v3/pool/state.hpp"

#include "serial/debug.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace dva::uv3 {

// The texts come from the records' descriptions (stored_forms.cpp).
std::string debug(const TickRange& range) { return serial::debug_text(range); }
std::string debug(const Pair<U128>& pair) { return serial::debug_text(pair); }
std::string debug(const Pair<U256>& pair) { return serial::debug_text(pair); }
std::string debug(const Slot0& s) { return serial::debug_text(s); }
std::string debug(const Tick& t) { return serial::debug_text(t); }
std::string debug(const Observation& o) { return serial::debug_text(o); }
std::string debug(const Position& p) { return serial::debug_text(p); }

TicksMap ticks_map_from_list(std::vector<HistoricalTick> ticks) {
  TicksMap out;
  out.reserve(ticks.size());
  for (HistoricalTick& t : ticks) {
    // Marked initialized whatever its liquidity: a listed tick with net 5 at or below slot0.tick
    // adds 5 to the sum that a stored state's liquidity is checked against.
    out.insert_unrecorded(t.tick, Tick{t.liquidity_gross, t.liquidity_net, t.fee_growth_outside_x128, I56{}, U160{},
                                       U32{}, true});
  }
  return out;
}

}  // namespace dva::uv3
