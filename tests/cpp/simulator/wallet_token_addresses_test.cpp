// A wallet token's information against the symbols a pool's data gives its
// tokens' addresses: hand-built rows, each message written out in full.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "simulator/wallet_decimals.hpp"

namespace dva::simulator::wallet_token_addresses_test {
namespace {

// Each pool in these tests holds kUsdc as token0 and kWeth as token1. kDai is in neither place, so
// it serves the case of a wallet token that the pool does not trade.
constexpr const char* kUsdc = "0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48";
constexpr const char* kWeth = "0xc02aaa39b223fe8d0a0e5c4f27ead9083c756cc2";
constexpr const char* kDai = "0x6b175474e89094c44da98b954eedeac495271d0f";

// Takes the value without a check, so the text must parse as an address; the tests pass it just
// the three constants above.
Address at(const char* text) { return Address::parse_hex(text).value(); }

// A pool whose data named its two tokens, read from `place`.
class NamedTokensPool final : public engine::Protocol {
 public:
  // The names `token0_symbol` and `token1_symbol` are the field names the expected messages quote,
  // so a change here changes the texts below. The order of the two entries decides which token is
  // token0 and which is token1.
  NamedTokensPool(std::string place, const char* symbol0, const char* address0, const char* symbol1,
                  const char* address1)
      : place_(std::move(place)),
        tokens_{{"token0_symbol", TokenSymbol::literal(symbol0), at(address0)},
                {"token1_symbol", TokenSymbol::literal(symbol1), at(address1)}} {}
  // The copy carries both the place and the tokens, so the clone handed to the protocols answers
  // like the pool the test built.
  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<NamedTokensPool>(*this); }
  std::string debug() const override { return "NamedTokensPool"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return Identifier::literal("pool"); }
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  // Nothing here trades: this override fails if it is called, while `execute` below succeeds and
  // does nothing. The check under test needs just the pool's place and its data tokens.
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  Result<void, ChainedError> execute(const clock::SimulationClock&, engine::SharedStateCtx&, engine::TxRequest) const override {
    return {};
  }
  std::string_view type_name() const override { return "NamedTokensPool"; }
  // The messages open with this text, reworded by its form: a place starting "cache file" opens as
  // "Cache file", and a call in backquotes opens as "The answer of" followed by the call.
  std::string token_decimals_place() const override { return place_; }
  std::vector<DataToken> data_tokens() const override { return tokens_; }

 private:
  std::string place_;
  std::vector<DataToken> tokens_;
};

// The first two values are the same for every row, whatever the token, so the cases differ by
// place and address alone. Without an address the row says nothing the pool could contradict.
wallet::TokenInfoRow row(std::string place, std::optional<Address> address) {
  return wallet::TokenInfoRow{std::nullopt, 6, std::move(place), address};
}

// Two contradictions are told apart. Either the pool's address is known to the wallet under
// another symbol, or the pool gives a wallet token's symbol to some other address. Tokens found on
// one side only are no contradiction.
TEST(WalletTokenAddresses, APoolSymbolIsHeldToTheAddressAWalletTokensInformationGives) {
  const std::string file_place = "cache file '/c/pool_info-1'";
  // A place that is a call and not a file, so that both openings of the message are covered.
  const std::string call_place = "`uniswap_v3_pool_info(contract = Asset { address: 0x00000000000000000000000000000000000000a1 })`";
  const std::string usdc_file = "cache file '/c/token_info-U'";
  // Closes every expected error. It starts with the semicolon because the reason before it ends
  // without punctuation.
  const std::string tail = "; a pool's information names each token by its own symbol";
  // `symbol0` is the name the pool gives kUsdc and `symbol1` the name it gives kWeth. With USDC
  // for both, token0 agrees with the wallet's row and token1 is the one refused, since kWeth is
  // not the address the wallet has for USDC.
  struct Case {
    const char* name;
    std::string pool_place;
    const char* symbol0;
    const char* symbol1;
    wallet::AnsweredTokens answered;
    std::string error;  // empty: taken
  } cases[] = {
      {"agreeing", file_place, "USDC", "WETH", {{TokenSymbol::literal("USDC"), row(usdc_file, at(kUsdc))}}, ""},
      {"another symbol at the address", file_place, "DAI", "WETH",
       {{TokenSymbol::literal("USDC"), row(usdc_file, at(kUsdc))}},
       "Cache file '/c/pool_info-1', field `token0_symbol`: the pool's token0 " + std::string(kUsdc) +
           " is named DAI, and " + usdc_file + " gives that address the symbol USDC" + tail},
      {"the symbol at another address", call_place, "USDC", "USDC",
       {{TokenSymbol::literal("USDC"), row(usdc_file, at(kUsdc))}},
       "The answer of " + call_place + ", field `token1_symbol`: the pool's token1 " + std::string(kWeth) +
           " is named USDC, the symbol of the token " + std::string(kUsdc) + " by " + usdc_file + tail},
      // The run finds a pool's token by its symbol's exact text: another
      // letter case names another token, which the run would not find.
      {"the symbol in other case", file_place, "Usdc", "WETH",
       {{TokenSymbol::literal("USDC"), row(usdc_file, at(kUsdc))}},
       "Cache file '/c/pool_info-1', field `token0_symbol`: the pool's token0 " + std::string(kUsdc) +
           " is named Usdc, and " + usdc_file + " gives that address the symbol USDC" + tail},
      {"the symbol in lower case at another address", file_place, "USDC", "weth",
       {{TokenSymbol::literal("WETH"), row("cache file '/c/token_info-W'", at(kWeth))}},
       "Cache file '/c/pool_info-1', field `token1_symbol`: the pool's token1 " + std::string(kWeth) +
           " is named weth, and cache file '/c/token_info-W' gives that address the symbol WETH" + tail},
      {"a row without an address", file_place, "DAI", "WETH", {{TokenSymbol::literal("USDC"), row(usdc_file, {})}},
       ""},
      {"a token the pool does not trade", file_place, "USDC", "WETH",
       {{TokenSymbol::literal("DAI"), row(usdc_file, at(kDai))}}, ""},
      // The second row is the first that the pool contradicts.
      {"a row placed by no source", file_place, "USDC", "DAI",
       {{TokenSymbol::literal("USDC"), row(usdc_file, at(kUsdc))}, {TokenSymbol::literal("WETH"), row("", at(kWeth))}},
       "Cache file '/c/pool_info-1', field `token1_symbol`: the pool's token1 " + std::string(kWeth) +
           " is named DAI, and the token's information gives that address the symbol WETH" + tail},
  };
  for (const Case& c : cases) {
    engine::Protocols protocols;
    // The addresses stay fixed and just the symbols vary, so a case is read as what the pool calls
    // kUsdc and then what it calls kWeth.
    NamedTokensPool pool(c.pool_place, c.symbol0, kUsdc, c.symbol1, kWeth);
    // The protocols get a clone of their own, so `pool` stays a plain local that is still there to
    // give its id.
    protocols.insert_unrecorded(pool.id(), pool.clone_box());
    auto got = check_wallet_token_addresses(c.answered, protocols);
    if (c.error.empty()) {
      // The message is read only on failure, since a successful result holds no error to ask for.
      EXPECT_TRUE(got) << c.name << ": " << (got ? "" : got.error().message());
    } else {
      // Has to stop the test here, because the next line reads the error, which a success does not
      // have.
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// A symbol the data wrote as long as it likes is quoted cut short, as every
// outside text a message quotes.
TEST(WalletTokenAddresses, ALongPoolSymbolIsQuotedCutShort) {
  // Far longer than the 1000 characters allowed below, so a message that quoted the symbol whole
  // could not pass.
  const std::string symbol(100000, 'D');
  engine::Protocols protocols;
  NamedTokensPool pool("cache file '/c/pool_info-1'", symbol.c_str(), kUsdc, "WETH", kWeth);
  protocols.insert_unrecorded(pool.id(), pool.clone_box());
  const wallet::AnsweredTokens answered{
      {TokenSymbol::literal("USDC"), row("cache file '/c/token_info-U'", at(kUsdc))}};
  auto got = check_wallet_token_addresses(answered, protocols);
  ASSERT_FALSE(got);
  const std::string message = got.error().message();
  // The bound leaves room for the fixed text, the place and the address, without pinning the exact
  // length at which a symbol is cut.
  EXPECT_LT(message.size(), 1000u);
  // The beginning of the symbol has to survive the cut, so a reader can still tell which one is
  // meant.
  EXPECT_NE(message.find(" is named DDDD"), std::string::npos) << message;
  // The semicolon right after USDC shows that the text behind the shortened symbol is still there:
  // the cut falls on the quoted symbol and not on the message as a whole.
  EXPECT_NE(message.find("gives that address the symbol USDC;"), std::string::npos) << message;
}

}  // namespace
}  // namespace dva::simulator::wallet_token_addresses_test
