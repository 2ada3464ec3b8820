// The pool state in MessagePack: a state with positions, crossed ticks,
// bitmap words, several observations, fee growth and owed tokens (made by
// mints, swaps both ways, a burn and a collect through the engine) is written
// with fields by name and with records as arrays, and each form reads back
// to an equal state and writes again to the same bytes.
//
// tests/fixtures/uniswap_v3/pool_state_msgpack.json keeps such a state's
// JSON text beside its named MessagePack bytes; tests/python/
// test_uniswap_v3_fixtures.py checks with Python's msgpack that the bytes
// hold the same tree as the JSON text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clock/simulation_time.hpp"
#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "spot/builder.hpp"
#include "test_support.hpp"
#include "uniswap_v3/protocol/protocol.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"

namespace dva::uv3 {
namespace pool_state_msgpack_test {

const TokenSymbol kT0 = TokenSymbol::literal("T0");
const TokenSymbol kT1 = TokenSymbol::literal("T1");

Address actor(std::uint8_t last) {
  Address20 a{};
  a[19] = last;
  return Address(a);
}

// The state after a short history on a 0.3 % pool at price 1.
UniswapV3State traded_state() {
  register_pool_types();
  clock::SimulationTime time;
  PoolParams p{Identifier::literal("pool"), Pair<TokenSymbol>{kT0, kT1}, Pair<std::uint8_t>{18, 18}, U24(3000),
               I24(60), U160::pow2(96), U128{}, TicksMap{}, 0, time.start_block_timestamp()};
  const UniswapV3 pool = UniswapV3::make(std::move(p)).value();
  engine::SharedState state;
  // The collector values positions in the numeraire: T0 costs 1 T1 throughout.
  spot::SpotOracleBuilder spot;
  spot.numeraire = kT1;
  const std::int64_t times[] = {0, 1};
  const double prices[] = {1.0, 1.0};
  spot.processes.push_back(spot::build_custom_oracle(TokenSymbolPair{kT0, kT1}, times, prices).value());
  state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(spot::build_spot_oracle(std::move(spot)).value());
  state.protocol_states.insert_unrecorded(pool.id(), pool.state());
  state.protocols.insert_unrecorded(pool.id(), pool.clone_box());
  for (std::uint8_t who : {0xa1, 0xb2}) {
    wallet::Wallet w;
    const Decimal start = Decimal::from_parts(static_cast<unsigned __int128>(1) << 90, 0, false).value();
    w.holdings.insert_unrecorded(kT0, wallet::unscaled(start));
    w.holdings.insert_unrecorded(kT1, wallet::unscaled(start));
    state.address_book.wallets.insert_unrecorded(actor(who), std::move(w));
  }
  const std::string alice = actor(0xa1).lower_text(), bob = actor(0xb2).lower_text();
  const std::string payloads[] = {
      R"({"name": "raw_mint", "args": {"from": ")" + alice + R"(", "tick_lower": -600, "tick_upper": 600, "amount": "1000000000000000000"}})",
      R"({"name": "raw_mint", "args": {"from": ")" + bob + R"(", "tick_lower": -120, "tick_upper": 1200, "amount": "300000000000000000"}})",
      R"({"name": "raw_swap", "args": {"from": ")" + bob + R"(", "zero_for_one": false, "amount_specified": "40000000000000000"}})",
      R"({"name": "raw_swap", "args": {"from": ")" + bob + R"(", "zero_for_one": true, "amount_specified": "60000000000000000"}})",
      R"({"name": "raw_burn", "args": {"from": ")" + alice + R"(", "tick_lower": -600, "tick_upper": 600, "amount": "400000000000000000"}})",
      R"({"name": "raw_collect", "args": {"from": ")" + alice + R"(", "tick_lower": -600, "tick_upper": 600, "amount_0_requested": "1000", "amount_1_requested": "340282366920938463463374607431768211455"}})",
  };
  std::uint64_t block = 1;
  for (const std::string& payload : payloads) {
    auto request = pool.make_action(ArcStr("test"), actor(0xa1), serial::parse_json(payload).value());
    EXPECT_TRUE(request.ok()) << payload;
    const clock::SimulationClock clock{time, block++};
    auto done = engine::execute_transactions_reverting(state, std::move(request).value(), clock);
    EXPECT_TRUE(done.ok()) << payload << ": " << (done.ok() ? std::string() : done.error().chain_text());
  }
  return state.view().get_protocol_state<UniswapV3StateObject>(pool.id()).state;
}

TEST(PoolStateMsgpack, BothFormsReadBackEqualAndWriteTheSameBytes) {
  const UniswapV3State state = traded_state();
  ASSERT_EQ(state.positions.size(), 2u);
  ASSERT_GE(state.ticks.size(), 4u);
  for (bool as_arrays : {false, true}) {
    const std::string packed = serial::to_msgpack(state, as_arrays);
    auto back = serial::from_msgpack<UniswapV3State>(packed);
    ASSERT_TRUE(back.ok()) << as_arrays << ": " << back.error().message;
    EXPECT_EQ(back.value(), state) << as_arrays;
    EXPECT_EQ(serial::to_msgpack(back.value(), as_arrays), packed) << as_arrays;
  }
}

// The kept state reads from both texts to one state, which writes both
// again byte for byte (with DVA_WRITE_SCHEMA_FIXTURES set, the file is made
// afresh from the history above first).
TEST(PoolStateMsgpack, TheKeptStateReadsFromBothFormsAndWritesThemAgain) {
  const std::filesystem::path path =
      std::filesystem::path(DVA_SOURCE_DIR) / "tests/fixtures/uniswap_v3/pool_state_msgpack.json";
  if (std::getenv("DVA_WRITE_SCHEMA_FIXTURES") != nullptr) {
    const UniswapV3State state = traded_state();
    serial::Value doc = serial::Value::object();
    doc.insert("json", serial::Value::string(serial::to_json_text(state)));
    doc.insert("msgpack", serial::Value::string(test_support::hex(serial::to_msgpack(state))));
    test_support::expect_generated_fixture(path, serial::to_json(doc, serial::Layout::Pretty) + "\n");
  }
  auto doc = serial::parse_json(test_support::read_file(path));
  ASSERT_TRUE(doc.ok()) << path;
  const std::string json_text = doc.value().find("json")->text();
  const std::string packed = test_support::unhex(doc.value().find("msgpack")->text());
  auto from_json = serial::from_json<UniswapV3State>(json_text);
  ASSERT_TRUE(from_json.ok()) << from_json.error().message;
  auto from_msgpack = serial::from_msgpack<UniswapV3State>(packed);
  ASSERT_TRUE(from_msgpack.ok()) << from_msgpack.error().message;
  EXPECT_EQ(from_msgpack.value(), from_json.value());
  EXPECT_EQ(serial::to_msgpack(from_json.value()), packed);
  EXPECT_EQ(serial::to_json_text(from_msgpack.value()), json_text);
  EXPECT_FALSE(from_json.value().metrics_collector.positions.empty());
}

// A state saved when the swap totals were floats in whole tokens
// (pool_state_float_totals.json, the kept state of that time in both forms)
// reads from either form to one state, whose totals are the units of the
// floats' shortest digits; it writes them as units.
TEST(PoolStateMsgpack, AStateWithFloatTotalsReadsFromBothFormsToTheirUnits) {
  const std::filesystem::path path =
      std::filesystem::path(DVA_SOURCE_DIR) / "tests/fixtures/uniswap_v3/pool_state_float_totals.json";
  auto doc = serial::parse_json(test_support::read_file(path));
  ASSERT_TRUE(doc.ok()) << path;
  const std::string json_text = doc.value().find("json")->text();
  ASSERT_NE(json_text.find(R"("total_volume":[0.059820000000000005,0.039880000000000006])"), std::string::npos);
  ASSERT_NE(json_text.find(R"("total_fee":[0.00018000000000000101,0.000120000000000001])"), std::string::npos);
  auto from_json = serial::from_json<UniswapV3State>(json_text);
  ASSERT_TRUE(from_json.ok()) << from_json.error().message;
  auto from_msgpack = serial::from_msgpack<UniswapV3State>(test_support::unhex(doc.value().find("msgpack")->text()));
  ASSERT_TRUE(from_msgpack.ok()) << from_msgpack.error().message;
  EXPECT_EQ(from_msgpack.value(), from_json.value());
  // Both tokens of 18 decimals.
  const UniswapV3MetricsCollector& c = from_json.value().metrics_collector;
  EXPECT_EQ(c.total_volume.token0.to_dec(), "59820000000000005");
  EXPECT_EQ(c.total_volume.token1.to_dec(), "39880000000000006");
  EXPECT_EQ(c.total_fee.token0.to_dec(), "180000000000001");
  EXPECT_EQ(c.total_fee.token1.to_dec(), "120000000000001");
  EXPECT_NE(serial::to_json_text(c).find(
                R"("total_volume":["0xd485f91a76c005","0x8daea611a48006"],"total_fee":["0xa3b5840f4001","0x6d23ad5f8001"])"),
            std::string::npos);
}

}  // namespace pool_state_msgpack_test
}  // namespace dva::uv3
