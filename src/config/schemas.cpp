/*
 * Generates the root schemas of the protocol factories' sections from their types' descriptions.
 */
#include "config/schemas.hpp"

#include "config/common.hpp"
#include "config/pools.hpp"
#include "serial/schema/generator.hpp"

namespace dva::config {

namespace {
template <class T>
serial::Value root_schema() {
  serial::Value s = serial::SchemaGenerator::root_schema<T>();
  // Rewrites s in place, so it has to follow the generation and precede the return.
  serial::move_refs_into_all_of(s);
  return s;
}
}  // namespace

serial::Value common_config_schema() { return root_schema<CommonConfig>(); }
serial::Value uniswap_v3_simulation_schema() { return root_schema<UniswapV3Protocol>(); }
serial::Value uniswap_v3_backtest_schema() { return root_schema<UniswapV3BacktestSection>(); }

}  // namespace dva::config
