// UniswapV3Factory: the built-in pool's protocol factory ("uniswap_v3"). It
// publishes the schemas of its sections, reads them (each schema, then the
// record, then its rules: the protocol section first, then the common one)
// and builds the pools: in a simulation the custom pools first, then the
// historical ones, each group in list order; in a back-test the historical
// pools, each followed by its VediduzoHistoricalGenerator ("backtest_<pool>")
// that replays the real pool's recorded calls. The first error drops everything made so far. Nothing is cached
// between builds, not even token information or the spot oracle.
#pragma once

#include <memory>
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

 private:
  Identifier id_;
};

// The pools of read sections, in order (see the header comment).
Result<engine::ProtocolBuild, ChainedError> build_pool_from_config(const clock::SimulationTime& time,
                                                                   const engine::SharedState& state,
                                                                   const config::UniswapV3Sections& sections);

// The token's row from the data library's token information, through the
// given source (no fallback table): its runtime's failure and the call's
// failure unchanged, no row "Token <symbol> not found". Without a source (no
// data library) "Vediduzo client is unavailable".
Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol,
                                                                     wallet::TokenInfoSource* source);
// Through the process-wide source.
Result<wallet::TokenInfoRow, ChainedError> fetch_token_info_by_symbol(const TokenSymbol& symbol);

}  // namespace dva::uv3
