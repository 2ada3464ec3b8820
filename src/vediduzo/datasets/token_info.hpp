// The token-information data set: one ERC-20 token looked up by address or
// symbol ("token_info"), and every token of the chain ("all_token_info").
// Rows are the clock's TokenInfo, stored field by field in the order
// address, name, symbol, decimals, verified: JSON objects by name (the
// address as "0x" and lower-case digits), MessagePack arrays with the
// address as 20 raw bytes, read back from either shape.
//
// On the databases a lookup runs the token template twice at most: among
// whitelisted tokens first (verified and listed), then among all tokens only
// when the first pass found nothing, never after a failure. Several matches
// are ranked by their last 24 hours of transfers, and a warning says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "core/codecs.hpp"
#include "serial/record.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/config/connection_config.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/all_token_info.hpp"
#include "vediduzo/graphql/queries/token_info.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {

using clock::Blockchain;
using clock::TokenDescriptor;
using clock::TokenInfo;

inline constexpr std::string_view kTokenInfoTarget = "vovidere_ze::token_infos::token_info";
inline constexpr std::string_view kAllTokenInfoTarget = "vovidere_ze::token_infos::all_token_infos";
inline constexpr std::string_view kMultipleTokens = "Multiple occurrences found; returns the most valuable transaction amount";

// "0x" and exactly 40 hexadecimal digits (either case) name an address; any
// other text is a symbol, kept as written.
TokenDescriptor parse_token_descriptor(std::string_view text);

// The analytical database's templates (neither has a PostgreSQL text).
extern const std::string_view kTokenInfoTemplate;
extern const std::string_view kAllTokenInfoTemplate;

// Columns 0-4 of a token row: the address bytes (at most 20, padded on the
// left), name, symbol, decimals (NULL is 18) and the listed-and-verified
// flag (true exactly when 1). Decimals outside 0-255, a NULL flag and
// mistyped columns fail with the column's decode error.
Result<TokenInfo, QueryError> read_token_info_row(const DatabaseRow& row);

// One pass of the lookup on the call's databases: the first row, or none.
Result<std::optional<TokenInfo>, QueryError> request_token_info(const ConnectionSet& set,
                                                                const TokenDescriptor& descriptor,
                                                                bool whitelist_search);
// Every token, in address order; a failure while the rows stream in is
// "FaillibleIteratorError: <the client's text>", a row that cannot be read
// its decode error and " (token row <n>, symbol \"<symbol>\")" (the symbol
// where it reads). The service's answer names a bad row the same way.
Result<std::vector<TokenInfo>, QueryError> request_all_token_info(const ConnectionSet& set);

// The cache and road halves of the two calls:
//   token_info(blockchain = Ethereum, descriptor = WETH)
//   all_token_info(blockchain = Ethereum)
struct TokenInfoDataSet {
  static constexpr std::string_view kCallName = "token_info";
  struct Args {
    Blockchain blockchain = Blockchain::Ethereum;
    TokenDescriptor descriptor;
    std::string text() const;
  };
  using Row = TokenInfo;
  using Result = std::optional<TokenInfo>;
  // Opens the call's databases, then one or two passes.
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::token_info::Query;
  static Query::Variables graphql_variables(const Args& args);
  // A null or absent `tokenInfo` is no token.
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};

struct AllTokenInfoDataSet {
  static constexpr std::string_view kCallName = "all_token_info";
  struct Args {
    Blockchain blockchain = Blockchain::Ethereum;
    std::string text() const;
  };
  using Row = TokenInfo;
  using Result = std::vector<TokenInfo>;
  static dva::Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor& d, const Args& args);
  using Query = graphql::all_token_info::Query;
  static Query::Variables graphql_variables(const Args& args);
  // The answer's parallel lists cut to the shortest.
  static dva::Result<Result, QueryError> from_graphql(Query::Data data);
};

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::clock::TokenInfo);
