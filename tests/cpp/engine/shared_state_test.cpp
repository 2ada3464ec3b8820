/*
 * Covers the shared state outside transaction execution: typed lookup of protocol states, the
 * records made through a mutable handle, copying of the builder form, the runtime shared by the
 * process, and storing and reverting EmptyState. Lookups that cannot succeed stop the program with
 * a fixed message instead of returning an error, which expect_stop checks. The tests that need a
 * SharedStateCtx build it by hand from two change logs, so they can inspect the records directly.
 */
#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "engine/shared_state.hpp"
#include "engine_test_support.hpp"
#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::engine {
namespace shared_state_test {

using testing::key;
using testing::LedgerState;
using test_support::expect_stop;

// A valid protocol state of a type other than LedgerState, so a lookup can find the key and still
// fail on the type.
class OtherState final : public ProtocolState {
 public:
  using Change = std::int64_t;
  std::unique_ptr<ProtocolState> clone_box() const override { return std::make_unique<OtherState>(); }
  void revert_dyn(rev::AnyChange) override {}
  std::string debug() const override { return "OtherState"; }
  void serialize(serial::Encoder& e) const override { e.null(); }
  std::string_view type_name() const override { return "OtherState"; }
};

// The same text is expected for a key that is absent and for a state of the wrong type.
constexpr std::string_view kNoProtocolState =
    "protocols should always exist in shared state if they exist in the simulator";

TEST(SharedState, ProtocolStateLookupStopsOnAMissingOrForeignState) {
  SharedState empty;
  expect_stop([&] { (void)empty.view().get_protocol_state<LedgerState>(key("ledger")); }, kNoProtocolState);
  SharedState s = testing::state_with_ledger("ledger");
  s.protocol_states.insert_unrecorded(key("other"), std::make_unique<OtherState>());
  EXPECT_EQ(s.view().get_protocol_state<LedgerState>(key("ledger")).total, 0);
  expect_stop([&] { (void)s.view().get_protocol_state<LedgerState>(key("nowhere")); }, kNoProtocolState);
  expect_stop([&] { (void)s.view().get_protocol_state<LedgerState>(key("other")); }, kNoProtocolState);

  // Declared before the context, which holds recorders taken from them, so the logs outlive it.
  rev::ChangeLog<AddressBookChangeRecord> book_log;
  rev::ChangeLog<ProtocolStateChange> states_log;
  SharedStateCtx ctx(s, book_log.recorder(), states_log.recorder());
  // Its id leads to the OtherState stored above, so the lookup by protocol fails on the type. The
  // protocol called "missing" below has no state at all.
  testing::LedgerProtocol other_named("other");
  expect_stop([&] { (void)ctx.get_protocol_state_mut<LedgerState>(other_named); }, kNoProtocolState);
  testing::LedgerProtocol missing("missing");
  expect_stop([&] { (void)ctx.get_protocol_state_mut<LedgerState>(missing); }, kNoProtocolState);
  // The same lookups by the protocol's id.
  expect_stop([&] { (void)ctx.get_protocol_state_mut<LedgerState>(key("other")); }, kNoProtocolState);
  expect_stop([&] { (void)ctx.get_protocol_state_mut<LedgerState>(key("missing")); }, kNoProtocolState);
  EXPECT_EQ(ctx.get_protocol_state_mut<LedgerState>(key("ledger")).get().total, 0);
  EXPECT_TRUE(states_log.empty());  // taking a handle records nothing
}

TEST(SharedState, ChangesThroughOneHandleAreUpdatesInTheOrderMade) {
  SharedState s = testing::state_with_ledger("ledger");
  rev::ChangeLog<AddressBookChangeRecord> book_log;
  rev::ChangeLog<ProtocolStateChange> states_log;
  {
    // The inner scope ends the handle and the context before the log is read and then consumed.
    SharedStateCtx ctx(s, book_log.recorder(), states_log.recorder());
    testing::LedgerProtocol protocol("ledger");
    auto ledger = ctx.get_protocol_state_mut<LedgerState>(protocol);
    // Two writes to one member give two records, not one merged record. They hold the values being
    // replaced: 0 for the first and 3 for the second.
    ledger.set<&LedgerState::total>(3);
    ledger.set<&LedgerState::total>(9);
  }
  ASSERT_EQ(states_log.size(), 2u);
  std::vector<std::int64_t> previous;
  for (const auto& record : states_log.records()) {
    ASSERT_EQ(record.v.index(), 0u);  // Update
    const auto& update = std::get<0>(record.v);
    EXPECT_EQ(update.key, key("ledger"));
    ASSERT_TRUE(update.change.holds<testing::LedgerChange>());
    // records() gives const access, while get_if is called here on a non-const change. The cast
    // only serves to read the stored previous value.
    auto& change = const_cast<rev::AnyChange&>(update.change);
    const auto* c = change.get_if<testing::LedgerChange>();
    previous.push_back(std::get<rev::Prev<&LedgerState::total>>(c->v).previous);
  }
  EXPECT_EQ(previous, (std::vector<std::int64_t>{0, 3}));
  EXPECT_TRUE(book_log.empty());
  // Reverting consumes the log, hence the move. Going from the newest record to the oldest takes
  // the total from 9 to 3 and then to 0; the other order would end at 3.
  std::move(states_log).revert(s.protocol_states);
  EXPECT_EQ(testing::ledger_of(s, "ledger").total, 0);
}

TEST(StateRuntime, EveryInstanceSharesTheProcessRuntime) {
  const StateRuntime a = StateRuntime::instance().value();
  const StateRuntime b = StateRuntime::instance().value();
  EXPECT_EQ(a.handle, b.handle);
  // The handle is also the one the clock hands out, so engine and clock run on a single runtime.
  EXPECT_EQ(a.handle, clock::runtime_instance().value());
  EXPECT_EQ(a.debug(), "StateRuntime(..)");
}

TEST(SharedState, BuilderCopyClonesObjectsAndSharesHandles) {
  BuilderSharedState b;
  // The builder gets a runtime of its own, so the check below compares a handle set here and not
  // simply the one the process shares.
  b.runtime.handle = clock::Runtime::create(1).value();
  auto protocol = std::make_unique<testing::LedgerProtocol>("ledger");
  b.protocol_states.insert_unrecorded(key("ledger"), protocol->state());
  b.protocols.insert_unrecorded(key("ledger"), std::move(protocol));
  ASSERT_TRUE(b.address_book.create_wallet(testing::id("alice"), wallet::Wallet{}).ok());

  BuilderSharedState copy = b;
  EXPECT_EQ(copy.runtime.handle, b.runtime.handle);
  EXPECT_TRUE(copy.address_book == b.address_book);
  ASSERT_EQ(copy.protocols.size(), 1u);
  // Different addresses prove that the copy owns its own protocol objects. Sharing them would let
  // a change through one builder show up in the other.
  EXPECT_NE(copy.protocols.get(key("ledger"))->get(), b.protocols.get(key("ledger"))->get());
  EXPECT_NE(copy.protocol_states.get(key("ledger"))->get(), b.protocol_states.get(key("ledger"))->get());
}

TEST(EmptyState, StoredAsNullAndReadBackOnlyFromNull) {
  const EmptyState state;
  serial::TreeEncoder tree;
  write_boxed<ProtocolState>(tree, state);
  // The boxed form wraps the value in an object whose key is the type's name, and reading uses
  // that key to choose the type.
  EXPECT_EQ(serial::to_json_text(tree.take()), R"({"EmptyState":null})");

  std::string out;
  serial::JsonEncoder e(out);
  state.serialize(e);
  // Written on its own, the state is a bare null: the name comes from write_boxed, not from
  // serialize.
  EXPECT_EQ(out, "null");

  const serial::Value null_value;
  const serial::ReadContext ctx{};
  auto back = read_boxed<ProtocolState>(serial::Decoder(serial::parse_json_document(R"({"EmptyState":null})").root, ctx));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value()->type_name(), "EmptyState");
  // The name alone could come from another class, so the concrete type is checked too.
  EXPECT_NE(dynamic_cast<EmptyState*>(back.value().get()), nullptr);

  // Calls the reader directly, without the wrapping name, to reach its own check that the value is
  // null.
  auto wrong = read_empty_state(serial::Decoder(serial::parse_json_document("1").root, ctx));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "invalid type: integer `1`, expected unit struct EmptyState");
  auto unknown = read_boxed<ProtocolState>(serial::Decoder(serial::parse_json_document(R"({"Nope":null})").root, ctx));
  ASSERT_FALSE(unknown.ok());
  // The list of accepted names holds EmptyState alone: the ledger states of these tests can be
  // written but not read back.
  EXPECT_EQ(unknown.error().message, "unknown variant `Nope`, expected `EmptyState`");
}

// A change type that EmptyState does not know. The expected message names EmptyState's own change
// type and not this one.
struct NotAnEmptyStateChange {
  static constexpr std::string_view type_name = "test::NotAnEmptyStateChange";
};

TEST(EmptyState, RevertOfAForeignChangeStopsNamingTheExpectedType) {
  EmptyState state;
  expect_stop([&] { state.revert_dyn(rev::AnyChange::make(NotAnEmptyStateChange{})); },
              "failed to revert, expected change of type simulator::empty_state::EmptyStateChange, "
              "this should be unreachable, there is a big problem somewhere");
}

}  // namespace shared_state_test
}  // namespace dva::engine
