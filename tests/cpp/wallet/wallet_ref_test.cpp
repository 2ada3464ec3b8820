// Changes through a WalletRef are recorded and undone exactly, alone and
// inside a keyed book of wallets like the engine's address book.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "revertible/revertible.hpp"
#include "wallet/wallet.hpp"
#include "wallet_test_support.hpp"

namespace dva::wallet {
namespace wallet_ref_test {

using test::amount;
using test::dec;
using test::LogCapture;
using test::sym;

// The text must be a valid address, because value() is taken without looking at the result.
WrittenAddress address(std::string_view text) { return WrittenAddress::parse(text).value(); }
const WrittenAddress kAlice = address("0x00000000000000000000000000000000000000a1");

// Starting state for the tests, filled by unrecorded inserts so that a log holds just the changes
// under test. USDC has a number, DAI has a NaN and WETH has no entry, which gives the three kinds
// of previous balance that an undo must bring back.
Wallet sample_wallet() {
  Wallet w;
  w.agent_name = Identifier::literal("alice");
  w.tokens_metadata.insert_unrecorded(sym("USDC"), TokenMetadata{ArcStr("USDC coin"), sym("USDC"), 6});
  w.holdings.insert_unrecorded(sym("USDC"), amount("100"));
  w.holdings.insert_unrecorded(sym("DAI"), amount("NaN"));
  LPTokenUniv3 t;
  t.token_id = "12";
  t.pool_name = "A";
  w.erc721_tokens.push_back(t);
  w.user_metadata_store.insert_unrecorded("k", {1, 2});
  return w;
}

// The holdings record inside a wallet change.
const rev::KeyChange<TokenSymbol, Amount>& holdings_change(const WalletChange& c) {
  // std::get throws if the record is not a holdings change, so a record of the wrong kind fails
  // the test instead of being misread.
  return std::get<rev::Nested<&Wallet::holdings>>(c.v).change;
}

TEST(WalletRef, SetBalanceRecordsThePreviousEntryOrItsAbsence) {
  Wallet w = sample_wallet();
  const Wallet before = w;
  rev::ChangeLog<WalletChange> log;
  // The reference writes straight into w, while the recorder puts what is needed to undo each
  // write into the log.
  WalletRef ref(rev::RevertibleRef<Wallet>(w, log.recorder()), Address(kAlice.bytes()));
  LogCapture lines;
  ref.set_balance(sym("WETH"), amount("5"));
  ref.set_balance(sym("DAI"), amount("7"));
  // A balance set to zero keeps its entry; the check below still finds USDC and reads "0".
  ref.set_balance(sym("USDC"), amount("0"));
  ASSERT_EQ(log.size(), 3u);
  // Alternative 1 of a key change holds the key and the whole previous entry, empty if there was
  // none. Alternative 0, read in the next test, holds a change made inside an existing entry.
  const auto& weth = std::get<1>(holdings_change(log.records()[0]).v);
  EXPECT_EQ(weth.key, sym("WETH"));
  EXPECT_FALSE(weth.previous.has_value());
  const auto& dai = std::get<1>(holdings_change(log.records()[1]).v);
  // A previous NaN is a value that was present, which must not be confused with a missing entry.
  ASSERT_TRUE(dai.previous.has_value());
  EXPECT_TRUE(dai.previous->inner.is_nan());
  EXPECT_EQ(w.holdings.get(sym("USDC"))->inner.to_string(), "0");
  ASSERT_EQ(lines.lines.size(), 3u);
  EXPECT_EQ(lines.lines[0].text, "Value set to 5(unscaled) for WETH to the wallet");

  // The revert consumes the log, so the records have to be inspected before this point.
  std::move(log).revert(w);
  EXPECT_EQ(w, before);
  EXPECT_EQ(w.holdings.entries().size(), 2u);
  EXPECT_EQ(w.holdings.entries()[0].key, sym("USDC"));  // the order comes back too
}

TEST(WalletRef, TransferToRecordsTheInsertionThenTheUpdate) {
  Wallet w = sample_wallet();
  const Wallet before = w;
  rev::ChangeLog<WalletChange> log;
  WalletRef ref(rev::RevertibleRef<Wallet>(w, log.recorder()), Address(kAlice.bytes()));
  // A token without an entry takes two steps: a zero entry is inserted, then 3 is added to it.
  // Together with the single update of USDC below, that makes three records.
  ref.transfer_to(sym("WETH"), amount("3"));
  ref.transfer_to(sym("USDC"), amount("NaN"));
  ASSERT_EQ(log.size(), 3u);
  const auto& set = std::get<1>(holdings_change(log.records()[0]).v);
  EXPECT_EQ(set.key, sym("WETH"));
  EXPECT_FALSE(set.previous.has_value());
  const auto& update = std::get<0>(holdings_change(log.records()[1]).v);
  EXPECT_EQ(update.key, sym("WETH"));
  // The record carries the old balance, not the amount credited: 0 for the fresh WETH entry, and
  // 100 for USDC in the next record.
  EXPECT_EQ(update.change.inner.to_string(), "0");
  EXPECT_EQ(std::get<0>(holdings_change(log.records()[2]).v).change.inner.to_string(), "100");
  EXPECT_EQ(w.holdings.get(sym("WETH"))->inner.to_string(), "3");
  EXPECT_TRUE(w.holdings.get(sym("USDC"))->inner.is_nan());

  std::move(log).revert(w);
  EXPECT_EQ(w, before);
}

// Piles changes of every depth into one log: a field of an entry, list elements, whole members and
// finally the whole wallet. Later steps wipe out what earlier ones touched, so the undo works only
// from the newest record back to the oldest.
TEST(WalletRef, EveryFieldChangeIsUndone) {
  Wallet w = sample_wallet();
  const Wallet before = w;
  rev::ChangeLog<WalletChange> log;
  rev::RevertibleRef<Wallet> ref(w, log.recorder());

  ref.member<&Wallet::tokens_metadata>().get_mut(sym("USDC"))->set<&TokenMetadata::decimals>(std::uint8_t{8});
  ref.member<&Wallet::tokens_metadata>().insert(sym("WETH"), TokenMetadata{ArcStr("WETH coin"), sym("WETH"), 18});
  LPTokenUniv3 t;
  t.token_id = "13";
  ref.member<&Wallet::erc721_tokens>().push(t);
  // This position is removed on the next step. The undo must first put it back with liquidity 77
  // and only then restore the old liquidity.
  ref.member<&Wallet::erc721_tokens>().get_mut(0)->set<&LPTokenUniv3::liquidity>(BigUint(77));
  ref.member<&Wallet::erc721_tokens>().remove(0);
  ref.set<&Wallet::agent_name>(Identifier::literal("bob"));
  // The key is absent, so an empty list is inserted first and the callback then pushes onto it.
  ref.member<&Wallet::mapping_token_ids>().update_or_insert(
      TokenIdKey{"12", "A"}, {}, [](const auto& ids) { ids.push("12_#1"); });
  ref.member<&Wallet::user_metadata_store>().get_mut("k")->push(std::uint8_t{3});
  ref.set<&Wallet::holdings>(Holdings{});
  ref.set(Wallet{});
  // Shows that the wallet really was emptied, so the equality after the revert is not true by
  // default.
  EXPECT_EQ(w, Wallet{});

  std::move(log).revert(w);
  EXPECT_EQ(w, before);
}

// A change that leaves a balance as it was, bit for bit, has nothing to undo
// and records nothing; one that changes only the scale or the sign of zero
// changes what the wallet shows and is recorded. Each case is undone exactly.
TEST(WalletRef, OnlyABalanceThatChangesItsBitsIsRecorded) {
  struct Case {
    const char* name;
    bool set;                   // set_balance, else transfer_to
    std::optional<const char*> start;  // the token's balance, nothing: no entry
    const char* amount;
    std::size_t records;
    const char* after;
  };
  // Adding takes the larger scale, so 100 plus 0.00 becomes 100.00 and is recorded, while 100 plus
  // 0 keeps its bits and is not. A zero credit to a token without entry gives one record, not two:
  // the insertion counts, but adding 0 to the new 0 changes nothing.
  const Case cases[] = {
      {"zero credit", false, "100", "0", 0, "100"},
      {"zero credit of a scaled zero", false, "100", "0.00", 1, "100.00"},
      {"zero credit of negative zero", false, "-0", "0", 1, "0"},
      {"zero credit of a NaN balance", false, "NaN", "0", 0, "NaN"},
      {"zero credit of a token without entry", false, std::nullopt, "0", 1, "0"},
      {"credit", false, "100", "1", 1, "101"},
      {"same balance", true, "100", "100", 0, "100"},
      {"same number at another scale", true, "100", "100.0", 1, "100.0"},
      {"zero for negative zero", true, "-0", "0", 1, "0"},
      {"balance of a token without entry", true, std::nullopt, "0", 1, "0"},
  };
  for (const Case& c : cases) {
    Wallet w = sample_wallet();
    if (c.start) w.holdings.insert_unrecorded(sym("WETH"), amount(*c.start));
    const Wallet before = w;
    rev::ChangeLog<WalletChange> log;
    WalletRef ref(rev::RevertibleRef<Wallet>(w, log.recorder()), Address(kAlice.bytes()));
    if (c.set) {
      ref.set_balance(sym("WETH"), amount(c.amount));
    } else {
      ref.transfer_to(sym("WETH"), amount(c.amount));
    }
    EXPECT_EQ(log.size(), c.records) << c.name;
    // Must be an ASSERT, since the next line dereferences the pointer.
    ASSERT_NE(w.holdings.get(sym("WETH")), nullptr) << c.name;
    // identical() also compares scale and sign of zero, which is what separates 100 from 100.0 and
    // 0 from -0 in these cases.
    EXPECT_TRUE(w.holdings.get(sym("WETH"))->inner.identical(dec(c.after))) << c.name;
    std::move(log).revert(w);
    EXPECT_EQ(w, before) << c.name;
    EXPECT_EQ(w.holdings.entries().size(), before.holdings.entries().size()) << c.name;
  }
}

// Large change kinds are boxed, so a balance record stays small.
TEST(WalletRef, ABalanceChangeRecordIsSmall) { EXPECT_LE(sizeof(WalletChange), 64u); }

// A book of wallets keyed by address, recorded like the engine's address book.
struct AddressHash {
  // Hashes the address bytes rather than the text, so two keys with the same bytes hash alike
  // however they were written.
  std::uint64_t operator()(const WrittenAddress& a) const noexcept {
    const Address20 b = a.bytes();
    rev::FoldHasher h;
    h.write(b.data(), b.size());
    return h.finish();
  }
};
using Book = rev::HashMap<WrittenAddress, Wallet, AddressHash>;

TEST(WalletRef, ChangesReachTheBookUnderTheWalletsAddress) {
  Book book;
  book.insert_unrecorded(kAlice, sample_wallet());
  const Book before = book;
  rev::ChangeLog<rev::KeyChange<WrittenAddress, Wallet>> log;
  rev::RevertibleRef<Book> book_ref(book, log.recorder());
  // The reference for one entry passes its wallet's changes on to the book's log, each wrapped in
  // a record that names the entry's key.
  auto wallet_ref = book_ref.get_mut(kAlice);
  ASSERT_TRUE(wallet_ref.has_value());
  WalletRef alice(*wallet_ref, Address(kAlice.bytes()));
  alice.set_balance(sym("USDC"), amount("1"));
  alice.transfer_to(sym("WETH"), amount("2"));
  // One record for setting USDC and two for WETH, which is inserted at zero and then credited.
  ASSERT_EQ(log.size(), 3u);
  for (const auto& record : log.records()) EXPECT_EQ(record.key(), kAlice);
  EXPECT_EQ(book.get(kAlice)->holdings.get(sym("WETH"))->inner.to_string(), "2");

  // The records are changes of the book, so they are reverted on the book and not on the wallet
  // inside it.
  std::move(log).revert(book);
  EXPECT_EQ(book, before);
}

}  // namespace wallet_ref_test
}  // namespace dva::wallet
