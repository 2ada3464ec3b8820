// The uniswap_v3 factory from configuration sections to pools, on a fake
// token source, an in-memory data-library client and a custom spot oracle
// whose price at block b is 1 + b: the order of the pools, the data block
// B = S - 1 (0 for S = 0) against the creation block S, the first error
// dropping everything, token0 failing before token1 is asked, each back-test
// pool followed by the generator replaying its recorded calls, rule failures
// before any lookup, and the historical pool's values and refusals.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clock/simulation_time.hpp"
#include "config/schemas.hpp"
#include "memory_pool_data_source.hpp"
#include "serial/json.hpp"
#include "spot/builder.hpp"
#include "uniswap_v3/factory/custom_pool.hpp"
#include "uniswap_v3/factory/factory.hpp"
#include "uniswap_v3/factory/historical_pool.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"

namespace dva::uv3 {
namespace factory_build_test {

// Shortens the token names in the expectations; meant for fixed, well-formed symbols.
TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

// Answers token lookups from a map and logs each symbol asked for, so that tests can check which
// lookups took place and in what order. The two optional failures let a test break either the
// runtime or the lookup.
class FakeTokens final : public wallet::TokenInfoSource {
 public:
  std::map<std::string, std::uint8_t> decimals = {{"WETH", 18}, {"USDC", 6}, {"WBTC", 8}};
  // Makes runtime() fail. The tests expect the factory to stop then before it asks for a symbol,
  // leaving the log empty.
  std::optional<ChainedError> runtime_failure;
  std::optional<ChainedError> call_failure;
  std::vector<std::string> asked;

  Result<void, ChainedError> runtime() override {
    if (runtime_failure) return err(*runtime_failure);
    return {};
  }
  // The symbol is logged before the outcome is decided, so a lookup that fails or finds nothing
  // still shows in the log. An unknown symbol is a successful answer holding no row, which is
  // distinct from a failed call: the factory reports the first as "Token XYZ not found" and passes
  // the second on unchanged.
  Result<std::optional<wallet::TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    asked.emplace_back(symbol);
    if (call_failure) return err(*call_failure);
    const auto it = decimals.find(std::string(symbol));
    if (it == decimals.end()) return std::optional<wallet::TokenInfoRow>();
    return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{std::string(symbol), it->second});
  }
};

// Block b of the test chain is stamped at this time plus 12 * b seconds.
constexpr std::int64_t kGenesis = clock::SimulationBlockProvider::kGenesisUnixSeconds;

// WETH in USDC: 1 + b at block b of the 12-second chain.
spot::SpotOracle linear_oracle() {
  spot::SpotOracleBuilder builder;
  builder.numeraire = sym("USDC");
  // The two points lie 1200 seconds apart, which is 100 blocks, and the price rises by 100 between
  // them. Block 4 is 48 seconds in, so its price is 1 + 100 * 48 / 1200 = 5.
  const std::int64_t times[] = {kGenesis, kGenesis + 1200};
  const double values[] = {1.0, 101.0};
  builder.processes.push_back(spot::build_custom_oracle(TokenSymbolPair{sym("WETH"), sym("USDC")}, times, values).value());
  return spot::build_spot_oracle(std::move(builder)).value();
}

// The last byte alone tells the test's pools apart; the fixed first byte keeps the address from
// being nearly all zeros.
Address pool_address(std::uint8_t last) {
  Address20 bytes{};
  bytes[0] = 0xab;
  bytes[19] = last;
  return Address(bytes);
}
// Lower-case text, the form in which the expected error messages and the recorded calls show an
// address.
std::string address_text(std::uint8_t last) { return pool_address(last).lower_text(); }

// On a parse failure the test is marked failed and carries on with a default value, instead of
// taking a value that is not there.
serial::Value json(std::string_view text) {
  auto v = serial::parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : serial::Value();
}

// The fee is spliced in without quotes, so it must be written as a JSON number. Here it is a
// fraction of 1: 0.003 gives a fee of 3000 millionths. The historical pools state theirs in
// percent.
std::string custom_pool(const std::string& name, const std::string& token0 = "WETH",
                        const std::string& fee = "0.003") {
  return R"({"pool_name": ")" + name + R"(", "symbol_token0": ")" + token0 +
         R"(", "symbol_token1": "USDC", "fee_tier": )" + fee +
         R"(, "initial_balance": {"amount": 100, "unit": "token0"}})";
}
// A name and an address are enough: tokens, fee, spacing, price and liquidity come from the data
// source.
std::string historical_pool(const std::string& name, std::uint8_t address) {
  return R"({"pool_name": ")" + name + R"(", "address": ")" + address_text(address) + R"("})";
}
// Both lists are written even when empty, so a test can leave out one kind of pool by passing {}.
std::string simulation(const std::vector<std::string>& custom, const std::vector<std::string>& historical) {
  auto list = [](const std::vector<std::string>& pools) {
    std::string out = R"({"pools": [)";
    // The separator goes before each entry but the first, since JSON allows no trailing comma.
    for (std::size_t i = 0; i < pools.size(); ++i) out += (i ? ", " : "") + pools[i];
    return out + "]}";
  };
  return R"({"initial_state": {"custom_state": )" + list(custom) + R"(, "historical_state": )" + list(historical) + "}}";
}
// Has to pass the common schema or each build would be refused. Its start block of 1 does not set
// the block used in these tests: that comes from the simulation time, 5 by default.
constexpr const char* kCommon = R"({"block_number_start": 1, "block_number_end": 2, "numeraire": "USDC"})";

// Fee tier 0.05 is in percent, so the pool's fee is 0.05 * 10^4 = 500. The tokens stand in the
// opposite order to the custom pools' WETH and USDC, which lets the tests see whether symbols and
// decimals are swapped by mistake.
UniswapV3PoolInfo usdc_weth_info() {
  UniswapV3PoolInfo info;
  info.token0_symbol = "USDC";
  info.token1_symbol = "WETH";
  info.token0_decimals = 6;
  info.token1_decimals = 18;
  info.fee_tier = BigDecimal::parse("0.05").value();
  info.tick_spacing = 10;
  return info;
}

// Holds the fakes, the shared state wired to them and the factory under test. A test that replaces
// tokens_ or source_ must call SetUp() again, because the registered token source and the client
// handle still refer to the earlier objects.
class FactoryBuild : public ::testing::Test {
 public:
  // Runs before each test and again inside the table-driven ones. It fills source_ by appending
  // blocks, so those tests give it a new source first; a reused one would hold the blocks twice.
  void SetUp() override {
    // The token source is registered outside the fixture and would outlast it, which is why
    // TearDown() clears it.
    wallet::set_token_info_source(tokens_);
    state_.runtime = engine::StateRuntime{clock::Runtime::create(2).value()};
    state_.spot_oracle = engine::Opaque<spot::SpotOracle>::make(linear_oracle());
    state_.vediduzo_client = clock::DataSourceHandle(source_);
    for (std::uint64_t b = 0; b < 10; ++b)
      source_->blocks.push_back(clock::BlockInfo{b, UtcTime::from_unix(kGenesis + 12 * static_cast<std::int64_t>(b)).value()});
    // Pools 1 and 2 are known to the source. Address 3 is left out so that a back-test can name a
    // pool that is not found.
    for (std::uint8_t a : {1, 2}) {
      source_->pool_infos_by_pool[pool_address(a)] = usdc_weth_info();
      // The square-root price is 2^96, which stands for a price of 1 and so for tick 0, in
      // agreement with the tick given beside it.
      source_->slot0s[pool_address(a)] = PoolSlot0{0, BigUint::parse("79228162514264337593543950336").value()};
      // One position around the price, so it is active at tick 0 and gives the pool two
      // initialized ticks, -10 and 10.
      source_->positions[pool_address(a)] = {LiquidityPositionRow{-10, 10, BigDecimal::parse("2").value()}};
    }
  }
  void TearDown() override { wallet::set_token_info_source(nullptr); }

  // Sets the start block and leaves the other fields at their defaults.
  clock::SimulationTime time(std::uint64_t start) const {
    clock::SimulationTime t;
    t.start_block = clock::BlockNumber(start);
    return t;
  }
  // Runs the whole path from JSON text to pools through create_from_json. The defaults, block 5
  // and simulation mode, make the data block 4, the number some expected messages contain.
  Result<engine::ProtocolBuild, ChainedError> build(const std::string& section, std::uint64_t start = 5,
                                                    bool backtest = false) const {
    return factory_.create_from_json(time(start), state_, json(kCommon), backtest, json(section));
  }
  static std::vector<std::string> ids(const engine::ProtocolBuild& b) {
    std::vector<std::string> out;
    for (const auto& p : b.protocols) out.emplace_back(p->id().as_str());
    return out;
  }
  // A wrong index or a protocol of another type throws and fails the test, as both at() and the
  // cast to a reference are checked. The reference points into the build, which must stay alive
  // while it is used.
  static const UniswapV3& pool(const engine::ProtocolBuild& b, std::size_t i) {
    return dynamic_cast<const UniswapV3&>(*b.protocols.at(i));
  }

  // Shared with the registered source, so a test can change the answers or read the log after
  // SetUp() has handed it over.
  std::shared_ptr<FakeTokens> tokens_ = std::make_shared<FakeTokens>();
  std::shared_ptr<test::MemoryPoolDataSource> source_ = std::make_shared<test::MemoryPoolDataSource>();
  engine::SharedState state_;
  UniswapV3Factory factory_;
};

// The schemas are compared with those of the config library, so the factory has to publish the
// very sections that the configuration defines.
TEST_F(FactoryBuild, PublishesItsIdentifierDebugFormAndSectionSchemas) {
  EXPECT_EQ(factory_.id().as_str(), "uniswap_v3");
  EXPECT_EQ(factory_.debug(), R"(UniswapV3Factory { id: Identifier(ArcStr("uniswap_v3")) })");
  EXPECT_EQ(factory_.simulation_schema(), config::uniswap_v3_simulation_schema());
  EXPECT_EQ(factory_.backtest_schema(), config::uniswap_v3_backtest_schema());
  EXPECT_EQ(factory_.common_schema(), config::common_config_schema());
}

// Two pools of each kind show both orders at once: custom before historical, and list order within
// each kind.
TEST_F(FactoryBuild, BuildsCustomPoolsThenHistoricalOnesEachInListOrder) {
  auto built = build(simulation({custom_pool("c1"), custom_pool("c2", "WETH", "0.0005")},
                                {historical_pool("h1", 1), historical_pool("h2", 2)}))
                   .value();
  EXPECT_EQ(ids(built), (std::vector<std::string>{"c1", "c2", "h1", "h2"}));
  EXPECT_TRUE(built.generators.empty());
  // Four lookups for two custom pools: answers are not reused from one pool to the next. The
  // historical pools add none, as their symbols and decimals come with the pool information.
  EXPECT_EQ(tokens_->asked, (std::vector<std::string>{"WETH", "USDC", "WETH", "USDC"}));

  const UniswapV3Record& c2 = pool(built, 1).record();
  EXPECT_EQ(c2.token, (Pair<TokenSymbol>{sym("WETH"), sym("USDC")}));
  EXPECT_EQ(c2.token_decimals, (Pair<std::uint8_t>{18, 6}));
  // 0.0005 * 10^6 = 500, and the spacing that goes with this custom fee is 1, whereas the
  // historical pool of the same fee keeps the spacing 10 from its information.
  EXPECT_EQ(c2.fee, U24(500));
  EXPECT_EQ(c2.tick_spacing, I24(1));
  EXPECT_TRUE(c2.initial_state.positions.empty());

  const UniswapV3Record& h1 = pool(built, 2).record();
  EXPECT_EQ(h1.token, (Pair<TokenSymbol>{sym("USDC"), sym("WETH")}));
  EXPECT_EQ(h1.token_decimals, (Pair<std::uint8_t>{6, 18}));
  EXPECT_EQ(h1.fee, U24(500));
  EXPECT_EQ(h1.tick_spacing, I24(10));
  // The position's amount of 2 becomes 2 * 10^12 in the pool's integer units; the exponent 12
  // equals half the sum of the decimals, (6 + 18) / 2.
  EXPECT_EQ(h1.initial_state.liquidity, U128::parse("2000000000000").value());
  EXPECT_EQ(h1.initial_state.ticks.size(), 2u);
  // The loaded position shows in the ticks and the active liquidity, but no position entry is made
  // for it, so there is no owner who could burn it.
  EXPECT_TRUE(h1.initial_state.positions.empty());
}

// Two blocks are kept apart: market data is read at the data block, while the pool's clocks start
// at the start block. Mixing them up would shift the price by one step of the oracle or the first
// timestamp by 12 seconds.
TEST_F(FactoryBuild, PricesAtTheBlockBeforeTheStartAndCreatesPoolsAtTheStart) {
  struct Case {
    std::uint64_t start;
    std::uint64_t data_block;
  };
  // A start of 0 has no block before it, so its data block stays 0 instead of wrapping below zero.
  // Starts 0 and 1 therefore share a price but differ in creation time.
  const Case cases[] = {{0, 0}, {1, 0}, {5, 4}};
  for (const Case& c : cases) {
    // A new source empties the call log, so a call made for an earlier start cannot satisfy the
    // search below. SetUp() then connects it to the state.
    source_ = std::make_shared<test::MemoryPoolDataSource>();
    SetUp();
    auto built = build(simulation({custom_pool("c1")}, {historical_pool("h1", 1)}), c.start).value();
    const UniswapV3Record& custom = pool(built, 0).record();
    // The expected numbers are computed from the price at the data block. For start 5 that is
    // block 4 and a price of 5; pricing at the start block would give 6 and another tick.
    const CustomPoolNumbers expected =
        custom_pool_numbers(1.0 + static_cast<double>(c.data_block), 100.0, config::BalanceUnit::Token0, 18, 6, 0.003)
            .value();
    EXPECT_EQ(custom.initial_state.slot0.tick, expected.tick) << c.start;
    EXPECT_EQ(custom.initial_state.slot0.sqrt_price_x96, expected.sqrt_price_x96) << c.start;
    EXPECT_EQ(custom.initial_state.liquidity, expected.liquidity) << c.start;
    EXPECT_EQ(custom.fee, expected.fee) << c.start;
    // For start 5 this is the genesis time plus 60 seconds. The cast matches the 32-bit timestamps
    // that observations hold.
    const std::uint32_t start_time = static_cast<std::uint32_t>(kGenesis + 12 * static_cast<std::int64_t>(c.start));
    for (std::size_t i = 0; i < 2; ++i) {
      const UniswapV3State& s = pool(built, i).record().initial_state;
      // Pool 0 is the custom one and pool 1 the historical one; both must count from the start
      // block, not from the data block.
      EXPECT_EQ(s.metrics_collector.lvr.last_block, clock::BlockNumber(c.start)) << c.start << " pool " << i;
      // Stops the test before the next line reads through a null pointer.
      ASSERT_NE(s.observations.get(0), nullptr);
      EXPECT_EQ(s.observations.get(0)->block_timestamp, U32(start_time)) << c.start << " pool " << i;
    }
    const std::string b = std::to_string(c.data_block);
    const std::vector<std::string> calls = source_->calls();
    // The log holds each call as text, so the search shows that the historical pool's slot0 was
    // read at the data block.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "slot0_at(" + address_text(1) + ", BlockNumber(" + b + "))"),
              calls.end())
        << c.start;
  }
}

// The log of lookups proves where the build stopped. With the unknown token XYZ, the first pool's
// two lookups and XYZ itself are logged, but not the USDC that would have been next, and the pool
// already built is not returned.
TEST_F(FactoryBuild, TheFirstErrorDropsEverythingAndAsksNothingAfterIt) {
  struct Case {
    const char* name;
    // Gets the fixture as an argument, since the lambdas capture nothing. They reach its members
    // through a base reference, which works because those members are public.
    std::function<void(FactoryBuild&)> arrange;
    std::string section;
    const char* message;
    // The symbols expected in the log when the build fails, in order; a lookup too many fails the
    // case as well as one too few.
    std::vector<std::string> asked;
  };
  // The rows move the failure step by step along the build: the runtime, the first lookup, a later
  // pool's token, the price, and then the historical data. The last two rows have no custom pools,
  // so nothing is asked of the token source.
  const Case cases[] = {
      {"unknown token0 of the second pool", [](FactoryBuild&) {},
       simulation({custom_pool("c1"), custom_pool("c2", "XYZ")}, {historical_pool("h1", 1)}), "Token XYZ not found",
       {"WETH", "USDC", "XYZ"}},
      {"a failing token call, unchanged", [](FactoryBuild& f) { f.tokens_->call_failure = ChainedError("Generic error: down"); },
       simulation({custom_pool("c1")}, {}), "Generic error: down", {"WETH"}},
      {"the runtime's failure, unchanged",
       [](FactoryBuild& f) { f.tokens_->runtime_failure = ChainedError("Failed to init async runtime"); },
       simulation({custom_pool("c1")}, {}), "Failed to init async runtime", {}},
      {"a pair the oracle cannot price", [](FactoryBuild& f) { f.tokens_->decimals["WBTC"] = 8; },
       simulation({custom_pool("c1", "WBTC")}, {}), "Spot error: No data source found for pair WBTC/USDC",
       {"WBTC", "USDC"}},
      {"a historical pool after custom ones", [](FactoryBuild& f) { f.source_->slot0s.clear(); },
       simulation({custom_pool("c1")}, {historical_pool("h1", 1)}),
       "Vediduzo error: No slot0 data found for block_number 4", {"WETH", "USDC"}},
      {"no data-library client", [](FactoryBuild& f) { f.state_.vediduzo_client.reset(); },
       simulation({}, {historical_pool("h1", 1)}), "Vediduzo client is unavailable", {}},
      {"a client that answers only the clock's calls",
       [](FactoryBuild& f) {
         // The handle is set here, but its source does not offer the calls for pool data. The
         // factory is expected to treat that like a client that is absent.
         f.state_.vediduzo_client = clock::DataSourceHandle(std::make_shared<test_support::MemoryDataSource>());
       },
       simulation({}, {historical_pool("h1", 1)}), "Vediduzo client is unavailable", {}},
  };
  for (const Case& c : cases) {
    tokens_ = std::make_shared<FakeTokens>();
    source_ = std::make_shared<test::MemoryPoolDataSource>();
    SetUp();
    // Must follow SetUp(), which restores the client and refills the source and would undo what
    // the case arranges.
    c.arrange(*this);
    auto built = build(c.section);
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().message(), c.message) << c.name;
    EXPECT_EQ(tokens_->asked, c.asked) << c.name;
  }
}

// Rules beyond the shape of the section are checked over the whole of it before the build begins.
// A failure names the exact path of the value, with list positions, and leaves both logs empty.
TEST_F(FactoryBuild, RuleFailuresComeWithTheirPathsBeforeAnyLookup) {
  // Adds swap parameters for c1 whose discrete weights are the given list. The list is spliced in
  // as JSON text, brackets included.
  auto with_weights = [](const std::string& weights) {
    return R"({"initial_state": {"custom_state": {"pools": [)" + custom_pool("c1") +
           R"(]}}, "random_generation_params": {"pools": [{"pool_name": "c1", "swap": {"frequency": {"linear": {"nb_of_users_to_simulate": 1}},
           "values": {"t": {"discrete": {"weights": )" + weights + "}}}}}]}}";
  };
  struct Case {
    const char* name;
    std::string section;
    const char* message;  // "" when the build goes through
  };
  // 0.2 + 0.7 is 0.9 and is refused even though this build makes no generator from the weights;
  // 0.2 + 0.8 passes. The second weights row shows that the refusal comes from the sum and not
  // from the parameters being there.
  const Case cases[] = {
      {"a negative fee tier", simulation({custom_pool("c1", "WETH", "-0.001")}, {historical_pool("h1", 1)}),
       "lower than 0 (in initial_state.custom_state.pools[0].fee_tier)"},
      {"unused weights that do not add up to 1", with_weights("[0.2, 0.7]"),
       "sum of array must equal to 1, is equal to 0.9 (in random_generation_params.pools[0].swap.values.t.discrete."
       "weights)"},
      {"unused weights that add up to 1", with_weights("[0.2, 0.8]"), ""},
  };
  for (const Case& c : cases) {
    tokens_ = std::make_shared<FakeTokens>();
    source_ = std::make_shared<test::MemoryPoolDataSource>();
    SetUp();
    auto built = build(c.section);
    // An empty message marks a row that must build. It is handled first, since the checks below
    // read an error that a successful build does not have.
    if (*c.message == '\0') {
      ASSERT_TRUE(built.ok()) << c.name << ": " << built.error().chain_text();
      EXPECT_EQ(ids(built.value()), (std::vector<std::string>{"c1"})) << c.name;
      EXPECT_TRUE(built.value().generators.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(built.ok()) << c.name;
    EXPECT_EQ(built.error().message(), c.message) << c.name;
    EXPECT_TRUE(tokens_->asked.empty()) << c.name;
    // With the token log above, this shows that neither source was asked before the rule failed.
    EXPECT_TRUE(source_->calls().empty()) << c.name;
  }
}

// The first call has a common section without its required keys; the second has a good one, but a
// number where the list of pools belongs. Both give the same message, which names the factory and
// not the faulty section.
TEST_F(FactoryBuild, ASectionFailingItsSchemaIsReportedForTheFactory) {
  auto common_wrong = factory_.create_from_json(time(5), state_, json("{}"), false, json("{}"));
  ASSERT_FALSE(common_wrong.ok());
  EXPECT_EQ(common_wrong.error().message(), "Protocol provided an invalid config for uniswap_v3");
  auto section_wrong = factory_.create_from_json(time(5), state_, json(kCommon), true, json(R"({"pools": 3})"));
  ASSERT_FALSE(section_wrong.ok());
  EXPECT_EQ(section_wrong.error().message(), "Protocol provided an invalid config for uniswap_v3");
}

// Neither kind of pool has to be listed: an absent list counts as an empty one and is no error.
TEST_F(FactoryBuild, AnEmptyInitialStateBuildsNothing) {
  auto built = build(R"({"initial_state": {}})").value();
  EXPECT_TRUE(built.protocols.empty());
  EXPECT_TRUE(built.generators.empty());
}

// The section of a back-test is a plain list of historical pools. The second section adds address
// 3, which the source does not know, and the good pool before it is dropped with the failure.
TEST_F(FactoryBuild, ABacktestBuildsItsHistoricalPoolsOrNoneAtAll) {
  const std::string one = R"({"pools": [)" + historical_pool("h1", 1) + "]}";
  auto built = build(one, 5, true).value();
  EXPECT_EQ(ids(built), (std::vector<std::string>{"h1"}));
  const std::string two = R"({"pools": [)" + historical_pool("h1", 1) + ", " + historical_pool("h3", 3) + "]}";
  auto failed = build(two, 5, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Pool not found: Asset { address: " + address_text(3) + " }");
}

TEST_F(FactoryBuild, ABacktestGivesEveryPoolItsReplayOfTheRecordedCallsInListOrder) {
  // A recorded swap that differs from the others in its block alone, so the block is enough to
  // tell which rows reached the queue. The amounts are JSON texts, as they can exceed what a JSON
  // number holds exactly.
  const auto swap_at = [](std::uint64_t block) {
    return PoolCallRow{block, 0, "Swap",
                       json(R"({"recipient":"0x00000000000000000000000000000000000a11ce","amountSpecified":"1",)"
                            R"("zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})")};
  };
  // The row at block 4 lies before the start block 5, the one at 5 exactly on it and the one at 9
  // after it, which tests the boundary from both sides.
  source_->pool_call_rows[pool_address(1)] = {swap_at(4), swap_at(5), swap_at(9)};
  source_->pool_call_rows[pool_address(2)] = {swap_at(7)};
  // The second pool is listed first, so an order by name or by address would be noticed.
  const std::string two = R"({"pools": [)" + historical_pool("h2", 2) + ", " + historical_pool("h1", 1) + "]}";
  auto built = build(two, 5, true).value();
  EXPECT_EQ(ids(built), (std::vector<std::string>{"h2", "h1"}));
  // The loop below indexes the generators, so a wrong count has to end the test here.
  ASSERT_EQ(built.generators.size(), 2u);
  struct Expected {
    const char* id;
    std::vector<std::uint64_t> queued;  // the recorded calls from the start block on
  };
  // Block 4 is not queued for h1: the pool's state is read at that block, and the replay begins
  // with the start block, 5 included.
  const Expected expected[] = {{"backtest_h2", {7}}, {"backtest_h1", {5, 9}}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto* g = dynamic_cast<const VediduzoHistoricalGenerator*>(built.generators[i].get());
    ASSERT_NE(g, nullptr) << i;
    EXPECT_EQ(g->id().as_str(), expected[i].id);
    std::vector<std::uint64_t> queued;
    // The first element of a queued call is its block number.
    for (const QueuedCall& e : g->values) queued.push_back(std::get<0>(e));
    EXPECT_EQ(queued, expected[i].queued) << expected[i].id;
    // 50'005 is the start block 5 plus 50,000: the range already fetched is counted from the
    // start, not from the last recorded call, and is the same for both pools.
    EXPECT_EQ(g->cache.cached_up_to, 50'005u) << expected[i].id;
  }
  // Without a data-library client the back-test fails with an error value.
  state_.vediduzo_client.reset();
  // The same section built a moment ago, so the missing client is the one difference. It has to
  // come back as an error value and not as a crash.
  auto without = build(two, 5, true);
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.error().message(), "Vediduzo client is unavailable");
}

// ---- the historical pool's values ------------------------------------------------

TEST(HistoricalPool, FeeIsThePercentTimesTenThousandCutTowardZero) {
  // The fee is percent * 10^4, because a percent is 10,000 hundredths of a basis point.
  struct Case {
    std::string fee_tier;
    const char* expected;  // the fee, or the error
  };
  // Two limits apply in turn. 1677.7216 gives 16777216 = 2^24, one more than 24 bits hold. 100
  // gives 1000000, which fits in 24 bits but is refused by the pool itself, while 99.9999 gives
  // 999999 and is the largest fee taken. The cut toward zero turns -0.00009, which is -0.9, into
  // 0, while -0.0001 is exactly -1 and is refused.
  const Case cases[] = {
      {"0.3", "3000"},
      {"0.05", "500"},
      {"0.01", "100"},
      {"1", "10000"},
      {"0.30000001", "3000"},
      {"99.9999", "999999"},
      // Refused fees name the pool whose information gave them.
      {"100", "fee must be below 1000000 hundredths of a basis point, got 1000000 (pool information of the pool h)"},
      {"-0.01", "fee tier -0.01 is fee -100, not a 24-bit fee (pool information of the pool h)"},
      // The least fee tier refused below 0, and one above it cut to 0.
      {"-0.0001", "fee tier -0.0001 is fee -1, not a 24-bit fee (pool information of the pool h)"},
      {"-0.00009", "0"},
      {"1677.7216", "fee tier 1677.7216 is fee 16777216, not a 24-bit fee (pool information of the pool h)"},
      // Refused from its bit length, and shown cut short.
      {"1" + std::string(100000, '0'),
       "fee tier 10000000000000000000\xE2\x80\xA6" "00000000000000000000 (100001 digits) is not a 24-bit fee"
       " (pool information of the pool h)"},
  };
  for (const Case& c : cases) {
    // The data is good apart from the fee: the price is 2^96 at tick 0 and there are no ticks, so
    // the outcome depends on the fee tier alone.
    HistoricalPoolData data;
    data.pool_info = usdc_weth_info();
    data.pool_info.fee_tier = BigDecimal::parse(c.fee_tier).value();
    data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
    clock::SimulationTime t;
    auto pool = pool_from_historical_data(Identifier::literal("h"), data, t);
    // Compares the fee or the error text, whichever the build gave, so accepted and refused tiers
    // share one table.
    EXPECT_EQ(pool ? pool.value().record().fee.to_dec() : pool.error().message(), c.expected) << c.fee_tier;
  }
}

// Each case spoils data that would otherwise build and expects the full message, including the
// pool and, where known, the place the value came from.
TEST(HistoricalPool, RefusesValuesThePoolCannotHoldNamingThem) {
  struct Case {
    const char* name;
    std::function<void(HistoricalPoolData&)> arrange;
    const char* message;
  };
  // Values are tried on both sides of two kinds of limit: the width of the type and the range the
  // pool accepts. For the spacing, 8388608 = 2^23 is one past the largest signed 24-bit integer,
  // while 0 and 16384 fit but are refused by the pool. The tick 5 is off the spacing, as 5 % 10
  // leaves 5.
  const Case cases[] = {
      {"no token0 symbol", [](HistoricalPoolData& d) { d.pool_info.token0_symbol.reset(); },
       "Protocol h info has no token0 symbol"},
      {"no token1 symbol", [](HistoricalPoolData& d) { d.pool_info.token1_symbol.reset(); },
       "Protocol h info has no token1 symbol"},
      {"a tick spacing beyond 24 bits", [](HistoricalPoolData& d) { d.pool_info.tick_spacing = 8388608; },
       "tick spacing 8388608 is not a 24-bit integer (pool information of the pool h)"},
      {"a tick spacing the pool refuses", [](HistoricalPoolData& d) { d.pool_info.tick_spacing = 0; },
       "tick spacing must be positive, got 0 (pool information of the pool h)"},
      {"a tick spacing past the tick search's", [](HistoricalPoolData& d) { d.pool_info.tick_spacing = 16384; },
       "tick spacing must be below 16384, got 16384 (pool information of the pool h)"},
      // The information read from a file names it.
      {"no token0 symbol, from a file",
       [](HistoricalPoolData& d) {
         d.pool_info.token0_symbol.reset();
         // Where the information has a place, the message shows it in brackets, so that a bad
         // cache file can be found.
         d.pool_info.place = "cache file '/c/uniswap_v3_pool_info-ED4221DCB2C8BA08'";
       },
       "Protocol h info has no token0 symbol (cache file '/c/uniswap_v3_pool_info-ED4221DCB2C8BA08')"},
      {"a fee tier beyond 24 bits, from a call's answer",
       [](HistoricalPoolData& d) {
         d.pool_info.fee_tier = BigDecimal::parse("1677.7216").value();
         d.pool_info.place =
             "uniswap_v3_pool_info(contract = Asset { address: 0x00000000000000000000000000000000000000a1 })";
       },
       "fee tier 1677.7216 is fee 16777216, not a 24-bit fee (pool information of the pool h, "
       "uniswap_v3_pool_info(contract = Asset { address: 0x00000000000000000000000000000000000000a1 }))"},
      {"a square-root price of 2^160",
       [](HistoricalPoolData& d) {
         // 2^160 is the least value that does not fit in 160 bits, so this is refused for its
         // width before its range matters.
         d.sqrt_price_x96 = BigUint::parse("1461501637330902918203684832716283019655932542976").value();
       },
       "sqrt price 1461501637330902918203684832716283019655932542976 is not a 160-bit integer (slot0 of the pool h)"},
      {"a square-root price of 10^100000, cut short",
       [](HistoricalPoolData& d) { d.sqrt_price_x96 = BigUint(1).times_power_of_ten(100000); },
       "sqrt price 10000000000000000000\xE2\x80\xA6" "00000000000000000000 (100001 digits) is not a 160-bit integer"
       " (slot0 of the pool h)"},
      // The range is the tick math's [MIN_SQRT_RATIO, MAX_SQRT_RATIO), its ends as the contract writes them.
      {"a square-root price of 0", [](HistoricalPoolData& d) { d.sqrt_price_x96 = BigUint(0); },
       "R: sqrt price 0 is outside the pool's range [4295128739, 1461446703485210103287273052203988822378723970342)"
       " (slot0 of the pool h)"},
      {"a square-root price one below the range, kept in a cache file",
       [](HistoricalPoolData& d) {
         d.sqrt_price_x96 = BigUint(4295128738);
         // Slot0 has a source of its own, apart from the place of the pool information, because
         // the two are loaded separately and can come from different files.
         d.slot0_source = "/cache/uniswap_v3_pool_slot0_data-0123456789ABCDEF";
       },
       "R: sqrt price 4295128738 is outside the pool's range [4295128739, "
       "1461446703485210103287273052203988822378723970342) (slot0 of the pool h, kept in the cache file "
       "/cache/uniswap_v3_pool_slot0_data-0123456789ABCDEF)"},
      {"a square-root price of 2^160 - 1",
       [](HistoricalPoolData& d) {
         // The largest 160-bit value: it passes the width check and fails the range check, which
         // shows that both are needed.
         d.sqrt_price_x96 = BigUint::parse("1461501637330902918203684832716283019655932542975").value();
       },
       "R: sqrt price 1461501637330902918203684832716283019655932542975 is outside the pool's range [4295128739, "
       "1461446703485210103287273052203988822378723970342) (slot0 of the pool h)"},
      {"a square-root price at the range's top, which the range leaves out",
       [](HistoricalPoolData& d) {
         // The upper end does not belong to the range; the value one below it is accepted at the
         // end of this test.
         d.sqrt_price_x96 = BigUint::parse("1461446703485210103287273052203988822378723970342").value();
       },
       "R: sqrt price 1461446703485210103287273052203988822378723970342 is outside the pool's range [4295128739, "
       "1461446703485210103287273052203988822378723970342) (slot0 of the pool h)"},
      {"a tick off the spacing",
       [](HistoricalPoolData& d) { d.ticks = {HistoricalTick{5, U128(1), I128(1), {}}}; }, 
       "Condition failed: `tick % tick_spacing == Signed::ZERO` (5 vs 0)"},
      // Three nets of 2^127 - 1 at or below the price's tick 0, slot0 at -1
      // (where only two are active): 3 * (2^127 - 1) is past 2^128.
      {"an active liquidity at the price's tick beyond 128 bits",
       [](HistoricalPoolData& d) {
         const U128 l = U128::parse("170141183460469231731687303715884105727").value();
         // 2^127 - 1 is the largest signed 128-bit value, so the cast leaves it unchanged and its
         // negative also fits.
         const I128 n = wrapping_cast<I128>(l);
         // The price stands at tick 0, so a slot0 tick of -1 makes the loader add up the nets
         // instead of taking the loaded liquidity. With two nets the sum is 2^128 - 2 and still
         // fits; the third, at tick 0, takes it over.
         d.tick = -1;
         // The three negative nets cancel the positive ones, so the ticks are consistent as a
         // whole and the overflow is the fault that gets reported.
         d.ticks = {HistoricalTick{-20, l, n, {}}, HistoricalTick{-10, l, n, {}}, HistoricalTick{0, l, n, {}},
                    HistoricalTick{60, l, -n, {}}, HistoricalTick{70, l, -n, {}}, HistoricalTick{80, l, -n, {}}};
       },
       "Protocol h liquidity sum error: the active liquidity at tick 0 sums to "
       "510423550381407695195061911147652317181: Value is too large for Uint<128>"},
  };
  for (const Case& c : cases) {
    HistoricalPoolData data;
    data.pool_info = usdc_weth_info();
    data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
    // Applied last, so that it overrides the good values set above.
    c.arrange(data);
    auto pool = pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{});
    ASSERT_FALSE(pool.ok()) << c.name;
    EXPECT_EQ(pool.error().message(), c.message) << c.name;
  }
  // The spacings at the ends of the pool's settings are taken.
  for (const std::int64_t spacing : {1, 16383}) {
    HistoricalPoolData data;
    data.pool_info = usdc_weth_info();
    // Just inside the limits whose outer neighbours, 0 and 16384, are refused in the table above.
    data.pool_info.tick_spacing = spacing;
    data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
    auto pool = pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{});
    EXPECT_TRUE(pool.ok()) << spacing << ": " << (pool.ok() ? "" : pool.error().message());
  }
  // The range's bottom is in it, and the price just below its top.
  const std::pair<const char*, std::int32_t> in_range[] = {
      {"4295128739", -887272}, {"1461446703485210103287273052203988822378723970341", 887271}};
  for (const auto& [price, tick] : in_range) {
    HistoricalPoolData data;
    data.pool_info = usdc_weth_info();
    data.sqrt_price_x96 = BigUint::parse(price).value();
    // Slot0's tick is set to the tick of the price, so the loaded liquidity is taken as it is and
    // the case tests the range alone.
    data.tick = tick;
    auto pool = pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{});
    EXPECT_TRUE(pool.ok()) << price << ": " << (pool.ok() ? "" : pool.error().message());
  }
}

TEST(HistoricalPool, ActiveLiquidityIsThatOfTheTickOfThePrice) {
  // Positions [-60, 60) of 3 and [0, 120) of 5; a swap down that ended
  // exactly on the price of tick 0 left slot0 at tick -1 with liquidity 3.
  // The pool stands on tick 0 (its tick comes from the price), where both
  // positions are active.
  HistoricalPoolData data;
  data.pool_info = usdc_weth_info();
  data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
  data.tick = -1;
  // Correct for slot0's tick -1, where the position of 3 is the one active, but too low for tick
  // 0.
  data.liquidity = U128(3);
  // Each position adds its liquidity to the net of its lower tick and takes it off at its upper
  // one. Adding the nets at or below tick 0 gives 3 + 5 = 8; the ticks 60 and 120 lie above and
  // are left out.
  data.ticks = {HistoricalTick{-60, U128(3), I128(3), {}}, HistoricalTick{0, U128(5), I128(5), {}},
                HistoricalTick{60, U128(3), I128(-3), {}}, HistoricalTick{120, U128(5), I128(-5), {}}};
  const UniswapV3 at_price = pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{}).value();
  // The tick comes from the price, not from the -1 given in slot0.
  EXPECT_EQ(at_price.record().initial_state.slot0.tick, I24(0));
  EXPECT_EQ(at_price.record().initial_state.liquidity, U128(8));
  // Where slot0's tick is the price's own, its liquidity is taken as loaded.
  data.tick = 0;
  // 7 is neither the loaded 3 nor the sum 8, so finding it in the pool shows that the loaded value
  // was used without adding up the ticks.
  data.liquidity = U128(7);
  EXPECT_EQ(pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{})
                .value()
                .record()
                .initial_state.liquidity,
            U128(7));
}

// A symbol that is no token symbol is named with the pool and, where the
// information came from a file or a call, that place.
TEST(HistoricalPool, AnEmptySymbolIsAnInvalidSymbolNotAMissingOne) {
  // An invalid symbol must be told apart from an absent one, which has its own message in the
  // table of refusals above.
  struct Case {
    const char* name;
    std::string symbol, place, expected;
  } cases[] = {
      {"empty, no place", "", "",
       "Protocol h: the token1 symbol `` of its pool information is no token symbol: a token symbol is a text of at "
       "least one character without \"/\""},
      {"a slash, from a file", "WE/TH", "cache file '/c/uniswap_v3_pool_info-ED4221DCB2C8BA08'",
       "Protocol h: the token1 symbol `WE/TH` of its pool information (cache file "
       "'/c/uniswap_v3_pool_info-ED4221DCB2C8BA08') is no token symbol: a token symbol is a text of at least one "
       "character without \"/\""},
  };
  for (const Case& c : cases) {
    HistoricalPoolData data;
    data.pool_info = usdc_weth_info();
    // Assigning a text, even an empty one, gives the optional a value, so the symbol counts as
    // present and goes on to the check of its characters.
    data.pool_info.token1_symbol = c.symbol;
    data.pool_info.place = c.place;
    data.sqrt_price_x96 = BigUint::parse("79228162514264337593543950336").value();
    auto pool = pool_from_historical_data(Identifier::literal("h"), data, clock::SimulationTime{});
    ASSERT_FALSE(pool.ok()) << c.name;
    EXPECT_EQ(pool.error().message(), c.expected) << c.name;
    // The report of the symbol check must stay reachable in the error chain, so that a caller can
    // find the cause by its type and need not read the message.
    EXPECT_NE(pool.error().find<ValidationReport>(), nullptr) << c.name;
  }
}

// While the simulator is built the factory works on the builder's own state:
// its pools come from the builder's runtime, client and spot-oracle settings,
// whatever the shared state made from a copy of it holds.
TEST_F(FactoryBuild, WhileBuildingItIsLentTheBuildersOwnState) {
  // Filled by hand with the fixture's runtime and client and with oracle settings instead of a
  // finished oracle, which is how the builder holds them.
  engine::BuilderSharedState builder;
  builder.runtime = state_.runtime;
  builder.vediduzo_client = state_.vediduzo_client;
  spot::SpotOracleBuilder settings;
  settings.numeraire = sym("USDC");
  // The same points as in linear_oracle(), so that the two ways of building must give equal pools.
  const std::int64_t times[] = {kGenesis, kGenesis + 1200};
  const double values[] = {1.0, 101.0};
  settings.processes.push_back(
      spot::build_custom_oracle(TokenSymbolPair{sym("WETH"), sym("USDC")}, times, values).value());
  builder.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(std::move(settings));
  const engine::SharedState copy;  // no oracle, no runtime, no client: never read

  const std::string section = simulation({custom_pool("c1")}, {historical_pool("h1", 1)});
  // The builder's state and the empty copy are both passed. A factory that read the copy would
  // fail for lack of an oracle or a client, so success shows which one it used.
  auto lent = factory_.create_for_builder(time(5), builder, copy, json(kCommon), false, json(section));
  ASSERT_TRUE(lent.ok()) << lent.error().chain_text();
  // Built from the fixture's shared state through create_from_json and used as the measure for the
  // lent build.
  auto reference = build(section);
  ASSERT_TRUE(reference.ok());
  EXPECT_EQ(ids(lent.value()), (std::vector<std::string>{"c1", "h1"}));
  for (std::size_t i = 0; i < 2; ++i) {
    // Compares the custom pool, which depends on the oracle, and the historical one, which depends
    // on the client.
    EXPECT_EQ(pool(lent.value(), i).record().initial_state.slot0.sqrt_price_x96,
              pool(reference.value(), i).record().initial_state.slot0.sqrt_price_x96)
        << i;
    EXPECT_EQ(pool(lent.value(), i).record().initial_state.liquidity,
              pool(reference.value(), i).record().initial_state.liquidity)
        << i;
  }

  // Each custom pool prices with an oracle of its own: the builder's settings
  // are not advanced by it, so a second build prices alike.
  auto again = factory_.create_for_builder(time(5), builder, copy, json(kCommon), false, json(section));
  ASSERT_TRUE(again.ok());
  // If the first build had moved the builder's oracle on, the second would price at another point
  // and give another square-root price.
  EXPECT_EQ(pool(again.value(), 0).record().initial_state.slot0.sqrt_price_x96,
            pool(lent.value(), 0).record().initial_state.slot0.sqrt_price_x96);

  // Without spot-oracle settings a custom pool cannot be priced; the sections
  // are checked first, as create_from_json checks them.
  engine::BuilderSharedState bare;
  // The shared state passed here does hold an oracle, so the error shows that the factory does not
  // fall back on it when the builder has no settings.
  auto unpriced = factory_.create_for_builder(time(5), bare, state_, json(kCommon), false,
                                              json(simulation({custom_pool("c1")}, {})));
  ASSERT_FALSE(unpriced.ok());
  EXPECT_EQ(unpriced.error().message(), "no spot oracle to price the pool c1");
  // The builder and the pool section are good here, so the empty common section alone causes the
  // refusal, with the same message as in create_from_json.
  auto invalid = factory_.create_for_builder(time(5), builder, copy, json("{}"), false, json(section));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "Protocol provided an invalid config for uniswap_v3");
}

}  // namespace factory_build_test
}  // namespace dva::uv3
