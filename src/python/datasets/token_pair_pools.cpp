// The Python half of the token-pair pools data set:
// `uniswap_v3_token_pair_pools` (`UniswapV3TokenPairPoolsRowDataColumns`:
// addresses and times as texts, absent symbols as empty texts).
#include <array>
#include <optional>
#include <span>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::py {

namespace {

struct TokenPairPoolsColumnsDecl {
  static constexpr const char* kName = "UniswapV3TokenPairPoolsRowDataColumns";
  using Row = vediduzo::UniswapV3TokenPairPoolsRowData;
  static std::span<const Field<Row>> fields() {
    static const Field<Row> fields[] = {
        field<Row>("pool_address", [](const Row& r) { return r.pool_address.lower_text(); }),
        field<Row>("created_at", [](const Row& r) { return format_utc_display(r.created_at); }),
        field<Row>("token0_address", [](const Row& r) { return r.token0_address.lower_text(); }),
        field<Row>("token0_symbol", [](const Row& r) { return r.token0_symbol.value_or(""); }),
        field<&Row::token0_decimals>("token0_decimals"),
        field<Row>("token1_address", [](const Row& r) { return r.token1_address.lower_text(); }),
        field<Row>("token1_symbol", [](const Row& r) { return r.token1_symbol.value_or(""); }),
        field<&Row::token1_decimals>("token1_decimals"),
        field<Row>("fee_tier", [](const Row& r) { return r.fee_tier.value; }),
        field<Row>("evaluated_at", [](const Row& r) { return format_utc_display(r.evaluated_at); }),
        field<Row>("total_value_locked_usd", [](const Row& r) { return r.total_value_locked_usd.value; }),
        field<Row>("volume_usd", [](const Row& r) { return r.volume_usd.value; }),
        field<Row>("fees_usd", [](const Row& r) { return r.fees_usd.value; }),
    };
    return fields;
  }
};
using TokenPairPoolsColumns = ColumnsOf<TokenPairPoolsColumnsDecl>;

struct TokenPairPoolsMethod {
  using DataSet = vediduzo::TokenPairPoolsDataSet;
  using Class = TokenPairPoolsColumns;
  static constexpr const char* kName = "uniswap_v3_token_pair_pools";
  static constexpr std::array kParams{"token0", "token1"};
  static constexpr std::size_t kRequired = 1;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string token0 = arg_str(a, 0);
    const std::optional<std::string> token1 = optional_str(a, 1);
    std::optional<vediduzo::AddressOrSymbol> second;
    if (token1) second = vediduzo::parse_address_or_symbol(*token1);
    return DataSet::Args{vediduzo::parse_address_or_symbol(token0), second};
  }
};

}  // namespace

DVA_DATA_CLASS(TokenPairPoolsColumns)

PyMethodDef token_pair_pools_method() { return provider_method<TokenPairPoolsMethod>(); }

}  // namespace dva::py
