// The pool as a protocol of the engine: construction (price, oracle,
// collector, bitmap), the stored forms of the pool and its state (exact
// texts, key order, reading rules, round trips), and requests executed
// through the engine with wallets and revert.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "clock/simulation_time.hpp"
#include "engine/execute.hpp"
#include "engine/shared_state.hpp"
#include "log_recorder.hpp"
#include "serial/serial.hpp"
#include "spot/oracle.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/protocol/protocol.hpp"
#include "uniswap_v3/pool/position.hpp"
#include "uniswap_v3/pool/stored_forms.hpp"
#include "uniswap_v3/pool_fixtures.hpp"

namespace pool_protocol_test {

using namespace dva;
using namespace dva::uv3;
using test::addr;

// Drives a pool from construction through storage to execution. The parameter helper describes a
// pool at raw price 1, which tests build directly, write to text and read back, or install in an
// engine state through the execution fixture. There a JSON payload becomes a request, the engine
// executes it against the shared state, and the test reads the pool state and the wallet balances.
// Failure cases take a text snapshot beforehand and compare it afterwards. The closing tests cover
// how the metrics collector's totals and floats are stored, read and refused.
const UtcTime kTime = UtcTime::from_unix(1600000000).value();

// Builds a tick table from one signed number per tick: the number itself is the net liquidity and
// its magnitude the gross. So {120, -5} gives gross 5 and net -5, as for an upper bound. A 0 still
// inserts a record, but an uninitialised one. The inserts bypass the change log, as there is
// nothing to revert here.
TicksMap ticks_of(std::initializer_list<std::pair<std::int32_t, std::int64_t>> gross_and_net) {
  TicksMap t;
  for (const auto& [index, liquidity] : gross_and_net) {
    Tick tick;
    tick.liquidity_gross = U128(static_cast<std::uint64_t>(liquidity < 0 ? -liquidity : liquidity));
    tick.liquidity_net = I128(liquidity);
    tick.initialized = liquidity != 0;
    t.insert_unrecorded(index, tick);
  }
  return t;
}

// The defaults give a pool without ticks or liquidity. The two arguments are not checked against
// each other here, so a caller that passes ticks around the current tick 0 must also pass the
// matching active liquidity, as the tests below do with ticks -120 and 120 and liquidity 5.
PoolParams params(TicksMap ticks = {}, U128 liquidity = U128{}) {
  return PoolParams{Identifier::literal("pool"),
                    Pair<TokenSymbol>{TokenSymbol::literal("WETH"), TokenSymbol::literal("USDC")},
                    Pair<std::uint8_t>{18, 6},
                    U24(3000u),
                    I24(60),
                    test::kPrice1,
                    liquidity,
                    std::move(ticks),
                    7,
                    kTime};
}

TEST(PoolProtocol, ConstructionSetsOracleCollectorAndBitmap) {
  // Inserted out of order; tick 600 has no gross liquidity.
  auto made = UniswapV3::make(params(ticks_of({{120, -5}, {-120, 5}, {600, 0}}), U128(5u)));
  ASSERT_TRUE(made.ok()) << made.error().message();
  const UniswapV3Record& r = made.value().record();
  // The divisor is the number of usable ticks at spacing 60: the outermost multiples are -887220
  // and 887220, and 1774440 / 60 + 1 = 29575.
  EXPECT_EQ(r.max_liquidity_per_tick, U128::max() / U128(29575u));
  const UniswapV3State& s = r.initial_state;
  EXPECT_EQ(s.slot0.tick, I24(0));
  EXPECT_TRUE(s.slot0.unlocked);
  EXPECT_EQ(s.observations.size(), 1u);
  // The first observation carries the construction time in whole Unix seconds, the same number
  // kTime is made from.
  EXPECT_EQ(s.observations.get(0)->block_timestamp, U32(1600000000u));
  EXPECT_EQ(s.tick_bitmap.size(), 2u);  // words -1 and 0; 600 stays out
  const UniswapV3MetricsCollector& c = s.metrics_collector;
  // The collector's copy is in ascending order although the ticks were inserted out of order, and
  // it keeps tick 600 with a net of 0.
  EXPECT_EQ(serial::debug_text(c.ticks_liquidity_net), "{-120: 5, 120: -5, 600: 0}");
  EXPECT_EQ(c.id.as_str(), "pool");
  // Block 7 comes from the construction parameters, so the collector starts from the pool's
  // creation block rather than from 0.
  EXPECT_EQ(c.lvr.last_block.value, 7u);
  // Price 1 in raw units is 10^12 whole-token price for 18/6 decimals.
  EXPECT_DOUBLE_EQ(c.lvr.last_price, 1e12);
  EXPECT_EQ(c.last_liquidity, U128(5u));
}

// An empty message in the table means that just the failure is required and its wording is left
// open. 8388608 is 2^23, one past the largest signed 24-bit value, and 61 is no multiple of the
// spacing 60. A square-root price of 1 lies far under the lowest ratio the tick math accepts,
// hence "R".
TEST(PoolProtocol, ConstructionFailuresAreErrors) {
  const struct {
    const char* name;
    PoolParams p;
    const char* message;
  } cases[] = {
      {"tick index beyond 24 bits", params(ticks_of({{8388608, 1}})),
       "initial tick 8388608 is outside the 24-bit tick range"},
      {"tick off the spacing", params(ticks_of({{61, 1}})), ""},
      {"price below the range", [] { auto p = params(); p.sqrt_price_x96 = U160(1u); return p; }(), "R"},
  };
  for (const auto& c : cases) {
    auto made = UniswapV3::make(c.p);
    ASSERT_FALSE(made.ok()) << c.name;
    if (*c.message != '\0') {
      EXPECT_EQ(made.error().message(), c.message) << c.name;
    }
  }
}

TEST(PoolProtocol, StoredPoolHasTheExactTextsAndReadsBack) {
  // The liquidity of the range [-120, 120) is active at tick 0.
  auto made = UniswapV3::make(params(ticks_of({{120, -5}, {-120, 5}}), U128(5u)));
  ASSERT_TRUE(made.ok());
  // The whole record is written, so the expected parts cover nested state as well. Values show up
  // in two forms: unsigned numbers as hexadecimal text, such as the fee 3000 as 0xbb8, and signed
  // ones as decimal text, such as the tick spacing.
  const std::string text = serial::to_json_text(made.value().record());
  for (const char* part : {R"({"id":"pool","token":["WETH","USDC"],"token_decimals":[18,6],"fee":"0xbb8",)",
                           R"("tick_spacing":"60","max_liquidity_per_tick":"0x)",
                           R"("ticks":{"-120":{"liquidity_gross":"0x5","liquidity_net":"5",)",
                           // Tick -120 is compressed tick -2: bit 254 of word -1; tick 120 is bit 2 of word 0.
                           R"("tick_bitmap":{"-1":"0x4000000000000000000000000000000000000000000000000000000000000000","0":"0x4"})",
                           R"("slot0":{"sqrt_price_x96":"0x1000000000000000000000000","tick":"0","observation_index":"0x0",)",
                           R"("fee_protocol":"0x0","unlocked":true})",
                           R"("ticks_liquidity_net":{"-120":"5","120":"-5"},"total_volume":["0x0","0x0"])"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
  // The opening brace in the search text matters: the collector's net table has the same keys but
  // holds strings, so these patterns match entries of the tick table.
  EXPECT_LT(text.find("\"-120\":{"), text.find("\"120\":{"));
  auto back = serial::from_json<UniswapV3Record>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Equality shows that the values survived, and the second writing shows that reading back
  // changes nothing in the text, key order included.
  EXPECT_EQ(back.value(), made.value().record());
  EXPECT_EQ(serial::to_json_text(back.value()), text);
}

TEST(PoolProtocol, StoredStateWithPositionsReadsBack) {
  auto made = UniswapV3::make(params());
  ASSERT_TRUE(made.ok());
  // Works on a copy, because the record reached through the pool is const.
  UniswapV3State s = made.value().record().initial_state;
  // Positions are nested two deep, by owner and then by tick range. In the text the owner is the
  // hexadecimal address and the range becomes the single key "-60:60". The seven numbers of the
  // position differ from their neighbours, so swapped fields would show up in the comparison.
  OwnerPositions table;
  table.insert_unrecorded(test::range(-60, 60), Position{U128(9u), {U256(1u), U256(2u)}, {U128(3u), U128(4u)}});
  s.positions.insert_unrecorded(addr(1), table);
  const std::string text = serial::to_json_text(s);
  EXPECT_NE(text.find(R"("positions":{"0x0000000000000000000000000000000000000001":{"-60:60":{"liquidity":"0x9",)"),
            std::string::npos)
      << text;
  auto back = serial::from_json<UniswapV3State>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), s);
  EXPECT_EQ(serial::to_json_text(back.value()), text);
}

TEST(PoolProtocol, StoredRecordsFollowTheReadingRules) {
  // These six fields are all of Slot0 but unlocked, and they are 150 characters long. With the two
  // braces the text has 152, which is why the missing field is reported at column 152, the closing
  // brace.
  const std::string slot0 =
      R"("sqrt_price_x96":"0x1","tick":"-1","observation_index":"0x0","observation_cardinality":"0x1",)"
      R"("observation_cardinality_next":"0x1","fee_protocol":"0x0")";
  const struct {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"missing unlocked", "{" + slot0 + "}", "missing field `unlocked` at line 1 column 152"},
      {"extra field", "{" + slot0 + R"(,"unlocked":false,"x":[1]})", "ok"},
      {"array of six", R"(["0x1","-1","0x0","0x1","0x1","0x0"])",
       "invalid length 6, expected struct Slot0 with 7 elements at line 1 column 36"},
      {"not a record", "5", "invalid type: integer `5`, expected struct Slot0 at line 1 column 1"},
  };
  // A record may also come as an array of its values in order, which is why the array of six is
  // refused for its length and not for its type. An unknown field is skipped together with its
  // value, here the list [1].
  for (const auto& c : cases) {
    auto r = serial::from_json<Slot0>(c.text);
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error().message, c.expected) << c.name;
  }
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } keys[] = {
      {"bad range key", R"({"0x0000000000000000000000000000000000000001":{"-60;60":{}}})",
       R"(invalid value: string "-60;60", expected a tick range as "<lower>:<upper>" at line 1 column 55)"},
      {"range beyond 24 bits", R"({"0x0000000000000000000000000000000000000001":{"-60:9999999":{}}})",
       R"(invalid value: string "-60:9999999", expected a tick range as "<lower>:<upper>" at line 1 column 60)"},
  };
  // The error points at the end of the offending key. The owner part takes 47 characters up to the
  // inner brace, and the quoted "-60;60" takes 8 more, giving column 55. The second key has the
  // right separator, but 9999999 exceeds the 24-bit maximum of 8388607, and the same message
  // covers both.
  for (const auto& c : keys) {
    auto r = serial::from_json<Positions>(c.text);
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error().message, c.expected) << c.name;
  }
}

// ---- execution through the engine ---------------------------------------------

template <class Base>
Result<std::unique_ptr<Base>, serial::Error> read_boxed_text(const std::string& text) {
  // Reads in two steps, text to a generic tree and then tree to the boxed object, so the boxed
  // reader is exercised on a tree source. A syntax error in the text returns before any type
  // lookup.
  auto tree = serial::from_json<serial::Value>(text);
  if (!tree.ok()) return err(tree.error());
  const serial::ReadContext ctx{serial::Source::Tree, {}, serial::NullText::UnitValue};
  return engine::read_boxed<Base>(serial::Decoder(tree.value(), ctx));
}

wallet::Wallet funded(std::uint64_t amount) {
  wallet::Wallet w;
  // The amount is in smallest units and is the same for both tokens. With 10^18 that is one whole
  // WETH but 10^12 whole USDC, since their decimals are 18 and 6.
  const auto a = wallet::unscaled(Decimal::from_u64(amount));
  w.holdings.insert_unrecorded(TokenSymbol::literal("WETH"), a);
  w.holdings.insert_unrecorded(TokenSymbol::literal("USDC"), a);
  return w;
}

// Holds one engine state with one pool and one funded wallet, rebuilt for each test. pool_ makes
// the requests and supplies the id, while the state that requests change lives in state_ under
// that id. The setup is static and takes its targets as arguments, so a test can build further
// independent engines or start over within a loop.
class PoolExecution : public ::testing::Test {
 protected:
  PoolExecution() { set_up(state_, pool_); }
  // The pool in a fresh engine state, with a funded wallet for addr(1).
  static void set_up(engine::SharedState& state, std::unique_ptr<UniswapV3>& pool) {
    // Reading boxed objects back depends on this registration. It runs at every setup, several
    // times in one process, so it has to tolerate repetition.
    register_pool_types();
    auto made = UniswapV3::make(params());
    pool = std::make_unique<UniswapV3>(std::move(made).value());
    // The state and the protocol object are stored under the same id. The engine gets its own
    // clone of the pool, and the fixture keeps the original for making requests.
    state.protocol_states.insert_unrecorded(pool->id(), pool->state());
    state.protocols.insert_unrecorded(pool->id(), pool->clone_box());
    // The sole wallet in the address book. Tests use other addresses as parties without a wallet.
    state.address_book.wallets.insert_unrecorded(addr(1), funded(1000000000000000000ull));
    // The collector prices the positions' token1 in the numeraire.
    spot::SpotOracle oracle;
    oracle.numeraire = TokenSymbol::literal("USDC");
    oracle.tokens = {TokenSymbol::literal("WETH"), TokenSymbol::literal("USDC")};
    state.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
  }
  // Runs one payload as a request from the sender at block 1. A payload the pool refuses to turn
  // into an action and a request that fails in the engine come back through the same error result,
  // so callers tell them apart by the text.
  Result<void, ChainedError> run(const std::string& payload, const Address& sender = addr(1)) {
    auto value = serial::from_json<serial::Value>(payload);
    EXPECT_TRUE(value.ok()) << payload;
    auto request = pool_->make_action(ArcStr("test"), sender, value.value());
    if (!request.ok()) return err(std::move(request).error());
    const clock::SimulationClock clock{time_, 1};
    return engine::execute_transactions_reverting(state_, std::move(request).value(), clock);
  }
  // Returns a reference into the live state, not a snapshot. Tests that compare before and after
  // therefore turn it into text first, and must call this again once state_ has been replaced.
  const UniswapV3State& pool_state() const {
    return state_.view().get_protocol_state<UniswapV3StateObject>(pool_->id()).state;
  }
  std::string balance(const Address& who, const char* token) const {
    return serial::debug_text(state_.address_book.wallet(who)->balance(TokenSymbol::literal(token)));
  }

  // Starts at block 0 with the synthetic block provider, so block times need no cached rows. The
  // cached variant further down is a copy of this with another provider.
  clock::SimulationTime time_{clock::BlockNumber(0), std::nullopt, clock::SimulationBlockProvider{}};
  engine::SharedState state_;
  std::unique_ptr<UniswapV3> pool_;
};

TEST_F(PoolExecution, RawAndUserActionsMoveTheStateAndTheWallet) {
  const std::string weth_before = balance(addr(1), "WETH");
  // The raw action states liquidity directly in pool units and ticks, while the swap and burn
  // below are user actions, which state whole-token amounts and shares.
  ASSERT_TRUE(run(R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"1000000"}})").ok());
  EXPECT_EQ(pool_state().liquidity, U128(1000000u));
  // Liquidity 10^6 over +-60 ticks at price 1 costs 2996 of each token
  // (10^6 * (1 - 1.0001^-30) = 2995.4, rounded up for the pool).
  EXPECT_NE(balance(addr(1), "WETH"), weth_before);
  EXPECT_EQ(state_.address_book.wallet(addr(1))->balance(TokenSymbol::literal("WETH")),
            wallet::unscaled(Decimal::from_u64(1000000000000000000ull - 2996)));
  // 0.000000000000001 WETH is 1000 smallest units. After the 0.3% fee 997 of them move the price,
  // and against a liquidity of 10^6 the square-root price falls by about 0.1%, to near tick -20.
  // That is still inside the range, so the position stays active for the burn.
  ASSERT_TRUE(run(R"({"name":"swap","args":{"amount0_in":"0.000000000000001"}})").ok());
  EXPECT_LT(pool_state().slot0.sqrt_price_x96, test::kPrice1);
  // A burn by ratio finds the acting address's position and collects it.
  ASSERT_TRUE(run(R"({"name":"burn","args":{"tick_lower":-60,"tick_upper":60,"amount_ratio":1}})").ok());
  // The ratio 1 burns the whole position, and as it was the pool's one source of active liquidity,
  // nothing remains.
  EXPECT_EQ(pool_state().liquidity, U128{});
}

TEST_F(PoolExecution, FailedRequestsChangeNothing) {
  // A successful mint comes first so that the pool holds a position and the wallet has paid. The
  // snapshots are then of a state that a faulty revert could damage.
  ASSERT_TRUE(run(R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"1000"}})").ok());
  const std::string before = serial::to_json_text(pool_state());
  const std::string weth = balance(addr(1), "WETH");
  const struct {
    const char* name;
    const char* payload;
    const char* message;
  } cases[] = {
      {"mint of 2^127", R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"0x80000000000000000000000000000000"}})",
       "Cannot convert u128 to i128"},
      {"wrong tick order", R"({"name":"raw_mint","args":{"tick_lower":60,"tick_upper":-60,"amount":"1"}})", "TLU"},
      {"swap of nothing", R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"0"}})", "AS"},
      {"short wallet", R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"0x10000000000000000000000000"}})",
       "is depleted"},
      // Beyond 2^96 a wallet amount is NaN, which no balance covers.
      {"full-range mint costing 2^96 or more",
       R"({"name":"raw_mint","args":{"tick_lower":-887220,"tick_upper":887220,"amount":"0x23746e6a58dcb13d4af821b93f062"}})",
       // Past the decimal's range: the shortfall worked out on the integers.
       "(WETH) is depleted, needed 11505743598341113571255423385623650 more !"},
  };
  // All cases run on the same state, one after the other. That works because each has to leave it
  // exactly as the snapshot, so a partial change left by one case would also show up in the next.
  for (const auto& c : cases) {
    auto r = run(c.payload);
    ASSERT_FALSE(r.ok()) << c.name;
    // Searched for within the whole chain, since the engine puts its own context in front of the
    // pool's or the wallet's message. 2^127 is refused because the largest signed 128-bit value is
    // 2^127 - 1.
    EXPECT_NE(r.error().chain_text().find(c.message), std::string::npos) << c.name << ": " << r.error().chain_text();
    EXPECT_EQ(serial::to_json_text(pool_state()), before) << c.name;
    EXPECT_EQ(balance(addr(1), "WETH"), weth) << c.name;
  }
}

TEST_F(PoolExecution, SwapAmountsBeyondOneHundredAndTwentyEightBitsAreErrorsNotStops) {
  // Liquidity 2^90 over the whole range, minted by an address without a
  // wallet (it pays nothing). Swapping to the lowest price then asks about
  // 2^90 * 2^64 of token0 of the swapper, beyond any unsigned 128-bit amount,
  // while the token1 it receives (about 2^90) is one a wallet can hold.
  const char* walletless = R"("from":"0x00000000000000000000000000000000000000ee")";
  // The "from" argument overrides the sender as the owner. The swaps below have no such argument
  // and act for addr(1), whose wallet must then cover the amounts.
  ASSERT_TRUE(run(std::string(R"({"name":"raw_mint","args":{)") + walletless +
                  R"(,"tick_lower":-887220,"tick_upper":887220,"amount":"0x40000000000000000000000"}})")
                  .ok());
  // Taken after the mint, because that mint has legitimately changed the pool.
  const std::string before = serial::to_json_text(pool_state());
  const std::string weth = balance(addr(1), "WETH");
  const std::string usdc = balance(addr(1), "USDC");
  const struct {
    const char* name;
    const char* amount_specified;
  } cases[] = {
      {"exact input of 2^255 - 1",
       "57896044618658097711785492504343953926634992332820282019728792003956564819967"},
      {"exact output of -2^255",
       "-57896044618658097711785492504343953926634992332820282019728792003956564819968"},
  };
  // The two amounts are the ends of the signed 256-bit range. Neither can be used up, so with no
  // limit given the swap runs on to the lowest price, where the token0 owed is about 2^154. The
  // failure has to arrive as an error result, and the pool, already moved by then, has to be put
  // back.
  for (const auto& c : cases) {
    auto r = run(std::string(R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":")") +
                 c.amount_specified + R"("}})");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().chain_text().find("Uint conversion error"), std::string::npos)
        << c.name << ": " << r.error().chain_text();
    EXPECT_EQ(serial::to_json_text(pool_state()), before) << c.name;
    EXPECT_EQ(balance(addr(1), "WETH"), weth) << c.name;
    EXPECT_EQ(balance(addr(1), "USDC"), usdc) << c.name;
  }
}

TEST_F(PoolExecution, UserActionsWithANaNPriceAreRefusedBeforeAnyChange) {
  // The schema admits no NaN text, but a request built in process may hold one.
  const std::string before = serial::to_json_text(pool_state());
  for (const char* args : {R"({"price_lower":"nan","price_upper":"2","amount":"1"})",
                           R"({"price_lower":"1","price_upper":"NaN","amount":"1"})"}) {
    // Reads the action type directly instead of going through make_action, so that the NaN reaches
    // execution. The two payloads put it in the lower and then the upper bound, and in different
    // letter case.
    auto user = serial::from_json<UserPoolAction>(std::string(R"({"name":"mint","args":)") + args + "}");
    ASSERT_TRUE(user.ok());
    // Put together by hand in place of run, with the same pool id, label and sender that
    // make_action is given elsewhere.
    engine::TxRequest request{pool_->id(), ArcStr("test"), addr(1), 0.0,
                              std::make_unique<UserPoolAction>(std::move(user).value())};
    const clock::SimulationClock clock{time_, 1};
    auto r = engine::execute_transactions_reverting(state_, std::move(request), clock);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().chain_text().find(": NaN is not a price"), std::string::npos) << r.error().chain_text();
    EXPECT_EQ(serial::to_json_text(pool_state()), before);
  }
}

TEST_F(PoolExecution, MintsWhoseAmountsBuyNoLiquidityMoveNothingAndNegativeAmountsAreRefused) {
  // A token amount that buys no liquidity (zero) becomes a raw mint of
  // liquidity 0: not a failure, so nothing is reverted and no error is
  // logged. The mint of nothing leaves the price, the liquidity, the ticks
  // and the oracle as they were and takes (0, 0) from the wallet, which the
  // settlement still writes back (its two debug lines); no position is left
  // for the range. A negative amount is refused,
  // naming it, and leaves everything as it was, without a position. Prices
  // 0.9e12 to 1.1e12 hold the pool's price (1 raw, 10^12 whole-token for
  // 18/6 decimals).
  const struct {
    const char* name;
    const char* amount;
    const char* refused;  // nullptr: the mint succeeds
  } cases[] = {
      {"negative token0", R"("amount0":-10)", "Invalid amount0: -10 is below 0"},
      {"negative token1", R"("amount1":-10)", "Invalid amount1: -10 is below 0"},
      {"zero token0", R"("amount0":0)", nullptr},
      {"zero liquidity", R"("amount":"0.0")", nullptr},
      {"negative liquidity", R"("amount":-1)", "Invalid amount: -1 is below 0"},
  };
  // Joins the parts of the state that describe the market into one text. Positions and the metrics
  // collector are left out here, as the loop checks them on their own.
  const auto market = [](const UniswapV3State& s) {
    return serial::to_json_text(s.liquidity) + serial::to_json_text(s.fee_growth_global_x128) +
           serial::to_json_text(s.ticks) + serial::to_json_text(s.tick_bitmap) +
           serial::to_json_text(s.observations) + serial::to_json_text(s.slot0);
  };
  for (const auto& c : cases) {
    // Each case gets a new engine state and pool, so that a trace left by one case cannot pass for
    // the work of another.
    state_ = engine::SharedState{};
    set_up(state_, pool_);
    const std::string before = market(pool_state());
    const std::string weth = balance(addr(1), "WETH");
    const std::string usdc = balance(addr(1), "USDC");
    // Created after the setup and at the most detailed level, so the recorded lines are those of
    // the request and none is filtered out.
    test_support::LogRecorder log(log::LevelFilter::Trace);
    auto r = run(std::string(R"({"name":"mint","args":{"price_lower":900000000000,"price_upper":1100000000000,)") +
                 c.amount + "}}");
    EXPECT_EQ(market(pool_state()), before) << c.name;
    EXPECT_EQ(balance(addr(1), "WETH"), weth) << c.name;
    EXPECT_EQ(balance(addr(1), "USDC"), usdc) << c.name;
    // In raw units the bounds are 0.9 and 1.1, at about ticks -1053.7 and 953.2. The multiples of
    // 60 just inside them are -1020 and 900. The pointer is looked up after the request, because
    // it refers to the state as it then stands.
    const Position* position = find_position(pool_state().positions, addr(1), test::range(-1020, 900));
    if (c.refused != nullptr) {
      ASSERT_FALSE(r.ok()) << c.name;
      const std::string text = r.error().chain_text();
      // The cause stands last in the chain, so the tail is compared and the engine's context
      // before it stays open.
      EXPECT_EQ(text.substr(text.size() - std::string(c.refused).size()), c.refused) << c.name;
      EXPECT_EQ(position, nullptr) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().chain_text();
    // Nothing minted, nothing recorded: neither in the pool nor in its metrics.
    EXPECT_EQ(position, nullptr) << c.name;
    EXPECT_EQ(pool_state().metrics_collector.positions.get(addr(1)), nullptr) << c.name;
    // The full list is compared, so an additional line at any level, such as a warning about the
    // empty mint, would fail the case.
    const std::vector<test_support::LogLine> want = {
        {log::Level::Debug, "simulator::wallet", "Value set to 1000000000000000000(unscaled) for WETH to the wallet"},
        {log::Level::Debug, "simulator::wallet", "Value set to 1000000000000000000(unscaled) for USDC to the wallet"}};
    EXPECT_EQ(log.lines, want) << c.name;
  }
}

// A recorded swap replayed with a price limit the pool refuses: the refusal
// names the call by its block and trace index, and changes nothing; the same
// action made in the run keeps the fixed text alone.
TEST_F(PoolExecution, AReplayedCallThatFailsIsNamedByItsBlockAndTraceIndex) {
  const std::string before = serial::to_json_text(pool_state());
  const std::string fixed = "Transaction from " + addr(1).checksum_text() +
                            "@pool could not be executed. Reverting to the previous block.";
  const struct {
    std::optional<ChainPlace> place;
    std::string chain_text;
  } cases[] = {
      {ChainPlace{22150011, 3}, fixed + " (the recorded Swap call at block 22150011, trace index 3): SPL"},
      {std::nullopt, fixed + ": SPL"},
  };
  for (const auto& c : cases) {
    // With zero_for_one false the price rises, so the limit must lie above the current price of
    // 2^96. A limit of 1 is on the wrong side and the pool answers "SPL".
    auto value = serial::from_json<serial::Value>(
        R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"1000","sqrt_price_limit_x96":"1"}})");
    ASSERT_TRUE(value.ok());
    auto request = pool_->make_action(ArcStr("test"), addr(1), value.value());
    ASSERT_TRUE(request.ok()) << request.error().chain_text();
    // The kind is checked first because the static_cast on the next line does no check of its own
    // and would be undefined for another payload type.
    ASSERT_EQ(request.value().payload->kind(), typeid(RawPoolAction));
    // An empty place stands for an action made in the run, and the bracketed part of the message
    // is then left out.
    static_cast<RawPoolAction&>(*request.value().payload).recorded_at = c.place;
    auto r = engine::execute_transactions_reverting(state_, std::move(request).value(), clock::SimulationClock{time_, 1});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain_text(), c.chain_text);
    EXPECT_EQ(serial::to_json_text(pool_state()), before);
  }
}

TEST_F(PoolExecution, AnAddressWithoutAWalletPaysNothingAndOwnsNothing) {
  // The liquidity counts in the pool although no position is recorded for the address.
  ASSERT_TRUE(run(R"({"name":"raw_mint","args":{"from":"0x00000000000000000000000000000000000000ee","tick_lower":-60,"tick_upper":60,"amount":"1000"}})").ok());
  EXPECT_EQ(pool_state().liquidity, U128(1000u));
  EXPECT_TRUE(pool_state().positions.empty());
  // A collect for that address also succeeds: having no position means there is nothing to hand
  // out, not an error.
  ASSERT_TRUE(run(R"({"name":"raw_collect","args":{"from":"0x00000000000000000000000000000000000000ee","tick_lower":-60,"tick_upper":60,"amount_0_requested":1,"amount_1_requested":1}})").ok());
}

TEST_F(PoolExecution, RequestsHandedTheirBlocksTimesLeaveWhatRequestsAskingTheClockLeave) {
  // The run loop hands each request the times of its block and of the block
  // before; a request without them asks the clock. Over blocks before the
  // first row of a cached chain, through a gap and past its last row, and
  // over the synthetic chain, with two requests in one block: the same pool
  // state, its loss versus rebalancing included, bit for bit.
  const UtcTime t0 = UtcTime::from_unix(1'600'000'000, 500'000'000).value();
  const auto at = [&](std::int64_t seconds) { return t0.plus_seconds(seconds).value(); };
  clock::SimulationTime cached = time_;
  cached.block_provider = clock::VediduzoBlockProvider{
      clock::block_cache_from_rows({{100, t0}, {101, at(13)}, {105, at(20)}, {106, at(47)}}).value()};
  // Blocks 98 and 99 lie before the first cached row, 103 in the gap between 101 and 105, and 107
  // and 112 after the last row. Blocks 101 and 106 each carry two requests. Swaps go in both
  // directions, so the price moves both ways while time passes.
  const struct Step {
    std::uint64_t block;
    const char* payload;
  } steps[] = {
      {98, R"({"name":"raw_mint","args":{"tick_lower":-600,"tick_upper":600,"amount":"1000000000000"}})"},
      {99, R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"1000000000"}})"},
      {100, R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"3000000000"}})"},
      {101, R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":120,"amount":"500000000000"}})"},
      {101, R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"2000000000"}})"},
      {103, R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"1500000000"}})"},
      {106, R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"2500000000"}})"},
      {106, R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"500000000"}})"},
      {107, R"({"name":"raw_swap","args":{"zero_for_one":false,"amount_specified":"1000000000"}})"},
      {112, R"({"name":"raw_swap","args":{"zero_for_one":true,"amount_specified":"700000000"}})"},
  };
  for (const clock::SimulationTime* time : {&cached, &time_}) {
    const std::string chain = time == &cached ? "the cached chain" : "the synthetic chain";
    engine::SharedState asking;
    std::unique_ptr<UniswapV3> asking_pool;
    set_up(asking, asking_pool);
    engine::SharedState handed;
    std::unique_ptr<UniswapV3> handed_pool;
    set_up(handed, handed_pool);
    // Reset for each chain, since times worked out on one must not be carried into the other.
    std::optional<clock::BlockTimes> times;
    for (const Step& s : steps) {
      // The previous result is passed back in, so each step continues from the last one, even when
      // the next request is in the same block or several blocks on.
      times = time->block_times(s.block, times);
      ASSERT_TRUE(times.has_value()) << chain << ", block " << s.block;
      // The two clocks differ in nothing but the times handed over, so a difference in the final
      // states must come from there.
      const clock::SimulationClock with_times{*time, s.block, times};
      const clock::SimulationClock without{*time, s.block};
      // Each engine gets a request built by its own pool, because executing consumes the request.
      for (auto [state, pool, clock] : {std::tuple{&asking, asking_pool.get(), &without},
                                        std::tuple{&handed, handed_pool.get(), &with_times}}) {
        auto value = serial::from_json<serial::Value>(s.payload);
        ASSERT_TRUE(value.ok());
        auto request = pool->make_action(ArcStr("test"), addr(1), value.value());
        ASSERT_TRUE(request.ok());
        auto done = engine::execute_transactions_reverting(*state, std::move(request).value(), *clock);
        ASSERT_TRUE(done.ok()) << chain << ", block " << s.block << ": " << done.error().chain_text();
      }
    }
    const auto& got = handed.view().get_protocol_state<UniswapV3StateObject>(handed_pool->id()).state;
    const auto& expected = asking.view().get_protocol_state<UniswapV3StateObject>(asking_pool->id()).state;
    EXPECT_TRUE(got == expected) << chain;
    EXPECT_EQ(serial::to_json_text(got), serial::to_json_text(expected)) << chain;
    // The loss versus rebalancing accrued: the comparison covers the times.
    const PositionMetrics* p = got.metrics_collector.positions.get(addr(1))->get(TickRange{I24(-600), I24(600)});
    ASSERT_NE(p, nullptr) << chain;
    // Without this the comparison could hold trivially, with both sides at 0 because no time had
    // gone into the loss.
    EXPECT_GT(p->lvr.lvr, 0.0) << chain;
    EXPECT_GT(got.metrics_collector.lvr.volatility, 0.0) << chain;
  }
}

TEST_F(PoolExecution, StateObjectRoundTripsThroughTheRegistry) {
  ASSERT_TRUE(run(R"({"name":"raw_mint","args":{"tick_lower":-60,"tick_upper":60,"amount":"1000"}})").ok());
  std::string text;
  serial::JsonEncoder e(text);
  // Writes through the base type, so the text must carry a tag naming the concrete type. The read
  // below picks the type by that tag.
  engine::write_boxed(e, *state_.protocol_states.get(pool_->id())->get());
  auto back = read_boxed_text<engine::ProtocolState>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // The reader returns a base pointer. The cast proves that the registry built the concrete state
  // type, whose contents can then be compared.
  const auto* object = dynamic_cast<const UniswapV3StateObject*>(back.value().get());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->state, pool_state());
  EXPECT_EQ(serial::debug_text(object->state).rfind("UniswapV3State { liquidity: 1000, ", 0), 0u);
  std::string pool_text;
  serial::JsonEncoder pe(pool_text);
  engine::write_boxed(pe, *pool_);
  // rfind with position 0 tests for a prefix: the tag comes first and the pool's fields follow
  // under it.
  EXPECT_EQ(pool_text.rfind(R"({"UniswapV3":{"id":"pool",)", 0), 0u);
  auto pool_back = read_boxed_text<engine::Protocol>(pool_text);
  ASSERT_TRUE(pool_back.ok()) << pool_back.error().message;
}

}  // namespace pool_protocol_test

namespace pool_protocol_test {

// The swap totals are stored as smallest units; a state that holds them in
// whole tokens as floats reads each as the units of the float's shortest
// digits, floored, held at 2^256 - 1. Token0 has 18 decimals and token1 6.
TEST(PoolProtocol, SwapTotalsStoredInWholeTokensReadAsTheirUnits) {
  auto made = UniswapV3::make(params());
  ASSERT_TRUE(made.ok());
  UniswapV3MetricsCollector c = made.value().record().initial_state.metrics_collector;
  // 5 and 7 are markers that differ from each other and from 0, so the check below also shows the
  // order of the tokens.
  c.total_volume = {U256(5u), U256(7u)};
  const std::string text = serial::to_json_text(c);
  ASSERT_NE(text.find(R"("total_volume":["0x5","0x7"],"total_fee":["0x0","0x0"])"), std::string::npos) << text;
  const struct {
    const char* totals;
    const char* volume0;
    const char* volume1;
    const char* fee0;
    const char* fee1;
  } cases[] = {
      {R"("total_volume":[1.5,2300.123456],"total_fee":[0.0,-0.0])", "1500000000000000000", "2300123456", "0", "0"},
      {R"("total_volume":[0.6792905909383186,6.521739999999999],"total_fee":["0x5","0x7"])", "679290590938318600",
       "6521739", "5", "7"},
      // 10^30 WETH and 10^39 USDC: beyond 128 bits; 2^300 beyond 256.
      {R"("total_volume":[1e30,-2.0],"total_fee":[1e-19,1e39])", "1000000000000000019884624838656000000000000000000", "0",
       "0", "999999999999999939709166371603178586112000000"},
      {R"("total_volume":[2.037035976334486e90,1e-6],"total_fee":[1e-7,0.5e-6])",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935", "1", "100000000000", "0"},
  };
  // Each case swaps the unit totals in the text for other forms. Token1's 6.521739999999999 is
  // 6521739.999999999 units and floors to 6521739, while 0.5e-6 is half a unit and gives 0, as
  // does a negative total. 1e30 expands to the exact value of that double,
  // 1000000000000000019884624838656, before the 18 decimals are applied.
  for (const auto& k : cases) {
    std::string legacy = text;
    legacy.replace(legacy.find(R"("total_volume")"),
                   std::string(R"("total_volume":["0x5","0x7"],"total_fee":["0x0","0x0"])").size(), k.totals);
    auto back = serial::from_json<UniswapV3MetricsCollector>(legacy);
    ASSERT_TRUE(back.ok()) << back.error().message << " " << k.totals;
    auto tree = serial::from_json<serial::Value>(legacy);
    ASSERT_TRUE(tree.ok());
    // The same record is read from a generic tree as well, as the text and tree readers must agree
    // on every total.
    auto from_tree = serial::from_value<UniswapV3MetricsCollector>(tree.value());
    ASSERT_TRUE(from_tree.ok()) << from_tree.error().message;
    EXPECT_EQ(from_tree.value(), back.value()) << k.totals;
    const UniswapV3MetricsCollector& r = back.value();
    EXPECT_EQ(r.total_volume.token0.to_dec(), k.volume0) << k.totals;
    EXPECT_EQ(r.total_volume.token1.to_dec(), k.volume1) << k.totals;
    EXPECT_EQ(r.total_fee.token0.to_dec(), k.fee0) << k.totals;
    EXPECT_EQ(r.total_fee.token1.to_dec(), k.fee1) << k.totals;
  }
}

// A total that is no number, written null (or NaN in MessagePack) beside
// whole tokens or units, is refused as every 256-bit member refuses it, its
// place named: taken as 0, the pool's later totals would restart from it.
TEST(PoolProtocol, SwapTotalsThatAreNoNumberAreRefusedNamingTheirPlace) {
  auto made = UniswapV3::make(params());
  ASSERT_TRUE(made.ok());
  const UniswapV3MetricsCollector c = made.value().record().initial_state.metrics_collector;
  const std::string text = serial::to_json_text(c);
  const std::string saved = R"("total_volume":["0x0","0x0"],"total_fee":["0x0","0x0"])";
  ASSERT_NE(text.find(saved), std::string::npos) << text;
  // Replaces both totals at once in a fresh copy of the text, so the cases do not build on each
  // other.
  const auto with_totals = [&](const char* totals) {
    std::string edited = text;
    return edited.replace(edited.find(saved), saved.size(), totals);
  };
  const std::string null_refused =
      R"(invalid type: unit value, expected an unsigned 256-bit integer as "0x" and hexadecimal digits)";
  const struct {
    const char* totals;
    const char* path;
  } cases[] = {
      {R"("total_volume":["0x5","0x7"],"total_fee":["0x0",null])", "total_fee.1"},
      {R"("total_volume":[null,2.5],"total_fee":[0.0,0.0])", "total_volume.0"},
      {R"("total_volume":[1.5,2.5],"total_fee":[null,0.0])", "total_fee.0"},
  };
  for (const auto& k : cases) {
    auto back = serial::from_json<UniswapV3MetricsCollector>(with_totals(k.totals));
    ASSERT_FALSE(back.ok()) << k.totals;
    // The text reader adds a line and column after the message, so just the beginning is compared.
    // The tree reader below has no position to report, so there the message must match in full.
    EXPECT_EQ(back.error().message.rfind(null_refused, 0), 0u) << back.error().message;
    // The path names the member and the index within the pair, so "total_fee.1" is token1's fee.
    EXPECT_EQ(back.error().path, k.path) << k.totals;
    auto tree = serial::from_json<serial::Value>(with_totals(k.totals));
    ASSERT_TRUE(tree.ok());
    auto from_tree = serial::from_value<UniswapV3MetricsCollector>(tree.value());
    ASSERT_FALSE(from_tree.ok()) << k.totals;
    EXPECT_EQ(from_tree.error().message, null_refused) << k.totals;
  }
  // MessagePack writes a NaN where JSON writes null.
  auto tree = serial::from_json<serial::Value>(text);
  ASSERT_TRUE(tree.ok());
  serial::Value& collector = tree.value();
  // A map's children alternate between key and value, so the value of entry i is at 2 * i + 1.
  // Within total_fee, child 1 is token1's total.
  for (std::size_t i = 0; i < collector.size(); ++i) {
    if (collector.key(i).text() == "total_fee")
      collector.children()[2 * i + 1].children()[1] = serial::Value::floating(std::numeric_limits<double>::quiet_NaN());
  }
  auto packed = serial::from_msgpack<UniswapV3MetricsCollector>(serial::to_msgpack(collector));
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error().message.rfind("invalid type: floating point `NaN`, expected", 0), 0u)
      << packed.error().message;
}

TEST(PoolProtocol, NonFiniteCollectorFloatsAreWrittenNullAndReadBackAsNaN) {
  auto made = UniswapV3::make(params());
  ASSERT_TRUE(made.ok());
  UniswapV3MetricsCollector c = made.value().record().initial_state.metrics_collector;
  c.lvr.volatility = std::numeric_limits<double>::quiet_NaN();
  const std::string text = serial::to_json_text(c);
  EXPECT_NE(text.find(R"("volatility":null)"), std::string::npos) << text;
  auto back = serial::from_json<UniswapV3MetricsCollector>(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  // NaN differs from itself, so comparing whole collectors would fail here. The float is tested
  // with isnan and the rest through the text.
  EXPECT_TRUE(std::isnan(back.value().lvr.volatility));
  EXPECT_EQ(serial::to_json_text(back.value()), text);
  // A null where no float stands is still refused.
  auto slot0 = serial::from_json<Slot0>(R"({"sqrt_price_x96":null})");
  EXPECT_FALSE(slot0.ok());
}

}  // namespace pool_protocol_test
