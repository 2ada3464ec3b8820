// UniswapV3Factory: the built-in pool's protocol factory ("uniswap_v3"). It
// publishes the schemas of its sections, reads them (each schema, then the
// record, then its rules: the protocol section first, then the common one)
// and builds the pools: in a simulation the custom pools first, then the
// historical ones, each group in list order; in a back-test the historical
// pools, each followed by its VediduzoHistoricalGenerator ("backtest_<pool>")
// that replays the real pool's recorded calls. The first error drops everything made so far. Nothing is cached
// between builds, not even token information or the spot oracle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "clock/simulation_time.hpp"
#include "config/sections.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "engine/protocol_factory.hpp"
#include "engine/shared_state.hpp"
#include "spot/oracle.hpp"
#include "wallet/token_metadata.hpp"

namespace dva::uv3 {

inline constexpr std::string_view kFactoryId = "uniswap_v3";
// A back-test pool's replay asked for without a data-library client.
inline constexpr std::string_view kMissingClient = "missing vediduzo client";

class UniswapV3Factory final : public engine::ProtocolFactory {
 public:
  explicit UniswapV3Factory(Identifier id = Identifier::literal(kFactoryId)) : id_(std::move(id)) {}

  // "UniswapV3Factory { id: Identifier(ArcStr(\"uniswap_v3\")) }".
  std::string debug() const override;
  Identifier id() const override { return id_; }
  serial::Value simulation_schema() const override;
  serial::Value backtest_schema() const override;
  serial::Value common_schema() const override;
  Result<engine::ProtocolBuild, ChainedError> build(const clock::SimulationTime& time, const engine::SharedState& state,
                                                    serial::Value common, bool backtest,
                                                    serial::Value section) const override;
  // While the simulator is built the factory is lent the builder's own
  // state, as every factory is: its sections are checked as by
  // create_from_json, and the pools are built from the builder's runtime,
  // data-library client and spot-oracle settings (the copy `state` is not
  // read).
  Result<engine::ProtocolBuild, ChainedError> create_for_builder(const clock::SimulationTime& time,
                                                                 engine::BuilderSharedState& builder,
                                                                 const engine::SharedState& state, serial::Value common,
                                                                 bool backtest, serial::Value section) const override;

 private:
  Identifier id_;
};

// What building the pools reads of the state the factory is lent: the
// runtime and the data-library client of historical pools and back-test
// generators, and a new spot oracle for every custom pool.
struct PoolBuildState {
  const engine::StateRuntime& runtime;
  const std::optional<engine::VediduzoClientHandle>& vediduzo_client;
  // A fresh oracle for the named pool, or why there is none.
  std::function<Result<spot::SpotOracle, ChainedError>(const IdentifierOrAddress& pool)> fresh_spot_oracle;

  // A copy of the state's oracle ("no spot oracle to price the pool <pool>"
  // when it has none).
  static PoolBuildState of(const engine::SharedState& state);
  // An oracle built from the builder's spot-oracle settings (the same text
  // without settings; the build's own error when they do not make one).
  static PoolBuildState of(const engine::BuilderSharedState& builder);
};

// The pools of read sections, in order (see the header comment); `section`,
// the protocol's section as written where the caller holds it, shows the
// numbers a custom pool refuses as written.
Result<engine::ProtocolBuild, ChainedError> build_pool_from_config(const clock::SimulationTime& time,
                                                                   const PoolBuildState& state,
                                                                   const config::UniswapV3Sections& sections,
                                                                   const serial::Value* section = nullptr);

// The token's row from the data library's token information, through the
// given source (no fallback table): its runtime's failure and the call's
// failure unchanged, no row "Token <symbol> not found". Without a source (no
// data library) "Vediduzo client is unavailable".
Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol,
                                                                     wallet::TokenInfoSource* source);
// Through the process-wide source.
Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol);

}  // namespace dva::uv3
