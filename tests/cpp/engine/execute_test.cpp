/*
 * Runs requests through execute_transactions_reverting and checks that a failing one leaves the
 * shared state as it found it while earlier successes stay. Small protocols change ledgers and
 * wallets through the recorded views of SharedStateCtx and then fail, so that the undo has
 * something to roll back. Each failure is then checked in up to three places: the state, the
 * returned error with its chain of causes, and the lines a Recorder caught. State is set up with
 * insert_unrecorded before the call, so only what a protocol does during execute is open to being
 * undone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "engine/execute.hpp"
#include "engine_test_support.hpp"

namespace dva::engine {
namespace execute_test {

using testing::generic_request;
using testing::key;
using testing::ledger_of;
using testing::LedgerState;
using testing::LogLine;
using testing::Recorder;

// The expected messages take the address text from these constants through checksum_text(), so
// they follow whatever agent_address derives from the name.
const Address kAlice = agent_address("alice");
const Address kBob = agent_address("bob");

// An address without a wallet gives NaN rather than zero, so a wallet that was never created
// cannot pass for one with an empty balance.
wallet::Amount usdc_of(const SharedState& s, const Address& who) {
  const wallet::Wallet* w = s.address_book.wallet(who);
  return w == nullptr ? wallet::unscaled(Decimal::nan()) : w->balance(TokenSymbol::literal("USDC"));
}

// Amounts 5, 7 and 11 differ so that a leak shows in the sum: with the 7 undone the ledger ends at
// 5 + 11 = 16, and with it kept it would end at 23.
TEST(Execute, FailedRequestInTheMiddleOfABlockUndoesOnlyItsOwnChanges) {
  SharedState s = testing::state_with_ledger("ledger");
  // Info and above: the wallets' own debug lines are not this test's subject.
  Recorder log(log::LevelFilter::Info);

  // All three calls work on the same s, so each one starts from what the one before left behind.
  auto first = execute_transactions_reverting(s, generic_request("ledger", "a", kAlice, "credit", 5), testing::any_clock());
  auto second = execute_transactions_reverting(s, generic_request("ledger", "b", kBob, "fail", 7), testing::any_clock());
  // The third runs on the state the first left.
  const LedgerState before_third = ledger_of(s, "ledger");
  // before_third is a copy, so this call does not alter it. A reference to the live ledger would
  // already read 16 when the total of 5 is checked below.
  auto third = execute_transactions_reverting(s, generic_request("ledger", "c", kAlice, "credit", 11), testing::any_clock());

  EXPECT_TRUE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(before_third.total, 5);
  EXPECT_EQ(before_third.entries, std::vector<std::int64_t>({5}));

  // The entries list is checked beside the total because they are two separate recorded changes:
  // undoing only one of them would leave either 23 or a stray 7 in the list.
  const LedgerState& ledger = ledger_of(s, "ledger");
  EXPECT_EQ(ledger.total, 16);
  EXPECT_EQ(ledger.entries, std::vector<std::int64_t>({5, 11}));
  EXPECT_EQ(usdc_of(s, kAlice), wallet::unscaled(Decimal::from_i64(16)));
  // Bob's wallet was inserted and then credited by the failed request: both
  // undone, so the address is absent again.
  EXPECT_FALSE(s.address_book.wallets.contains(kBob));
  // Only Alice's wallet is left, although her address was credited twice: the second credit found
  // the wallet and did not insert another.
  EXPECT_EQ(s.address_book.wallets.size(), 1u);

  const std::string expected_message = "Transaction from " + kBob.checksum_text() +
                                       "@ledger could not be executed. Reverting to the previous block.";
  // message() is the outer text alone, while chain_text() adds each cause after a colon and a
  // space. The log line uses the chained form.
  EXPECT_EQ(second.error().message(), expected_message);
  EXPECT_EQ(second.error().chain_text(), expected_message + ": ledger refused");
  const std::vector<LogLine> want = {
      {log::Level::Error, "simulator::shared_state", "Error during transaction: " + expected_message + ": ledger refused"}};
  // Comparing the whole list also proves that the two successful requests logged nothing at Info
  // or above.
  EXPECT_EQ(log.lines, want);
}

// The address is written out in full here, where the other tests build it with checksum_text(). A
// change in how agent_address derives it, or in the mixed letter case of the checksum form,
// therefore fails in this test even if both sides of the others move together.
TEST(Execute, TheErrorRecordNamesTheSenderInChecksumForm) {
  SharedState s = testing::state_with_ledger("pool");
  Recorder log(log::LevelFilter::Error);
  const Address sender = agent_address("abc");
  auto r = execute_transactions_reverting(s, generic_request("pool", "abc.ev.act", sender, "fail", 1), testing::any_clock());
  ASSERT_FALSE(r.ok());
  // Asserted, not just expected, because the next check indexes the first line.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text,
            "Error during transaction: Transaction from 0xB1B100b143EB343A52d0d74C24762B261479C5Cd@pool could not be "
            "executed. Reverting to the previous block.: ledger refused");
}

// A protocol kept under an address is found by the address written in any
// letter case; the failure names it as the request wrote it.
TEST(Execute, TheErrorRecordNamesTheProtocolAsTheRequestWroteIt) {
  // The protocol is stored under the lower-case spelling, and the second request ends in AB
  // instead of ab. Lookup has to treat both as the same key, while the message must repeat the
  // spelling in the request and not the stored one.
  const char* kept = "0x00000000000000000000000000000000000000ab";
  const char* written[] = {"0x00000000000000000000000000000000000000ab", "0x00000000000000000000000000000000000000AB"};
  for (const char* text : written) {
    SharedState s = testing::state_with_ledger("ledger");
    // This second LedgerProtocol is registered under the address but still calls itself "ledger".
    // It finds its state by its own id, so the state that state_with_ledger stored under that name
    // serves it and none is needed under the address.
    s.protocols.insert_unrecorded(IdentifierOrAddress(WrittenAddress::parse(kept).value()),
                                  std::make_unique<testing::LedgerProtocol>("ledger"));
    TxRequest request = generic_request("ledger", "abc.ev.act", kAlice, "fail", 1);
    // generic_request can only name a protocol by identifier, so the address is put in afterwards.
    request.protocol = IdentifierOrAddress(WrittenAddress::parse(text).value());
    auto r = execute_transactions_reverting(s, std::move(request), testing::any_clock());
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), "Transaction from " + kAlice.checksum_text() + "@" + text +
                                       " could not be executed. Reverting to the previous block.")
        << text;
  }
}

// The lookup fails before any protocol runs, so there is nothing to undo. It is tried against an
// empty registry and against one that holds a different protocol.
TEST(Execute, MissingProtocolIsReportedAndChangesNothing) {
  struct Case {
    bool with_protocols;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SharedState s = c.with_protocols ? testing::state_with_ledger("ledger") : SharedState{};
    // Trace lets every level through, so the single expected line is all that the failed lookup
    // may write.
    Recorder log(log::LevelFilter::Trace);
    auto r = execute_transactions_reverting(s, generic_request("nowhere", "alice.buy.swap", kAlice, "credit", 1),
                                            testing::any_clock());
    ASSERT_FALSE(r.ok());
    // This message names the request's source text, not the sender's address as the execution
    // failure does.
    const std::string message = "Transaction created by alice.buy.swap requested protocol nowhere that doesn't exist";
    EXPECT_EQ(r.error().message(), message);
    // With no cause beneath it the error is its own root, so the logged line ends right after the
    // message.
    EXPECT_EQ(r.error().cause_count(), 0u);
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{log::Level::Error, "simulator::shared_state",
                                                 "Error during transaction: " + message}}));
    EXPECT_TRUE(s.address_book.wallets.empty());
    // The next request still runs.
    if (c.with_protocols) {
      // Total 2 shows that the refused request, which asked for a credit of 1, did not reach the
      // ledger.
      EXPECT_TRUE(execute_transactions_reverting(s, generic_request("ledger", "x", kAlice, "credit", 2), testing::any_clock()).ok());
      EXPECT_EQ(ledger_of(s, "ledger").total, 2);
    }
  }
}

// Undoing and returning the error must not depend on whether the failure is logged. No Recorder is
// created here, since one would turn logging on.
TEST(Execute, WithLoggingOffTheFailureIsStillUndoneAndReturned) {
  SharedState s = testing::state_with_ledger("ledger");
  // Guards the premise: if another test left Error logging enabled, this one would prove nothing,
  // so it stops.
  ASSERT_FALSE(log::level_enabled(log::Level::Error));
  auto r = execute_transactions_reverting(s, generic_request("ledger", "a", kAlice, "fail", 3), testing::any_clock());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ledger_of(s, "ledger").total, 0);
  EXPECT_TRUE(ledger_of(s, "ledger").entries.empty());
  EXPECT_TRUE(s.address_book.wallets.empty());
}

TEST(Execute, ASuccessfulRequestWritesNoLogLine) {
  // Wallets write debug lines of their own, which a Trace recorder would catch, so the protocol is
  // told to leave them alone.
  SharedState s = testing::state_with_ledger("ledger", /*touch_wallets=*/false);
  Recorder log(log::LevelFilter::Trace);
  EXPECT_TRUE(execute_transactions_reverting(s, generic_request("ledger", "a", kAlice, "credit", 3), testing::any_clock()).ok());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(ledger_of(s, "ledger").total, 3);
}

// Replaces its state (Set) and then changes the new one (Update) before
// failing: the change is undone on the new state, then the old state is back.
class ReplacingProtocol final : public Protocol {
 public:
  std::unique_ptr<Protocol> clone_box() const override { return std::make_unique<ReplacingProtocol>(); }
  std::string debug() const override { return "ReplacingProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("swap"); }
  std::unique_ptr<ProtocolState> state() const override { return std::make_unique<LedgerState>(); }
  Result<TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "ReplacingProtocol"; }
  Result<void, ChainedError> execute(const clock::SimulationClock&, SharedStateCtx& ctx, TxRequest) const override {
    auto fresh = std::make_unique<LedgerState>();
    // Set before the object enters the shared state, so this write is not recorded. Undoing the
    // later change must bring the new state back to 100, not to 0.
    fresh->total = 100;
    // Inserting through the recorded view replaces the state under "swap" and keeps the old one in
    // the change log, ready to be put back.
    ctx.protocol_states.insert(key("swap"), std::move(fresh));
    // The handle has to be taken after the insert: the lookup goes by key, so it now finds the new
    // state, while an earlier handle would belong to the one just replaced.
    auto ledger = ctx.get_protocol_state_mut<LedgerState>(*this);
    ledger.set<&LedgerState::total>(101);
    return err(ChainedError("no"));
  }
};

// Moves USDC from the sender to a second wallet (two wallet changes), notes
// the move in its ledger (one state change) and then fails.
class PayingProtocol final : public Protocol {
 public:
  std::unique_ptr<Protocol> clone_box() const override { return std::make_unique<PayingProtocol>(); }
  std::string debug() const override { return "PayingProtocol"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  IdentifierOrAddress id() const override { return key("pay"); }
  std::unique_ptr<ProtocolState> state() const override { return std::make_unique<LedgerState>(); }
  Result<TxRequest, ChainedError> make_action(const ArcStr&, const Address&, const serial::Value&) const override {
    return err(ChainedError("not used"));
  }
  std::string_view type_name() const override { return "PayingProtocol"; }
  Result<void, ChainedError> execute(const clock::SimulationClock&, SharedStateCtx& ctx, TxRequest r) const override {
    // A negative credit is the withdrawal: with 100 USDC to start from, the sender holds 60 while
    // the request runs.
    testing::credit(ctx, r.sender, "USDC", -40);
    // The test's Bob holds no USDC, so this adds a new holding at 0 and then sets it to 40.
    // Undoing it must remove the holding again, not leave a zero behind.
    testing::credit(ctx, kBob, "USDC", 40);
    ctx.get_protocol_state_mut<LedgerState>(*this).set<&LedgerState::total>(40);
    // An error with a cause of its own, so the logged chain has three parts: the transaction text,
    // "pool refused" and "price moved".
    return err(ChainedError("pool refused", ChainedError("price moved")));
  }
};

// A payload replaying the recorded call it is given, if any.
class ReplayedPayload final : public TxRequestPayload {
 public:
  explicit ReplayedPayload(std::optional<RecordedCall> call) : call_(call) {}
  std::unique_ptr<TxRequestPayload> clone_box() const override { return std::make_unique<ReplayedPayload>(*this); }
  std::string debug() const override { return "ReplayedPayload"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  serial::Value to_json_value() const override { return serial::Value::null(); }
  std::string_view kind_name() const override { return "ReplayedPayload"; }
  // An empty optional means the payload replays no call, and the error text then gets no suffix.
  std::optional<RecordedCall> recorded_call() const noexcept override { return call_; }

 private:
  std::optional<RecordedCall> call_;
};

// The fixed text stays whole; the recorded call's place follows it, before
// the protocol's cause. Requests that replay no call keep the text alone.
TEST(Execute, AFailedReplayOfARecordedCallIsNamedAfterTheFixedText) {
  const std::string fixed =
      "Transaction from " + kAlice.checksum_text() + "@swap could not be executed. Reverting to the previous block.";
  struct Case {
    const char* name;
    // A function instead of a ready payload, so each case builds its box only when it runs and
    // hands it over to the request.
    std::function<PayloadBox()> payload;
    std::string message;
  };
  const Case cases[] = {
      {"the engine's own payload", [] { return generic_request("swap", "a", kAlice, "x", 0).payload; }, fixed},
      {"no payload", [] { return PayloadBox(); }, fixed},
      {"a payload replaying no call", [] { return PayloadBox(std::make_unique<ReplayedPayload>(std::nullopt)); },
       fixed},
      {"a replayed swap",
       [] { return PayloadBox(std::make_unique<ReplayedPayload>(RecordedCall{"Swap", 22150011, 3})); },
       fixed + " (the recorded Swap call at block 22150011, trace index 3)"},
      // Both numbers at their type's largest, written out by hand.
      {"the largest block and trace index",
       [] {
         // These are 2^64 - 1 and 2^32 - 1. Passing either number through a signed or narrower
         // type on its way into the text would print something else.
         return PayloadBox(std::make_unique<ReplayedPayload>(
             RecordedCall{"Collect", std::numeric_limits<std::uint64_t>::max(),
                          std::numeric_limits<std::uint32_t>::max()}));
       },
       fixed + " (the recorded Collect call at block 18446744073709551615, trace index 4294967295)"},
  };
  for (const Case& c : cases) {
    // A new state for each case, so no case depends on the undo of the one before.
    SharedState s;
    s.protocol_states.insert_unrecorded(key("swap"), std::make_unique<LedgerState>());
    s.protocols.insert_unrecorded(key("swap"), std::make_unique<ReplacingProtocol>());
    TxRequest request = generic_request("swap", "a", kAlice, "x", 0);
    // ReplacingProtocol ignores its request, so even the empty box gets as far as the failure.
    // Only the code that builds the error text has to cope with a missing payload.
    request.payload = c.payload();
    Recorder log(log::LevelFilter::Error);
    auto r = execute_transactions_reverting(s, std::move(request), testing::any_clock());
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(r.error().chain_text(), c.message + ": no") << c.name;
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{log::Level::Error, "simulator::shared_state",
                                                 "Error during transaction: " + c.message + ": no"}}))
        << c.name;
    // Zero is the total of the stored state. 100 would mean the replacement stayed, and 101 that
    // nothing was undone.
    EXPECT_EQ(ledger_of(s, "swap").total, 0) << c.name;
  }
}

// Wallet changes and protocol state changes go through different recorded views, so this failure
// needs both kinds rolled back.
TEST(Execute, TwoWalletTransfersAndAStateChangeAreAllUndone) {
  SharedState s;
  s.protocol_states.insert_unrecorded(key("pay"), std::make_unique<LedgerState>());
  s.protocols.insert_unrecorded(key("pay"), std::make_unique<PayingProtocol>());
  wallet::Wallet alice;
  alice.holdings.insert_unrecorded(TokenSymbol::literal("USDC"), wallet::unscaled(Decimal::from_i64(100)));
  alice.holdings.insert_unrecorded(TokenSymbol::literal("WETH"), wallet::unscaled(Decimal::from_i64(1)));
  wallet::Wallet bob;
  // Bob starts with WETH only, which makes the incoming USDC a new holding for him and not an
  // update.
  bob.holdings.insert_unrecorded(TokenSymbol::literal("WETH"), wallet::unscaled(Decimal::from_i64(2)));
  s.address_book.wallets.insert_unrecorded(kAlice, alice);
  s.address_book.wallets.insert_unrecorded(kBob, bob);
  // A copy taken before the run. Comparing the whole book with it also catches a leftover holding
  // or wallet that a check of single balances would miss.
  const AddressBook before = s.address_book;

  Recorder log(log::LevelFilter::Error);
  auto r = execute_transactions_reverting(s, generic_request("pay", "alice.e.a", kAlice, "x", 0), testing::any_clock());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(s.address_book == before);
  EXPECT_EQ(*s.address_book.wallet(kAlice), alice);
  EXPECT_EQ(*s.address_book.wallet(kBob), bob);
  EXPECT_EQ(ledger_of(s, "pay").total, 0);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Error during transaction: Transaction from " + kAlice.checksum_text() +
                                   "@pay could not be executed. Reverting to the previous block.: pool refused: "
                                   "price moved");
}

TEST(Execute, ReplacedStateAndItsLaterChangeAreUndoneNewestFirst) {
  SharedState s;
  auto old_state = std::make_unique<LedgerState>();
  old_state->total = 7;
  // Taken before the move below: handing over the unique_ptr changes the owner but not the
  // object's address, so the pointer can identify the object afterwards.
  const ProtocolState* old_ptr = old_state.get();
  s.protocol_states.insert_unrecorded(key("swap"), std::move(old_state));
  s.protocols.insert_unrecorded(key("swap"), std::make_unique<ReplacingProtocol>());
  auto r = execute_transactions_reverting(s, generic_request("swap", "a", kAlice, "x", 0), testing::any_clock());
  ASSERT_FALSE(r.ok());
  // The very same object must be back, not an equal copy. Only its address is compared.
  EXPECT_EQ(s.protocol_states.get(key("swap"))->get(), old_ptr);
  // The order matters: the change from 100 to 101 belongs to the new state, so it has to be undone
  // while that state is still in place. Putting the old state back first would aim that undo at
  // the wrong object and could leave 100 here in place of 7.
  EXPECT_EQ(ledger_of(s, "swap").total, 7);
}

}  // namespace execute_test
}  // namespace dva::engine
