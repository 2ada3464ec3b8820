// The root schemas (draft-07) of the sections that protocol factories
// receive, generated from the records' descriptions: the common section and
// the built-in pool's simulation and back-test sections. Each call builds its
// schema afresh, so two calls give equal documents. The document as a whole
// has no schema: it is read, then checked by the validation pass.
#pragma once

#include "serial/value.hpp"

namespace dva::config {

serial::Value common_config_schema();
// UniswapV3Protocol.
serial::Value uniswap_v3_simulation_schema();
// Pools_for_UniswapV3HistoricalState.
serial::Value uniswap_v3_backtest_schema();

}  // namespace dva::config
