/*
 * Checks how pool amounts enter and leave a wallet: as whole decimals, with nothing changed or
 * recorded when a call fails. The settlement tests build a Fixture from balances written as text,
 * call take_from_wallet or pay_to_wallet through its ref, and compare balances, error text and
 * change log. The last test plays the same random calls against two fixtures, one passing kept
 * TokenEntries and one passing none, and requires equal results after each call and the starting
 * wallet after a revert.
 */
#include "wallet/settlement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "wallet_test_support.hpp"

namespace dva::wallet {
namespace settlement_test {

using test::amount;
using test::sym;

using u128 = unsigned __int128;
// The first whole number past the decimal's range: here wallet_amount gives NaN, while 2^96 - 1 is
// still exact.
constexpr u128 kTwo96 = static_cast<u128>(1) << 96;
// The first value that does not fit a signed 128-bit integer; here wallet_amount gives no value at
// all instead of NaN.
constexpr u128 kTwo127 = static_cast<u128>(1) << 127;

// Written in lower case; messages must show the checksum form.
const WrittenAddress kAddress = WrittenAddress::parse("0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed").value();
constexpr const char* kChecksum = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

using Balances = std::vector<std::pair<std::string, std::string>>;

// A wallet with its change log and the ref the calls go through. The members are initialized in
// the order declared, so ref must stay below wallet and log, which it is built from.
struct Fixture {
  Wallet wallet;
  rev::ChangeLog<WalletChange> log;
  WalletRef ref{rev::RevertibleRef<Wallet>(wallet, log.recorder()), Address(kAddress.bytes())};

  explicit Fixture(const Balances& balances) {
    wallet.agent_name = Identifier::literal("alice");
    // Starting balances bypass the log, so that its size later counts just the changes made by the
    // call under test.
    for (const auto& [t, v] : balances) wallet.holdings.insert_unrecorded(sym(t), amount(v));
  }
  std::string balance(std::string_view token) const {
    const Amount* a = wallet.holdings.get(sym(token));
    // A token without an entry must stay distinguishable from one held at zero, since some cases
    // turn on whether a zero entry was created.
    return a ? a->inner.to_string() : "absent";
  }
};

TEST(PoolAmounts, BecomeWholeDecimalsOrNaN) {
  EXPECT_EQ(wallet_amount(0)->inner.to_string(), "0");
  EXPECT_EQ(wallet_amount(kTwo96 - 1)->inner.to_string(), "79228162514264337593543950335");
  EXPECT_TRUE(wallet_amount(kTwo96)->inner.is_nan());
  EXPECT_TRUE(wallet_amount(kTwo127 - 1)->inner.is_nan());
  EXPECT_FALSE(wallet_amount(kTwo127).has_value());
  EXPECT_EQ(pair_debug(0, kTwo127), "Pair(0, 170141183460469231731687303715884105728)");
}

TEST(TakeFromWallet, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> balances;
    u128 amount0, amount1;
    const char* error;  // nullptr: success
    const char* after0;
    const char* after1;
  };
  const std::string prefix = std::string("Wallet ") + kChecksum;
  // A failure on either token leaves both as they were. Short of token1 only: 1 USDC could be
  // taken from 5, yet USDC stays at 5 because WETH lacks 10 - 7 = 3. Short of both: USDC lacks 6 -
  // 5 = 1 and is the one named.
  const Case cases[] = {
      {"exactly the amounts", {{"USDC", "5"}, {"WETH", "7"}}, 5, 7, nullptr, "0", "0"},
      {"with change", {{"USDC", "5.5"}, {"WETH", "7"}}, 5, 1, nullptr, "0.5", "6"},
      {"short of token1 only", {{"USDC", "5"}, {"WETH", "7"}}, 1, 10, " (WETH) is depleted, needed 3 more !", "5",
       "7"},
      {"short of both names token0", {{"USDC", "5"}}, 6, 10, " (USDC) is depleted, needed 1 more !", "5", "absent"},
      {"never held token1, nothing owed", {{"USDC", "5"}}, 5, 0, nullptr, "0", "0"},
      // token0's new entry may move token1's, which is then written where it is
      {"never held token0, nothing owed", {{"WETH", "7"}}, 0, 7, nullptr, "0", "0"},
      {"NaN balance of token1, nothing owed", {{"USDC", "5"}, {"WETH", "NaN"}}, 5, 0,
       " (WETH) is depleted, needed 0 more ! (its balance is NaN, no number)", "5", "NaN"},
      {"NaN balance of token0", {{"USDC", "NaN"}, {"WETH", "7"}}, 1, 1,
       " (USDC) is depleted, needed 1 more ! (its balance is NaN, no number)",
       "NaN", "7"},
      {"amount of 2^96", {{"USDC", "79228162514264337593543950335"}, {"WETH", "7"}}, kTwo96, 0,
       // 2^96 - (2^96 - 1), past the decimal's range, on the integers.
       " (USDC) is depleted, needed 1 more !", "79228162514264337593543950335", "7"},
      {"amount of 2^100 against a fraction", {{"USDC", "0.5"}, {"WETH", "7"}}, u128(1) << 100, 0,
       " (USDC) is depleted, needed 1267650600228229401496703205376 more ! (its balance is 0.5)", "0.5", "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.balances);
    auto r = take_from_wallet(f.ref, sym("USDC"), sym("WETH"), c.amount0, c.amount1);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, prefix + c.error);
      EXPECT_TRUE(f.log.empty());
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      // Two even where a token never held is owed nothing: it gains an entry of 0, which is a
      // change as well.
      EXPECT_EQ(f.log.size(), 2u);  // one Set per token
    }
    EXPECT_EQ(f.balance("USDC"), c.after0);
    EXPECT_EQ(f.balance("WETH"), c.after1);
  }
}

TEST(TakeFromWallet, AmountsBeyondTheSignedRangeFail) {
  Fixture f(Balances{{"USDC", "5"}, {"WETH", "7"}});
  auto r = take_from_wallet(f.ref, sym("USDC"), sym("WETH"), 0, kTwo127);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Uint conversion error", 0), 0u);
  EXPECT_TRUE(f.log.empty());
}

TEST(PayToWallet, CreditsBothTokensEvenZero) {
  Fixture f(Balances{{"WETH", "1"}});
  test::LogCapture log;
  ASSERT_TRUE(pay_to_wallet(f.ref, sym("USDC"), sym("WETH"), 0, 9).ok());
  EXPECT_EQ(f.balance("USDC"), "0");
  EXPECT_EQ(f.balance("WETH"), "10");
  EXPECT_EQ(f.log.size(), 2u);  // Set of USDC (its zero credit leaves the new entry as it was), Update of WETH
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].text, "Transfer 9(unscaled) of WETH to wallet. if the token exist for Unswapv3 collect wallet");
  // Reverting removes the USDC entry that the payment created instead of leaving it at 0, and
  // takes WETH from 10 back to 1.
  std::move(f.log).revert(f.wallet);
  EXPECT_EQ(f.balance("USDC"), "absent");
  EXPECT_EQ(f.balance("WETH"), "1");
}

TEST(PayToWallet, RefusesCreditsThatWouldNotBeANumber) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> balances;
    u128 amount0, amount1;
    std::string message;
  };
  const std::string w = std::string("Wallet ") + kChecksum;
  // In the first case 2^96 is itself past the range, so even an absent balance cannot take it. In
  // the second the payment of 1 is small, but (2^96 - 1) + 1 leaves the range. A NaN balance
  // refuses even a credit of 0.
  const Case cases[] = {
      {"payout of 2^96", {}, 1, kTwo96, w + " (WETH) cannot be paid 79228162514264337593543950336: its balance would not be a number"},
      {"sum beyond the range", {{"USDC", "79228162514264337593543950335"}}, 1, 0,
       w + " (USDC) cannot be paid 1: its balance would not be a number"},
      {"into a NaN balance", {{"WETH", "NaN"}}, 1, 0, w + " (WETH) cannot be paid 0: its balance would not be a number"},
      {"beyond the signed range", {}, kTwo127, 0,
       "Uint conversion error: the pool amount 170141183460469231731687303715884105728 does not fit a signed "
       "128-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.balances);
    const Wallet before = f.wallet;
    auto r = pay_to_wallet(f.ref, sym("USDC"), sym("WETH"), c.amount0, c.amount1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(f.log.empty());
    // Compares the whole wallet, not just the two balances: in the first case the payable 1 USDC
    // must not leave an entry behind. The NaN case relies on NaN decimals comparing equal.
    EXPECT_EQ(f.wallet, before);
  }
}

// A settlement keeps its wallet's entries of the two tokens between calls:
// every call must change the wallet, record and fail exactly as the same call
// with both entries looked up afresh. Seeded random starting balances (an
// absent token among them, and another token before them) and sequences of
// payments and takes.
TEST(Settlement, KeptEntriesSettleAsFreshLookupsDo) {
  const std::optional<const char*> starts[] = {std::nullopt, "0", "5", "100", "-0", "NaN"};
  // The last two amounts make calls fail in the middle of a round: 2^96 is no decimal and 2^127 no
  // signed 128-bit integer. Kept entries must stay usable after such a failure.
  const u128 amounts[] = {0, 1, 5, 100, kTwo96, kTwo127};
  // A fixed seed makes each run repeat the same rounds, so a failure's round and call numbers can
  // be found again.
  std::mt19937_64 next(0x2545f4914f6cdd1dull);
  const auto same_holdings = [](const Wallet& a, const Wallet& b) {
    const auto& x = a.holdings.entries();
    const auto& y = b.holdings.entries();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(x[i].key == y[i].key) || !x[i].value.inner.identical(y[i].value.inner)) return false;
    }
    return true;
  };
  for (int round = 0; round < 400; ++round) {
    Balances balances;
    if (next() % 2 == 0) balances.push_back({"DAI", "3"});
    for (const char* token : {"USDC", "WETH"}) {
      if (const auto start = starts[next() % std::size(starts)]) balances.push_back({token, *start});
    }
    if (balances.size() > 1 && next() % 2 == 0) std::swap(balances.front(), balances.back());
    Fixture kept_side(balances);
    Fixture fresh_side(balances);
    const Wallet before = kept_side.wallet;
    // Starts empty in each round and is then handed to all its calls; entries kept from one
    // fixture's wallet would not belong to the next.
    TokenEntries kept;
    const int calls = 1 + static_cast<int>(next() % 6);
    for (int call = 0; call < calls; ++call) {
      const bool pay = next() % 2 == 0;
      const u128 a0 = amounts[next() % std::size(amounts)];
      const u128 a1 = amounts[next() % std::size(amounts)];
      const auto settle = [&](Fixture& f, TokenEntries* entries) {
        return pay ? pay_to_wallet(f.ref, sym("USDC"), sym("WETH"), a0, a1, entries)
                   : take_from_wallet(f.ref, sym("USDC"), sym("WETH"), a0, a1, entries);
      };
      const auto with_kept = settle(kept_side, &kept);
      const auto looked_up = settle(fresh_side, nullptr);
      const std::string at = "round " + std::to_string(round) + " call " + std::to_string(call);
      ASSERT_EQ(with_kept.ok(), looked_up.ok()) << at;
      if (!with_kept.ok()) {
        EXPECT_EQ(with_kept.error().message, looked_up.error().message) << at;
      }
      ASSERT_TRUE(same_holdings(kept_side.wallet, fresh_side.wallet)) << at;
      ASSERT_EQ(kept_side.log.size(), fresh_side.log.size()) << at;
    }
    // Undoes the recorded calls of the round at once, so changes made through kept entries must
    // have been recorded well enough to get back to the start.
    std::move(kept_side.log).revert(kept_side.wallet);
    EXPECT_TRUE(same_holdings(kept_side.wallet, before)) << "round " << round;
  }
}

}  // namespace settlement_test
}  // namespace dva::wallet
