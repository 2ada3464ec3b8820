// Mint, swap, burn and collect through the pool's actions with real wallets:
// balances move by exactly the amounts the pool reports, an address without a
// wallet is not limited, and a failed payment undoes the whole action.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/eip55.hpp"
#include "revertible/revertible.hpp"
#include "uniswap_v3/pool/pool.hpp"
#include "uniswap_v3/pool/wallet_settlement_impl.hpp"
#include "wallet/settlement.hpp"
#include "wallet/wallet_test_support.hpp"

namespace dva::wallet {
namespace wallet_settlement_test {

using test::amount;
using test::sym;

using uv3::TickRange;

using Book = rev::HashMap<Address, Wallet>;
using BookLog = rev::ChangeLog<rev::KeyChange<Address, Wallet>>;

// The wallets of one transaction, found in a book whose changes are recorded
// in the transaction's log, as the engine's address book does.
class BookLookup final : public WalletLookup {
 public:
  // The lookup borrows the book through a reference that carries the log's recorder, so both the
  // book and the log must outlive it.
  explicit BookLookup(rev::RevertibleRef<Book> book) : book_(std::move(book)) {}
  bool has_wallet(const Address& a) const override { return book_->contains(a); }
  // The wallet is reached through the recording reference, so what a settlement writes to it lands
  // in the transaction's log and can be reverted. An address without a wallet gives nullopt, and
  // none is created for it.
  std::optional<WalletRef> find_wallet(const Address& a) override {
    auto w = book_.get_mut(a);
    if (!w) return std::nullopt;
    return WalletRef(*w, a);
  }

 private:
  rev::RevertibleRef<Book> book_;
};

// Addresses differ only in their last byte: addr(1) is 0xab, eighteen zero bytes, then 0x01. Two
// calls with the same number name the same wallet.
Address addr(std::uint8_t last) {
  Address20 a{};
  a[0] = 0xab;
  a[19] = last;
  return Address(a);
}

// Takes a raw token amount as a whole number with scale 0, so 5 units become the Decimal 5 and are
// not divided by the token's decimals. Balances are kept in the same raw units. The value must fit
// in 128 bits.
Decimal dec_of(const U256& v) {
  const auto u = checked_cast<unsigned __int128>(v);
  return Decimal::from_parts(u.value(), 0, false).value();
}
Decimal dec_of(const U128& v) { return dec_of(wrapping_cast<U256>(v)); }
// Swap amounts are signed, so a negative one is negated to get its magnitude and then subtracted
// from zero: -7 becomes 0 - 7.
Decimal dec_of(const I256& v) {
  return v.is_negative() ? Decimal::zero() - dec_of(wrapping_cast<U256>(-v)) : dec_of(wrapping_cast<U256>(v));
}

class PoolSettlementTest : public ::testing::Test {
 protected:
  // The pool starts at a sqrt price of 2^96, which is price 1 at tick 0, with no liquidity and no
  // ticks. A test that swaps must therefore mint first.
  PoolSettlementTest() : config(uv3::make_pool_config(U24(3000u), I24(60)).value()) {
    state = uv3::make_initial_state(config, U160::pow2(96), U128{}, uv3::TicksMap{}, 1000).value();
    give(alice, "1000000000000000000000000", "1000000000000000000000000");
    give(bob, "1000000000000000000000000", "1000000000000000000000000");
  }

  // Inserts around the log, so a wallet set up here is not part of a transaction and survives a
  // later revert. Balances are given as text, which lets a test pass "NaN". No token metadata is
  // set.
  void give(const Address& a, std::string_view usdc, std::string_view weth) {
    Wallet w;
    w.agent_name = Identifier::literal("agent");
    w.holdings.insert_unrecorded(sym("USDC"), amount(usdc));
    w.holdings.insert_unrecorded(sym("WETH"), amount(weth));
    book.insert_unrecorded(a, std::move(w));
  }

  // Dereferences the look-up directly, so the address must already have a wallet; asking for
  // nobody's balance is not allowed.
  Decimal balance(const Address& a, std::string_view token) const {
    return book.get(a)->balance(sym(token)).inner;
  }

  // One transaction: the pool state and the book each record into their own
  // log; an error reverts both, as the engine does.
  template <class F>
  auto act(F&& f) {
    // Both logs are local to one call: after a success they are dropped and the changes stay,
    // while after an error they are played back. They are declared before the lookup and the state
    // reference that record into them.
    uv3::StateLog state_log;
    BookLog book_log;
    BookLookup lookup(rev::RevertibleRef<Book>(book, book_log.recorder()));
    // USDC is token0 and WETH token1. The decimals follow the same order, and 18 reappears in the
    // WETH metadata a wallet is given.
    uv3::WalletSettlement wallets(lookup, sym("USDC"), sym("WETH"), {6, 18});
    const uv3::PoolEnv env{config, 1000, wallets, metrics};
    auto r = f(env, uv3::StateRef(state, state_log.recorder()));
    if (!r.ok()) {
      // Both logs have to be reverted. Undoing only one would leave the pool holding a change that
      // the wallets do not show, or the reverse.
      std::move(book_log).revert(book);
      std::move(state_log).revert(state);
    }
    return r;
  }

  uv3::PoolConfig config;
  uv3::UniswapV3State state;
  uv3::NoMetrics metrics;
  Book book;
  const Address alice = addr(1);
  const Address bob = addr(2);
  // This address is not passed to give, which is what makes it an address without a wallet.
  const Address nobody = addr(9);
  // Both ends are multiples of the spacing 60 and lie on either side of the starting tick 0, so a
  // mint here needs both tokens.
  const TickRange range{I24(-600), I24(600)};
};

TEST_F(PoolSettlementTest, MintSwapBurnCollectMoveBalancesByThePoolsAmounts) {
  // At price 1 over ticks -600 to 600 this liquidity costs about 1e18 * (1 - 1.0001^-300), roughly
  // 2.96e16 units of each token, well within alice's 1e24.
  const U128 liquidity(1000000000000000000ull);
  const Decimal a_usdc = balance(alice, "USDC"), a_weth = balance(alice, "WETH");
  auto minted = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::mint(env, s, alice, range, liquidity);
  });
  ASSERT_TRUE(minted.ok()) << minted.error().message();
  // Without this check a mint that charged nothing would satisfy the balance comparisons below.
  ASSERT_FALSE(minted.value().amount0.is_zero());
  EXPECT_EQ(balance(alice, "USDC"), a_usdc - dec_of(minted.value().amount0));
  EXPECT_EQ(balance(alice, "WETH"), a_weth - dec_of(minted.value().amount1));

  const Decimal b_usdc = balance(bob, "USDC"), b_weth = balance(bob, "WETH");
  auto swapped = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    // Bob pays in exactly 1e15 USDC units. Against liquidity of 1e18 that lowers the price by
    // about 20 ticks, so the swap stays inside alice's range.
    return uv3::swap(env, s, bob, true, I256(1000000000000000ll), std::nullopt);
  });
  ASSERT_TRUE(swapped.ok()) << swapped.error().message();
  EXPECT_FALSE(swapped.value().amount1.is_zero());
  // Positive amounts were paid into the pool, negative ones paid out.
  EXPECT_EQ(balance(bob, "USDC"), b_usdc - dec_of(swapped.value().amount0));
  // amount1 is negative here, so subtracting it raises bob's WETH balance.
  EXPECT_EQ(balance(bob, "WETH"), b_weth - dec_of(swapped.value().amount1));

  auto burned = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::burn(env, s, alice, range, liquidity, false);
  });
  ASSERT_TRUE(burned.ok()) << burned.error().message();
  const Decimal before_collect_usdc = balance(alice, "USDC"), before_collect_weth = balance(alice, "WETH");
  EXPECT_EQ(before_collect_usdc, a_usdc - dec_of(minted.value().amount0));  // a burn alone pays nothing

  auto collected = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    // The maximum for both tokens asks for everything the position is owed, which after the full
    // burn is principal and fees together.
    return uv3::collect(env, s, alice, range, U128::max(), U128::max());
  });
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  ASSERT_TRUE(collected.value().has_value());
  // Alice holds the only position, so the USDC bob paid in comes out to her and her USDC ends
  // above its start. The WETH he took out is missing from her other side.
  const auto& paid = *collected.value();
  EXPECT_EQ(balance(alice, "USDC"), before_collect_usdc + dec_of(paid.amount0));
  EXPECT_EQ(balance(alice, "WETH"), before_collect_weth + dec_of(paid.amount1));
  // Alice got back what she put in, less rounding, plus her fees from bob's swap.
  EXPECT_TRUE(compare(balance(alice, "USDC"), a_usdc) > 0);
}

TEST_F(PoolSettlementTest, AnAddressWithoutAWalletPaysAndReceivesNothing) {
  // Comparing the whole book, not one balance, also catches a wallet created for nobody or a
  // change to somebody else's.
  const Book before = book;
  auto minted = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::mint(env, s, nobody, range, U128(1000000000000000000ull));
  });
  ASSERT_TRUE(minted.ok()) << minted.error().message();
  EXPECT_FALSE(minted.value().amount0.is_zero());
  EXPECT_EQ(book, before);
  auto swapped = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::swap(env, s, nobody, false, I256(1000000000000ll), std::nullopt);
  });
  ASSERT_TRUE(swapped.ok()) << swapped.error().message();
  EXPECT_EQ(book, before);
  auto collected = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::collect(env, s, nobody, range, U128::max(), U128::max());
  });
  ASSERT_TRUE(collected.ok()) << collected.error().message();
  EXPECT_EQ(book, before);
  EXPECT_FALSE(book.contains(nobody));
}

TEST_F(PoolSettlementTest, AFailedPaymentUndoesTheWholeAction) {
  // The USDC side is amply covered, but the mint needs about 2.96e16 WETH units and the wallet
  // holds 5.
  give(addr(3), "1000000000000000000000000", "5");  // short of token1
  // The copies are taken after the new wallet is added, so equality at the end means the failed
  // action alone left no trace.
  const uv3::UniswapV3State state_before = state;
  const Book book_before = book;
  auto r = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::mint(env, s, addr(3), range, U128(1000000000000000000ull));
  });
  ASSERT_FALSE(r.ok());
  // Only the text up to the needed amount is compared, so the test does not depend on the exact
  // figure.
  const std::string prefix = "Wallet " + eip55_text(addr(3).bytes()) + " (WETH) is depleted, needed ";
  EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
  EXPECT_EQ(state, state_before);
  EXPECT_EQ(book, book_before);
}

TEST_F(PoolSettlementTest, APayoutThatWouldNotBeANumberFailsTheSwap) {
  auto minted = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    return uv3::mint(env, s, alice, range, U128(1000000000000000000ull));
  });
  ASSERT_TRUE(minted.ok());
  give(addr(4), "1000000000000000000000000", "NaN");  // token1 balance holds no number
  const uv3::UniswapV3State state_before = state;
  const Book book_before = book;
  auto r = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
    // Selling USDC makes the pool pay WETH, so the credit meets the NaN balance, and a sum with
    // NaN is again NaN.
    return uv3::swap(env, s, addr(4), true, I256(1000000000000ll), std::nullopt);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("(WETH)"), std::string::npos) << r.error().message();
  EXPECT_EQ(state, state_before);
  EXPECT_EQ(book, book_before);
}

TEST_F(PoolSettlementTest, PayoutsAreLoggedAndAmountsBeyond128BitsRefused) {
  // Works on the settlement directly instead of through act, so the log can be counted afterwards
  // and nothing is reverted.
  BookLog book_log;
  BookLookup lookup(rev::RevertibleRef<Book>(book, book_log.recorder()));
  uv3::WalletSettlement wallets(lookup, sym("USDC"), sym("WETH"), {6, 18});
  EXPECT_TRUE(wallets.has_wallet(alice));
  EXPECT_FALSE(wallets.has_wallet(nobody));
  test::LogCapture log;
  ASSERT_TRUE(wallets.pay(alice, U256(0u), U256(5u)).ok());
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0].level, log::Level::Info);
  EXPECT_EQ(log.lines[0].text, "UniswapV3::do_collect_wallet, amount: Pair(0, 5)");
  EXPECT_TRUE(wallets.pay(nobody, U256(1u), U256(1u)).ok());  // no wallet: nothing happens
  // These amounts do not fit in 128 bits and still succeed, so a missing wallet is settled before
  // the size of the amounts matters.
  EXPECT_TRUE(wallets.take(nobody, U256::max(), U256::max()).ok());

  // 2^128 is one more than the largest 128-bit value, the smallest amount that must be refused.
  const auto too_big = wallets.take(alice, U256::pow2(128), U256(0u));
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error().message(), "Uint conversion error: Value is too large for Uint<128>");
  EXPECT_FALSE(wallets.pay(alice, U256(0u), U256::pow2(200)).ok());
  // The one payout: an Update of the token paid (a zero credit changes
  // nothing), then the metadata of both tokens, which alice had none of.
  EXPECT_EQ(book_log.size(), 3u);
  EXPECT_EQ(book.get(alice)->tokens_metadata.size(), 2u);
}

TEST_F(PoolSettlementTest, AWalletIsGivenTheMetadataOfEveryTokenThePoolWritesAndKeepsItsOwn) {
  // Puts liquidity around the current price so that the swaps in the cases below have something to
  // trade against.
  ASSERT_TRUE(act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) {
                return uv3::mint(env, s, alice, range, U128(1000000000000000000ull));
              }).ok());
  const TokenMetadata usdc{ArcStr("USD Coin"), sym("USDC"), 6};
  const TokenMetadata weth{ArcStr("WETH coin"), sym("WETH"), 18};  // named as the builder names it
  struct Case {
    const char* name;
    const char* usdc_held;
    // Swap and mint return different result types; each action drops the value and passes on only
    // the error, so one signature fits all cases.
    std::function<Result<void, uv3::PoolError>(const uv3::PoolEnv&, const uv3::StateRef&, const Address&)> action;
    // Also serves as the expected outcome of the action: the wallet learns of WETH exactly when
    // the action succeeds.
    bool knows_weth;
  };
  const Case cases[] = {
      {"a swap pays WETH out", "1000000000000000000000",
       [](const uv3::PoolEnv& env, const uv3::StateRef& s, const Address& a) -> Result<void, uv3::PoolError> {
         DVA_CHECK(uv3::swap(env, s, a, true, I256(1000000000000ll), std::nullopt));
         return {};
       },
       true},
      {"a mint above the price takes USDC only and writes WETH at 0", "1000000000000000000000",
       [](const uv3::PoolEnv& env, const uv3::StateRef& s, const Address& a) -> Result<void, uv3::PoolError> {
         // The range starts above the current tick, so only token0 is needed: about 2.9e7 USDC
         // units for this liquidity.
         DVA_CHECK(uv3::mint(env, s, a, TickRange{I24(600), I24(1200)}, U128(1000000000ull)));
         return {};
       },
       true},
      {"a swap the wallet cannot pay is undone with its metadata", "1",
       [](const uv3::PoolEnv& env, const uv3::StateRef& s, const Address& a) -> Result<void, uv3::PoolError> {
         // The wallet holds 1 unit and the swap asks for 1e12, so the payment fails and act
         // reverts the book, including any WETH metadata written.
         DVA_CHECK(uv3::swap(env, s, a, true, I256(1000000000000ll), std::nullopt));
         return {};
       },
       false},
  };
  // Starts past the addresses used elsewhere in the fixture and counts up, so each case gets a
  // fresh wallet.
  std::uint8_t last = 10;
  for (const Case& c : cases) {
    const Address holder = addr(last++);
    Wallet w;
    w.agent_name = Identifier::literal("agent");
    w.holdings.insert_unrecorded(sym("USDC"), amount(c.usdc_held));
    // The wallet's own USDC entry carries a name of its own, so the check after the action would
    // notice if the pool's version replaced it.
    w.tokens_metadata.insert_unrecorded(sym("USDC"), usdc);
    book.insert_unrecorded(holder, std::move(w));
    const auto r = act([&](const uv3::PoolEnv& env, const uv3::StateRef& s) { return c.action(env, s, holder); });
    EXPECT_EQ(r.ok(), c.knows_weth) << c.name;
    // Looked up after the action, so it shows the wallet as the commit or the revert left it.
    const Wallet& got = *book.get(holder);
    EXPECT_EQ(*got.tokens_metadata.get(sym("USDC")), usdc) << c.name;
    EXPECT_EQ(got.tokens_metadata.size(), c.knows_weth ? 2u : 1u) << c.name;
    if (c.knows_weth) {
      EXPECT_EQ(*got.tokens_metadata.get(sym("WETH")), weth) << c.name;
    }
  }
}

}  // namespace wallet_settlement_test
}  // namespace dva::wallet
