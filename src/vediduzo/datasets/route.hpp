// How a data set's call reaches its data, and the cached call around it.
// The connection file's form decides once: a `proxy` sends the data set's
// GraphQL query, a `connection` runs its SQL template on the databases; a
// failure on one road is the call's failure, never a reason to try the
// other. Python and the engine both call `cached`, so one argument set has
// one cache file whoever asks.
//
// Besides its cache half (cache/data_set.hpp), a data set declares its two
// roads:
//
//   struct TokenInfoDataSet {
//     ...cache half...
//     static Result<Result, QueryError> fetch_sql(const DirectConnectionDescriptor&, const Args&);
//     static Result<Result, QueryError> fetch_graphql(const EndpointDescriptor&, const Args&);
//   };
//   auto token = cached<TokenInfoDataSet>(*context, args);
#pragma once

#include <variant>

#include "vediduzo/cache/context.hpp"
#include "vediduzo/cache/data_set.hpp"

namespace dva::vediduzo {

template <class S>
concept RoutedDataSet = CachedDataSet<S> && requires(const typename S::Args& a, const DirectConnectionDescriptor& d,
                                                     const EndpointDescriptor& e) {
  { S::fetch_sql(d, a) } -> std::same_as<Result<typename S::Result, QueryError>>;
  { S::fetch_graphql(e, a) } -> std::same_as<Result<typename S::Result, QueryError>>;
};

// The uncached call on the road the configuration names.
template <RoutedDataSet S>
Result<typename S::Result, QueryError> fetch(const ConnectionDescriptor& connection, const typename S::Args& args) {
  if (const auto* endpoint = std::get_if<EndpointDescriptor>(&connection)) return S::fetch_graphql(*endpoint, args);
  return S::fetch_sql(std::get<DirectConnectionDescriptor>(connection), args);
}

// The call through the result cache and the call log of the context.
template <RoutedDataSet S>
Result<typename S::Result, QueryError> cached(const DataProviderContext& context, const typename S::Args& args) {
  return cached_data_set_call<S>(context.settings, args, [&] { return fetch<S>(context.descriptor, args); });
}

}  // namespace dva::vediduzo
