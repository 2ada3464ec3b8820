// The Python half of the liquidity-position data set:
// `uniswap_v3_pool_liquidity_positions` (`UniswapV3PoolTokenidsRowDataColumns`).
// The price columns are declared but no row carries a price: they hold one
// NaN per row, so that every column has the rows' length. Amounts are
// decimal.Decimal of their text; times whole seconds since 1970.
#include <array>
#include <limits>
#include <span>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"

namespace dva::py {

namespace {

struct PositionColumnsDecl {
  static constexpr const char* kName = "UniswapV3PoolTokenidsRowDataColumns";
  using Row = vediduzo::UniswapV3PoolTokenidsRowData;
  static std::span<const Field<Row>> fields() {
    static const Field<Row> fields[] = {
        field<&Row::token_id>("token_id"),
        field<Row>("owner", [](const Row& r) { return r.owner.lower_text(); }, "PyWallet"),
        field<Row>("price_lower", [](const Row&) { return std::numeric_limits<double>::quiet_NaN(); }),
        field<Row>("price_upper", [](const Row&) { return std::numeric_limits<double>::quiet_NaN(); }),
        field<&Row::tick_lower>("tick_lower"),
        field<&Row::tick_upper>("tick_upper"),
        field<&Row::lp_amount>("lp_amount"),
        field<Row>("initial_timestamp", [](const Row& r) { return r.initial_timestamp.unix_seconds(); }),
        field<Row>("latest_timestamp", [](const Row& r) { return r.latest_timestamp.unix_seconds(); }),
        field<&Row::nb_event>("nb_event"),
    };
    return fields;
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
