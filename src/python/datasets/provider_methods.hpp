// The data sets' entries in the method table of `ViriraveZiriVuziride`, in
// table order: each a function `PyMethodDef <name>()` defined beside its
// declaration in datasets/ (see python/data_set_method.hpp). This one list
// declares the functions and fills the table (python/data_provider.cpp): a
// new data set adds its function's name here.
#pragma once

#include "python/py.hpp"

#define DVA_PROVIDER_DATA_SET_METHODS(X)    \
  X(pool_info_method)                       \
  X(univ3_pool_choice_method)               \
  X(token_pair_pools_method)                \
  X(exchange_rate_method)                   \
  X(slot0_method)                           \
  X(liquidity_positions_method)             \
  X(pool_calls_method)                      \
  X(token_info_method)                      \
  X(all_token_info_method)                  \
  X(blocks_from_interval_method)            \
  X(timestamps_from_interval_method)        \
  X(compound_v2_market_snapshot_method)     \
  X(compound_v2_market_list_method)         \
  X(compound_v2_market_borrow_index_method) \
  X(compound_v2_globals_method)             \
  X(compound_v2_market_calls_method)

namespace dva::py {

#define DVA_DECLARE_PROVIDER_METHOD(name) PyMethodDef name();
DVA_PROVIDER_DATA_SET_METHODS(DVA_DECLARE_PROVIDER_METHOD)
#undef DVA_DECLARE_PROVIDER_METHOD

}  // namespace dva::py
