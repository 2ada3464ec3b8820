// The data library's recorded calls read through the one typed reader of
// recorded pool calls (uniswap_v3's UniswapV3PoolCall): every call the
// decoder makes from inputs encoded by eth-abi reads without loss (each
// argument written back equals the decoder's) and converts into its raw
// pool action.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "test_support.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_call_decoder.hpp"

namespace dva::vediduzo {
namespace pool_call_typed_test {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PoolCallTyped, EveryDecodedCallReadsThroughTheTypedReaderWithoutLoss) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_calls_decoder.txt");
  std::string input, verdict, detail;
  int read = 0;
  while (std::getline(in, input) && std::getline(in, verdict) && std::getline(in, detail)) {
    if (verdict == "error") continue;
    auto decoded = decode_pool_call(bytes_of(test_support::unhex(input))).value();
    UniswapV3PoolCallsRowData row;
    row.call_name = std::string(pool_call_name(decoded.kind));
    row.data = decoded.data;
    std::vector<uv3::PoolCallRow> rows = replay_rows({row});
    ASSERT_EQ(rows.size(), 1u);
    serial::Value call = serial::Value::object();
    call.insert("name", serial::Value::string(rows[0].call_name));
    call.insert("data", rows[0].data);
    auto typed = uv3::read_pool_call(call);
    ASSERT_TRUE(typed.ok()) << input << ": " << typed.error().message;
    const serial::Value back = serial::to_value(typed.value());
    const serial::Value* data = back.find("data");
    ASSERT_NE(data, nullptr);
    for (const auto& [key, value] : decoded.data) {
      const serial::Value* kept = data->find(key);
      ASSERT_NE(kept, nullptr) << input << " " << key;
      EXPECT_EQ(serial::to_json_text(*kept), serial::to_json_text(value)) << input << " " << key;
    }
    auto action = uv3::decode_pool_call_row(rows[0].call_name, rows[0].data);
    EXPECT_TRUE(action.ok()) << input << ": " << action.error().message;
    ++read;
  }
  EXPECT_GT(read, 40);
}

// Each kind's raw action holds the decoder's texts read as the contract's
// integer widths: the recipient as the sender (none: the unknown recipient;
// a burn names none), the ticks, the liquidity, the swap's direction, amount
// and price limit, and the amounts a collect asks for; the plain road reads
// each of them.
TEST(PoolCallTyped, EachDecodedKindBecomesTheRawActionOfItsArguments) {
  std::ifstream in(std::string(DVA_SOURCE_DIR) + "/tests/fixtures/vediduzo/pool_calls_decoder.txt");
  std::string input, verdict, detail;
  int kinds[4] = {0, 0, 0, 0};
  while (std::getline(in, input) && std::getline(in, verdict) && std::getline(in, detail)) {
    if (verdict == "error") continue;
    DecodedPoolCall decoded = decode_pool_call(bytes_of(test_support::unhex(input))).value();
    const JsonValueMap args = decoded.data;
    const auto text = [&](const char* key) { return args.at(key).text(); };
    const Address recipient =
        args.contains("recipient") ? Address::parse_hex(text("recipient")).value() : uv3::unknown_recipient();
    const auto tick = [&](const char* key) { return SimInt<24>{I24(std::stol(text(key)))}; };
    const auto u128 = [&](const char* key) { return SimUint<128>{U128::parse(text(key)).value()}; };
    uv3::RawUniswapV3Action want;
    switch (decoded.kind) {
      case PoolCallKind::Mint:
        want = uv3::RawMint{recipient, {tick("tickLower"), tick("tickUpper")}, u128("amount"), std::nullopt};
        break;
      case PoolCallKind::Burn:
        want = uv3::RawBurn{uv3::unknown_recipient(), {tick("tickLower"), tick("tickUpper")}, u128("amount"), false};
        break;
      case PoolCallKind::Swap:
        want = uv3::RawSwap{recipient, args.at("zeroForOne").as_bool(),
                            SimInt<256>{I256::parse(text("amountSpecified")).value()},
                            SimUint<160>{U160::parse(text("sqrtPriceLimitX96")).value()}};
        break;
      case PoolCallKind::Collect:
        want = uv3::RawCollect{recipient,
                               {tick("tickLower"), tick("tickUpper")},
                               {u128("amount0Requested"), u128("amount1Requested")}};
        break;
    }
    ++kinds[static_cast<int>(decoded.kind)];
    UniswapV3PoolCallsRowData row;
    row.call_name = std::string(pool_call_name(decoded.kind));
    row.data = std::move(decoded.data);
    std::vector<uv3::PoolCallRow> rows = replay_rows({row});
    // The decoder's arguments are of the plain forms, read straight.
    EXPECT_EQ(uv3::plain_call_action(rows[0].call_name, rows[0].data), want) << input;
    auto action = uv3::decode_pool_call_row(rows[0].call_name, std::move(rows[0].data));
    ASSERT_TRUE(action.ok()) << input << ": " << action.error().message;
    EXPECT_EQ(action.value(), want) << input;
  }
  for (int k : kinds) EXPECT_GT(k, 0);
}

}  // namespace pool_call_typed_test
}  // namespace dva::vediduzo
