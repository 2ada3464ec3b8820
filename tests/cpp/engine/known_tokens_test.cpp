/*
 * Checks how a wallet gets metadata for tokens it holds without any: from the tokens the state's
 * protocols trade, then from the data library, then from a built-in table, with a warning when
 * none knows the symbol. Trading supplies the first source through sender_tokens, and TableSource
 * answers as the data library and notes what it was asked. The library source is set for the whole
 * process, so Installed puts it in place and takes it out again around a test. The memory of what
 * was already warned about belongs to each SharedState.
 */
#include "engine/known_tokens.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/shared_state.hpp"
#include "engine_test_support.hpp"

namespace dva::engine {
namespace known_tokens_test {

using testing::key;

TokenSymbol sym(std::string_view s) { return TokenSymbol::literal(s); }

// A protocol whose requests write the given tokens, with their decimals.
class Trading final : public Protocol {
 public:
  explicit Trading(std::vector<std::pair<TokenSymbol, std::uint8_t>> tokens) : tokens_(std::move(tokens)) {}
  std::unique_ptr<Protocol> clone_box() const override { return std::make_unique<Trading>(*this); }
  std::string debug() const override { return "Trading"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("pool"); }
  std::unique_ptr<ProtocolState> state() const override { return std::make_unique<testing::LedgerState>(); }
  Result<TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, SharedStateCtx&, TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "Trading"; }
  // The one method that matters here: the symbols and decimals it returns are what the state
  // counts as traded by a pool.
  std::vector<std::pair<TokenSymbol, std::uint8_t>> sender_tokens() const override { return tokens_; }

 private:
  std::vector<std::pair<TokenSymbol, std::uint8_t>> tokens_;
};

// The data library's answers from a table; a symbol it lacks has no row.
class TableSource final : public wallet::TokenInfoSource {
 public:
  std::map<std::string, std::uint8_t> decimals;
  // Symbols in the order asked, whether or not the table had them, so a test can count the
  // lookups.
  std::vector<std::string> asked;
  Result<void, ChainedError> runtime() override { return {}; }
  Result<std::optional<wallet::TokenInfoRow>, ChainedError> token_info(std::string_view symbol) override {
    asked.emplace_back(symbol);
    auto it = decimals.find(std::string(symbol));
    // An unknown symbol is a successful answer without a row, not an error, so the search moves on
    // to the next source.
    if (it == decimals.end()) return std::optional<wallet::TokenInfoRow>{};
    return std::optional<wallet::TokenInfoRow>(wallet::TokenInfoRow{it->first, it->second});
  }
};

// Installs the source for the test's length.
struct Installed {
  // Shared with the installed slot, so a test can still fill decimals after installation and read
  // asked after the calls.
  std::shared_ptr<TableSource> source = std::make_shared<TableSource>();
  Installed() { wallet::set_token_info_source(source); }
  // Clears the process-wide slot, so that later tests do not get this table's answers.
  ~Installed() { wallet::set_token_info_source(nullptr); }
};

SharedState trading_state(std::vector<std::pair<TokenSymbol, std::uint8_t>> tokens) {
  SharedState s;
  auto protocol = std::make_unique<Trading>(std::move(tokens));
  // The state is made before the protocol is moved into the map on the next line; after that move
  // the local pointer is null.
  s.protocol_states.insert_unrecorded(key("pool"), protocol->state());
  s.protocols.insert_unrecorded(key("pool"), std::move(protocol));
  return s;
}

// The owner's name is set because the warning quotes it. Metadata stays empty, which is the gap
// the tests want filled.
wallet::Wallet holding(std::string_view owner, std::initializer_list<std::string_view> tokens) {
  wallet::Wallet w;
  w.agent_name = Identifier::literal(owner);
  for (std::string_view t : tokens) w.holdings.insert_unrecorded(sym(t), wallet::Amount{Decimal::from_i64(5)});
  return w;
}

// The full warning for alice. The test of repeated warnings swaps the owner's name in it to get
// bob's line.
const std::string kUnknownZzz =
    "Wallet of alice: token ZZZ is held without metadata, and the simulation knows none to give it (no pool "
    "trades it; Unknown token symbol ZZZ): it reads as 0 whole tokens";

TEST(KnownTokens, AHeldTokenTakesThePoolsDecimalsThenTheDataLibrarysThenTheBuiltInOnes) {
  struct Case {
    const char* token;
    int decimals;  // -1: the token stays without metadata
  };
  const Case cases[] = {
      {"PTK", 7},   // a pool trades it: its decimals, though the data library says 9
      {"LIB", 9},   // only the data library knows it
      {"USDC", 6},  // the built-in table, the data library having no row
      {"WETH", 4},  // a pool trades it, at decimals of its own
      {"KEEP", 2},  // the wallet's own metadata stays, though a pool trades it at 7
      {"ZZZ", -1},  // nothing knows it
  };
  Installed installed;
  // PTK is listed at 9 here and at 7 by the pool below, so the result shows which source wins.
  installed.source->decimals = {{"PTK", 9}, {"LIB", 9}};
  SharedState s = trading_state({{sym("WETH"), 4}, {sym("PTK"), 7}, {sym("KEEP"), 7}});
  wallet::Wallet w = holding("alice", {"PTK", "LIB", "USDC", "WETH", "KEEP", "ZZZ"});
  // KEEP comes with its own entry at 2 decimals, against the pool's 7, to show that existing
  // metadata is not overwritten.
  w.tokens_metadata.insert_unrecorded(sym("KEEP"), wallet::TokenMetadata{ArcStr("Kept"), sym("KEEP"), 2});
  testing::Recorder log(log::LevelFilter::Warn);
  s.give_known_metadata(w);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const wallet::TokenMetadata* got = w.tokens_metadata.get(sym(c.token));
    if (c.decimals < 0) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->decimals, c.decimals);
    EXPECT_EQ(got->symbol, sym(c.token));
    // Metadata that the state fills in is named after the symbol, as in "PTK coin", whichever
    // source gave the decimals. Only the wallet's own entry keeps its name.
    EXPECT_EQ(got->name.as_str(), std::string(c.token) == "KEEP" ? "Kept" : std::string(c.token) + " coin");
  }
  // Holdings are not touched.
  EXPECT_EQ(w.holdings.size(), 6u);
  // One warning for six tokens: the five that end up with metadata cause none.
  EXPECT_EQ(log.lines, (std::vector<testing::LogLine>{{log::Level::Warn, "simulator::wallet", kUnknownZzz}}));
}

TEST(KnownTokens, AnUnknownTokenIsLoggedOncePerOwnerAndAskedOfTheDataLibraryOnce) {
  Installed installed;
  SharedState s = trading_state({});
  testing::Recorder log(log::LevelFilter::Warn);
  // Each round builds a new wallet, so nothing can be remembered in the wallet itself. Of the four
  // rounds only the first for alice and the first for bob may warn.
  for (const char* owner : {"alice", "alice", "bob", "alice"}) {
    wallet::Wallet w = holding(owner, {"ZZZ"});
    s.give_known_metadata(w);
    EXPECT_TRUE(w.tokens_metadata.empty());
  }
  std::string bob = kUnknownZzz;
  bob.replace(bob.find("alice"), 5, "bob");
  EXPECT_EQ(log.lines, (std::vector<testing::LogLine>{{log::Level::Warn, "simulator::wallet", kUnknownZzz},
                                                      {log::Level::Warn, "simulator::wallet", bob}}));
  // One question for four rounds: the library's empty answer is remembered per symbol, while the
  // warning is remembered per owner as well.
  EXPECT_EQ(installed.source->asked, std::vector<std::string>{"ZZZ"});

  // Another simulation's state says it again.
  SharedState other = trading_state({});
  wallet::Wallet again = holding("bob", {"ZZZ"});
  other.give_known_metadata(again);
  // Bob was already warned about in s, so this third line shows that the memory is not shared
  // between states.
  EXPECT_EQ(log.lines.size(), 3u);
}

TEST(KnownTokens, EveryWalletOfAStoredStateTakesTheMetadataItLacks) {
  SharedState s = trading_state({{sym("WETH"), 18}});
  s.address_book.wallets.insert_unrecorded(agent_address("alice"), holding("alice", {"WETH"}));
  // No pool here trades USDC and no table is installed, yet bob's wallet must still end up with 6
  // decimals.
  s.address_book.wallets.insert_unrecorded(agent_address("bob"), holding("bob", {"USDC"}));
  s.give_wallets_known_metadata();
  for (const auto& [address, w] : s.address_book.wallets) {
    // Also guards the index below, which reads the first entry.
    ASSERT_EQ(w.tokens_metadata.size(), 1u);
    EXPECT_EQ(w.tokens_metadata.entries()[0].value.decimals, w.agent_name.as_str() == "alice" ? 18 : 6);
  }
}

TEST(KnownTokens, TheExecutionViewGivesWhatTheStateKnows) {
  SharedState s = trading_state({{sym("WETH"), 18}});
  // The view needs a recorder for each kind of change, though the wallet filled here is a local
  // one outside the address book.
  rev::ChangeLog<AddressBookChangeRecord> book_log;
  rev::ChangeLog<ProtocolStateChange> states_log;
  const SharedStateCtx ctx(s, book_log.recorder(), states_log.recorder());
  wallet::Wallet w = holding("alice", {"WETH"});
  ctx.give_known_metadata(w);
  ASSERT_NE(w.tokens_metadata.get(sym("WETH")), nullptr);
  EXPECT_EQ(w.tokens_metadata.get(sym("WETH"))->decimals, 18);
}

}  // namespace known_tokens_test
}  // namespace dva::engine
