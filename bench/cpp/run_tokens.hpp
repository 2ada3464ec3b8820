// Token information without a data library, for the benchmarks that build a
// WETH/USDC pool from a document: WETH with 18 decimals, USDC with 6.
#pragma once

#include <optional>
#include <string_view>

#include "wallet/token_metadata.hpp"

namespace dva::bench_support {

class RunTokens final : public wallet::TokenInfoSource {
 public:
  Result<void, ChainedError> runtime() override { return {}; }
  Result<std::optional<wallet::TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    if (symbol == "WETH") return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{"WETH", 18});
    if (symbol == "USDC") return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{"USDC", 6});
    return std::optional<wallet::TokenInfoRow>();
  }
};

}  // namespace dva::bench_support
