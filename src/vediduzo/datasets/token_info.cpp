/*
 * Two reads of ERC-20 tokens, one token by address or symbol and the full list, each with a
 * database road and a GraphQL road that end in the same row type. On the database road a
 * descriptor becomes template variables, the template is rendered and run, and a shared reader
 * decodes each row. On the GraphQL road the answer's address texts are parsed and its other fields
 * moved over as they are. Failures come back as QueryError values, and in the full list a bad row
 * fails the whole call instead of being skipped.
 */
#include "vediduzo/datasets/token_info.hpp"

#include <utility>

#include "base/log.hpp"
#include "core/address.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/graphql/queries/all_token_info.hpp"
#include "vediduzo/graphql/queries/token_info.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo {

// The left join keeps a token with no transfers in the window, with a NULL sum. The caller keeps
// the first row, so ORDER BY decides which of several tokens sharing a symbol wins, and the
// address as last key settles ties the same way on each run. The month bound is taken from the
// time 24 hours ago, not from now: at 10:00 on 1 March it is 1 February, so the last hours of
// February still count. The sum is a sixth column, used for ranking and not stored in the row.
const std::string_view kTokenInfoTemplate =
    R"sql(WITH token_candidates AS (SELECT *
                          FROM ethereum.erc20_tokens
                          WHERE TRUE
                          {% if whitelist_search is defined %} AND verified = 1 {% endif %}
                          {% if whitelist_search is defined %} AND cmc_id is not NULL {% endif %}
                          {% if token_address is defined %} AND address = lower('0x{{ token_address }}') {% endif %}
                          {% if token_symbol is defined %} AND symbol = '{{ token_symbol }}' {% endif %}
                          )
SELECT unhex(substr(address, 3))       as address,
       name,
       symbol,
       decimals,
       (verified = 1) AND (cmc_id is not NULL) as cmc_verified,
       SUM(cast(value as decimal(38))) AS tx_value_24h
FROM token_candidates
         left join ethereum.erc20_transfers AS asset_stats
                   ON asset_stats.token_address = token_candidates.address and
                      evt_block_time >= date_sub(current_time, interval 24 hour) and
                      month_ts >= date_trunc('MONTH', date_sub(current_time, interval 24 hour))
GROUP BY address,
         name,
         symbol,
         decimals,
         cmc_verified
ORDER BY tx_value_24h DESC, cmc_verified DESC, address ASC)sql";

// The five columns stand in the same order as the first five of the lookup template, which lets
// one row reader serve both; a column added or moved here must be matched there.
const std::string_view kAllTokenInfoTemplate =
    "SELECT unhex(substr(address, 3)) as address,\n"
    "       name,\n"
    "       symbol,\n"
    "       decimals,\n"
    "       (verified = 1) AND (cmc_id is not NULL) as cmc_verified\n"
    "FROM ethereum.erc20_tokens\n"
    "ORDER BY address\n";

namespace {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const SqlDataset<TokenInfo>& token_info_sql_dataset() {
  static const SqlDataset<TokenInfo> d{
      SqlTemplatePair{"", std::string(kTokenInfoTemplate)}, {}, &read_token_info_row, "request_token_info",
      kTokenInfoTarget,
  };
  return d;
}

const SqlDataset<TokenInfo>& all_token_info_sql_dataset() {
  static const SqlDataset<TokenInfo> d{
      SqlTemplatePair{"", std::string(kAllTokenInfoTemplate)}, {}, &read_token_info_row, "all_token_info",
      kAllTokenInfoTarget,
  };
  return d;
}

// Turns the parser's own error type into a QueryError, so both GraphQL conversions can return it
// directly.
Result<Address, QueryError> address_from_answer(std::string_view text) {
  auto bytes = parse_hex_address(text);
  if (!bytes) return err(QueryError(bytes.error().message()));
  return Address(bytes.value());
}

// A row of every token that cannot be read, named by its place (from 1) and,
// where it can be told, its symbol, so that one bad token among thousands
// can be found.
QueryError in_token_row(const QueryError& e, std::size_t index, const std::string* symbol) {
  // The index counts from 0 and the message from 1: index 0 is reported as "token row 1".
  std::string where = " (token row " + std::to_string(index + 1);
  if (symbol) where += ", symbol " + serial::quoted(*symbol);
  return QueryError(e.message() + where + ")");
}

}  // namespace

// The address form is tried first and failure is not an error: "0x" with 39 digits becomes a
// symbol and is then looked up as one, so a mistyped address shows up as no token found.
TokenDescriptor parse_token_descriptor(std::string_view text) {
  if (auto bytes = parse_hex_address(text)) return TokenDescriptor::address(Address(bytes.value()));
  return TokenDescriptor::symbol(std::string(text));
}

Result<TokenInfo, QueryError> read_token_info_row(const DatabaseRow& row) {
  // Tokens without decimals are taken as 18, the chain's usual count; a
  // count a byte cannot hold (here and in the service's answer, read into a
  // byte alike) is refused rather than cut to its low bits, which would
  // price a token of 264 decimals as one of 8.
  static const SqlRowReader<TokenInfo> read =
      SqlRowReader<TokenInfo>()
          .null_reads_as("decimals", std::uint8_t{18})
          .read<bool>("verified", [](const DatabaseRow& r, std::size_t i) -> Result<bool, QueryError> {
            // The flag is read as a number and compared, so 0 and 2 both give false; a column that
            // cannot be read as a number leaves through DVA_TRY as an error, not as false.
            DVA_TRY(std::int32_t verified, get_column<std::int32_t>(r, i));
            return verified == 1;
          });
  return read(row);
}

Result<std::optional<TokenInfo>, QueryError> request_token_info(const ConnectionSet& set,
                                                                const TokenDescriptor& descriptor,
                                                                bool whitelist_search) {
  TemplateContext variables;
  // The template asks only whether this name is defined, so inserting it as false would still
  // switch the filters on; for a search of all tokens it has to be left out.
  if (whitelist_search) variables.insert("whitelist_search", TemplateValue::boolean(true));
  // Exactly one of the two names is set. With neither, the template would have no token condition
  // and match the whole table; with both, a token would have to satisfy the two together.
  if (const Address* a = descriptor.as_address()) {
    insert_address(variables, "token_address", *a);
  } else {
    // Escaped by the engine like every text, so a quote stays inside the literal.
    variables.insert("token_symbol", TemplateValue::text(*descriptor.as_symbol()));
  }
  // Keeping the first of several rows is only meaningful together with the template's ORDER BY.
  return run_single_row_sql_dataset(set, token_info_sql_dataset(), std::move(variables),
                                    {SeveralRows::Kind::FirstKept, kMultipleTokens});
}

Result<std::vector<TokenInfo>, QueryError> request_all_token_info(const ConnectionSet& set) {
  const SqlDataset<TokenInfo>& d = all_token_info_sql_dataset();
  DVA_TRY(PreparedSql q, prepare_sql_dataset(set, d.templates, d.functions, TemplateContext(), d.label, d.target));
  RowStream stream = box_row_stream(q.backend, std::move(q.sql));
  std::vector<TokenInfo> tokens;
  while (auto item = stream.next()) {
    // A failure in mid-stream drops the tokens gathered so far, so a caller never takes a partial
    // list for the whole one.
    if (!item->ok()) return err(row_stream_failure(item->error()));
    auto info = read_token_info_row(item->value());
    if (!info) {
      // The symbol, column 2, is read again on its own because the failed row gave no TokenInfo.
      // If that read fails too, the message carries only the row number. Earlier rows were all
      // pushed, so after 41 good tokens the size is 41 and the bad row is named 42.
      auto symbol = get_column<std::string>(item->value(), 2);
      return err(in_token_row(info.error(), tokens.size(), symbol ? &symbol.value() : nullptr));
    }
    tokens.push_back(std::move(info).value());
  }
  return tokens;
}

std::string TokenInfoDataSet::Args::text() const {
  return ArgText()
      .arg("blockchain", clock::blockchain_name(blockchain))
      .arg("descriptor", descriptor.display())
      .text();
}

Result<std::optional<TokenInfo>, QueryError> TokenInfoDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                         const Args& args) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  // Symbols are not unique. Asking among whitelisted tokens first keeps an unlisted token with the
  // same symbol and larger recent transfers from being ranked above the listed one.
  DVA_TRY(std::optional<TokenInfo> listed, request_token_info(set, args.descriptor, true));
  if (listed) return listed;
  // Runs on the connections already opened for the first pass, and its answer is final, an empty
  // one included.
  return request_token_info(set, args.descriptor, false);
}

// Address and symbol travel in the same text variable, unlike the SQL road, which has a separate
// name for each.
TokenInfoDataSet::Query::Variables TokenInfoDataSet::graphql_variables(const Args& args) {
  return Query::Variables{std::string(clock::blockchain_name(args.blockchain)), args.descriptor.display()};
}

Result<std::optional<TokenInfo>, QueryError> TokenInfoDataSet::from_graphql(Query::Data data) {
  using Record = graphql::token_info::GQlTokenInfo;
  return row_of_record(std::move(data.tokenInfo), [](Record t) -> dva::Result<TokenInfo, QueryError> {
    DVA_TRY(Address address, address_from_answer(t.address));
    return TokenInfo{address, std::move(t.name), std::move(t.symbol), t.decimals, t.verified};
  });
}

std::string AllTokenInfoDataSet::Args::text() const {
  return ArgText().arg("blockchain", clock::blockchain_name(blockchain)).text();
}

Result<std::vector<TokenInfo>, QueryError> AllTokenInfoDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                          const Args&) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return request_all_token_info(set);
}

AllTokenInfoDataSet::Query::Variables AllTokenInfoDataSet::graphql_variables(const Args& args) {
  return Query::Variables{std::string(clock::blockchain_name(args.blockchain))};
}

Result<std::vector<TokenInfo>, QueryError> AllTokenInfoDataSet::from_graphql(Query::Data data) {
  graphql::all_token_info::GQlAllTokenInfo& c = data.allTokenInfo;
  // This length bounds the index into all five lists below, so a list added to the answer must be
  // added here before the loop may read it.
  DVA_TRY(const std::size_t n, column_length({{"address", c.address.size()},
                                               {"name", c.name.size()},
                                               {"symbol", c.symbol.size()},
                                               {"decimals", c.decimals.size()},
                                               {"verified", c.verified.size()}}));
  std::vector<TokenInfo> tokens;
  tokens.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto address = address_from_answer(c.address[i]);
    // The pointer refers to the symbol inside the answer, which is still intact here because the
    // move into the row comes only after this check.
    if (!address) return err(in_token_row(address.error(), i, c.symbol[i] ? &*c.symbol[i] : nullptr));
    tokens.push_back(TokenInfo{address.value(), std::move(c.name[i]), std::move(c.symbol[i]), c.decimals[i], c.verified[i]});
  }
  return tokens;
}

}  // namespace dva::vediduzo

// The array form carries no names, so the order of these calls gives each value its meaning:
// decimals is the fourth element, and swapping two lines would misread stored files.
const dva::serial::Record<dva::clock::TokenInfo>& dva::serial::Codec<dva::clock::TokenInfo>::describe() {
  using R = dva::clock::TokenInfo;
  static const Record<R> r = Record<R>("TokenInfo")
                                 .field("address", &R::address)
                                 .field("name", &R::name)
                                 .field("symbol", &R::symbol)
                                 .field("decimals", &R::decimals)
                                 .field("verified", &R::verified);
  return r;
}
