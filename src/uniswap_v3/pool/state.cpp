#include "uniswap_v3/pool/state.hpp"

namespace dva::uv3 {

std::string debug(const TickRange& range) {
  return "TickRange { lower: " + range.lower.to_dec() + ", upper: " + range.upper.to_dec() + " }";
}

namespace {
const char* bool_text(bool b) { return b ? "true" : "false"; }
}  // namespace

std::string debug(const Pair<U128>& pair) {
  return "Pair(" + pair.token0.to_dec() + ", " + pair.token1.to_dec() + ")";
}

std::string debug(const Pair<U256>& pair) {
  return "Pair(" + pair.token0.to_dec() + ", " + pair.token1.to_dec() + ")";
}

std::string debug(const Slot0& s) {
  return "Slot0 { sqrt_price_x96: " + s.sqrt_price_x96.to_dec() + ", tick: " + s.tick.to_dec() +
         ", observation_index: " + s.observation_index.to_dec() +
         ", observation_cardinality: " + s.observation_cardinality.to_dec() +
         ", observation_cardinality_next: " + s.observation_cardinality_next.to_dec() +
         ", fee_protocol: " + s.fee_protocol.to_dec() + ", unlocked: " + bool_text(s.unlocked) + " }";
}

std::string debug(const Tick& t) {
  return "Tick { liquidity_gross: " + t.liquidity_gross.to_dec() + ", liquidity_net: " + t.liquidity_net.to_dec() +
         ", fee_growth_outside_x128: " + debug(t.fee_growth_outside_x128) +
         ", tick_cumulative_outside: " + t.tick_cumulative_outside.to_dec() +
         ", seconds_per_liquidity_outside_x128: " + t.seconds_per_liquidity_outside_x128.to_dec() +
         ", seconds_outside: " + t.seconds_outside.to_dec() + ", initialized: " + bool_text(t.initialized) + " }";
}

std::string debug(const Observation& o) {
  return "Observation { block_timestamp: " + o.block_timestamp.to_dec() +
         ", tick_cumulative: " + o.tick_cumulative.to_dec() +
         ", seconds_per_liquidity_cumulative_x128: " + o.seconds_per_liquidity_cumulative_x128.to_dec() +
         ", initialized: " + bool_text(o.initialized) + " }";
}

std::string debug(const Position& p) {
  return "Position { liquidity: " + p.liquidity.to_dec() +
         ", fee_growth_inside_last_x128: " + debug(p.fee_growth_inside_last_x128) +
         ", tokens_owed: " + debug(p.tokens_owed) + " }";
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
