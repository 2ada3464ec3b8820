// The data provider `ViriraveZiriVuziride` as its methods see it: the
// process's data-provider context and runtime, the cached call run by
// blocking on that runtime, and its failures as ZadadezeZeziDedidudiDeduz.
// The methods live with their data sets (data_provider.cpp: tokens;
// pool_data.cpp: pool information, token-pair pools, pool calls;
// pool_series.cpp: exchange rates, slot0, liquidity positions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "clock/runtime.hpp"
#include "python/class_layer.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/route.hpp"

namespace dva::py {

struct DataProvider {
  vediduzo::DataProviderContextHandle context;
  clock::RuntimeHandle runtime;
};

// One `BlockNumberOrTimestamp`, made only by the class's two static methods.
struct BlockBound {
  clock::BlockNumberOrTimestamp bound;
};

// A datetime whose tzinfo equals datetime.timezone.utc, as that UTC time
// (its microseconds kept). Not a datetime, or a naive one: TypeError naming
// the argument; another zone: ValueError "expected datetime.timezone.utc".
UtcTime utc_time_arg(const Arguments& a, std::size_t i);
// The same for `obj`, an item of argument i (the errors name the argument).
UtcTime utc_time_of(PyObject* obj, const Arguments& a, std::size_t i);
// An optional BlockNumberOrTimestamp argument: absent or None is none.
std::optional<clock::BlockNumberOrTimestamp> bound_arg(const Arguments& a, std::size_t i);

// ZadadezeZeziDedidudiDeduz with "ViriraveZiriVuziride error: <text>".
BindingError provider_error(std::string text);
// "Error in <method>: Generic error: <the call's top message>".
BindingError call_error(std::string_view method, const ChainedError& e);

// Runs a data set's cached call on the provider's runtime.
template <class S>
Result<typename S::Result, ChainedError> run_cached(const DataProvider& p, const typename S::Args& args) {
  return p.runtime->block_on([&] { return vediduzo::cached<S>(*p.context, args); });
}

// The pool data sets' methods of the provider (pool_data.cpp).
PyObject* provider_uniswap_v3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_get_univ3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_uniswap_v3_token_pair_pools(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_uniswap_v3_pool_calls(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
#define DVA_POOL_DATA_METHODS                                                                           \
  {"uniswap_v3_pool_info", fastcall(provider_uniswap_v3_pool_info), METH_FASTCALL | METH_KEYWORDS,      \
   "uniswap_v3_pool_info($self, contract)\n--\n\n"},                                                    \
      {"get_univ3_pool_info", fastcall(provider_get_univ3_pool_info), METH_FASTCALL | METH_KEYWORDS,    \
       "get_univ3_pool_info($self, token0, token1, token0_address, token1_address)\n--\n\n"},               \
      {"uniswap_v3_token_pair_pools", fastcall(provider_uniswap_v3_token_pair_pools),                   \
       METH_FASTCALL | METH_KEYWORDS, "uniswap_v3_token_pair_pools($self, token0, token1=None)\n--\n\n"},  \
      {"uniswap_v3_pool_calls", fastcall(provider_uniswap_v3_pool_calls), METH_FASTCALL | METH_KEYWORDS,  \
       "uniswap_v3_pool_calls($self, contract, begin, end=None, limit=None, offset=None)\n--\n\n"},

// The pool-series data sets' methods of the provider (pool_series.cpp).
PyObject* provider_uniswap_v3_pool_exchange_rate(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_uniswap_v3_pool_slot0_data(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_uniswap_v3_pool_liquidity_positions(PyObject* self, PyObject* const* args, Py_ssize_t n,
                                                       PyObject* kw);
PyObject* provider_get_spot_values(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
PyObject* provider_get_spot_values_at_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw);
#define DVA_POOL_SERIES_METHODS                                                                                   \
  {"uniswap_v3_pool_exchange_rate", fastcall(provider_uniswap_v3_pool_exchange_rate), METH_FASTCALL | METH_KEYWORDS, \
   "uniswap_v3_pool_exchange_rate($self, contract, begin, end=None, limit=None, offset=None)\n--\n\n"},         \
      {"uniswap_v3_pool_slot0_data", fastcall(provider_uniswap_v3_pool_slot0_data), METH_FASTCALL | METH_KEYWORDS, \
       "uniswap_v3_pool_slot0_data($self, contract, date)\n--\n\n"},                                          \
      {"uniswap_v3_pool_liquidity_positions", fastcall(provider_uniswap_v3_pool_liquidity_positions),              \
       METH_FASTCALL | METH_KEYWORDS, "uniswap_v3_pool_liquidity_positions($self, contract, timestamp)\n--\n\n"}, \
      {"get_spot_values", fastcall(provider_get_spot_values), METH_FASTCALL | METH_KEYWORDS,                       \
       "get_spot_values($self, pool_address, begin, end=None, limit=None)\n--\n\n"},                           \
      {"get_spot_values_at_timestamps", fastcall(provider_get_spot_values_at_timestamps),                          \
       METH_FASTCALL | METH_KEYWORDS, "get_spot_values_at_timestamps($self, pool_address, timestamps)\n--\n\n"},

}  // namespace dva::py
