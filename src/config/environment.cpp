/*
 * Maps the keys of the run's environment to struct members, one description per type. Each
 * describe() builds its description in a function-local static on the first call and returns the
 * same reference afterwards, so callers may keep it. The records refuse keys they do not list, and
 * the closing enum picks the environment by the key that holds it.
 */
#include "config/environment.hpp"

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;

const Record<cfg::TokenDetail>& dva::serial::Codec<cfg::TokenDetail>::describe() {
  static const Record<cfg::TokenDetail> r =
      Record<cfg::TokenDetail>("TokenDetail").field("decimals", &cfg::TokenDetail::decimals).deny_unknown_fields();
  return r;
}

const Record<cfg::SimulationEnv>& dva::serial::Codec<cfg::SimulationEnv>::describe() {
  // Each defaults() applies to the field just before it, so all three keys may be left out.
  static const Record<cfg::SimulationEnv> r = Record<cfg::SimulationEnv>("SimulationEnv")
                                                  .field("seed", &cfg::SimulationEnv::seed)
                                                  .defaults()
                                                  .field("tokens_info", &cfg::SimulationEnv::tokens_info)
                                                  .defaults()
                                                  .field("protocols_to_simulate", &cfg::SimulationEnv::protocols_to_simulate)
                                                  .defaults()
                                                  .deny_unknown_fields();
  return r;
}

const Record<cfg::BackTestEnv>& dva::serial::Codec<cfg::BackTestEnv>::describe() {
  static const Record<cfg::BackTestEnv> r = Record<cfg::BackTestEnv>("BackTestEnv")
                                                .field("token_addresses", &cfg::BackTestEnv::token_addresses)
                                                .defaults()
                                                .field("protocols_to_replay", &cfg::BackTestEnv::protocols_to_replay)
                                                .defaults()
                                                .deny_unknown_fields();
  return r;
}

const Enum<cfg::SimulationOrBacktestEnvironment>&
dva::serial::Codec<cfg::SimulationOrBacktestEnvironment>::describe() {
  // The variants stand in the order of the std::variant's alternatives. is_backtest() tests for
  // index 1, so backtest_environment has to stay second both here and in the alias.
  static const Enum<cfg::SimulationOrBacktestEnvironment> e =
      Enum<cfg::SimulationOrBacktestEnvironment>("SimulationOrBacktestEnvironment")
          .variant("simulation_environment")
          .newtype()
          .variant("backtest_environment")
          .newtype();
  return e;
}
