#include "vediduzo/datasets/pool_factory_data.hpp"

#include <span>
#include <utility>

#include "uniswap_v3/generators/historical_pool_data.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/slot0.hpp"

namespace dva::vediduzo {

QueryError pool_reader_refusal(clock::DataAccessError refused, const AnswerOrigin& origin) {
  if (origin.from_file()) {
    const std::string remedy(origin.remedy());
    if (const auto* codec = refused.get_if<clock::DataAccessError::JsonCodec>()) {
      clock::DataAccessError::JsonCodec said = *codec;
      said.text += remedy;
      refused = clock::DataAccessError(std::move(said));
    } else if (const auto* generic = refused.get_if<clock::DataAccessError::Generic>()) {
      // Below the text, the reader's error stays findable.
      refused = clock::DataAccessError(
          clock::DataAccessError::Generic{ChainedError(generic->error.chain_text() + remedy, generic->error)});
    } else if (const auto* vediduzo = refused.get_if<clock::DataAccessError::Vediduzo>()) {
      refused = clock::DataAccessError(
          clock::DataAccessError::Vediduzo{ChainedError(vediduzo->error.chain_text() + remedy)});
    }
  }
  return ChainedError::carrying(uv3::PoolReaderRefusal{refused}, refused.message());
}

Result<std::optional<uv3::PoolSlot0>, ChainedError> pool_factory_slot0_at(const DataProviderContext& context,
                                                                          const Address& pool,
                                                                          const clock::BlockNumberOrTimestamp& at,
                                                                          const uv3::Slot0Reader& read) {
  const Slot0Args args{Asset{pool}, at};
  std::string source;  // the cache file the row was read from, if any
  // A pool starts from its slot0 at a block: an answer of none there is no
  // start, so it is refused before it is cached, in the loading's own words.
  const auto a_slot0 = [&](const std::optional<UniswapV3PoolSlot0Data>& row,
                           const AnswerOrigin& origin) -> Result<void, QueryError> {
    if (row) {
      return pool_taking<const uv3::PoolSlot0&>(
          read, uv3::PoolSlot0{row->tick, row->sqrt_price_ratio_x96, std::string(origin.file)}, origin);
    }
    const clock::BlockNumber* block = at.as_block();
    if (block == nullptr) return {};
    // Said of the pool's own call, or of its file: a bare block number is
    // every pool's.
    std::string text = std::string(uv3::kNoSlot0ForBlock) + std::to_string(block->value) + " in " + origin.within();
    return err(pool_reader_refusal(
        clock::DataAccessError(clock::DataAccessError::Vediduzo{ChainedError(std::move(text))}), origin));
  };
  DVA_TRY(std::optional<UniswapV3PoolSlot0Data> row, cached<Slot0DataSet>(context, args, &source, a_slot0));
  if (!row) return std::optional<uv3::PoolSlot0>();
  return std::optional<uv3::PoolSlot0>(
      uv3::PoolSlot0{row->tick, std::move(row->sqrt_price_ratio_x96), std::move(source)});
}

namespace {

// The rows as the factory reads them, each naming `source`.
std::vector<uv3::LiquidityPositionRow> factory_rows(const LiquidityPositionRows& rows, const ArcStr& source) {
  std::vector<uv3::LiquidityPositionRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows)
    out.push_back({row.tick_lower, row.tick_upper, row.lp_amount, row.token_id, row.owner, source});
  return out;
}

}  // namespace

Result<std::vector<uv3::LiquidityPositionRow>, ChainedError> pool_factory_positions_at(
    const DataProviderContext& context, const Address& pool, const clock::BlockNumberOrTimestamp& at,
    const uv3::PositionRowsReader& read) {
  const LiquidityPositionsArgs args{Asset{pool}, at};
  std::string file;  // the cache file the rows were read from, if any
  // Rows the pool could not start from are refused before they are cached,
  // named as a cache file's refusals name a row.
  const auto rows_the_pool_takes = [&](const LiquidityPositionRows& rows,
                                       const AnswerOrigin& origin) -> Result<void, QueryError> {
    if (!read) return {};
    const std::vector<uv3::LiquidityPositionRow> read_rows = factory_rows(rows, ArcStr(origin.place()));
    return pool_taking<std::span<const uv3::LiquidityPositionRow>>(read, read_rows, origin);
  };
  DVA_TRY(LiquidityPositionRows rows, cached<LiquidityPositionsDataSet>(context, args, &file, rows_the_pool_takes));
  const std::string call = call_text(LiquidityPositionsDataSet::kCallName, args.text());
  return factory_rows(rows, ArcStr(AnswerOrigin{call, file, context.settings.cache_action}.place()));
}

}  // namespace dva::vediduzo
