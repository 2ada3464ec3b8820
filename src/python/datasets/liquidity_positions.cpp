// The Python half of the liquidity-position data set:
// `uniswap_v3_pool_liquidity_positions` (`UniswapV3PoolTokenidsRowDataColumns`).
// The price columns are declared but no row carries a price: they hold one
// NaN per row, so that every column has the rows' length.
#include <array>
#include <limits>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"

namespace dva::py {

namespace {

struct PositionColumnsDecl {
  static constexpr const char* kName = "UniswapV3PoolTokenidsRowDataColumns";
  using Row = vediduzo::UniswapV3PoolTokenidsRowData;
  static RowFields<Row> fields() {
    constexpr auto no_price = [](const Row&) { return std::numeric_limits<double>::quiet_NaN(); };
    return RowFields<Row>()
        .typed("owner", "PyWallet")
        .insert_after("owner", field<Row>("price_lower", no_price))
        .insert_after("price_lower", field<Row>("price_upper", no_price));
  }
};
using PositionColumns = ColumnsOf<PositionColumnsDecl>;

struct LiquidityPositionsMethod {
  using DataSet = vediduzo::LiquidityPositionsDataSet;
  using Class = PositionColumns;
  static constexpr const char* kName = "uniswap_v3_pool_liquidity_positions";
  static constexpr std::array kParams{"contract", "timestamp"};
  static constexpr CallErrorText kCallError = CallErrorText::Generic;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string contract = arg_str(a, 0);
    const UtcTime at = utc_time_arg(a, 1);
    DVA_TRY(vediduzo::Asset pool, contract_of(contract));
    return DataSet::Args{pool, clock::BlockNumberOrTimestamp::timestamp(at)};
  }
};

}  // namespace

DVA_DATA_CLASS(PositionColumns)

PyMethodDef liquidity_positions_method() { return provider_method<LiquidityPositionsMethod>(); }

}  // namespace dva::py
