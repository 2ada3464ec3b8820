// The Python half of the token-pair pools data set:
// `uniswap_v3_token_pair_pools` (`UniswapV3TokenPairPoolsRowDataColumns`:
// times as texts).
#include <array>
#include <optional>
#include <string>

#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::py {

namespace {

// Looks up the pools of one token or of a token pair and hands them to Python as columns.
// TokenPairPoolsMethod::args() parses the token texts into the data set's Args, and
// TokenPairPoolsColumnsDecl converts the row's two times for display.
struct TokenPairPoolsColumnsDecl {
  static constexpr const char* kName = "UniswapV3TokenPairPoolsRowDataColumns";
  using Row = vediduzo::UniswapV3TokenPairPoolsRowData;
  static RowFields<Row> fields() {
    return RowFields<Row>()
        .shown("created_at", [](const Row& r) { return format_utc_display(r.created_at); })
        .shown("evaluated_at", [](const Row& r) { return format_utc_display(r.evaluated_at); });
  }
};
using TokenPairPoolsColumns = ColumnsOf<TokenPairPoolsColumnsDecl>;

struct TokenPairPoolsMethod {
  using DataSet = vediduzo::TokenPairPoolsDataSet;
  using Class = TokenPairPoolsColumns;
  static constexpr const char* kName = "uniswap_v3_token_pair_pools";
  static constexpr std::array kParams{"token0", "token1"};
  // Only token0 is required; leaving out token1 makes the query about a single token.
  static constexpr std::size_t kRequired = 1;
  static Result<DataSet::Args, std::string> args(const Arguments& a) {
    const std::string token0 = arg_str(a, 0);
    const std::optional<std::string> token1 = optional_str(a, 1);
    // Stays empty when token1 is not given, so the data set can tell "no second token" from a
    // token that was named.
    std::optional<vediduzo::AddressOrSymbol> second;
    // Tests presence, not content: an empty text that arrives here is still parsed.
    if (token1) second = vediduzo::parse_address_or_symbol(*token1);
    return DataSet::Args{vediduzo::parse_address_or_symbol(token0), second};
  }
};

}  // namespace

DVA_DATA_CLASS(TokenPairPoolsColumns)

PyMethodDef token_pair_pools_method() { return provider_method<TokenPairPoolsMethod>(); }

}  // namespace dva::py
