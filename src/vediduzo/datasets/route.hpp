// How a data set's call reaches its data, and the cached call around it.
// The connection file's form decides once: a `proxy` sends the data set's
// GraphQL query, a `connection` runs its SQL template on the databases; a
// failure on one road is the call's failure, never a reason to try the
// other. Python and the engine both call `cached`, so one argument set has
// one cache file whoever asks.
//
// Besides its cache half (cache/data_set.hpp), a data set declares its two
// roads: the SQL one as a function (templates/sql_runner.hpp runs a template
// for rows, or for at most one row), the GraphQL one as its query (one of
// graphql/queries/: `graphql::Query<Variables, Data>`, its document derived
// from the two records), the query's variables from the call's arguments and
// the rows from the query's data:
//
//   struct TokenInfoDataSet {
//     ...cache half...
//     static Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor&, const Args&);
//     using Query = graphql::token_info::Query;
//     static Query::Variables graphql_variables(const Args&);
//     static Result<Result, QueryError> from_graphql(Query::Data);
//   };
//   auto token = cached<TokenInfoDataSet>(*context, args);
#pragma once

#include <utility>
#include <variant>

#include "serial/serial.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/datasets/kit.hpp"
#include "vediduzo/graphql/response.hpp"

namespace dva::vediduzo {

template <class S>
concept GraphqlDataSet = requires(const typename S::Args& a, typename S::Query::Data data) {
  { S::Query::document() } -> std::convertible_to<const std::string&>;
  { S::graphql_variables(a) } -> std::same_as<typename S::Query::Variables>;
  { S::from_graphql(std::move(data)) } -> std::same_as<Result<typename S::Result, QueryError>>;
};

template <class S>
concept RoutedDataSet = CachedDataSet<S> && GraphqlDataSet<S> &&
                        requires(const typename S::Args& a, const DirectConnectionDescriptor& d) {
                          { S::fetch_sql(d, a) } -> std::same_as<Result<typename S::Result, QueryError>>;
                        };

// The GraphQL road: the variables written, the query posted, its data read
// into the result.
template <GraphqlDataSet S>
Result<typename S::Result, QueryError> fetch_graphql(const EndpointDescriptor& endpoint, const typename S::Args& args) {
  using Q = typename S::Query;
  DVA_TRY(typename Q::Data data, graphql::run_graphql_query<typename Q::Data>(
                                     endpoint, Q::document(), serial::to_json_text(S::graphql_variables(args))));
  auto rows = S::from_graphql(std::move(data));
  // Columns of unequal length are no answer to cut: the call is named, and
  // nothing reaches the cache.
  if constexpr (requires { S::kCallName; }) {
    if (!rows && rows.error().template find<UnequalColumns>() != nullptr)
      return err(QueryError("The answer of " + quoted_call(call_text(S::kCallName, args.text())) + ": " +
                            rows.error().message()));
  }
  return rows;
}

// The uncached call on the road the configuration names.
template <RoutedDataSet S>
Result<typename S::Result, QueryError> fetch(const ConnectionDescriptor& connection, const typename S::Args& args) {
  if (const auto* endpoint = std::get_if<EndpointDescriptor>(&connection)) return fetch_graphql<S>(*endpoint, args);
  return S::fetch_sql(std::get<DirectConnectionDescriptor>(connection), args);
}

// The call through the result cache and the call log of the context;
// `read_from` as cached_call sets it, and `accept` the caller's reader, which
// checks each answer before it is written or used (cached_call). A context
// that names its calls names the call in a failure of the source
// (naming_call), but for a row it could not read, which cached_call names
// with the call; a cache file's refusal names the file. The call is named
// once the call log has its line, whose CALL already shows it:
// "-> Failure(<why>)".
template <RoutedDataSet S, class Accept = AcceptEveryAnswer>
Result<typename S::Result, QueryError> cached(const DataProviderContext& context, const typename S::Args& args,
                                              std::string* read_from = nullptr, const Accept& accept = {}) {
  bool unnamed_source_failure = false;
  auto fresh = [&]() -> Result<typename S::Result, QueryError> {
    auto r = fetch<S>(context.descriptor, args);
    unnamed_source_failure = !r && context.names_calls && r.error().template find<AnswerRow>() == nullptr;
    return r;
  };
  auto r = cached_data_set_call<S>(context.settings, args, fresh, read_from, accept);
  if (r || !unnamed_source_failure) return r;
  return err(naming_call(std::move(r).error(), S::kCallName, args.text()));
}

}  // namespace dva::vediduzo
