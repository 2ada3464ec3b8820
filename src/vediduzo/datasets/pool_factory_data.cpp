#include "vediduzo/datasets/pool_factory_data.hpp"

#include <utility>

#include "serial/utf8.hpp"
#include "uniswap_v3/generators/historical_pool_data.hpp"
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
  // A pool starts from its slot0 at a block: an answer of none there is no
  // start, so it is refused before it is cached, in the loading's own words.
  const auto a_slot0 = [&](const std::optional<UniswapV3PoolSlot0Data>& row,
                           const AnswerOrigin& origin) -> Result<void, QueryError> {
    const clock::BlockNumber* block = at.as_block();
    if (row || block == nullptr) return {};
    std::string text = std::string(uv3::kNoSlot0ForBlock) + std::to_string(block->value);
    if (origin.from_file())
      text += " in cache file '" + serial::utf8_lossy(origin.file) + "'" + std::string(origin.remedy());
    const clock::DataAccessError refused(clock::DataAccessError::Vediduzo{ChainedError(std::move(text))});
    return err(ChainedError::carrying(uv3::PoolReaderRefusal{refused}, refused.message()));
  };
  DVA_TRY(std::optional<UniswapV3PoolSlot0Data> row, cached<Slot0DataSet>(context, args, &source, a_slot0));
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
