#include "uniswap_v3/pool/collector.hpp"

#include "uniswap_v3/math/price_float.hpp"

namespace dva::uv3 {

UniswapV3MetricsCollector make_collector(ArcStr id, const Pair<TokenSymbol>& tokens,
                                         const Pair<std::uint8_t>& token_decimals, const U24& fee,
                                         const I24& tick_spacing, const I24& tick, const U128& liquidity,
                                         const U160& sqrt_price_x96, std::uint64_t block,
                                         TicksLiquidityNet ticks_liquidity_net) {
  UniswapV3MetricsCollector c;
  c.id = std::move(id);
  c.fee = fee;
  c.tick_spacing = tick_spacing;
  c.tokens = tokens;
  c.token_decimals = token_decimals;
  c.last_tick = tick;
  c.last_liquidity = liquidity;
  c.last_sqrt_price_x96 = sqrt_price_x96;
  c.ticks_liquidity_net = std::move(ticks_liquidity_net);
  const double s = sqrt_price_to_float(sqrt_price_x96, token_decimals.token0, token_decimals.token1);
  const double price = s * s;
  c.lvr = ProtocolLvr{clock::BlockNumber(block), price, price, 0.0, 0.0};
  return c;
}

}  // namespace dva::uv3
