/*
 * Builds pools, and the generators that replay them, from configuration sections. Both entry
 * points reduce their shared state to a PoolBuildState and end in build_pool_from_config, where
 * the type of the section read decides: a backtest gives historical pools with a generator each, a
 * simulation gives custom pools and then historical pools without generators. PoolBuildState hides
 * whether a spot oracle is copied from a shared one or built from settings. The first failure is
 * handed back in place of the whole build.
 */
#include "uniswap_v3/factory/factory.hpp"

#include <variant>

#include "clock/data_source.hpp"
#include "config/schemas.hpp"
#include "spot/builder.hpp"
#include "uniswap_v3/factory/custom_pool.hpp"
#include "uniswap_v3/factory/historical_pool.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"

namespace dva::uv3 {

std::string UniswapV3Factory::debug() const { return "UniswapV3Factory { id: " + id_.debug() + " }"; }

serial::Value UniswapV3Factory::simulation_schema() const { return config::uniswap_v3_simulation_schema(); }
serial::Value UniswapV3Factory::backtest_schema() const { return config::uniswap_v3_backtest_schema(); }
serial::Value UniswapV3Factory::common_schema() const { return config::common_config_schema(); }

Result<engine::ProtocolBuild, ChainedError> UniswapV3Factory::build(const clock::SimulationTime& time,
                                                                    const engine::SharedState& state,
                                                                    serial::Value common, bool backtest,
                                                                    serial::Value section) const {
  DVA_TRY(const config::UniswapV3Sections sections, config::read_uniswap_v3_sections(common, backtest, section));
  // The section is this call's own parameter and lives until the return, so its address can be
  // lent to the build, which uses it to quote numbers as they were written.
  return build_pool_from_config(time, PoolBuildState::of(state), sections, &section);
}

Result<engine::ProtocolBuild, ChainedError> UniswapV3Factory::create_for_builder(
    const clock::SimulationTime& time, engine::BuilderSharedState& builder, const engine::SharedState&,
    serial::Value common, bool backtest, serial::Value section) const {
  // Both values are moved into checked, so from here on only the pair it returns may be read.
  DVA_TRY(auto sections, checked(std::move(common), backtest, std::move(section)));
  DVA_TRY(const config::UniswapV3Sections read,
          config::read_uniswap_v3_sections(sections.first, backtest, sections.second));
  // The same checked section that `read` was made from is passed on, so that a pool's index means
  // the same entry in both.
  return build_pool_from_config(time, PoolBuildState::of(builder), read, &sections.second);
}

namespace {
// The i-th custom pool as the section holds it; nothing where it has no such entry.
const serial::Value* written_pool(const serial::Value* section, std::size_t i) {
  // The walk starts from a pointer that may be null and stays null from the first key that is
  // missing or lies in no object.
  const serial::Value* v = section;
  for (std::string_view key : {"initial_state", "custom_state", "pools"})
    v = v != nullptr && v->kind() == serial::Kind::Object ? v->find(key) : nullptr;
  // The entry only serves the wording of errors, so a section of another shape or an index past
  // its end gives null and does not fail the build.
  if (v == nullptr || v->kind() != serial::Kind::Array || i >= v->children().size()) return nullptr;
  return &v->children()[i];
}

ChainedError no_oracle_for(const IdentifierOrAddress& pool) {
  return ChainedError("no spot oracle to price the pool " + std::string(pool.as_str()));
}
}  // namespace

PoolBuildState PoolBuildState::of(const engine::SharedState& state) {
  // The function below keeps this bare pointer, so the PoolBuildState must not outlive the shared
  // state's oracle.
  const spot::SpotOracle* oracle = state.spot_oracle.get();
  return PoolBuildState{state.runtime, state.vediduzo_client,
                        [oracle](const IdentifierOrAddress& pool) -> Result<spot::SpotOracle, ChainedError> {
                          // Tested only when a pool asks for its oracle: a configuration with
                          // historical pools alone builds without one.
                          if (oracle == nullptr) return err(no_oracle_for(pool));
                          // A copy for each request, because build_custom_pool advances the oracle
                          // it is given.
                          return spot::SpotOracle(*oracle);
                        }};
}

PoolBuildState PoolBuildState::of(const engine::BuilderSharedState& builder) {
  // Borrowed like the oracle above: the builder's settings must live as long as the PoolBuildState
  // that reads them.
  const spot::SpotOracleBuilder* settings = builder.spot_oracle_builder.get();
  return PoolBuildState{builder.runtime, builder.vediduzo_client,
                        [settings](const IdentifierOrAddress& pool) -> Result<spot::SpotOracle, ChainedError> {
                          if (settings == nullptr) return err(no_oracle_for(pool));
                          // Built anew at each request, so two custom pools get two oracles made
                          // from the same settings.
                          auto oracle = spot::build_spot_oracle(*settings);
                          if (!oracle) return err(std::move(oracle).error().into_error());
                          return std::move(oracle).value();
                        }};
}

Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol,
                                                                     wallet::TokenInfoSource* source) {
  if (source == nullptr) return err(ChainedError(std::string(clock::kDataSourceUnavailable)));
  // A source whose runtime failed returns that error here, before any look-up is tried.
  DVA_CHECK(source->runtime());
  DVA_TRY(std::optional<wallet::TokenInfoRow> row, source->token_info(symbol.as_str()));
  // An empty row means the look-up worked but knows no such symbol; a failed look-up has already
  // returned its own error above.
  if (!row) return err(ChainedError("Token " + std::string(symbol.as_str()) + " not found"));
  return std::move(*row);
}

Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol) {
  // Held in a local so that the source stays alive during the look-up, since the other overload
  // sees only a bare pointer.
  const std::shared_ptr<wallet::TokenInfoSource> source = wallet::token_info_source();
  return fetch_token_info_by_symbol(symbol, source.get());
}

namespace {

void append(engine::ProtocolBuild& out, UniswapV3 pool) {
  out.protocols.push_back(std::make_unique<UniswapV3>(std::move(pool)));
}

// The replay of a real pool's recorded calls, on the shared state's runtime
// and data-library client.
Result<std::unique_ptr<engine::TxGenerator>, ChainedError> make_backtest_generator(
    const IdentifierOrAddress& pool_name, const Address& address, const clock::SimulationTime& time,
    const PoolBuildState& state) {
  // The client is dereferenced further down, so its absence must be turned into an error first.
  if (!state.vediduzo_client) {
    return err(clock::DataAccessError(clock::DataAccessError::Generic{ChainedError(std::string(kMissingClient))})
                   .into_error());
  }
  // A runtime handle held by the state is preferred; the common instance is asked for only when
  // there is none, and its failure ends the build.
  clock::RuntimeHandle runtime = state.runtime.handle;
  if (runtime == nullptr) {
    DVA_TRY(runtime, clock::runtime_instance());
  }
  auto made = VediduzoHistoricalGenerator::make(pool_name, address, time, runtime, *state.vediduzo_client);
  if (!made) return err(std::move(made).error().into_error());
  return std::unique_ptr<engine::TxGenerator>(std::make_unique<VediduzoHistoricalGenerator>(std::move(made).value()));
}

// With `replay`, each pool is followed by the generator that replays it.
Result<void, ChainedError> build_historical_pools(const clock::SimulationTime& time, const PoolBuildState& state,
                                                  const config::Pools<config::UniswapV3HistoricalState>& pools,
                                                  bool replay, engine::ProtocolBuild& out) {
  for (const auto& entry : pools.pools) {
    // A failure may leave `out` with the pools loaded so far; build_pool_from_config then returns
    // the error and drops it.
    DVA_TRY(UniswapV3 pool, load_historical_pool_info(entry.pool_name, entry.data.address, time, state.runtime,
                                                         state.vediduzo_client));
    append(out, std::move(pool));
    if (replay) {
      // Made right after its pool, so the two lists stay in step: entries A and B give protocols
      // A, B and generators A, B.
      DVA_TRY(std::unique_ptr<engine::TxGenerator> generator,
              make_backtest_generator(entry.pool_name, entry.data.address, time, state));
      out.generators.push_back(std::move(generator));
    }
  }
  return {};
}

}  // namespace

Result<engine::ProtocolBuild, ChainedError> build_pool_from_config(const clock::SimulationTime& time,
                                                                   const PoolBuildState& state,
                                                                   const config::UniswapV3Sections& sections,
                                                                   const serial::Value* section) {
  engine::ProtocolBuild out;
  // The alternative held decides here, not a flag: the backtest flag was used when the sections
  // were read. For any alternative but these two, the std::get below would throw.
  if (const auto* backtest = std::get_if<config::UniswapV3BacktestSection>(&sections.protocol)) {
    DVA_CHECK(build_historical_pools(time, state, *backtest, true, out));
    return out;
  }
  const config::Uniswapv3InitialState& initial = std::get<config::UniswapV3Protocol>(sections.protocol).initial_state;
  if (initial.custom_state) {
    for (std::size_t i = 0; i < initial.custom_state->pools.size(); ++i) {
      const auto& entry = initial.custom_state->pools[i];
      // Token rows come from the process-wide source and not from `state`; only their decimals go
      // into the pool.
      DVA_TRY(const wallet::TokenInfoRow token0, fetch_token_info_by_symbol(entry.data.symbol_token0));
      DVA_TRY(const wallet::TokenInfoRow token1, fetch_token_info_by_symbol(entry.data.symbol_token1));
      DVA_TRY(spot::SpotOracle oracle, state.fresh_spot_oracle(entry.pool_name));
      const std::string place = "initial_state.custom_state.pools[" + std::to_string(i) + "]";
      // The index i serves both the place and the written entry: for i = 1 the error text says
      // pools[1] and written_pool gives the second entry.
      DVA_TRY(UniswapV3 pool, build_custom_pool(entry, TokenDecimals{token0.decimals, token1.decimals}, time,
                                                std::move(oracle), place, written_pool(section, i)));
      append(out, std::move(pool));
    }
  }
  // Historical pools follow the custom ones in the result. Either state may be absent, and with
  // neither the build is returned empty.
  if (initial.historical_state) DVA_CHECK(build_historical_pools(time, state, *initial.historical_state, false, out));
  return out;
}

}  // namespace dva::uv3
