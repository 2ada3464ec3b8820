// The data sets' entries in the method table of `ViriraveZiriVuziride`, one
// function per method, each defined beside its declaration (see
// python/data_set_method.hpp for how a data set declares its Python half).
// A new data set adds its function here and to the table in
// python/data_provider.cpp.
#pragma once

#include "python/py.hpp"

namespace dva::py {

PyMethodDef token_info_method();
PyMethodDef all_token_info_method();
PyMethodDef blocks_from_interval_method();
PyMethodDef timestamps_from_interval_method();
PyMethodDef pool_info_method();
PyMethodDef univ3_pool_choice_method();
PyMethodDef token_pair_pools_method();
PyMethodDef pool_calls_method();
PyMethodDef exchange_rate_method();
PyMethodDef slot0_method();
PyMethodDef liquidity_positions_method();
PyMethodDef compound_v2_market_snapshot_method();
PyMethodDef compound_v2_market_list_method();
PyMethodDef compound_v2_market_borrow_index_method();
PyMethodDef compound_v2_globals_method();
PyMethodDef compound_v2_market_calls_method();

}  // namespace dva::py
