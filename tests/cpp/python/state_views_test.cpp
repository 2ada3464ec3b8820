// The shared-state views lent to Python functions over a real SharedState and
// SharedStateCtx: wallets read and inserted (recorded in the transaction when
// revertible), agents resolved, spot prices read; a view kept past its call
// raises GuardDroppedError and leaves the engine value as it was.
#include <gtest/gtest.h>

#include "engine/shared_state.hpp"
#include "microlang/parameters.hpp"
#include "python/calls.hpp"
#include "python/state_views.hpp"
#include "python/wallet_classes.hpp"
#include "python_test_support.hpp"
#include "spot/builder.hpp"
#include "spot/oracle.hpp"

namespace dva::py {
namespace {

using test::PyScope;

constexpr const char* kDropped =
    "dur_avivez.GuardDroppedError: Guard has been dropped and so the value is no longer available";

engine::SharedState make_state() {
  engine::SharedState s;
  wallet::Wallet alice;
  alice.agent_name = Identifier::literal("alice");
  alice.tokens_metadata.insert_unrecorded(TokenSymbol::literal("USDC"),
                                          wallet::TokenMetadata{ArcStr("USD Coin"), TokenSymbol::literal("USDC"), 6});
  alice.holdings.insert_unrecorded(TokenSymbol::literal("USDC"), wallet::Amount{Decimal::from_i64(1'500'000)});
  if (!s.address_book.create_wallet(Identifier::literal("alice"), alice).ok()) ADD_FAILURE();
  s.parameters = engine::Opaque<microlang::SealedParameters>::make(microlang::seal_parameters(
      microlang::new_default_field_registry(UtcTime::from_unix(1'700'000'000).value())));
  spot::SpotOracle oracle;
  oracle.numeraire = TokenSymbol::literal("USDC");
  oracle.tokens = {TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")};
  s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
  return s;
}

std::string alice_address() { return engine::agent_address("alice").checksum_text(); }

constexpr const char* kSetup =
    "import dur_avivez\n"
    "def wallet(name, amount):\n"
    "    return dur_avivez.Wallet({'USDC': amount}, {'USDC': dur_avivez.TokenMetadata('USD Coin', 'USDC', 6)}, [], "
    "name)\n";

class StateViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scope.exec(kSetup), "");
    scope.set("ALICE", to_py_str(alice_address()).get());
  }
  // Runs code with `state` a MutSharedState of s and `clock` at block 10.
  std::string with_mut(engine::SharedState& s, const std::string& code) {
    LendingScope lending;
    scope.set("clock", make_instance(PySimulationClock{lending.lend(time), 10}).get());
    scope.set("state", make_instance(PyMutSharedState{lending.lend_mut(s)}).get());
    return scope.exec(code);
  }
  clock::SimulationTime time;
  PyScope scope;
};

TEST_F(StateViews, WalletsAreReadByAddressInAnySpelling) {
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s,
                     "for a in (ALICE, ALICE[2:], ALICE.lower(), '0x' + ALICE[2:].upper()):\n"
                     "    w = state.get_wallet(a)\n"
                     "    assert w.agent_name == 'alice' and w.get_balance_of('USDC') == 1500000, a\n"
                     "assert state.get_wallet('0x' + '00' * 20) is None\n"
                     "assert state.list_wallets() == [ALICE]\n"
                     "assert state.agent_name_to_addr('alice') == ALICE\n"
                     "assert state.agent_name_to_addr('bob') is None and state.agent_name_to_addr('9x') is None\n"
                     "w = state.get_wallet(ALICE)\n"
                     "w.transfer_to('USDC', 1)\n"
                     "assert state.get_wallet(ALICE).get_balance_of('USDC') == 1500000\n"),
            "");
  EXPECT_EQ(with_mut(s, "state.get_wallet('0X' + ALICE[2:])"),
            "dur_avivez.PyWalletError: wallet: EthAddr conversion error: 0X" + alice_address().substr(2));
}

TEST_F(StateViews, TwoInsertsInOneCallReturnThePreviousWallet) {
  engine::SharedState s = make_state();
  const std::string addr = "0x" + std::string(40, 'a');
  EXPECT_EQ(with_mut(s,
                     "A = '0x' + 'a' * 40\n"
                     "assert state.insert_wallet(A, wallet('first', 1)) is None\n"
                     "prev = state.insert_wallet(A, wallet('second', 2))\n"
                     "assert prev.agent_name == 'first' and prev.get_balance_of('USDC') == 1\n"
                     "assert state.get_wallet(A).agent_name == 'second'\n"),
            "");
  const wallet::Wallet* kept = s.address_book.wallet(EthAddr::from_text(addr).value());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->agent_name.as_str(), "second");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"state.insert_wallet('nowhere', wallet('x', 1))", "dur_avivez.ParseAddrError: Parsing error: field `0` parse failed."},
      {"state.insert_wallet(A, dur_avivez.Wallet())",
       "dur_avivez.PyWalletError: wallet: Uninitialized Wallet constructor without set_state"},
      {"state.insert_wallet(A, 5)", "TypeError: argument 'py_wallet': "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_mut(s, std::string("A = '0x' + 'a' * 40\n") + c.code).rfind(c.error, 0), 0U) << c.code;
  }
  EXPECT_EQ(s.address_book.wallet(EthAddr::from_text(addr).value())->agent_name.as_str(), "second");
}

TEST_F(StateViews, MetadataObjectsTravelAsTheirDumps) {
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s,
                     "import pickle\n"
                     "class Meta(dur_avivez.TokenMetadata):\n"
                     "    def dumps(self):\n"
                     "        return pickle.dumps(('meta', self.name))\n"
                     "w = dur_avivez.Wallet({'USDC': 5}, {'USDC': Meta('USD Coin', 'USDC', 6),\n"
                     "                      'DAI': dur_avivez.TokenMetadata('Dai', 'DAI', 18)}, [], 'carol')\n"
                     "state.insert_wallet(ALICE, w)\n"
                     "back = state.get_wallet(ALICE)\n"
                     "assert back.get_py_metadata('USDC') == ('meta', 'USD Coin'), back.get_py_metadata('USDC')\n"
                     "assert back.get_py_metadata('DAI') is None\n"),
            "");
}

TEST_F(StateViews, FailedTransactionUndoesARevertibleInsert) {
  engine::SharedState s = make_state();
  rev::ChangeLog<engine::AddressBookChangeRecord> book_log;
  rev::ChangeLog<engine::ProtocolStateChange> states_log;
  {
    engine::SharedStateCtx ctx(s, book_log.recorder(), states_log.recorder());
    LendingScope lending;
    scope.set("tx", make_instance(PyRevertibleSharedState{lending.lend_mut(ctx)}).get());
    ASSERT_EQ(scope.exec("prev = tx.insert_wallet(ALICE, wallet('mallory', 9))\n"
                         "assert prev.agent_name == 'alice'\n"
                         "assert tx.get_wallet(ALICE).agent_name == 'mallory'\n"
                         "tx.insert_wallet('0x' + 'b' * 40, wallet('bob', 1))\n"),
              "");
  }
  EXPECT_EQ(s.address_book.wallets.size(), 2U);
  std::move(book_log).revert(s.address_book);
  EXPECT_EQ(s.address_book.wallets.size(), 1U);
  EXPECT_EQ(s.address_book.wallet(engine::agent_address("alice"))->agent_name.as_str(), "alice");
  EXPECT_EQ(with_mut(s, "assert state.get_wallet(ALICE).agent_name == 'alice'\n"), "");
}

TEST_F(StateViews, SpotOracleViewPricesThroughTheSameLoan) {
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s,
                     "o = state.py_wrapper_spot_oracle(clock)\n"
                     "assert o.numeraire == 'USDC' and o.tokens == ['USDC', 'WETH']\n"
                     "assert o.current_timestamp == 1438269973 + 120\n"
                     "assert o.get_token_numeraire_spot(['USDC'], 1438269973) == {('USDC', 'USDC'): 1.0}\n"
                     "assert o.get_token_numeraire_spot([], 0) == {}\n"
                     "assert o.get_selected_spots([('WETH', 'WETH')], 1438269973) == {('WETH', 'WETH'): 1.0}\n"
                     "assert state.get_parameters().all_agents() == []\n"),
            "");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"o.get_token_numeraire_spot('USDC', 0)", "TypeError: argument 'tokens': "},
      {"o.get_token_numeraire_spot(['A/B'], 0)", "dur_avivez.FieldValidationError: Validation error: "},
      {"o.get_selected_spots([('USDC', '')], 0)", "dur_avivez.FieldValidationError: Validation error: "},
      {"o.get_token_numeraire_spot(['WETH'], 1438269973)", "dur_avivez.SimulatorError: Error running simulator: "},
      {"o.get_token_numeraire_spot(['USDC'], 10**15)",
       "dur_avivez.SimulatorError: Error running simulator: Invalid timestamp: 1000000000000000"},
      {"o.get_token_numeraire_spot(['USDC'], 2**64)", "OverflowError: "},
      {"o.get_selected_spots([('USDC',)], 0)", "TypeError: argument 'pairs': "},
  };
  for (const Case& c : cases) {
    const std::string got = with_mut(s, std::string("o = state.py_wrapper_spot_oracle(clock)\n") + c.code);
    EXPECT_EQ(got.rfind(c.error, 0), 0U) << c.code << " gave " << got;
  }
}

TEST_F(StateViews, KeptViewsRaiseGuardDroppedAndChangeNothing) {
  engine::SharedState s = make_state();
  ASSERT_EQ(with_mut(s, "kept = state\nkept_oracle = state.py_wrapper_spot_oracle(clock)\nkept_clock = clock\n"), "");
  const std::size_t wallets = s.address_book.wallets.size();
  for (const char* code : {"kept.list_wallets()", "kept.get_wallet(ALICE)", "kept.agent_name_to_addr('alice')",
                           "kept.insert_wallet(ALICE, wallet('x', 1))", "kept_oracle.numeraire",
                           "kept_oracle.get_token_numeraire_spot(['USDC'], 0)", "kept.ensure_loaded_for_block(kept_clock)",
                           "kept.py_wrapper_spot_oracle(kept_clock).tokens"}) {
    EXPECT_EQ(scope.exec(code), kDropped) << code;
  }
  EXPECT_EQ(s.address_book.wallets.size(), wallets);
  EXPECT_EQ(s.address_book.wallet(engine::agent_address("alice"))->agent_name.as_str(), "alice");
  // The parameter view keeps its own rule: a stop, not GuardDroppedError.
  EXPECT_EQ(scope.exec("kept.get_parameters().all_agents()").rfind("dur_avivez.InternalFaultException: ", 0), 0U);
}

TEST_F(StateViews, BuilderSpotOracleBuildsAnOracleThatOutlivesTheCall) {
  engine::BuilderSharedState b;
  spot::SpotOracleBuilder settings;
  settings.numeraire = TokenSymbol::literal("USDC");
  b.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(settings);
  {
    LendingScope lending;
    scope.set("clock", make_instance(PySimulationClock{lending.lend(time), 10}).get());
    scope.set("builder", make_instance(PyMutBuilderSharedState{lending.lend_mut(b)}).get());
    ASSERT_EQ(scope.exec("s = builder.builder_spot_oracle()\n"
                         "assert s.numeraire == 'USDC' and s.mandatory_tokens() == set()\n"
                         "built = s.build(clock)\n"
                         "assert built.numeraire == 'USDC'\n"
                         "assert built.get_token_numeraire_spot(['USDC'], 1438269973) == {('USDC', 'USDC'): 1.0}\n"
                         "kept_builder = s\n"),
              "");
  }
  EXPECT_EQ(scope.exec("assert built.numeraire == 'USDC' and built.tokens == ['USDC']\n"), "");
  for (const char* code : {"built.current_timestamp", "kept_builder.numeraire", "kept_builder.mandatory_tokens()"}) {
    EXPECT_EQ(scope.exec(code), kDropped) << code;
  }
}

TEST_F(StateViews, ViewClassesHaveNoConstructorAndTheirModule) {
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s, "assert type(state).__module__ == 'duvasimlib' and type(state).__name__ == 'MutSharedState'\n"
                        "assert not hasattr(dur_avivez, 'MockSpotOracle')\n"),
            "");
  EXPECT_EQ(scope.exec("dur_avivez.MutSharedState()"), "TypeError: No constructor defined for MutSharedState");
}

}  // namespace
}  // namespace dva::py
