// The data provider `ViriraveZiriVuziride` as its methods see it: the
// process's data-provider context and runtime, the cached call run by
// blocking on that runtime, and its failures as ZadadezeZeziDedidudiDeduz.
// The methods live with their data sets (data_provider.cpp: tokens;
// pool_data.cpp: pool information, token-pair pools, pool calls).
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "clock/runtime.hpp"
#include "python/class_layer.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/route.hpp"

namespace dva::py {

struct DataProvider {
  vediduzo::DataProviderContextHandle context;
  clock::RuntimeHandle runtime;
};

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
#define DVA_POOL_DATA_METHODS                                                                           \
  {"uniswap_v3_pool_info", fastcall(provider_uniswap_v3_pool_info), METH_FASTCALL | METH_KEYWORDS,      \
   "uniswap_v3_pool_info($self, contract)\n--\n\n"},                                                    \
      {"get_univ3_pool_info", fastcall(provider_get_univ3_pool_info), METH_FASTCALL | METH_KEYWORDS,    \
       "get_univ3_pool_info($self, token0, token1, token0_address, token1_address)\n--\n\n"},               \
      {"uniswap_v3_token_pair_pools", fastcall(provider_uniswap_v3_token_pair_pools),                   \
       METH_FASTCALL | METH_KEYWORDS, "uniswap_v3_token_pair_pools($self, token0, token1=None)\n--\n\n"},

}  // namespace dva::py
