// The result cache shipped with the demo (examples/demo/cache) is what the
// data library's own cache writer writes for the demo's calls: each call
// below runs through cached_data_set_call with the action Write into a
// scratch directory, and every file must equal the shipped one byte for
// byte. With DVA_WRITE_SCHEMA_FIXTURES set the shipped files are rewritten.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vediduzo/cache/data_set.hpp"
#include "vediduzo/datasets/token_info.hpp"

namespace dva::vediduzo {
namespace {

struct Token {
  const char* symbol;
  const char* address;
  const char* name;
  std::uint8_t decimals;
};

// The demo pool's two tokens, as the chain lists them.
constexpr Token kTokens[] = {
    {"WETH", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", "Wrapped Ether", 18},
    {"USDC", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", "USD Coin", 6},
};

TEST(DemoCache, ShippedFilesAreTheCacheWritersOutput) {
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "dva_demo_cache_test";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  CacheLoggerSettings settings;
  settings.cache_dir = scratch.string();
  settings.cache_action = CacheAction::Write;
  settings.cache_format = CacheFormat::JSON;
  // Calls are logged; send the lines to a file of the scratch directory.
  settings.log_file = (scratch / "calls.log").string();

  std::vector<std::string> written;
  for (const Token& t : kTokens) {
    const TokenInfoDataSet::Args args{Blockchain::Ethereum, parse_token_descriptor(t.symbol)};
    auto r = cached_data_set_call<TokenInfoDataSet>(settings, args, [&]() -> Result<std::optional<TokenInfo>, QueryError> {
      TokenInfo row;
      row.address = Address::from_text(t.address).value();
      row.name = t.name;
      row.symbol = t.symbol;
      row.decimals = t.decimals;
      row.verified = true;
      return std::optional<TokenInfo>(row);
    });
    ASSERT_TRUE(r.ok()) << t.symbol;
    written.push_back(cache_file_name(TokenInfoDataSet::kCallName, args.text()));
  }
  const std::filesystem::path shipped = std::filesystem::path(DVA_SOURCE_DIR) / "examples" / "demo" / "cache";
  for (const std::string& name : written) {
    test_support::expect_generated_fixture(shipped / name, test_support::read_file(scratch / name));
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace dva::vediduzo
