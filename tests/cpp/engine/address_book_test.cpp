/*
 * Checks how agent names become addresses and how the book keeps one wallet for each address. An
 * address is computed from the name alone, so creating the same agent again reaches the same
 * entry, while two names that agree in their first 32 bytes would collide and the second is
 * refused. The two maps, name to address and address to wallet, have to change together, and the
 * tests look at both after a success, a refusal and a revert. The rest covers the log line, the
 * stored JSON and the debug text.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/address_book.hpp"
#include "engine/shared_state.hpp"
#include "engine_test_support.hpp"

namespace dva::engine {
namespace address_book_test {

using testing::id;
using testing::LogLine;
using testing::Recorder;

// The name serves as a label: it lets a test tell which of several wallets ended up under an
// address.
wallet::Wallet wallet_named(std::string_view name) {
  wallet::Wallet w;
  w.agent_name = Identifier::literal(name);
  return w;
}

TEST(AddressBook, AgentAddressFollowsFromTheNameAlone) {
  // The digits are pinned because stored books contain them: a change in the derivation would give
  // existing agents other addresses. The checksum form below has the same digits and differs only
  // in letter case.
  EXPECT_EQ(agent_address("abc").lower_text(), "0xb1b100b143eb343a52d0d74c24762b261479c5cd");
  EXPECT_EQ(agent_address("abc").checksum_text(), "0xB1B100b143EB343A52d0d74C24762B261479C5Cd");
  // Only the first 32 bytes count.
  const std::string base(32, 'n');
  // The suffixes start at byte 33 and are ignored. In the next check the base is one shorter, so
  // the differing letter is byte 32 and still counts.
  EXPECT_EQ(agent_address(base + "first"), agent_address(base + "second"));
  EXPECT_FALSE(agent_address(base.substr(1) + "a") == agent_address(base.substr(1) + "b"));
}

TEST(AddressBook, SameNameTwiceKeepsItsAddressAndReplacesTheWallet) {
  AddressBook book;
  auto first = book.create_wallet(id("alice"), wallet_named("first"));
  auto second = book.create_wallet(id("alice"), wallet_named("second"));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // The second call succeeds and returns the old address. Only the wallet changes, so a caller who
  // creates an agent twice loses what the first wallet held.
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(first.value(), agent_address("alice"));
  EXPECT_EQ(book.agent_addrs.size(), 1u);
  ASSERT_EQ(book.wallets.size(), 1u);
  EXPECT_EQ(book.wallet(first.value())->agent_name.as_str(), "second");
  EXPECT_EQ(*book.agent_addr(id("alice")), first.value());
}

TEST(AddressBook, TwoNamesWithOneAddressAreRefusedInsteadOfSharingAWallet) {
  AddressBook book;
  const std::string prefix = "agent_with_a_rather_long_name_00";  // 32 bytes
  // The rest of the test depends on this length: with a shorter prefix the suffixes would fall
  // within the counted bytes and the names would not clash.
  ASSERT_EQ(prefix.size(), 32u);
  ASSERT_TRUE(book.create_wallet(id(prefix + "_a"), wallet_named("a")).ok());
  auto clash = book.create_wallet(id(prefix + "_b"), wallet_named("b"));
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "Agents " + prefix + "_a and " + prefix + "_b would share the address " +
                                         agent_address(prefix).checksum_text() +
                                         ": agent names must differ within their first 32 bytes");
  // Nothing of the refused agent was kept.
  EXPECT_EQ(book.agent_addrs.size(), 1u);
  // The lookup by the bare prefix finds the first agent's wallet, since the prefix alone gives the
  // shared address. It would hold "b" if the wallet were stored before the clash was noticed.
  EXPECT_EQ(book.wallet(agent_address(prefix))->agent_name.as_str(), "a");
}

TEST(AddressBook, CreatingAWalletLogsAnInfoLineWhenInfoIsOn) {
  for (const auto level : {log::LevelFilter::Info, log::LevelFilter::Warn}) {
    AddressBook book;
    // The recorder has to exist before the wallet is created, as it collects the line written
    // during that call. At level Warn the same call must leave it empty.
    Recorder log(level);
    auto addr = book.create_wallet(id("abc"), wallet::Wallet{});
    ASSERT_TRUE(addr.ok());
    EXPECT_EQ(addr.value(), agent_address("abc"));
    if (level == log::LevelFilter::Info) {
      EXPECT_EQ(log.lines, (std::vector<LogLine>{{log::Level::Info, "simulator::address_book",
                                                   "create wallet: agent: abc address: "
                                                   "0xB1B100b143EB343A52d0d74C24762B261479C5Cd"}}));
    } else {
      EXPECT_TRUE(log.lines.empty());
    }
  }
}

TEST(AddressBook, EveryRecordedChangeIsUndoneNewestFirst) {
  AddressBook book;
  ASSERT_TRUE(book.create_wallet(id("alice"), wallet_named("alice")).ok());
  // A full copy, so that the comparison after the revert covers both maps and not just the entries
  // touched below.
  const AddressBook before = book;

  rev::ChangeLog<AddressBook::Change> log;
  // Changes made through this reference, or through the member references taken from it, are
  // applied to the book at once and also noted in the log.
  rev::RevertibleRef<AddressBook> ref(book, log.recorder());
  const Address fresh = agent_address("zed");
  auto wallets = ref.member<&AddressBook::wallets>();
  wallets.insert(fresh, wallet_named("zed"));
  wallets.get_mut(fresh)->set<&wallet::Wallet::agent_name>(Identifier::literal("renamed"));
  ref.member<&AddressBook::agent_addrs>().insert(id("zed"), fresh);
  ref.member<&AddressBook::agent_addrs>().insert(id("alice"), fresh);  // overwrite
  // The four are the new wallet, its new name, the new address entry and the overwritten one for
  // alice. An overwrite counts as one change and has to remember the old value.
  ASSERT_EQ(log.size(), 4u);

  // Going backwards matters: the rename is undone while the wallet for zed still exists, and only
  // then is that wallet removed. The log is moved from, so it is used up by the revert.
  std::move(log).revert(book);
  EXPECT_TRUE(book == before);
  EXPECT_FALSE(book.wallets.contains(fresh));
  EXPECT_EQ(*book.agent_addr(id("alice")), agent_address("alice"));
}

}  // namespace address_book_test
}  // namespace dva::engine

namespace dva::engine {
namespace address_book_test {

TEST(AddressBookStoredForm, AddressesAreLowerCaseAndReadBackEqual) {
  AddressBook book;
  ASSERT_TRUE(book.create_wallet(testing::id("abc"), wallet::Wallet{}).ok());
  ASSERT_TRUE(book.create_wallet(testing::id("bob"), wallet::Wallet{}).ok());
  const std::string text = address_book_to_json(book);
  // rfind with position 0 tests for a prefix. The text stops before bob's address, so it fixes the
  // order of the keys and the lower-case form without spelling out a second address.
  EXPECT_EQ(text.rfind(R"({"agent_addrs":{"abc":"0xb1b100b143eb343a52d0d74c24762b261479c5cd","bob":")", 0), 0u)
      << text;
  EXPECT_NE(text.find(R"("wallets":{"0xb1b100b143eb343a52d0d74c24762b261479c5cd":{)"), std::string::npos) << text;
  auto back = address_book_from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_TRUE(back.value() == book);
  // Writing the book again must give the same text, which also covers details that equality of the
  // two books might not show.
  EXPECT_EQ(address_book_to_json(back.value()), text);
}

TEST(AddressBook, DebugTextNamesBothMaps) {
  AddressBook book;
  EXPECT_EQ(address_book_debug(book), "AddressBook { agent_addrs: {}, wallets: {} }");
  ASSERT_TRUE(book.create_wallet(testing::id("abc"), wallet::Wallet{}).ok());
  const std::string text = address_book_debug(book);
  const std::string agents =
      "AddressBook { agent_addrs: {Identifier(ArcStr(\"abc\")): EthAddr(0xB1B100b143EB343A52d0d74C24762B261479C5Cd)}, "
      "wallets: {EthAddr(0xB1B100b143EB343A52d0d74C24762B261479C5Cd): ";
  // Only the beginning and the end are compared, so the debug text of a wallet can change without
  // breaking this test.
  EXPECT_EQ(text.substr(0, agents.size()), agents);
  EXPECT_EQ(text.substr(text.size() - 3), "} }");
}

TEST(AddressBookStoredForm, ReaderErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([{}])", "invalid length 1, expected struct AddressBook with 2 elements"},
      {R"({"agent_addrs":{}})", "missing field `wallets`"},
      {R"({"agent_addrs":{},"agent_addrs":{},"wallets":{}})", "duplicate field `agent_addrs`"},
  };
  // Messages are compared by their beginning, so anything the reader adds after it, such as a
  // position, is left open.
  for (const auto& [text, starts_with] : cases) {
    auto r = address_book_from_json(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message.rfind(starts_with, 0), 0u) << r.error().message;
  }
  // An unknown key is skipped and the fields may come in any order.
  auto extra = address_book_from_json(R"({"other":1,"wallets":{},"agent_addrs":{}})");
  EXPECT_TRUE(extra.ok());
}

}  // namespace address_book_test
}  // namespace dva::engine
