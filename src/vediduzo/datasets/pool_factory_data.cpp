#include "vediduzo/datasets/pool_factory_data.hpp"

#include <utility>

#include "serial/utf8.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/slot0.hpp"

namespace dva::vediduzo {

Result<std::optional<uv3::PoolSlot0>, ChainedError> pool_factory_slot0_at(const DataProviderContext& context,
                                                                          const Address& pool,
                                                                          const clock::BlockNumberOrTimestamp& at) {
  const Slot0Args args{Asset{pool}, at};
  std::string source;  // the cache file the row was read from, if any
  DVA_TRY(std::optional<UniswapV3PoolSlot0Data> row, cached_pool_slot0_data(context, args, &source));
  if (!row) return std::optional<uv3::PoolSlot0>();
  return std::optional<uv3::PoolSlot0>(
      uv3::PoolSlot0{row->tick, std::move(row->sqrt_price_ratio_x96), std::move(source)});
}

Result<std::vector<uv3::LiquidityPositionRow>, ChainedError> pool_factory_positions_at(
    const DataProviderContext& context, const Address& pool, const clock::BlockNumberOrTimestamp& at) {
  const LiquidityPositionsArgs args{Asset{pool}, at};
  std::string file;  // the cache file the rows were read from, if any
  DVA_TRY(LiquidityPositionRows rows, cached<LiquidityPositionsDataSet>(context, args, &file));
  // The factory's refusal of a row names it as a cache file's refusals do.
  const ArcStr source(file.empty() ? quoted_call(call_text(LiquidityPositionsDataSet::kCallName, args.text()))
                                   : "Cache file '" + serial::utf8_lossy(file) + "'");
  std::vector<uv3::LiquidityPositionRow> out;
  out.reserve(rows.size());
  for (auto& row : rows)
    out.push_back({row.tick_lower, row.tick_upper, std::move(row.lp_amount), row.token_id, row.owner, source});
  return out;
}

}  // namespace dva::vediduzo
