// The data-source interface and its one-time slots: a slot without a factory
// fails at once and stays open, a failed factory runs once and its failure is
// kept, the library's failures become Generic errors, and the process-wide
// source serves the wallets' token lookups and stored handles alike.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "clock/data_source.hpp"
#include "clock/stored_forms.hpp"
#include "memory_data_source.hpp"
#include "serial/serial.hpp"
#include "wallet/token_metadata.hpp"

namespace dva::clock {
namespace data_source_test {

using test_support::MemoryDataSource;

// Parsed while the program's globals are initialised, before any test runs. It serves both as the
// USDC token's address and as the pool address.
const Address kPool = Address::parse_hex("0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640").value();

// The process-wide source of this test program: installed once, shared.
std::shared_ptr<MemoryDataSource> process_source() {
  // A static local is initialised once even with several threads calling, so the factory is
  // installed a single time. Tests that rely on the process-wide source call this function first.
  static const std::shared_ptr<MemoryDataSource> source = [] {
    auto s = std::make_shared<MemoryDataSource>();
    s->tokens["USDC"] = TokenInfo{kPool, "USD Coin", "USDC", 7, true};
    // The factory captures the shared pointer and hands out that same object, so a test can
    // inspect the calls of the very source that the lookups reach.
    install_data_source_factory([s]() -> Result<DataSourceHandle, ChainedError> { return DataSourceHandle(s); });
    return s;
  }();
  return source;
}

TEST(DataSourceSlot, WithoutAFactoryFailsAtOnceAndStaysOpen) {
  DataSourceSlot slot;
  // Asking twice shows that the missing factory is not kept as the slot's outcome; the install
  // below still takes effect.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(slot.get().error().message(), "Vediduzo client is unavailable");
  auto source = std::make_shared<MemoryDataSource>();
  slot.install([source]() -> Result<DataSourceHandle, ChainedError> { return DataSourceHandle(source); });
  EXPECT_EQ(slot.get().value(), source);
}

TEST(DataSourceSlot, AFailedFactoryRunsOnceAndItsFailureIsKept) {
  std::atomic<int> runs{0};
  // Declared after the counter, which the factory captures by reference, so the slot is destroyed
  // first.
  DataSourceSlot slot;
  slot.install([&]() -> Result<DataSourceHandle, ChainedError> {
    ++runs;
    return err(ChainedError("cannot read /nowhere/vediduzo.toml"));
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slot.get().error().message(), "cannot read /nowhere/vediduzo.toml");
  // A factory installed later changes nothing: the slot is made.
  slot.install([]() -> Result<DataSourceHandle, ChainedError> { return DataSourceHandle(std::make_shared<MemoryDataSource>()); });
  EXPECT_FALSE(slot.get());
  // Four calls to get() have been made by now, three in the loop and one after the second install,
  // yet the factory ran once.
  EXPECT_EQ(runs.load(), 1);

  DataSourceSlot throwing;
  // A thrown exception counts as a failure too: its what() text becomes the message, and asking
  // again gives the same text.
  throwing.install([]() -> Result<DataSourceHandle, ChainedError> { throw std::runtime_error("no such host"); });
  EXPECT_EQ(throwing.get().error().message(), "no such host");
  EXPECT_EQ(throwing.get().error().message(), "no such host");
}

TEST(DataSourceSlot, ConcurrentFirstCallersShareOneSource) {
  std::atomic<int> runs{0};
  DataSourceSlot slot;
  slot.install([&]() -> Result<DataSourceHandle, ChainedError> {
    ++runs;
    // Holds the first run open for 20 ms so that the other threads arrive while the source is
    // still being made.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return DataSourceHandle(std::make_shared<MemoryDataSource>());
  });
  std::latch start(8);
  // Sized beforehand, with each thread writing its own element, so no lock is needed; the elements
  // are read after the joins.
  std::vector<DataSourceHandle> got(8);
  std::vector<std::thread> threads;
  // The index is captured by copy because the loop goes on changing it while the threads run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = slot.get().value();
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(runs.load(), 1);
}

TEST(DataSource, LibraryFailuresBecomeGenericErrorsShowingTheTopMessage) {
  MemoryDataSource source;
  // With a failure set, each of the three queries below returns it wrapped as Generic.
  source.failure = ChainedError("query failed", ChainedError("connection refused"));
  const auto begin = BlockNumberOrTimestamp::block(1);
  const std::string texts[] = {
      source.blocks_from_interval(begin, std::nullopt).error().message(),
      source.token_info(TokenDescriptor::symbol("USDC")).error().message(),
      source.uniswap_v3_pool_exchange_rate(kPool, begin, std::nullopt, std::nullopt, std::nullopt).error().message(),
  };
  for (const auto& t : texts) EXPECT_EQ(t, "Generic error: query failed");
  // Copied into a local because get_if() points into the error, which must outlive the checks
  // below.
  const auto kept = source.token_info(TokenDescriptor::symbol("USDC")).error();
  ASSERT_NE(kept.get_if<DataAccessError::Generic>(), nullptr);
  // The cause is not lost: message() stops at "query failed", while chain_text() goes on to
  // "connection refused".
  EXPECT_EQ(kept.get_if<DataAccessError::Generic>()->error.chain_text(), "query failed: connection refused");
}

TEST(DataSource, AnUnknownTokenIsAbsentNotAnError) {
  MemoryDataSource source;
  auto got = source.token_info(TokenDescriptor::symbol("NOPE"));
  // Two layers are checked: the query itself succeeded, and the optional inside it is empty.
  ASSERT_TRUE(got);
  EXPECT_FALSE(got.value().has_value());
}

TEST(ProcessDataSource, AnswersTheWalletsTokenLookups) {
  const auto source = process_source();
  auto usdc = wallet::lookup_token_metadata(TokenSymbol::parse("USDC").value());
  ASSERT_TRUE(usdc) << usdc.error().message();
  EXPECT_EQ(usdc.value().decimals, 7);  // the source's answer, not the built-in 6
  EXPECT_EQ(usdc.value().name.as_str(), "USDC coin");
  // Unknown to the source: the built-in table answers.
  auto weth = wallet::lookup_token_metadata(TokenSymbol::parse("WETH").value());
  ASSERT_TRUE(weth);
  EXPECT_EQ(weth.value().decimals, 18);
  const auto calls = source->calls();
  // Searches the log instead of comparing it whole, since the source is shared by the process and
  // other tests may add calls. The WETH entry shows that the source was asked even though the
  // table gave the answer.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "token_info(USDC)"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "token_info(WETH)"), calls.end());
}

TEST(HistoricalFetcherStoredForm, AnyDataSourceTextReadsAsTheProcessSource) {
  const auto source = process_source();
  const HistoricalFetcher fetcher{source, kPool};
  const std::string json = serial::to_json_text(fetcher);
  EXPECT_EQ(json, R"({"data_source":"VediduzoDataSource","pool_address":"0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"})");
  // Three inputs must read alike: the text just written, an object with another source name and a
  // mixed-case address, and an array giving the fields in order without keys.
  for (const char* text : {json.c_str(),
                           R"({"data_source":"anything at all","pool_address":"0x88E6A0c2dDD26FEEb64F039a2c41296FcB3f5640"})",
                           R"(["","0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"])"}) {
    auto got = serial::from_json<HistoricalFetcher>(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message;
    // Compares pointers: the reader attaches the existing process source and does not make one of
    // its own.
    EXPECT_EQ(got.value().data_source, source) << text;
    EXPECT_EQ(got.value().pool_address, kPool) << text;
  }
  // Column 22 is the closing bracket, where the missing second element is noticed: one bracket, 20
  // characters of quoted name, then the end.
  EXPECT_EQ(serial::from_json<HistoricalFetcher>(R"(["VediduzoDataSource"])").error().message,
            "invalid length 1, expected struct HistoricalFetcher with 2 elements at line 1 column 22");
  // The name may be any text but must be a string; column 16 is the digit 5 itself.
  EXPECT_EQ(serial::from_json<HistoricalFetcher>(R"({"data_source":5,"pool_address":"0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"})")
                .error()
                .message,
            "invalid type: integer `5`, expected a string at line 1 column 16");
  EXPECT_EQ(fetcher.debug(),
            "HistoricalFetcher { data_source: VediduzoDataSource, pool_address: "
            "0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640 }");
}

// In a fresh process where no data library has installed its factory, a
// stored fetcher cannot be read: the process source cannot be made.
[[noreturn]] void read_a_fetcher_without_a_data_library() {
  auto got = serial::from_json<HistoricalFetcher>(R"(["VediduzoDataSource","0x88e6a0c2ddd26feeb64f039a2c41296fcb3f5640"])");
  // Column 21 is the closing quote of the source name, so reading fails there, before the address
  // is reached. _Exit ends the child at once, without running static destructors or exit handlers,
  // and the code carries the verdict.
  std::_Exit(!got && got.error().message == "Vediduzo client is unavailable at line 1 column 21" ? 0 : 1);
}

TEST(HistoricalFetcherStoredFormDeathTest, ReadingFailsWhenTheProcessSourceCannotBeMade) {
  // The threadsafe style starts the test program anew for the child and runs just this test there.
  // A plain fork would inherit a source that earlier tests had installed, and the read would then
  // succeed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_a_fetcher_without_a_data_library(), ::testing::ExitedWithCode(0), "");
}

}  // namespace data_source_test
}  // namespace dva::clock
