/*
 * Checks the wallet itself: building it, testing and moving balances, finding position tokens,
 * deriving ids for them, and the texts of its logs, errors and debug forms. Holdings are kept in
 * smallest units, and the decimals in the metadata turn them into whole tokens for messages and
 * floats. A conversion or sum beyond the decimal's range becomes NaN instead of failing, and a NaN
 * balance stays in the wallet but cannot pay. Many tests start from alice_with, which writes
 * holdings directly, and read the log through LogCapture, which must exist before the call whose
 * lines are wanted.
 */
#include "wallet/wallet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "wallet_test_support.hpp"

namespace dva::wallet {
namespace wallet_test {

using test::amount;
using test::dec;
using test::LogCapture;
using test::sym;

// Covers USDC and WETH alone, so tests use symbols such as XYZ and DAI to reach the behavior
// without metadata.
TokensMetadata usdc_weth_metadata() {
  TokensMetadata m;
  m.insert_unrecorded(sym("USDC"), TokenMetadata{ArcStr("USDC coin"), sym("USDC"), 6});
  m.insert_unrecorded(sym("WETH"), TokenMetadata{ArcStr("WETH coin"), sym("WETH"), 18});
  return m;
}

// The values are smallest units, so "2000000" of USDC is 2 tokens. Inserting directly skips the
// metadata filter of Wallet::create, which lets a test hold a token the wallet knows nothing
// about.
Wallet alice_with(std::vector<std::pair<std::string, std::string>> balances) {
  Wallet w;
  w.agent_name = Identifier::literal("alice");
  w.tokens_metadata = usdc_weth_metadata();
  for (const auto& [token, value] : balances) w.holdings.insert_unrecorded(sym(token), amount(value));
  return w;
}

TEST(WalletCreate, KeepsTokensWithMetadataInSmallestUnits) {
  TokensMetadata meta;
  meta.insert_unrecorded(sym("USDC"), TokenMetadata{ArcStr("USDC coin"), sym("USDC"), 6});
  // With 29 decimals even one whole token is too large: 10^29 exceeds the greatest decimal, 2^96 −
  // 1, about 7.9 × 10^28. Such a holding is kept as NaN, whereas XYZ, which has no metadata, is
  // dropped.
  meta.insert_unrecorded(sym("BIG"), TokenMetadata{ArcStr("BIG coin"), sym("BIG"), 29});
  LogCapture log;
  const Wallet w = Wallet::create({{sym("USDC"), dec("1.5")}, {sym("XYZ"), dec("2")}, {sym("BIG"), dec("1")}},
                                  meta, {}, Identifier::literal("alice"));
  ASSERT_EQ(w.holdings.size(), 2u);
  // 1.5 × 10^6 keeps the one decimal place of "1.5", hence the trailing ".0".
  EXPECT_EQ(w.holdings.get(sym("USDC"))->inner.to_string(), "1500000.0");
  EXPECT_TRUE(w.holdings.get(sym("BIG"))->inner.is_nan());  // 10^29 is beyond the decimal
  EXPECT_FALSE(w.holdings.contains(sym("XYZ")));
  EXPECT_TRUE(log.lines.empty());  // the dropped token is not reported
  EXPECT_TRUE(w.mapping_token_ids.empty());
  EXPECT_TRUE(w.user_metadata_store.empty());
  EXPECT_EQ(w.tokens_metadata, meta);
}

TEST(WalletCreate, SmallestUnitAmountsAreKeptAsGivenAndEachDroppedHoldingIsNamed) {
  std::vector<std::string> dropped;
  // Called once for each holding left out for lack of metadata. This callback is the way to learn
  // of them, as create logs nothing about a dropped token.
  const auto record = [&](const TokenSymbol& t) { dropped.emplace_back(t.as_str()); };
  const Wallet w = Wallet::create_in_smallest_units(
      {{sym("XYZ"), amount("2")}, {sym("USDC"), amount("1500000")}, {sym("ABC"), amount("1")}}, usdc_weth_metadata(),
      {}, Identifier::literal("alice"), record);
  ASSERT_EQ(w.holdings.size(), 1u);
  // No scaling here: 1500000 goes in and comes out unchanged, where Wallet::create would have
  // multiplied it by 10^6.
  EXPECT_EQ(w.holdings.get(sym("USDC"))->inner.to_string(), "1500000");
  EXPECT_EQ(dropped, (std::vector<std::string>{"XYZ", "ABC"}));  // in the order given
  EXPECT_EQ(w.agent_name.as_str(), "alice");
  EXPECT_EQ(w.tokens_metadata, usdc_weth_metadata());

  // The whole-token form follows the same rule.
  dropped.clear();
  const Wallet whole = Wallet::create({{sym("USDC"), dec("1")}, {sym("XYZ"), dec("2")}}, usdc_weth_metadata(), {},
                                      Identifier::literal("alice"), record);
  EXPECT_EQ(whole.holdings.get(sym("USDC"))->inner.to_string(), "1000000");
  EXPECT_EQ(dropped, (std::vector<std::string>{"XYZ"}));
}

// The comparison is made on big integers, not on decimals, so it stays exact for values past 96
// bits, such as 2^100 against 2^100 + 1. Liquidity is unsigned while the amount has a sign, and a
// negative amount is below any liquidity.
TEST(WalletLiquidityCheck, RefusesOnlyAnAmountAboveThePositionsLiquidity) {
  struct Case {
    const char* name;
    const char* liquidity;
    const char* amount;
    bool enough;
  };
  const Case cases[] = {
      {"equal", "100", "100", true},
      {"one more", "100", "101", false},
      {"zero of zero", "0", "0", true},
      {"negative always fits", "0", "-5", true},
      {"beyond 128 bits", "1267650600228229401496703205376", "1267650600228229401496703205377", false},  // 2^100 + 1
      {"beyond 128 bits, below", "1267650600228229401496703205376", "1267650600228229401496703205375", true},
  };
  const Wallet w = alice_with({});
  for (const Case& c : cases) {
    LPTokenUniv3 token;
    token.token_id = "7";
    token.liquidity = *BigUint::parse(c.liquidity);
    const auto r = w.has_enough_liquidity(token, BigInt::parse(c.amount).value(), "burn");
    EXPECT_EQ(r.ok(), c.enough) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "Insufficient liquidity for token 7 owned by agent alice action burn")
          << c.name;
    }
  }
}

struct BalanceCheckCase {
  const char* name;
  const char* balance;  // nullptr: no entry
  const char* amount;
  bool enough;
};

// A token without entry counts as a balance of 0: it covers 0 but not 1. A NaN balance does not
// even cover 0, so a missing entry and a NaN entry must not be treated alike.
TEST(WalletBalanceCheck, Table) {
  const BalanceCheckCase cases[] = {
      {"absent token", nullptr, "1", false},
      {"absent token, zero", nullptr, "0", true},
      {"equal", "5000000", "5000000", true},
      {"equal at other scales", "5000000.00", "5000000", true},
      {"one short", "4999999", "5000000", false},
      // A NaN on either side is no number of tokens: never enough.
      {"NaN balance", "NaN", "1", false},
      {"NaN balance, zero amount", "NaN", "0", false},
      {"NaN amount", "100", "NaN", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wallet w = c.balance ? alice_with({{"USDC", c.balance}}) : alice_with({});
    EXPECT_EQ(w.has_enough_balance(amount(c.amount), sym("USDC")), c.enough);
  }
}

TEST(WalletBalanceCheck, LogsTheShortfallInWholeTokens) {
  Wallet w = alice_with({{"USDC", "2000000"}});
  LogCapture log;
  // With 6 decimals, 5000000 and 2000000 are reported as 5 and 2. The action name goes into a
  // second line at debug level, and the call further down, which gives no action, logs the warning
  // alone.
  EXPECT_FALSE(w.has_enough_balance(amount("5000000"), sym("USDC"), "swap"));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].level, log::Level::Warn);
  EXPECT_EQ(log.lines[0].target, "simulator::wallet");
  EXPECT_EQ(log.lines[0].text,
            "Warning: Insufficient balance - 5 USDC required, 2 available for agent alice");
  EXPECT_EQ(log.lines[1].level, log::Level::Debug);
  EXPECT_EQ(log.lines[1].text, "Action: swap");

  log.lines.clear();
  EXPECT_FALSE(w.has_enough_balance(amount("1"), sym("XYZ")));  // no metadata: figures 0
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Warning: Insufficient balance - 0 XYZ required, 0 available for agent alice");
}

// A refused transfer reports through its error and logs nothing, unlike has_enough_balance, which
// logs a warning. The wallet must come back unchanged, so a caller can go on using it after the
// error.
TEST(WalletTransferFrom, InsufficientBalanceNamesTheFiguresAndLeavesTheWallet) {
  Wallet w = alice_with({{"USDC", "2000000"}});
  const Wallet before = w;
  LogCapture log;
  auto r = w.transfer_from(sym("USDC"), amount("5000000"), "swap");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Insufficient balance: 5 USDC required, 2 available for agent alice action swap");
  EXPECT_EQ(WalletBindingError{WalletBindingError::Wallet{r.error()}}.message(),
            "Wallet error: Insufficient balance: 5 USDC required, 2 available for agent alice action swap");
  // The debug form shows the figures as floats, 5.0 and 2.0, while the message writes them without
  // a trailing zero.
  EXPECT_EQ(r.error().debug(),
            "InsufficientBalances { amount: 5.0, token: " + sym("USDC").debug() +
                ", available: 2.0, agent_name: " + Identifier::literal("alice").debug() +
                ", action_name: Some(\"swap\") }");
  EXPECT_EQ(w, before);
  EXPECT_TRUE(log.lines.empty());
}

struct TransferFromCase {
  const char* name;
  const char* balance;  // nullptr: no entry
  const char* amount;
  bool ok;
  // Tells an entry of zero from no entry at all: paying out the exact balance leaves "0", while a
  // token that had no entry still has none.
  const char* after;  // nullptr: no entry afterwards
};

TEST(WalletTransferFrom, Table) {
  // The amount is subtracted once the balance covers it, so a negative amount passes the check and
  // adds: 7 − (−3) = 10. A NaN on either side fails the check and leaves the balance as it was.
  const TransferFromCase cases[] = {
      {"exactly the balance", "7", "7", true, "0"},
      {"part of the balance", "7", "2", true, "5"},
      {"more than the balance", "7", "8", false, "7"},
      {"zero", "7", "0", true, "7"},
      {"negative raises the balance", "7", "-3", true, "10"},
      {"absent token, positive", nullptr, "1", false, nullptr},
      {"absent token, zero", nullptr, "0", true, nullptr},
      {"absent token, negative: no entry made", nullptr, "-1", true, nullptr},
      {"NaN balance cannot pay", "NaN", "1", false, "NaN"},
      {"NaN amount cannot be paid", "7", "NaN", false, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wallet w = c.balance ? alice_with({{"USDC", c.balance}}) : alice_with({});
    auto r = w.transfer_from(sym("USDC"), amount(c.amount));
    EXPECT_EQ(r.ok(), c.ok);
    const Amount* after = w.holdings.get(sym("USDC"));
    if (c.after == nullptr) {
      EXPECT_EQ(after, nullptr);
    } else {
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after->inner.to_string(), c.after);
    }
  }
}

// The figures of a refused transfer are the amounts exactly, in whole
// tokens: a shortfall of one smallest unit is not rounded away. Expected
// texts worked out with Python's decimal (Decimal(units).scaleb(-decimals)).
TEST(WalletTransferFrom, InsufficientBalanceSaysTheAmountsExactly) {
  struct Case {
    const char* name;
    const char* token;
    const char* balance;
    const char* amount;
    const char* expected;
  };
  // The WETH figures move the point by 18 places: 5 units become 0.000000000000000005 and 120
  // units become 0.00000000000000012, with the trailing zero gone. The last case uses the greatest
  // decimal, 2^96 − 1, and the number just below it, where a double could not tell the two apart.
  const Case cases[] = {
      {"one wei short of 10 WETH", "WETH", "10000000000000000000", "10000000000000000001",
       "Insufficient balance: 10.000000000000000001 WETH required, 10 available for agent alice action swap"},
      {"one unit short of 2 USDC", "USDC", "1999999", "2000000",
       "Insufficient balance: 2 USDC required, 1.999999 available for agent alice action swap"},
      {"below one whole token", "WETH", "5", "120",
       "Insufficient balance: 0.00000000000000012 WETH required, 0.000000000000000005 available for agent alice "
       "action swap"},
      {"near the decimal's limit", "WETH", "79228162514264337593543950334", "79228162514264337593543950335",
       "Insufficient balance: 79228162514.264337593543950335 WETH required, 79228162514.264337593543950334 "
       "available for agent alice action swap"},
  };
  for (const Case& c : cases) {
    Wallet w = alice_with({{c.token, c.balance}});
    auto r = w.transfer_from(sym(c.token), amount(c.amount), "swap");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.expected) << c.name;
  }
}

// With no entry the available figure is 0, and with no action given the message ends after the
// agent's name.
TEST(WalletTransferFrom, ShortfallOfATokenWithoutEntryIsZeroAvailable) {
  Wallet w = alice_with({});
  auto r = w.transfer_from(sym("USDC"), amount("1500000"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Insufficient balance: 1.5 USDC required, 0 available for agent alice");
}

TEST(WalletTransferFrom, LogsTheDebitButNotAZeroTransfer) {
  Wallet w = alice_with({{"USDC", "10"}});
  LogCapture log;
  // A zero transfer succeeds without a log line, so the one line counted below comes from the
  // debit of 4.
  ASSERT_TRUE(w.transfer_from(sym("USDC"), amount("0")).ok());
  EXPECT_TRUE(log.lines.empty());
  ASSERT_TRUE(w.transfer_from(sym("USDC"), amount("4")).ok());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Transfer 4(unscaled) of USDC from wallet. for No reason provided");
}

TEST(WalletTransferTo, CreditsWithoutChecks) {
  Wallet w = alice_with({{"USDC", "10"}});
  LogCapture log;
  // Unlike a zero debit, a zero credit is logged and creates the entry, so a token can be present
  // with balance 0.
  w.transfer_to(sym("WETH"), amount("0"), "mint");
  ASSERT_NE(w.holdings.get(sym("WETH")), nullptr);
  EXPECT_EQ(w.holdings.get(sym("WETH"))->inner.to_string(), "0");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Transfer 0(unscaled) of WETH to wallet. if the token exist for mint");

  // A negative credit lowers the balance: 10 + (−4) = 6. No check against the balance is made on
  // this path.
  w.transfer_to(sym("USDC"), amount("-4"));
  EXPECT_EQ(w.holdings.get(sym("USDC"))->inner.to_string(), "6");
  // The largest balance plus one leaves the decimal's range.
  w.transfer_to(sym("USDC"), amount("79228162514264337593543950335"));
  EXPECT_TRUE(w.holdings.get(sym("USDC"))->inner.is_nan());
}

// Once a balance is NaN, a later credit cannot repair it, since NaN plus 5 is still NaN. From then
// on the token fails the check even for 0, and a refused transfer leaves the NaN in place.
TEST(WalletTransferTo, ANaNCreditLeavesABalanceThatCannotPay) {
  Wallet w = alice_with({{"USDC", "10"}});
  w.transfer_to(sym("USDC"), amount("NaN"));
  EXPECT_TRUE(w.holdings.get(sym("USDC"))->inner.is_nan());
  w.transfer_to(sym("USDC"), amount("5"));
  EXPECT_TRUE(w.holdings.get(sym("USDC"))->inner.is_nan());
  EXPECT_FALSE(w.has_enough_balance(amount("0"), sym("USDC")));
  EXPECT_FALSE(w.transfer_from(sym("USDC"), amount("1")).ok());
  EXPECT_TRUE(w.holdings.get(sym("USDC"))->inner.is_nan());
}

TEST(WalletBalance, AsFloatAndDropped) {
  Wallet w = alice_with({{"USDC", "2500000"}, {"WETH", "NaN"}});
  // Held without metadata: the balance is 7, but with no decimals to convert by, its float is 0.0,
  // the same as for a token not held.
  w.holdings.insert_unrecorded(sym("XYZ"), amount("7"));
  EXPECT_EQ(w.get_balance_of_float(sym("USDC")), 2.5);
  EXPECT_TRUE(std::isnan(w.get_balance_of_float(sym("WETH"))));
  EXPECT_EQ(w.get_balance_of_float(sym("XYZ")), 0.0);  // no metadata
  EXPECT_EQ(w.get_balance_of_float(sym("DAI")), 0.0);
  // Dropping removes the holding and keeps the metadata. Dropping DAI, which has no entry, does
  // nothing, so WETH and XYZ remain.
  w.drop_token(sym("USDC"));
  w.drop_token(sym("DAI"));
  EXPECT_FALSE(w.holdings.contains(sym("USDC")));
  EXPECT_TRUE(w.tokens_metadata.contains(sym("USDC")));
  EXPECT_EQ(w.holdings.size(), 2u);
}

// Gives each position a different lower tick where a test must tell which one was returned. Fields
// not set here keep their defaults.
LPTokenUniv3 position(std::string id, std::string pool, std::int32_t lower) {
  LPTokenUniv3 t;
  t.token_id = std::move(id);
  t.pool_name = std::move(pool);
  t.tick_lower = lower;
  t.tick_upper = lower + 60;
  return t;
}

TEST(WalletPositionTokens, FirstOfTheSameIdWins) {
  Wallet w = alice_with({});
  // Two positions share id 12 in different pools. The lookup by id does not consider the pool, so
  // list order decides and the one with lower tick 0 is returned.
  w.erc721_tokens = {position("5", "A", -60), position("12", "A", 0), position("12", "B", 60)};
  auto t = w.get_erc721_token("12", "burn");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value()->tick_lower, 0);
  auto missing = w.get_erc721_token("13", "burn");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Missing ERC721 token 13 for agent alice action burn");
  // "1" is the beginning of "12" but is not accepted as a match.
  EXPECT_EQ(w.get_erc721_token("1").ok(), false);  // whole-text match only
}

TEST(WalletPositionTokens, DerivedIdsCountPerTokenAndPool) {
  Wallet w = alice_with({});
  w.erc721_tokens = {position("12", "A", 0)};
  // Each call stores the id it returns under the token and pool, which is why an identical second
  // call gives "12_#2". No position is added to erc721_tokens; that is left to the caller.
  EXPECT_EQ(w.get_next_token_id("12", "A").value(), "12_#1");
  EXPECT_EQ(w.get_next_token_id("12", "A").value(), "12_#2");
  const auto* ids = w.mapping_token_ids.get(TokenIdKey{"12", "A"});
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(*ids, (std::vector<std::string>{"12_#1", "12_#2"}));
  EXPECT_EQ(w.erc721_tokens.size(), 1u);

  // Here the pool does matter: id 12 exists in pool A, so asking for pool B is a missing token.
  // The failed call also leaves no empty list behind, as the mapping still has one key.
  auto other_pool = w.get_next_token_id("12", "B");
  ASSERT_FALSE(other_pool.ok());
  EXPECT_EQ(other_pool.error(), (WalletError{WalletError::MissingERC721{"12", Identifier::literal("alice"), {}}}));
  EXPECT_EQ(other_pool.error().message(), "Missing ERC721 token 12 for agent alice");
  EXPECT_EQ(w.mapping_token_ids.size(), 1u);

  // An empty list stored under the key counts as none.
  w.erc721_tokens.push_back(position("7", "A", 0));
  // The key exists but has no ids, so numbering must start at 1 rather than rely on a last id
  // being there.
  w.mapping_token_ids.insert_unrecorded(TokenIdKey{"7", "A"}, {});
  EXPECT_EQ(w.get_next_token_id("7", "A").value(), "7_#1");
  EXPECT_EQ(*w.mapping_token_ids.get(TokenIdKey{"7", "A"}), (std::vector<std::string>{"7_#1"}));
}

TEST(WalletErrors, DisplayAndDebugTexts) {
  const Identifier alice = Identifier::literal("alice");
  struct Case {
    WalletError error;
    const char* message;
    const char* debug;
  };
  // The message prints an action name as it is, while the debug form quotes and escapes it.
  // Without an action the message drops the "action" part and the debug form says None.
  const Case cases[] = {
      {{WalletError::InsufficientLiquidity{"9", alice, std::string("burn \"x\"")}},
       "Insufficient liquidity for token 9 owned by agent alice action burn \"x\"",
       "InsufficientLiquidity { token_id: \"9\", agent_name: Identifier(ArcStr(\"alice\")), action_name: "
       "Some(\"burn \\\"x\\\"\") }"},
      {{WalletError::MissingERC721{"12", alice, std::nullopt}}, "Missing ERC721 token 12 for agent alice",
       "MissingERC721 { token_id: \"12\", agent_name: Identifier(ArcStr(\"alice\")), action_name: None }"},
      {{WalletError::Conversion::NonInteger}, "Failed to convert value", "Conversion(NonInteger)"},
      {{WalletError::MissingToken{"t"}}, "Missing token id", "MissingToken { token_name: \"t\" }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    if (c.debug) {
      EXPECT_EQ(c.error.debug(), c.debug);
    }
  }
  EXPECT_EQ(WalletBindingError{WalletBindingError::UninitializedWallet{}}.message(),
            "Uninitialized Wallet constructor without set_state");
  EXPECT_EQ(WalletBindingError{WalletBindingError::KeyNotFound{"USDC"}}.message(), "Key not found map: `USDC`");
  // The message adds " to decimal" inside the quoted value, so the text given here is just the
  // input that failed.
  EXPECT_EQ((WalletBindingError{WalletBindingError::DecimalConversion{"1.2.3", "invalid"}}.message()),
            "failed to convert decimal value: `1.2.3 to decimal` due to `invalid`");
  EXPECT_EQ(WalletBindingError{WalletBindingError::Serialization{"missing field `holdings`"}}.message(),
            "Serialization error: missing field `holdings`");
}

// Each record prints its name and its fields in declared order, each field in
// its own debug form.
TEST(WalletErrors, RecordDebugForms) {
  Wallet w = alice_with({{"USDC", "5"}});
  // Leaves one entry in each map, so the expected text does not depend on the order in which
  // entries are printed.
  w.tokens_metadata.remove_unrecorded(sym("WETH"));
  // A lower tick of −60 gives an upper tick of 0 through the helper, as the expected text shows.
  LPTokenUniv3 t = position("7", "p", -60);
  t.liquidity = BigUint(5);
  // A large float prints in exponent form, 1e20, while the untouched field beside it prints as
  // 0.0.
  t.fee_growth_inside_0_last_x128 = 1e20;
  t.tokens_owed_1 = BigUint(3);
  w.erc721_tokens = {t};
  w.mapping_token_ids.insert_unrecorded(TokenIdKey{"7", "p"}, {"7_#1"});
  w.user_metadata_store.insert_unrecorded("k", {1, 255});
  EXPECT_EQ(w.debug(),
            "Wallet { holdings: {TokenSymbol(ArcStr(\"USDC\")): TypedDecimal { inner: Normal(5), _marker: "
            "PhantomData<simulator::wallet::holdings_decimals::Unscaled> }}, tokens_metadata: "
            "{TokenSymbol(ArcStr(\"USDC\")): TokenMetadata { name: ArcStr(\"USDC coin\"), symbol: "
            "TokenSymbol(ArcStr(\"USDC\")), decimals: 6 }}, erc721_tokens: [LPTokenUniv3 { token_id: \"7\", "
            "tick_lower: -60, tick_upper: 0, liquidity: 5, pool_name: \"p\", fee_growth_inside_0_last_x128: 1e20, "
            "fee_growth_inside_1_last_x128: 0.0, tokens_owed_0: 0, tokens_owed_1: 3 }], agent_name: "
            "Identifier(ArcStr(\"alice\")), mapping_token_ids: {(\"7\", \"p\"): [\"7_#1\"]}, "
            "user_metadata_store: {\"k\": [1, 255]} }");
}

// Balances are found by symbol text, whichever shared text the key was made
// from, for short symbols (read as one word) and long ones alike.
TEST(WalletBalance, FoundByTextForEverySymbolLength) {
  // Lengths run from 1 to 17 and include near misses: ABCD and ABCE differ in the last letter,
  // ABCDEFGH and BBCDEFGH in the first, and the two longest in their final letter. A comparison
  // that read too few characters would mix them up.
  const std::vector<std::string> symbols = {"A", "AB", "ABC", "ABCD", "ABCE", "ABCDE", "ABCDEFGH", "ABCDEFGHI",
                                            "BBCDEFGH", "ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPR", "a b"};
  Wallet w = alice_with({});
  // Every symbol gets its own balance, i + 1, so finding the wrong entry shows up as a wrong
  // number.
  for (std::size_t i = 0; i < symbols.size(); ++i)
    w.holdings.insert_unrecorded(sym(symbols[i]), Amount{Decimal::from_u64(i + 1)});
  ASSERT_EQ(w.holdings.size(), symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    EXPECT_EQ(w.balance(sym(symbols[i])).inner, Decimal::from_u64(i + 1)) << symbols[i];
  }
  // Neither was stored: one is a shortened form of a stored symbol, the other differs from a
  // stored one in its last letter.
  EXPECT_FALSE(w.holdings.contains(sym("ABCDEFG")));
  EXPECT_FALSE(w.holdings.contains(sym("ABCDEFGHIJKLMNOPS")));
}

TEST(HoldingsDecimals, Conversions) {
  struct Case {
    const char* whole;
    unsigned decimals;
    const char* unscaled;
  };
  // Fractions of a smallest unit are cut, not rounded: 10000.1234567 with 6 decimals is
  // 10000123456.7 units and gives 10000123456. The limit applies to the resulting count, not to
  // the power of ten: 0.000001 with 30 decimals is 10^24 and fits, 0.1 is 10^29 and gives NaN, and
  // 0 stays 0 even with 200 decimals.
  const Case cases[] = {
      {"1.5", 6, "1500000"},
      {"2", 0, "2"},
      {"1", 18, "1000000000000000000"},
      {"1", 28, "10000000000000000000000000000"},
      {"1", 29, "NaN"},
      {"NaN", 6, "NaN"},
      {"79228162514264337593543950335", 1, "NaN"},  // beyond 96 bits
      // Cut to whole smallest units, as an action's amounts are; the counts
      // are Python's ⌊Fraction(whole) × 10**decimals⌋, NaN from 2**96 on.
      {"10000.1234567", 6, "10000123456"},
      {"0.0000000000000000009", 18, "0"},
      {"1.000000000000000001", 18, "1000000000000000001"},
      {"79228162514", 18, "79228162514000000000000000000"},
      {"79228162515", 18, "NaN"},
      {"79228162514.264337593543950335", 18, "79228162514264337593543950335"},  // 2^96 − 1 wei
      {"7.9228162514264337593543950335", 28, "79228162514264337593543950335"},
      {"0.000001", 30, "1000000000000000000000000"},  // 10^30 is no decimal, 10^24 units are
      {"0.0000792281625142643375935439", 30, "79228162514264337593543900"},
      {"0.1", 30, "NaN"},
      {"0", 200, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.whole);
    const Decimal got = to_unscaled(dec(c.whole), static_cast<std::uint8_t>(c.decimals)).inner;
    // Both sides are normalized because the table lists values, not scales: 1.5 with 6 decimals
    // comes back as 1500000.0 but is listed as 1500000.
    EXPECT_EQ(got.is_nan() ? "NaN" : got.normalized().to_string(), dec(c.unscaled).normalized().to_string());
  }
  // A count that needs no cut keeps the scale the amount was written with.
  EXPECT_EQ(to_unscaled(dec("1.5"), 6).inner.to_string(), "1500000.0");
  // Here a cut was needed, so the result is a whole number without decimal places.
  EXPECT_EQ(to_unscaled(dec("10000.1234567"), 6).inner.to_string(), "10000123456");
  // (2^96 − 1) / 10^decimals, written exactly.
  EXPECT_EQ(largest_whole_amount(18), "79228162514.264337593543950335");
  EXPECT_EQ(largest_whole_amount(6), "79228162514264337593543.950335");
  EXPECT_EQ(largest_whole_amount(0), "79228162514264337593543950335");
  // From 29 decimals on, the largest amount is below one whole token, which is why 1 token at 29
  // decimals is NaN in the table above. Each further decimal adds a zero after the point.
  EXPECT_EQ(largest_whole_amount(29), "0.79228162514264337593543950335");
  EXPECT_EQ(largest_whole_amount(30), "0.079228162514264337593543950335");
  EXPECT_EQ(to_whole_token_float(amount("2500000"), 6), 2.5);
  EXPECT_TRUE(std::isnan(to_whole_token_float(amount("NaN"), 6)));
  // The amount is an ordinary number, but 10^29 does not fit the decimal, so there is nothing to
  // divide by and the result is NaN rather than a tiny float.
  EXPECT_TRUE(std::isnan(to_whole_token_float(amount("1"), 29)));
  EXPECT_EQ(amount_text(amount("1500000")), "1500000(unscaled)");
  EXPECT_EQ(amount_text(amount("NaN")), "NaN(unscaled)");
  EXPECT_EQ(amount("5").debug(),
            "TypedDecimal { inner: Normal(5), _marker: PhantomData<simulator::wallet::holdings_decimals::Unscaled> }");
}

}  // namespace wallet_test
}  // namespace dva::wallet
