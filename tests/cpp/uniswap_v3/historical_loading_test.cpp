// The back-test's loading of recorded pool calls: the loader's pool and
// factors, a chunk of rows turned into requests, the append rule, and the
// engine's chunked cache with this loader as its source: which ranges it asks
// for, when it waits for a load and what a failed load leaves behind. Loads
// go to an in-memory data-library client whose pool-call answers can be held
// on a latch that the test releases.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "memory_pool_data_source.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/generators/historical_generator.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {
namespace historical_loading_test {

const Address kPool = Address::parse_hex("0xAB000000000000000000000000000000000000C1").value();
const char* const kPoolText = "0xab000000000000000000000000000000000000c1";
const char* const kAlice = "0x00000000000000000000000000000000000a11ce";

serial::Value parsed(const std::string& text) { return std::move(serial::parse_json_document(text).root); }

PoolCallRow swap_row(std::uint64_t block, std::uint32_t trace, const std::string& recipient = kAlice) {
  std::string data = R"({"amountSpecified":"1000","zeroForOne":true,"sqrtPriceLimitX96":"4295128740")";
  if (!recipient.empty()) data += R"(,"recipient":")" + recipient + "\"";
  return PoolCallRow{block, trace, "Swap", parsed(data + "}")};
}
// A Burn names no recipient (the contract's burn takes none).
PoolCallRow burn_row(std::uint64_t block, std::uint32_t trace) {
  return PoolCallRow{block, trace, "Burn", parsed(R"({"amount":"1","tickLower":-60,"tickUpper":60})")};
}

UniswapV3PoolInfo info(std::uint8_t d0, std::uint8_t d1) {
  UniswapV3PoolInfo i;
  i.token0_symbol = "USDC";
  i.token1_symbol = "WETH";
  i.token0_decimals = d0;
  i.token1_decimals = d1;
  i.fee_tier = BigDecimal::parse("0.05").value();
  i.tick_spacing = 10;
  return i;
}

// A latch: loads wait on it until the test opens it; `entered` is set once
// the first load has been asked and waits.
struct Latch {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> enter;
  std::shared_future<void> entered = enter.get_future().share();
  std::once_flag first;
};

class HistoricalLoading : public ::testing::Test {
 public:
  void SetUp() override { source_->pool_infos_by_pool[kPool] = info(6, 18); }

  clock::SimulationTime time(std::uint64_t start, std::optional<std::uint64_t> stop) const {
    clock::SimulationTime t;
    t.start_block = clock::BlockNumber(start);
    if (stop) t.stop_block = clock::BlockNumber(*stop);
    return t;
  }
  std::shared_ptr<const HistoricalLoader> loader() const {
    return std::make_shared<const HistoricalLoader>(
        new_historical_loader(Identifier::literal("pool"), kPool, client()).value());
  }
  clock::DataSourceHandle client() const { return clock::DataSourceHandle(source_); }
  // Only calls after this one count in ranges().
  void mark() { mark_ = source_->calls().size(); }
  // The pool-call ranges asked since the mark, as "start..end".
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    const std::vector<std::string> calls = source_->calls();
    for (std::size_t i = mark_; i < calls.size(); ++i) {
      const std::string& c = calls[i];
      if (c.rfind("pool_calls(", 0) != 0) continue;
      const std::size_t a = c.find(", ") + 2;
      const std::size_t b = c.find(", ", a);
      out.push_back(c.substr(a, b - a) + ".." + c.substr(b + 2, c.size() - b - 3));
    }
    return out;
  }
  // Loads wait until the returned latch is opened.
  std::shared_ptr<Latch> hold_loads() {
    auto latch = std::make_shared<Latch>();
    source_->set_before_pool_calls([latch](std::uint64_t, std::uint64_t) {
      std::call_once(latch->first, [&] { latch->enter.set_value(); });
      latch->opened.wait();
    });
    return latch;
  }

  std::shared_ptr<test::MemoryPoolDataSource> source_ = std::make_shared<test::MemoryPoolDataSource>();
  clock::RuntimeHandle runtime_ = clock::Runtime::create(2).value();
  std::size_t mark_ = 0;
};

TEST_F(HistoricalLoading, TheLoaderKeepsExactPowersOfTenOfTheTokenDecimals) {
  const std::string e255 = "1" + std::string(255, '0');
  struct Case {
    std::uint8_t d0, d1;
    std::string factor, factor0, factor1;
  };
  const Case cases[] = {
      {6, 18, "1000000000000", "1000000", "1000000000000000000"},
      {18, 18, "1000000000000000000", "1000000000000000000", "1000000000000000000"},
      {0, 7, "1000", "1", "10000000"},  // the half sum rounds down
      {255, 255, e255, e255, e255},     // the sum does not wrap at 8 bits
  };
  for (const Case& c : cases) {
    source_->pool_infos_by_pool[kPool] = info(c.d0, c.d1);
    const HistoricalLoader l = new_historical_loader(Identifier::literal("pool"), kPool, client()).value();
    EXPECT_EQ(l.factor.value.to_string(), c.factor) << int(c.d0) << " " << int(c.d1);
    EXPECT_EQ(l.factor0.value.to_string(), c.factor0);
    EXPECT_EQ(l.factor1.value.to_string(), c.factor1);
    EXPECT_EQ(l.factor.value.scale, 0);
    EXPECT_EQ(l.pool_address, kPool);
    EXPECT_EQ(l.name.as_str(), "pool");
  }
}

TEST_F(HistoricalLoading, TheLoaderFailsWithoutPoolInformation) {
  const Address other = Address::parse_hex("0x00000000000000000000000000000000000000ee").value();
  EXPECT_EQ(new_historical_loader(Identifier::literal("p"), other, client()).error().message(),
            "Pool not found: Asset { address: 0x00000000000000000000000000000000000000ee }");
  auto plain = std::make_shared<test_support::MemoryDataSource>();
  EXPECT_EQ(new_historical_loader(Identifier::literal("p"), kPool, clock::DataSourceHandle(plain)).error().message(),
            "Generic error: Vediduzo client is unavailable");
  source_->pool_call_failures.emplace("pool_info", ChainedError("database gone"));
  EXPECT_EQ(new_historical_loader(Identifier::literal("p"), kPool, client()).error().message(),
            "Generic error: database gone");
}

TEST_F(HistoricalLoading, RowsBecomeRequestsOfThePoolFromItsAddress) {
  std::vector<PoolCallRow> rows = {swap_row(7, 3), burn_row(7, 9), swap_row(9, 0)};
  const QueuedCalls entries = pool_call_rows_to_entries(std::move(rows), *loader()).value();
  ASSERT_EQ(entries.size(), 3u);
  const std::uint64_t blocks[] = {7, 7, 9};
  const std::uint32_t traces[] = {3, 9, 0};
  const Address senders[] = {Address::parse_hex(kAlice).value(), unknown_recipient(), Address::parse_hex(kAlice).value()};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [block, trace, queued] = entries[i];
    EXPECT_EQ(block, blocks[i]);
    EXPECT_EQ(trace, traces[i]);
    const engine::TxRequest request = queued.request();
    EXPECT_EQ(request.protocol.as_str(), "pool");
    EXPECT_EQ(request.source.as_str(), kPoolText);
    EXPECT_EQ(request.order, 0.0);
    EXPECT_EQ(request.sender, senders[i]) << i;
    const auto* raw = dynamic_cast<const RawPoolAction*>(request.payload.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::visit([](const auto& a) { return a.from; }, raw->action), senders[i]);
  }
}

// A row its reader already decoded (its arguments then left empty) becomes
// the request of that call, as a row of the same arguments does.
TEST_F(HistoricalLoading, ARowCarryingItsDecodedCallBecomesThatCallsRequest) {
  PoolCallRow argued{7, 3, "Swap",
                     parsed(R"({"amountSpecified":"-25","zeroForOne":false,"sqrtPriceLimitX96":"4295128740","recipient":")" +
                            std::string(kAlice) + "\"}")};
  const RawUniswapV3Action call =
      RawSwap{Address::parse_hex(kAlice).value(), false, {I256(-25)}, SimUint<160>{U160(4295128740ull)}};
  PoolCallRow decoded{7, 3, "Swap", serial::Value::object()};
  decoded.action = call;
  std::vector<PoolCallRow> rows;
  rows.push_back(std::move(argued));
  rows.push_back(std::move(decoded));
  const auto entries = pool_call_rows_to_entries(std::move(rows), *loader());
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries.value().size(), 2u);
  for (const auto& [block, trace, queued] : entries.value()) {
    EXPECT_EQ(block, 7u);
    EXPECT_EQ(trace, 3u);
    const engine::TxRequest request = queued.request();
    EXPECT_EQ(request.sender, Address::parse_hex(kAlice).value());
    const auto* raw = dynamic_cast<const RawPoolAction*>(request.payload.get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->action, call);
  }
}

// The calls of a chunk share their pool's name and address: each handed out
// in turn, the loader long gone, still names the pool; a queued call left
// empty (as made bare, or once moved from) is handed out by the protocol
// "_" from no source.
TEST_F(HistoricalLoading, EachCallOfAChunkNamesThePoolAndAnEmptyOneNone) {
  QueuedCalls entries;
  {
    std::vector<PoolCallRow> rows = {swap_row(7, 3), swap_row(7, 9), swap_row(9, 0)};
    entries = pool_call_rows_to_entries(std::move(rows), *loader()).value();
  }
  QueuedRequest kept = std::move(std::get<2>(entries[2]));
  for (QueuedRequest* queued : {&std::get<2>(entries[0]), &std::get<2>(entries[1]), &kept}) {
    const engine::TxRequest request = std::move(*queued).take();
    EXPECT_EQ(request.protocol.as_str(), "pool");
    EXPECT_EQ(request.source.as_str(), kPoolText);
  }
  const QueuedRequest bare;
  for (const QueuedRequest* empty : {&std::as_const(std::get<2>(entries[2])), &bare}) {
    const engine::TxRequest request = empty->request();
    EXPECT_EQ(request.protocol.as_str(), "_");
    EXPECT_EQ(request.source.as_str(), "");
  }
}

// A queued call is stored as the whole request it hands out: written as
// this text, read back (then held whole) it writes the same text and hands
// out the same request, and a copy does too.
TEST_F(HistoricalLoading, AQueuedCallIsStoredAsTheRequestItHandsOut) {
  register_pool_types();
  std::vector<PoolCallRow> rows = {swap_row(7, 3), burn_row(9, 0)};
  const QueuedCalls entries = pool_call_rows_to_entries(std::move(rows), *loader()).value();
  // A burn without a recipient is sent, and its action taken, by the
  // unknown recipient.
  const std::string head = R"(,{"protocol":"pool","source":"0xab000000000000000000000000000000000000c1","sender":")";
  const std::string swap = R"(","order":0.0,"payload":{"RawUniswapV3Action":{"name":"raw_swap","args":{"from":")";
  const std::string burn = R"(","order":0.0,"payload":{"RawUniswapV3Action":{"name":"raw_burn","args":{"from":")";
  const std::string unknown = unknown_recipient().lower_text();
  const std::string expected[] = {
      "[7,3" + head + kAlice + swap + kAlice + "\"",
      "[9,0" + head + unknown + burn + unknown + "\"",
  };
  ASSERT_EQ(entries.size(), 2u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string text = serial::to_json_text(entries[i]);
    EXPECT_EQ(text.rfind(expected[i], 0), 0u) << text;
    auto back = serial::from_json<QueuedCall>(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(serial::to_json_text(back.value()), text) << i;
    QueuedRequest inline_form = std::get<2>(entries[i]).clone();
    QueuedRequest whole = std::get<2>(back.value()).clone();
    EXPECT_EQ(engine::request_debug(whole.request()), engine::request_debug(inline_form.request())) << i;
    EXPECT_EQ(engine::request_debug(std::move(whole).take()), engine::request_debug(std::move(inline_form).take())) << i;
  }
}

// The error names the recorded call by its block and trace index, and the
// argument where the reader met the fault.
TEST_F(HistoricalLoading, AnUndecodableRowFailsItsWholeChunkNamingTheCallAndArgument) {
  struct Case {
    const char* name;
    PoolCallRow bad;
    const char* message;
  };
  const Case cases[] = {
      {"a missing argument", PoolCallRow{2, 0, "Mint", parsed(R"({"amount":"1","recipient":")" + std::string(kAlice) + "\"}")},
       "JSON codec error: missing field `tickLower` (the recorded Mint call at block 2, trace index 0)"},
      {"a missing recipient", PoolCallRow{2, 0, "Mint", parsed(R"({"amount":"1","tickLower":-60,"tickUpper":60})")},
       "JSON codec error: missing field `recipient` (the recorded Mint call at block 2, trace index 0)"},
      {"an argument of the wrong kind",
       PoolCallRow{2, 5, "Swap", parsed(R"({"amountSpecified":[1],"zeroForOne":true,"sqrtPriceLimitX96":"4295128740"})")},
       "JSON codec error: invalid type: sequence, expected a 256 bit signed integer (the recorded Swap call at "
       "block 2, trace index 5, argument `amountSpecified`)"},
  };
  for (const Case& c : cases) {
    source_->pool_call_rows[kPool] = {swap_row(1, 0), c.bad, swap_row(3, 0)};
    auto chunk = load_pool_calls_chunk(*loader(), 0, 10);
    ASSERT_FALSE(chunk.ok()) << c.name;
    EXPECT_EQ(chunk.error().message(), c.message) << c.name;
  }
}

// A call name is the data's own text: quoted as every outside text is, cut
// short when long and in printable characters.
TEST_F(HistoricalLoading, AnUndecodableRowQuotesItsCallNameCutShort) {
  struct Case {
    const char* name;
    std::string call_name;
    std::string shown;
  };
  const Case cases[] = {
      {"a name of 300 letters", std::string(300, 'S'),
       std::string(20, 'S') + "\xE2\x80\xA6" + std::string(20, 'S') + " (300 characters)"},
      {"a name with a terminal escape", "Swap\x1b[0m", "Swap\\u{1b}[0m"},
  };
  for (const Case& c : cases) {
    source_->pool_call_rows[kPool] = {PoolCallRow{2, 0, c.call_name, parsed(R"({"amount":"1"})")}};
    auto chunk = load_pool_calls_chunk(*loader(), 0, 10);
    ASSERT_FALSE(chunk.ok()) << c.name;
    const std::string message = chunk.error().message();
    EXPECT_NE(message.find(" (the recorded " + c.shown + " call at block 2, trace index 0"), std::string::npos)
        << c.name << ": " << message;
    EXPECT_EQ(message.find(c.call_name), std::string::npos) << c.name << ": " << message;
  }
}

TEST(HistoricalQueue, AFinishedChunkSkipsEntriesNotAboveTheLastQueuedBlock) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> queued;
    std::vector<std::uint64_t> chunk;
    std::vector<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"empty queue takes all", {}, {5, 5, 6}, {5, 5, 6}},
      {"repeats of the last block dropped", {3, 5}, {5, 5, 6, 7}, {3, 5, 6, 7}},
      {"older blocks dropped", {3, 5}, {1, 4, 9}, {3, 5, 9}},
      {"once one passes, all later are taken", {5}, {6, 2, 6}, {5, 6, 2, 6}},
      {"nothing above", {5}, {1, 5}, {5}},
  };
  for (const Case& c : cases) {
    std::deque<QueuedCall> queue;
    for (std::uint64_t b : c.queued) queue.emplace_back(b, 0, engine::TxRequest{});
    QueuedCalls chunk;
    for (std::uint64_t b : c.chunk) chunk.emplace_back(b, 1, engine::TxRequest{});
    append_loaded_entries(queue, std::move(chunk));
    std::vector<std::uint64_t> got;
    for (const QueuedCall& e : queue) got.push_back(std::get<0>(e));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(HistoricalLoading, TheCacheAsksForTheRangesOfItsSettings) {
  struct Case {
    const char* name;
    bool ignore_past;
    std::uint64_t cached_up_to;
    std::uint64_t block;
    std::optional<std::uint64_t> stop;
    std::vector<std::string> asked;
    std::uint64_t cached_after;
    bool ahead = false;  // the load starts beyond the block: held, not waited for
  };
  const Case cases[] = {
      {"chunk cut at the stop block", true, 1000, 1000, 1200, {"1000..1201"}, 1201},
      {"ignore_past starts at the block asked", true, 100, 500, std::nullopt, {"500..50500"}, 50500},
      {"without it the gap is loaded", false, 100, 500, std::nullopt, {"100..50500"}, 50500},
      {"stop 0 from 0 loads block 0 only", true, 0, 0, 0, {"0..1"}, 1},
      {"exactly max_cache before cached_up_to starts a load", true, 1'000'100, 100, std::nullopt,
       {"1000100..1050100"}, 1'000'100, true},
      {"one block earlier does not", true, 1'000'101, 100, std::nullopt, {}, 1'000'101},
  };
  for (const Case& c : cases) {
    mark();
    CallCache cache;
    cache.ignore_past = c.ignore_past;
    cache.chunk_size = kCallChunkBlocks;
    cache.max_cache = kCallLookAheadBlocks;
    cache.cached_up_to = c.cached_up_to;
    cache.gen = loader();
    const clock::SimulationTime t = time(0, c.stop);
    std::shared_ptr<Latch> latch = c.ahead ? hold_loads() : nullptr;
    auto got = cache.fetch_up_to(t, c.block, runtime_);
    ASSERT_TRUE(got.ok()) << c.name;
    if (latch) {
      // A load ahead of the block is started, not waited for.
      latch->entered.wait();
      EXPECT_TRUE(cache.current_task.has_value()) << c.name;
    }
    EXPECT_EQ(ranges(), c.asked) << c.name;
    EXPECT_EQ(cache.cached_up_to, c.cached_after) << c.name;
    if (latch) {
      latch->open.set_value();
      source_->set_before_pool_calls(nullptr);
    }
    // Once the stop block is reached nothing more is asked.
    if (c.stop) {
      ASSERT_TRUE(cache.fetch_up_to(t, *c.stop, runtime_).ok());
      EXPECT_EQ(ranges(), c.asked) << c.name;
    }
  }
}

TEST_F(HistoricalLoading, ALoadAheadIsNotWaitedForAndOneReachedIs) {
  source_->pool_call_rows[kPool] = {swap_row(10, 0), swap_row(50'000, 1)};
  VediduzoHistoricalGenerator g =
      VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time(0, std::nullopt), runtime_, client())
          .value();
  EXPECT_EQ(g.cache.cached_up_to, 50'000u);
  auto latch = hold_loads();
  // Block 10 starts the next chunk [50000, 100000) and does not wait for it.
  auto first = g.requests_at(time(0, std::nullopt), 10, runtime_);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().now.size(), 1u);
  EXPECT_EQ(first.value().next_block, 50'000u);
  ASSERT_TRUE(g.cache.current_task.has_value());
  EXPECT_EQ(g.cache.current_task->start_block, 50'000u);
  // Block 50000 has reached the load: the call waits until it is let go.
  auto reached = std::async(std::launch::async, [&] { return g.requests_at(time(0, std::nullopt), 50'000, runtime_); });
  EXPECT_EQ(reached.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  latch->open.set_value();
  auto got = reached.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value().now.size(), 1u);
  EXPECT_EQ(g.cache.cached_up_to, 100'000u);
  EXPECT_EQ(got.value().next_block, 100'000u);
}

TEST_F(HistoricalLoading, AFailedLoadLeavesQueueAndCacheAsTheyWere) {
  source_->pool_call_rows[kPool] = {swap_row(3, 0), swap_row(3, 1), swap_row(60'000, 0)};
  VediduzoHistoricalGenerator g =
      VediduzoHistoricalGenerator::make(Identifier::literal("pool"), kPool, time(0, std::nullopt), runtime_, client())
          .value();
  ASSERT_EQ(g.values.size(), 2u);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message_start;
  };
  const Case cases[] = {
      {"the data set fails",
       [&] { source_->pool_call_failures.insert_or_assign("pool_calls", ChainedError("connection reset")); },
       "Generic error: connection reset"},
      {"the load stops", [&] { source_->throwing_calls.insert("pool_calls"); }, "Async: "},
  };
  for (const Case& c : cases) {
    source_->pool_call_failures.clear();
    source_->throwing_calls.clear();
    c.arrange();
    // The block of the next chunk's start: the failed load is waited for.
    auto got = g.requests_at(time(0, std::nullopt), 50'000, runtime_);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message().rfind(c.message_start, 0), 0u) << got.error().message();
    EXPECT_EQ(g.cache.cached_up_to, 50'000u) << c.name;
    EXPECT_EQ(g.values.size(), 2u) << c.name;
    EXPECT_FALSE(g.cache.current_task.has_value()) << c.name;
  }
  // The same range is asked again and goes through.
  source_->pool_call_failures.clear();
  source_->throwing_calls.clear();
  mark();
  auto again = g.requests_at(time(0, std::nullopt), 50'000, runtime_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"50000..100000"}));
  EXPECT_EQ(g.cache.cached_up_to, 100'000u);
}

}  // namespace historical_loading_test
}  // namespace dva::uv3
