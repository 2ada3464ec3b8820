#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

std::string debug(const TickRange& range) {
  return "TickRange { lower: " + range.lower.to_dec() + ", upper: " + range.upper.to_dec() + " }";
}

TicksMap ticks_map_from_list(std::vector<HistoricalTick> ticks) {
  TicksMap out;
  out.reserve(ticks.size());
  for (HistoricalTick& t : ticks) {
    out.insert_unrecorded(t.tick, Tick{t.liquidity_gross, t.liquidity_net, t.fee_growth_outside_x128, I56{}, U160{},
                                       U32{}, true});
  }
  return out;
}

}  // namespace dva::uv3
