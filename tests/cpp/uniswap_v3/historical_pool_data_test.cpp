// A real pool's state rebuilt from data-library rows: raw liquidity as an
// exact decimal shift cut toward zero, bound ticks summed per tick, the
// active liquidity over lower <= tick < upper, and the load's calls in their
// order, each failure ending it with nothing asked after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memory_pool_data_source.hpp"
#include "uniswap_v3/generators/historical_pool_data.hpp"

namespace dva::uv3 {
namespace historical_pool_data_test {

// Amounts are parsed from text, not from floating-point literals, so that one such as
// 340282366920938463463.374607431768211455 reaches the conversion with its last digit intact.
BigDecimal dec(std::string_view text) { return BigDecimal::parse(text).value(); }
// Sets the bounds and the amount alone. Token id, owner and source keep their defaults, so an
// error about such a row calls it "Liquidity positions, row N" and names no file.
LiquidityPositionRow row(std::int32_t lower, std::int32_t upper, std::string_view lp) {
  return LiquidityPositionRow{lower, upper, dec(lp)};
}
U128 u128(std::string_view text) { return U128::parse(text).value(); }
I128 i128(std::string_view text) { return I128::parse(text).value(); }

// The same twenty bytes as kPoolText: 0xab first, 0x01 last, zeros between. The two must change
// together, since the expected call texts are built from kPoolText.
Address pool_address() {
  Address20 bytes{};
  bytes[0] = 0xab;
  bytes[19] = 0x01;
  return Address(bytes);
}
// This is 2^96, a price of exactly 1 in the pool's Q64.96 square-root form. Price 1 belongs to
// tick 0 while the load fixture stores tick -5, so the load tests also show that price and tick
// are each passed on as given, neither computed from the other.
const BigUint kPrice = BigUint::parse("79228162514264337593543950336").value();
constexpr const char* kPoolText = "0xab00000000000000000000000000000000000001";

// The cut comes before the sign and range checks: -0.5 at 10^0 becomes 0 and is accepted, while -1
// at 10^6 is still negative after the cut and is refused. Likewise 0.0000001 times 10^6 is 0.1,
// which becomes 0.
TEST(HistoricalPoolData, RawLiquidityIsTheDecimalShiftedAndCutTowardZero) {
  struct Case {
    const char* name;
    BigDecimal lp;
    unsigned k;
    const char* expected;  // decimal, or the error's message
  };
  BigDecimal fits_exponent = dec("34");
  // A negative scale multiplies: 34 with scale -37 is 34 times 10^37, or 3.4e38, just under 2^128
  // (about 3.4028e38). The neighbour 35 times 10^37 is just over it, so the pair brackets the
  // limit in exponent form.
  fits_exponent.scale = -37;  // 3.4e38 in the data set's exponent form
  BigDecimal big_exponent = dec("35");
  big_exponent.scale = -37;
  // In the case of 100,001 digits the message keeps the first 20 and the last 20 digits around an
  // ellipsis. The ellipsis bytes end their own string literal because the zeros that follow would
  // otherwise be read as further digits of the hex escape.
  const Case cases[] = {
      {"a fraction scaled to whole units", dec("1.5"), 6, "1500000"},
      {"a dust amount below one unit", dec("0.0000001"), 6, "0"},
      {"a negative dust amount is zero, not negative", dec("-0.5"), 0, "0"},
      {"scale 10^12 of decimals 6 and 18", dec("2.000000000000999"), 12, "2000000000000"},
      {"the largest 128-bit liquidity", dec("340282366920938463463.374607431768211455"), 18,
       "340282366920938463463374607431768211455"},
      {"one above 128 bits", dec("340282366920938463463374607431768211456"), 0,
       "Generic error: Uint conversion error: Value is too large for Uint<128> (lp_amount "
       "340282366920938463463374607431768211456 times 10^0)"},
      {"a negative amount", dec("-1"), 6,
       "Generic error: Uint conversion error: Negative values cannot be represented as Uint<128> (lp_amount -1 "
       "times 10^6)"},
      {"an exponent form within 128 bits", fits_exponent, 0, "340000000000000000000000000000000000000"},
      {"an exponent form beyond 128 bits", big_exponent, 0,
       "Generic error: Uint conversion error: Value is too large for Uint<128> (lp_amount 35e+37 times 10^0)"},
      {"an amount of 100,001 digits, cut short", dec("1" + std::string(100000, '0')), 12,
       "Generic error: Uint conversion error: Value is too large for Uint<128> (lp_amount "
       "10000000000000000000\xE2\x80\xA6" "00000000000000000000 (100001 digits) times 10^12)"},
      {"150000. and 100,000 fraction zeros", dec("150000." + std::string(100000, '0')), 12, "150000000000000000"},
  };
  for (const Case& c : cases) {
    auto l = raw_liquidity(LiquidityPositionRow{0, 1, c.lp}, c.k);
    // Value and error message are compared as one text, so a case that should fail but converts
    // shows the number it gave, and the reverse shows the message.
    EXPECT_EQ(l ? l.value().to_dec() : l.error().message(), c.expected) << c.name;
  }
}

// The exponent is floor((decimals0 + decimals1) / 2): 6 and 18 give 12, and 6 and 7 give 13 / 2 =
// 6.
TEST(HistoricalPoolData, ScaleExponentIsTheHalfSumOfDecimalsRoundedDown) {
  UniswapV3PoolInfo info;
  info.token0_decimals = 6;
  info.token1_decimals = 18;
  EXPECT_EQ(liquidity_scale_exponent(info), 12u);
  info.token1_decimals = 7;
  EXPECT_EQ(liquidity_scale_exponent(info), 6u);
  // The sum 510 does not fit eight bits. Added in that width it would wrap to 254 and give 127
  // instead of 255.
  info.token0_decimals = 255;
  info.token1_decimals = 255;
  EXPECT_EQ(liquidity_scale_exponent(info), 255u);
}

// Each row adds its liquidity L to the gross of both its bounds, and to the net as +L at the lower
// and -L at the upper. At tick 60 the first row opens with 2 and the second closes with 3: gross
// 5, net 2 - 3 = -1.
TEST(HistoricalPoolData, BoundTicksSumGrossAndSignedNetInAscendingOrder) {
  const std::vector<LiquidityPositionRow> rows = {
      row(60, 120, "2"),    // shares tick 60 with the next row's upper bound
      row(-60, 60, "3"),
      row(-60, 180, "5"),   // shares the lower bound -60
      row(240, 300, "0"),   // zero amount: both ticks still appear
      row(30, 30, "7"),     // equal bounds: 2L gross, net unchanged
  };
  // The exponent 0 keeps the amounts as written. The row with equal bounds is accepted here, since
  // refusing such ranges is the work of check_position_rows; its 7 counts twice in the gross of
  // tick 30 and cancels in the net.
  auto ticks = ticks_from_positions(rows, 0).value();
  struct Expected {
    std::int32_t tick;
    const char* gross;
    const char* net;
  };
  const Expected expected[] = {
      {-60, "8", "8"}, {30, "14", "0"}, {60, "5", "-1"}, {120, "2", "-2"},
      {180, "5", "-5"}, {240, "0", "0"}, {300, "0", "0"},
  };
  // Must stop the test on a mismatch, because the loop below indexes `expected` by the size of
  // `ticks`.
  ASSERT_EQ(ticks.size(), std::size(expected));
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].tick, expected[i].tick) << i;
    EXPECT_EQ(ticks[i].liquidity_gross, u128(expected[i].gross)) << i;
    EXPECT_EQ(ticks[i].liquidity_net, i128(expected[i].net)) << i;
    // Position rows carry no fee growth, so the rebuilt ticks start with zero on both tokens.
    EXPECT_EQ(ticks[i].fee_growth_outside_x128, (Pair<U256>{})) << i;
  }
  // No rows is a valid input and gives an empty list, not an error.
  EXPECT_TRUE(ticks_from_positions({}, 12).value().empty());
}

TEST(HistoricalPoolData, ActiveLiquidityCountsLowerBoundButNotUpper) {
  // At exponent 6 these are 1500000 and 250000. The ranges overlap on tick 59 alone, where the sum
  // is 1750000; at 60 the first row has ended and 250000 remains.
  const std::vector<LiquidityPositionRow> rows = {row(-60, 60, "1.5"), row(59, 61, "0.25")};
  struct Case {
    std::int32_t tick;
    const char* expected;
  };
  const Case cases[] = {{-61, "0"}, {-60, "1500000"}, {59, "1750000"}, {60, "250000"}, {61, "0"}};
  for (const Case& c : cases)
    EXPECT_EQ(active_liquidity_at_tick(c.tick, rows, 6).value(), u128(c.expected)) << c.tick;
  // Without rows the sum is zero whatever the tick.
  EXPECT_EQ(active_liquidity_at_tick(0, {}, 6).value(), U128{});
}

TEST(HistoricalPoolData, ARowThatDoesNotFitEndsTheWholeComputation) {
  // The first row converts and the second does not, so a result holding only the first row's share
  // would show up here as a missing error.
  const std::vector<LiquidityPositionRow> rows = {row(-60, 60, "1"), row(-60, 60, "-2")};
  EXPECT_EQ(ticks_from_positions(rows, 0).error().message(),
            "Generic error: Uint conversion error: Negative values cannot be represented as Uint<128> (lp_amount -2 "
            "times 10^0)");
  // Tick 0 lies inside both ranges, so the negative row has to be converted and fails the sum.
  EXPECT_FALSE(active_liquidity_at_tick(0, rows, 0).ok());
  // A row out of range of the tick is never converted.
  EXPECT_EQ(active_liquidity_at_tick(100, rows, 0).value(), U128{});
}

// Rows as a hand-written file may hold them, each refused naming its file and
// row, or taken; the pool has decimals 6 and 18 (scale 10^12) and spacing 10.
TEST(HistoricalPoolData, RowsTheChainCouldNotHaveWrittenAreRefusedNamingTheirSourceAndRow) {
  // The source given here is the text that opens the expected messages. Row numbers after it count
  // from 1.
  const auto held = [](std::optional<std::uint64_t> id, std::int32_t lower, std::int32_t upper, std::string_view lp) {
    LiquidityPositionRow r = row(lower, upper, lp);
    r.token_id = id;
    r.source = ArcStr("Cache file 'p'");
    return r;
  };
  // A position held on the pool itself, by the owner whose address ends in
  // the byte `who`.
  const auto direct = [&](std::uint8_t who, std::int32_t lower, std::int32_t upper, std::string_view lp) {
    // Without a token id the row is identified by its owner and range instead, which is what the
    // duplicate check for direct positions compares.
    LiquidityPositionRow r = held(std::nullopt, lower, upper, lp);
    Address20 bytes{};
    bytes[19] = who;
    r.owner = Address(bytes);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<LiquidityPositionRow> rows;
    std::int64_t spacing;
    const char* expected;  // "" when taken
  };
  // Duplicates are reported with both row numbers, the earlier first, even when other rows lie
  // between, as in rows 1 and 4. Several rows without a token id are not duplicates of each other
  // as such: owner, lower and upper tick must all agree. The outermost ticks depend on the
  // spacing: 887272 is a multiple of 2 but not of 10, where 887270 is the last usable one.
  const Case cases[] = {
      {"rows as the chain writes them", {held(1, -887270, 887270, "2"), direct(1, -10, 10, "1"),
                                         direct(2, -10, 10, "1"), held(2, 0, 10, "0")}, 10, ""},
      // The pool keys a position held on it by owner and range: one owner's
      // two rows of one range would count its liquidity twice.
      {"one owner's direct positions over two ranges", {direct(1, -10, 10, "1"), direct(1, -10, 20, "1"),
                                                        direct(1, -20, 10, "1")}, 10, ""},
      {"a token and a direct position of one owner over one range",
       {[&] { LiquidityPositionRow r = direct(1, -10, 10, "1"); r.token_id = 5; return r; }(), direct(1, -10, 10, "1")},
       10, ""},
      {"one owner's two direct positions over one range",
       {direct(1, -10, 10, "1"), direct(2, -10, 10, "1"), held(3, -10, 10, "1"), direct(1, -10, 10, "2")}, 10,
       "Generic error: Cache file 'p', rows 1 and 4, field `owner`: two positions without a token_id are held by "
       "0x0000000000000000000000000000000000000001 from tick -10 to tick 10, where the pool holds one position for "
       "an owner and a range"},
      {"the outermost ticks, on a spacing of 2", {held(1, -887272, 887272, "1")}, 2, ""},
      {"reversed ticks", {held(1, -10, 10, "1"), held(2, 10, -10, "1")}, 10,
       "Generic error: Cache file 'p', row 2, field `tick_lower`: tick_lower 10 is not below tick_upper -10"},
      {"equal ticks", {held(1, 30, 30, "1")}, 10,
       "Generic error: Cache file 'p', row 1, field `tick_lower`: tick_lower 30 is not below tick_upper 30"},
      {"a lower tick one below the least", {held(1, -887273, 887272, "1")}, 1,
       "Generic error: Cache file 'p', row 1, field `tick_lower`: tick -887273 is beyond the pool's ticks, -887272 to "
       "887272"},
      {"an upper tick one above the greatest", {held(1, 0, 887273, "1")}, 1,
       "Generic error: Cache file 'p', row 1, field `tick_upper`: tick 887273 is beyond the pool's ticks, -887272 to "
       "887272"},
      {"a negative lower tick off the spacing", {held(1, -15, 10, "1")}, 10,
       "Generic error: Cache file 'p', row 1, field `tick_lower`: tick -15 is not a multiple of the pool's tick "
       "spacing 10"},
      {"an upper tick off the spacing", {held(1, 0, 887272, "1")}, 10,
       "Generic error: Cache file 'p', row 1, field `tick_upper`: tick 887272 is not a multiple of the pool's tick "
       "spacing 10"},
      {"a token held twice", {held(7, 0, 10, "1"), held(8, 0, 10, "1"), held(7, 10, 20, "1")}, 10,
       "Generic error: Cache file 'p', rows 1 and 3, field `token_id`: two positions hold token 7"},
      {"a negative amount", {held(1, 0, 10, "-1")}, 10,
       "Generic error: Cache file 'p', row 1, field `lp_amount`: Uint conversion error: Negative values cannot be "
       "represented as Uint<128> (lp_amount -1 times 10^12)"},
      // 2^128 / 10^12 and one unit below it.
      {"an amount whose liquidity is 2^128", {held(1, 0, 10, "340282366920938463463374607.431768211456")}, 10,
       "Generic error: Cache file 'p', row 1, field `lp_amount`: Uint conversion error: Value is too large for "
       "Uint<128> (lp_amount 340282366920938463463374607.431768211456 times 10^12)"},
      {"an amount whose liquidity is 2^128 - 1", {held(1, 0, 10, "340282366920938463463374607.431768211455")}, 10, ""},
      {"a row of no source", {row(10, 0, "1")}, 10,
       "Generic error: Liquidity positions, row 1, field `tick_lower`: tick_lower 10 is not below tick_upper 0"},
  };
  for (const Case& c : cases) {
    UniswapV3PoolInfo info;
    info.token0_decimals = 6;
    info.token1_decimals = 18;
    info.tick_spacing = c.spacing;
    auto checked = check_position_rows(c.rows, info);
    // An accepted set of rows yields the empty text, so a case expecting "" fails with the refusal
    // itself printed.
    EXPECT_EQ(checked ? "" : checked.error().message(), c.expected) << c.name;
  }
}

// 2^127 and 2^127 - 1, by hand: each fits a position's 128 bits.
constexpr const char* kHalf = "170141183460469231731687303715884105728";
constexpr const char* kHalfLess = "170141183460469231731687303715884105727";

// Gross is held in 128 unsigned bits and net in 128 signed bits, so a single row of 2^127 fits the
// gross of its lower bound but not the net.
TEST(HistoricalPoolData, TickSumsBeyondTheirWidthsAreRefusedNotWrapped) {
  struct Case {
    const char* name;
    std::vector<LiquidityPositionRow> rows;
    const char* expected;  // the error's message, or "" when the sums fit
  };
  // In the first case the net at -60 would be 2^128 as well, yet the message names the gross,
  // which is therefore checked first. In the third the upper bound collects -(2^127 - 1) - 2 =
  // -(2^127 + 1), one below the least signed value.
  const Case cases[] = {
      {"gross of two halves at a shared lower bound is 2^128",
       {row(-60, 60, kHalf), row(-60, 120, kHalf)},
       "Generic error: Liquidity sum error: liquidity_gross at tick -60 sums to "
       "340282366920938463463374607431768211456: Value is too large for Uint<128>"},
      {"net of one half at its lower bound is above the signed 128-bit range",
       {row(0, 60, kHalf)},
       "Generic error: Liquidity sum error: liquidity_net at tick 0 sums to "
       "170141183460469231731687303715884105728: Value is too large for Int<128>"},
      {"net of two just-fitting halves at their upper bound is below the signed range",
       {row(-60, 0, kHalfLess), row(-120, 0, "2")},
       "Generic error: Liquidity sum error: liquidity_net at tick 0 sums to "
       "-170141183460469231731687303715884105729: Value is too small for Int<128>"},
      // Wider sums on the way cancel: the net at 0 ends at 0, the gross fits.
      {"a lower and an upper bound cancelling at one tick", {row(-60, 0, kHalfLess), row(0, 60, kHalfLess)}, ""},
  };
  for (const Case& c : cases) {
    auto ticks = ticks_from_positions(c.rows, 0);
    EXPECT_EQ(ticks ? "" : ticks.error().message(), c.expected) << c.name;
  }
  // The edges themselves, kept, by hand: at -60 the net is 2^127 - 1; at 0
  // the gross is (2^127 - 1) + 2^127 = 2^128 - 1 and the net
  // 2^127 - (2^127 - 1) = 1; at 60 the net is -2^127.
  auto edges = ticks_from_positions(std::vector{row(-60, 0, kHalfLess), row(0, 60, kHalf)}, 0);
  // The entries are read by index below, so both the result and its size of three are required
  // first.
  ASSERT_TRUE(edges);
  ASSERT_EQ(edges.value().size(), 3u);
  EXPECT_EQ(edges.value()[0].liquidity_net, I128::parse(kHalfLess).value());
  EXPECT_EQ(edges.value()[1].liquidity_gross, u128("340282366920938463463374607431768211455"));
  EXPECT_EQ(edges.value()[1].liquidity_net, I128(1));
  EXPECT_EQ(edges.value()[2].liquidity_net, I128::parse("-170141183460469231731687303715884105728").value());
  // At tick 0 both ranges are active and 2^127 + 2^127 = 2^128, one more than the unsigned width
  // holds.
  const std::vector<LiquidityPositionRow> active = {row(-60, 60, kHalf), row(-120, 120, kHalf)};
  auto past = active_liquidity_at_tick(0, active, 0);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(),
            "Generic error: Liquidity sum error: the active liquidity at tick 0 sums to "
            "340282366920938463463374607431768211456: Value is too large for Uint<128>");
  // The same rows succeed at tick 60, where the first range has ended: only what is active at the
  // asked tick has to fit.
  EXPECT_EQ(active_liquidity_at_tick(60, active, 0).value(), u128(kHalf));
  // One unit less in the second row gives 2^127 + 2^127 - 1 = 2^128 - 1, the greatest sum that is
  // kept.
  const std::vector<LiquidityPositionRow> at_the_edge = {row(-60, 60, kHalf), row(-120, 120, kHalfLess)};
  EXPECT_EQ(active_liquidity_at_tick(0, at_the_edge, 0).value(), u128("340282366920938463463374607431768211455"));
}

// ---- the load --------------------------------------------------------------

class HistoricalLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = clock::Runtime::create(2).value();
    fill();
  }
  // Kept apart from SetUp so that the failure test can fill a fresh source for each case while the
  // runtime stays the same.
  void fill() {
    UniswapV3PoolInfo info;
    info.token0_symbol = "USDC";
    info.token1_symbol = "WETH";
    info.token0_decimals = 6;
    info.token1_decimals = 18;
    info.fee_tier = dec("0.05");
    info.tick_spacing = 10;
    source_->pool_infos_by_pool[pool_address()] = info;
    // Only blocks 6 and 7 exist, 12 seconds apart. Block 7 at 1012 seconds is the 00:16:52
    // expected in the positions call, and block 9 serves as the unknown one.
    source_->blocks = {clock::BlockInfo{6, UtcTime::from_unix(1000).value()},
                       clock::BlockInfo{7, UtcTime::from_unix(1012).value()}};
    source_->slot0s[pool_address()] = PoolSlot0{-5, kPrice};
    // At exponent 12 these become 10^12 over -10 to 10 and 5 * 10^11 over 0 to 20, giving the four
    // ticks -10, 0, 10 and 20.
    source_->positions[pool_address()] = {row(-10, 10, "1"), row(0, 20, "0.5")};
  }

  // One source object is handed over for both source arguments, so its record shows the calls made
  // through either, in one sequence.
  Result<HistoricalPoolData, clock::DataAccessError> load(std::uint64_t block) {
    return load_historical_pool_data(*runtime_, source_, source_, pool_address(), block, {});
  }
  // The calls with the two side-by-side lookups in a fixed order.
  std::vector<std::string> calls() const {
    std::vector<std::string> c = source_->calls();
    // Sorts entries 1 and 2 only, which puts blocks_from_interval before slot0_at; the pool
    // information before them and the positions after them keep their true places. With fewer than
    // three calls recorded the range would run past the end, hence the size check.
    if (c.size() >= 3) std::sort(c.begin() + 1, c.begin() + 3);
    return c;
  }

  clock::RuntimeHandle runtime_;
  std::shared_ptr<test::MemoryPoolDataSource> source_ = std::make_shared<test::MemoryPoolDataSource>();
};

// Positions are asked for by timestamp, not by block number, so that call has to wait for the
// block's time. The slot0 lookup needs only the block number and can run beside the time lookup.
TEST_F(HistoricalLoad, AsksPoolInformationThenBlockTimeAndSlot0ThenPositionsAtThatTime) {
  auto data = load(7).value();
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         std::string("pool_info(") + kPoolText + ")",
                         "blocks_from_interval(BlockNumber(7), BlockNumber(7))",
                         std::string("slot0_at(") + kPoolText + ", BlockNumber(7))",
                         std::string("positions_at(") + kPoolText + ", Timestamp(1970-01-01T00:16:52Z))",
                     }));
  EXPECT_EQ(data.pool_info, source_->pool_infos_by_pool[pool_address()]);
  EXPECT_EQ(data.tick, -5);
  EXPECT_EQ(data.sqrt_price_x96, kPrice);
  // Scale 10^12: the active liquidity at -5 is the first row only.
  EXPECT_EQ(data.liquidity, u128("1000000000000"));
  ASSERT_EQ(data.ticks.size(), 4u);
  EXPECT_EQ(data.ticks[1].tick, 0);
  // Tick 0 is only the lower bound of the second row, so its net is plus 0.5 times 10^12.
  EXPECT_EQ(data.ticks[1].liquidity_net, i128("500000000000"));
}

TEST_F(HistoricalLoad, WithoutPositionsHasNoTicksAndNoLiquidityButSlot0) {
  // Drops the pool's entry altogether, not just its rows: a pool without recorded positions loads
  // as an empty one and does not count as a failure.
  source_->positions.clear();
  auto data = load(7).value();
  EXPECT_TRUE(data.ticks.empty());
  EXPECT_EQ(data.liquidity, U128{});
  EXPECT_EQ(data.tick, -5);
}

TEST_F(HistoricalLoad, EachFailureEndsTheLoadWithNothingAskedAfterIt) {
  struct Case {
    const char* name;
    std::function<void(test::MemoryPoolDataSource&)> arrange;
    std::uint64_t block;
    const char* message;
    std::size_t calls;  // how many calls were made
  };
  // The call counts mark the stage reached: 1 for pool information, 3 once both side-by-side
  // lookups have been asked, 4 once positions have been. Faulty rows therefore also count 4, as
  // they are found only after all answers are in. They are appended behind the two rows of fill(),
  // which makes them row 3.
  const Case cases[] = {
      {"failing pool information", [](auto& s) { s.pool_call_failures["pool_info"] = ChainedError("down"); }, 7,
       "Generic error: down", 1},
      {"unknown pool", [](auto& s) { s.pool_infos_by_pool.clear(); }, 7,
       "Pool not found: Asset { address: 0xab00000000000000000000000000000000000001 }", 1},
      {"no slot0 at or before the block", [](auto& s) { s.slot0s.clear(); }, 7,
       "Vediduzo error: No slot0 data found for block_number 7", 3},
      {"failing slot0 call", [](auto& s) { s.pool_call_failures["slot0_at"] = ChainedError("slot0 down"); }, 7,
       "Generic error: slot0 down", 3},
      {"unknown block", [](auto&) {}, 9, "Vediduzo error: No block for this BlockNumber", 3},
      {"failing positions call", [](auto& s) { s.pool_call_failures["positions_at"] = ChainedError("late"); }, 7,
       "Generic error: late", 4},
      {"a row that does not fit", [](auto& s) { s.positions[pool_address()].push_back(row(0, 10, "-3")); }, 7,
       "Generic error: Liquidity positions, row 3, field `lp_amount`: Uint conversion error: Negative values cannot "
       "be represented as Uint<128> (lp_amount -3 times 10^12)",
       4},
      {"a row the chain could not have written", [](auto& s) { s.positions[pool_address()].push_back(row(0, 15, "1")); },
       7, "Generic error: Liquidity positions, row 3, field `tick_upper`: tick 15 is not a multiple of the pool's tick "
       "spacing 10",
       4},
      // 2 · 1.7e26 at scale 10^12 is 3.4e38, past 2^128 once summed.
      {"positions whose sum does not fit", [](auto& s) {
         // At exponent 12 each amount fits 128 bits alone, so the check of single rows passes.
         // Only the gross at the shared tick -10 reaches 2^128, and the error names the pool and
         // the tick instead of a row.
         s.positions[pool_address()] = {row(-10, 10, "170000000000000000000000000"),
                                        row(-10, 20, "170282366920938463463374607.431768211456")};
       }, 7,
       "Generic error: Pool 0xab00000000000000000000000000000000000001: Liquidity sum error: liquidity_gross at "
       "tick -10 sums to 340282366920938463463374607431768211456: Value is too large for Uint<128>",
       4},
  };
  for (const Case& c : cases) {
    // A new source for each case drops the earlier failures and recorded calls. A lookup still
    // running from the previous case was given the old object and cannot add to this count.
    source_ = std::make_shared<test::MemoryPoolDataSource>();
    fill();
    // Has to follow fill(), since the cases clear, replace or append to what it stored.
    c.arrange(*source_);
    auto data = load(c.block);
    ASSERT_FALSE(data.ok()) << c.name;
    EXPECT_EQ(data.error().message(), c.message) << c.name;
    // The two side-by-side lookups both start; the load may end on one before
    // the other has asked, so its call is waited for (briefly) before counting.
    for (int i = 0; i < 200 && calls().size() < c.calls; ++i) {
      // At most 200 waits of 5 ms, about one second; the loop ends as soon as the expected count
      // is reached.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The count must match exactly, so asking for positions after a failed lookup would give 4
    // instead of 3 and fail the case.
    EXPECT_EQ(calls().size(), c.calls) << c.name;
  }
}

TEST_F(HistoricalLoad, ALookupThatThrowsOnItsWorkerIsAnAsyncFailure) {
  // Here the call throws instead of returning an error. A returned one reads "Generic error: slot0
  // down" in the cases above; the exception is caught and comes back from the load as an error of
  // the "Async" kind.
  source_->throwing_calls = {"slot0_at"};
  auto data = load(7);
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error().message(), "Async: worker lost");
}

}  // namespace historical_pool_data_test
}  // namespace dva::uv3
