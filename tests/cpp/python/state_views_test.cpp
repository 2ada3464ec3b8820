// The shared-state views lent to Python functions over a real SharedState and
// SharedStateCtx: wallets read and inserted (recorded in the transaction when
// revertible), agents resolved, spot prices read; a view kept past its call
// raises GuardDroppedError and leaves the engine value as it was.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/shared_state.hpp"
#include "log_recorder.hpp"
#include "memory_data_source.hpp"
#include "microlang/parameters.hpp"
#include "python/calls.hpp"
#include "python/state_views.hpp"
#include "python/wallet_classes.hpp"
#include "python_test_support.hpp"
#include "spot/builder.hpp"
#include "spot/historical.hpp"
#include "spot/oracle.hpp"
#include "spot/process.hpp"

namespace dva::py {
namespace state_views_test {

using test::PyScope;

// Lends engine values to Python code and checks both what the code sees and what stays behind in
// the engine. A test builds a state in C++, runs statements against it through a lent view, and
// compares the returned error text, where an empty string means that the Python asserts held. It
// can then inspect the C++ value directly. A loan lasts as long as its LendingScope, while the
// Python names bound to the views live on in the test's namespace. Tests of kept views rely on
// that gap and expect the text below, which is compared whole.
constexpr const char* kDropped =
    "dur_avivez.GuardDroppedError: Guard has been dropped and so the value is no longer available";

// The common starting point: one wallet holding 1,500,000 USDC, sealed default parameters and an
// oracle without price processes. It is returned by value, so a test may change its state freely.
// Several expectations depend on these contents, such as the balance and the list of one wallet.
engine::SharedState make_state() {
  engine::SharedState s;
  wallet::Wallet alice;
  alice.agent_name = Identifier::literal("alice");
  alice.tokens_metadata.insert_unrecorded(TokenSymbol::literal("USDC"),
                                          wallet::TokenMetadata{ArcStr("USD Coin"), TokenSymbol::literal("USDC"), 6});
  alice.holdings.insert_unrecorded(TokenSymbol::literal("USDC"), wallet::Amount{Decimal::from_i64(1'500'000)});
  // ADD_FAILURE is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a state.
  if (!s.address_book.create_wallet(Identifier::literal("alice"), alice).ok()) ADD_FAILURE();
  s.parameters = engine::Opaque<microlang::SealedParameters>::make(microlang::seal_parameters(
      microlang::new_default_field_registry(UtcTime::from_unix(1'700'000'000).value())));
  spot::SpotOracle oracle;
  oracle.numeraire = TokenSymbol::literal("USDC");
  // WETH is listed but has no process behind it. Asking for its price in USDC therefore fails
  // until a test inserts a process for the pair, and one error case depends on that.
  oracle.tokens = {TokenSymbol::literal("USDC"), TokenSymbol::literal("WETH")};
  s.spot_oracle = engine::Opaque<spot::SpotOracle>::make(std::move(oracle));
  return s;
}

// The address is derived from the agent name, and create_wallet files alice's wallet under the
// same one, so tests can find her without storing an address. The text is in checksum spelling,
// which is also how the views report addresses; list_wallets is compared with it exactly.
std::string alice_address() { return engine::agent_address("alice").checksum_text(); }

TokenSymbolPair pair(std::string_view base, std::string_view quote) {
  return TokenSymbolPair{TokenSymbol::literal(base), TokenSymbol::literal(quote)};
}

// A geometric Brownian motion of the pair from `level`, started at the genesis.
spot::PairSpotOracle stochastic(TokenSymbolPair key, double level) {
  spot::StochasticSpotOracle s;
  s.info = spot::CustomPoolInfo{key, {18, 6}};
  spot::GBMProcessConfigCalibrated c;
  // The configuration names the pair the other way round from the key. For the key WETH/USDC,
  // c.pair is USDC/WETH, while c.s0 is still the level of WETH in USDC, for example 2000.
  c.pair = TokenSymbolPair{key.quote, key.base};
  c.s0 = level;
  c.mean = 0.05;
  c.vol = 0.6;
  // A fixed seed and a start at the genesis make the path repeatable, so stepping two copies to
  // the same block gives equal processes.
  s.process = spot::new_gbm_process(spot::kProcessSeed, c, clock::SimulationBlockProvider::kGenesisUnixSeconds);
  return s;
}

// Returns a reference into the state's own process map, so a caller sees the steps made through a
// view and must not keep the reference past the entry. The lookup takes the pair in the order in
// which it was inserted. A missing process stops the test program's work here instead of
// dereferencing null.
spot::PairSpotOracle& process_of(engine::SharedState& s, std::string_view base, std::string_view quote) {
  spot::PairSpotOracle* p = s.spot_oracle->processes.find(TokenSymbol::literal(base), TokenSymbol::literal(quote));
  if (p == nullptr) dva::stop("no such process");
  return *p;
}

// A pair priced `value` at every block.
spot::PairSpotOracle constant(TokenSymbolPair key, double value) {
  spot::CustomSpotOracle o;
  o.tokens = std::move(key);
  // One row at the genesis is enough: a query at a later time, such as genesis + 120 in the pair
  // order test, still gives this value.
  o.spots_data.rows = {{clock::SimulationBlockProvider::kGenesisUnixSeconds, value}};
  return o;
}


// Run once per test before its own code. The helper wallet(name, amount) gives a complete wallet
// with a USDC balance and matching metadata, so an insert that fails in a test fails because of
// the address or the loan and not because of the wallet.
constexpr const char* kSetup =
    "import dur_avivez\n"
    "def wallet(name, amount):\n"
    "    return dur_avivez.Wallet({'USDC': amount}, {'USDC': dur_avivez.TokenMetadata('USD Coin', 'USDC', 6)}, [], "
    "name)\n";

// GoogleTest creates a new fixture for every test, so Python names set by one test are not seen by
// the next, although the interpreter itself is shared. Within one test the namespace persists
// between with_mut calls, which is how a view can be kept past its loan.
class StateViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scope.exec(kSetup), "");
    scope.set("ALICE", to_py_str(alice_address()).get());
  }
  // Runs code with `state` a MutSharedState of s and `clock` at block 10.
  std::string with_mut(engine::SharedState& s, const std::string& code) {
    // The loan ends when this local is destroyed on return, after the code has run. The names
    // clock and state remain bound, but using them from then on raises. A later call binds new
    // views, so code that needs a live oracle view must ask for it again.
    LendingScope lending;
    // Block 10 is 120 seconds after the genesis, which is why the tests expect a current timestamp
    // of 1438269973 + 120.
    scope.set("clock", make_instance(PySimulationClock{lending.lend(time), 10}).get());
    scope.set("state", make_instance(PyMutSharedState{lending.lend_mut(s)}).get());
    return scope.exec(code);
  }
  // Lent to every clock view of the test, and also used directly by tests that step a process
  // themselves, so both sides work from the same time settings. Being declared before scope, it is
  // destroyed after it.
  clock::SimulationTime time;
  PyScope scope;
};

// Pins the accepted spellings: checksum, no prefix, lower case and upper case digits after 0x.
// Unknown addresses and names give None, and so does '9x' when asked for as an agent name. The
// wallet handed out is separate from the stored one: after transfer_to on it, a new get_wallet
// still shows 1500000.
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
  // An upper case 0X prefix is refused, even though upper case digits are accepted. The message
  // repeats the text as it was given and does not normalise it.
  EXPECT_EQ(with_mut(s, "state.get_wallet('0X' + ALICE[2:])"),
            "dur_avivez.PyWalletError: wallet: EthAddr conversion error: 0X" + alice_address().substr(2));
  engine::SharedState empty;
  EXPECT_EQ(with_mut(empty, "assert state.list_wallets() == []\n"), "");
}

// Two inserts under one address show that the second sees the first at once and hands back the
// wallet it replaced. The refused inserts that follow must leave that second wallet in place.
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
  // Read straight from the address book after the loan has ended, which shows that the insert
  // reached the engine and did not just change something held by the view.
  const wallet::Wallet* kept = s.address_book.wallet(Address::from_text(addr).value());
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->agent_name.as_str(), "second");
  struct Case {
    const char* code;
    const char* error;
  };
  // Refusals cover text that is not hexadecimal, an address one digit short (39 instead of 40), a
  // wallet built without state and an argument that is no wallet at all. Address errors quote the
  // argument, so the expected text changes with the input.
  const Case cases[] = {
      // The fixed text, then the address as given.
      {"state.insert_wallet('nowhere', wallet('x', 1))",
       "dur_avivez.ParseAddrError: Parsing error: field `0` parse failed. insert_wallet was given \"nowhere\", which "
       "is not an address"},
      {"state.insert_wallet('zz', wallet('x', 1))",
       "dur_avivez.ParseAddrError: Parsing error: field `0` parse failed. insert_wallet was given \"zz\", which is "
       "not an address"},
      {"state.insert_wallet(A[:-1], wallet('x', 1))",
       "dur_avivez.ParseAddrError: Parsing error: field `0` parse failed. insert_wallet was given "
       "\"0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\", which is not an address"},
      {"state.insert_wallet(A, dur_avivez.Wallet())",
       "dur_avivez.PyWalletError: wallet: Uninitialized Wallet constructor without set_state"},
      {"state.insert_wallet(A, 5)", "TypeError: argument 'py_wallet': "},
  };
  for (const Case& c : cases) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The TypeError
    // case needs it, since its expected text stops after the argument's name.
    EXPECT_EQ(with_mut(s, std::string("A = '0x' + 'a' * 40\n") + c.code).rfind(c.error, 0), 0U) << c.code;
  }
  EXPECT_EQ(s.address_book.wallet(Address::from_text(addr).value())->agent_name.as_str(), "second");
}

// An object with a dumps method of its own travels as what it gives; one
// without (a plain TokenMetadata) as its pickle.
TEST_F(StateViews, MetadataObjectsTravelAsTheirDumps) {
  engine::SharedState s = make_state();
  // Meta gives the pickle of a tuple, so reading the wallet back yields ('meta', 'USD Coin') and
  // no Meta object. The DAI entry has no dumps of its own and returns as a TokenMetadata with
  // equal fields. DAI also has no balance, so metadata travels without a holding.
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
                     "dai = back.get_py_metadata('DAI')\n"
                     "assert type(dai) is dur_avivez.TokenMetadata and (dai.name, dai.symbol, dai.decimals) == ('Dai', 'DAI', 18)\n"),
            "");
}

// Inserts made through the revertible view take effect immediately and are recorded as well. The
// test first checks that they are visible, then plays the log back and expects the state from
// before, including the wallet that was overwritten.
TEST_F(StateViews, FailedTransactionUndoesARevertibleInsert) {
  engine::SharedState s = make_state();
  rev::ChangeLog<engine::AddressBookChangeRecord> book_log;
  rev::ChangeLog<engine::ProtocolStateChange> states_log;
  {
    // The context writes to the state and records into the two logs, so all three have to outlive
    // it. The inner block ends both the loan and the context before the log is reverted.
    engine::SharedStateCtx ctx(s, book_log.recorder(), states_log.recorder());
    LendingScope lending;
    scope.set("tx", make_instance(PyRevertibleSharedState{lending.lend_mut(ctx)}).get());
    ASSERT_EQ(scope.exec("prev = tx.insert_wallet(ALICE, wallet('mallory', 9))\n"
                         "assert prev.agent_name == 'alice'\n"
                         "assert tx.get_wallet(ALICE).agent_name == 'mallory'\n"
                         "tx.insert_wallet('0x' + 'b' * 40, wallet('bob', 1))\n"),
              "");
  }
  // Two wallets remain: alice's address, now holding mallory, and the new address of bob. Leaving
  // the block has undone nothing by itself.
  EXPECT_EQ(s.address_book.wallets.size(), 2U);
  // Reverting consumes the log, hence the move. It has to restore the replaced wallet and remove
  // the added one, which takes the count from 2 back to 1. No protocol state was touched, so the
  // other log is not needed here.
  std::move(book_log).revert(s.address_book);
  EXPECT_EQ(s.address_book.wallets.size(), 1U);
  EXPECT_EQ(s.address_book.wallet(engine::agent_address("alice"))->agent_name.as_str(), "alice");
  EXPECT_EQ(with_mut(s, "assert state.get_wallet(ALICE).agent_name == 'alice'\n"), "");
}

// The oracle view is obtained from the state view and works under the same loan. A token priced in
// itself is 1.0 without any process, even for WETH, and an empty token list gives an empty dict.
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
  // Three layers of refusal are covered. Wrong Python types and integers too large for the C type
  // fail while arguments are read, bad symbols fail validation, and well formed queries fail in
  // the simulator. For example, 10**15 fits the integer type but is no valid timestamp, whereas
  // 2**64 and -2**63 - 1 do not fit at all.
  const Case cases[] = {
      {"o.get_token_numeraire_spot('USDC', 0)", "TypeError: argument 'tokens': "},
      {"o.get_token_numeraire_spot(['A/B'], 0)", "dur_avivez.FieldValidationError: Validation error: "},
      {"o.get_selected_spots([('USDC', '')], 0)", "dur_avivez.FieldValidationError: Validation error: "},
      {"o.get_token_numeraire_spot(['WETH'], 1438269973)", "dur_avivez.SimulatorError: Error running simulator: "},
      {"o.get_token_numeraire_spot(['USDC'], 10**15)",
       "dur_avivez.SimulatorError: Error running simulator: Invalid timestamp: 1000000000000000"},
      // An out-of-range integer names its argument, like every argument error.
      {"o.get_token_numeraire_spot(['USDC'], 2**64)",
       "OverflowError: argument 'block_timestamp': Python int too large to convert to C long"},
      {"o.get_selected_spots([], -2**63 - 1)",
       "OverflowError: argument 'block_timestamp': Python int too large to convert to C long"},
      {"o.get_selected_spots([('USDC',)], 0)", "TypeError: argument 'pairs': "},
  };
  for (const Case& c : cases) {
    // A new oracle view is fetched for every case because the one from the previous case lost its
    // loan when with_mut returned.
    const std::string got = with_mut(s, std::string("o = state.py_wrapper_spot_oracle(clock)\n") + c.code);
    EXPECT_EQ(got.rfind(c.error, 0), 0U) << c.code << " gave " << got;
  }
}

// The kept names refer to the very objects that worked during the loan. Reads, an insert,
// attributes and calls that take the dead clock must all give the same error, and the failed
// insert must not reach the address book.
TEST_F(StateViews, KeptViewsRaiseGuardDroppedAndChangeNothing) {
  engine::SharedState s = make_state();
  ASSERT_EQ(with_mut(s, "kept = state\nkept_oracle = state.py_wrapper_spot_oracle(clock)\nkept_clock = clock\n"), "");
  // Taken before the kept views are used, so that the comparison below would notice a wallet added
  // through a dead view.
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

// Separates what the built oracle owns from what it borrows. Its numeraire and tokens stay
// readable after the loan ends, but its current timestamp comes from the lent clock and raises.
// The settings view is borrowed too, so nothing can be read or built from it afterwards.
TEST_F(StateViews, BuilderSpotOracleBuildsAnOracleThatOutlivesTheCall) {
  engine::BuilderSharedState b;
  spot::SpotOracleBuilder settings;
  // With a numeraire and nothing else the settings can still be built, and the resulting oracle
  // lists the numeraire as its one token.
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
  // Runs after the inner block has ended the loan, so success here means that the oracle does not
  // read from the builder.
  EXPECT_EQ(scope.exec("assert built.numeraire == 'USDC' and built.tokens == ['USDC']\n"), "");
  for (const char* code : {"built.current_timestamp", "kept_builder.numeraire", "kept_builder.mandatory_tokens()",
                           "builder.builder_spot_oracle().numeraire", "kept_builder.build(clock)"}) {
    EXPECT_EQ(scope.exec(code), kDropped) << code;
  }
}

// The class reports the module name 'duvasimlib', which differs from the name used to import it.
// The oracle view's class is not an attribute of the module, so Python code can get one from a
// view but not by name.
TEST_F(StateViews, ViewClassesHaveNoConstructorAndTheirModule) {
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s, "assert type(state).__module__ == 'duvasimlib' and type(state).__name__ == 'MutSharedState'\n"
                        "assert not hasattr(dur_avivez, 'MockSpotOracle')\n"),
            "");
  // No loan is active here; the refusal comes from the class itself and does not depend on a
  // state.
  EXPECT_EQ(scope.exec("dur_avivez.MutSharedState()"), "TypeError: No constructor defined for MutSharedState");
}

// One bad metadata object must not make the insert fail: it is skipped with a warning that names
// its symbol. In Meta, the image field decides what dumps does: an exception is raised and
// anything else is returned as it is. That gives one class for several kinds of result.
TEST_F(StateViews, MetadataThatCannotTravelIsLeftOutWithOneWarningEach) {
  engine::SharedState s = make_state();
  // Created before the insert because it has to be listening when the warnings are logged.
  test_support::LogRecorder recorded(log::LevelFilter::Warn);
  EXPECT_EQ(with_mut(s,
                     "import pickle\n"
                     "class Meta(dur_avivez.TokenMetadata):\n"
                     "    def dumps(self):\n"
                     "        if isinstance(self.image, Exception): raise self.image\n"
                     "        return self.image\n"
                     "def meta(symbol, image):\n"
                     "    m = Meta('n', symbol, 1)\n"
                     "    m.image = image\n"
                     "    return m\n"
                     "class Plain(dur_avivez.TokenMetadata):\n"
                     "    pass\n"
                     "unpicklable = Plain('u', 'UNPICKLABLE', 1)\n"
                     "unpicklable.call = lambda: None\n"
                     "md = {'PLAIN': dur_avivez.TokenMetadata('p', 'PLAIN', 1),\n"
                     "      'UNPICKLABLE': unpicklable,\n"
                     "      'RAISES': meta('RAISES', RuntimeError('no image')),\n"
                     "      'NUMBER': meta('NUMBER', 5),\n"
                     "      'BYTES': meta('BYTES', [0x80, 0x04, 0x4b, 0x07, 0x2e]),\n"
                     "      'GARBLED': meta('GARBLED', b'not a pickle')}\n"
                     "w = dur_avivez.Wallet({}, md, [], 'carol')\n"
                     "state.insert_wallet(ALICE, w)\n"),
            "");
  // Stored: the two entries whose dumps gave bytes, pickle or not, and the
  // plain one's pickle.
  const wallet::Wallet* stored = s.address_book.wallet(engine::agent_address("alice"));
  ASSERT_NE(stored, nullptr);
  std::vector<std::string> kept;
  for (const auto& e : stored->user_metadata_store) kept.push_back(e.key);
  // The test makes no claim about the order of the store, so the keys are sorted before the
  // comparison; the warnings are treated the same way. BYTES is kept although its dumps gave a
  // list of integers, while the single integer of NUMBER was left out.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"BYTES", "GARBLED", "PLAIN"}));
  auto warnings = test::lines_on(recorded, {"dur_avivez::wallet"});
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "dur_avivez::wallet: Wallet of carol: metadata object of NUMBER left out, its dumps() gave no bytes",
                          "dur_avivez::wallet: Wallet of carol: metadata object of RAISES left out, its dumps() gave no bytes",
                          "dur_avivez::wallet: Wallet of carol: metadata object of UNPICKLABLE left out, pickle.dumps failed",
                      }));

  // Back in Python: the pickle is restored (7), the garbled bytes are dropped.
  recorded.lines.clear();
  // Bytes are not checked when they are stored, so GARBLED gets through the insert and fails on
  // reading. It is then missing from the wallet, and get_wallet itself still succeeds.
  EXPECT_EQ(with_mut(s,
                     "back = state.get_wallet(ALICE)\n"
                     "assert back.get_py_metadata('BYTES') == 7, back.get_py_metadata('BYTES')\n"
                     "assert back.get_py_metadata('GARBLED') is None\n"
                     "assert back.get_py_metadata('PLAIN').name == 'p'\n"),
            "");
  // The exact list also proves that BYTES and PLAIN were restored without a warning.
  EXPECT_EQ(test::lines_on(recorded, {"dur_avivez::wallet"}),
            (std::vector<std::string>{
                "dur_avivez::wallet: Wallet of carol: metadata object of GARBLED dropped, pickle.loads failed"}));
}

// A metadata object's dumps and pickle.loads run while the view is held (so a
// conflicting call on the same view object is refused) but after the loan is
// released (so another view of the same loan still reads).
TEST_F(StateViews, MetadataCodeRunsOutsideTheLoanButInsideTheViewsHold) {
  // The probe calls back into both views from dumps during the insert, and from the restore
  // function during the read. On insert the oracle answers, but the state view is held exclusively
  // and refuses. On read the hold is shared, so list_wallets answers 1. The probe lives in a
  // module entered in sys.modules because pickle stores the function by module and name. That
  // entry is removed at the end, since the interpreter serves later tests too.
  engine::SharedState s = make_state();
  EXPECT_EQ(with_mut(s,
                     "import pickle, sys, types\n"
                     "probe_mod = types.ModuleType('probe_mod')\n"
                     "sys.modules['probe_mod'] = probe_mod\n"
                     "exec('''\n"
                     "seen = []\n"
                     "def look(state, oracle):\n"
                     "    seen.append(oracle.numeraire)\n"
                     "    try:\n"
                     "        seen.append(len(state.list_wallets()))\n"
                     "    except RuntimeError as e:\n"
                     "        seen.append(str(e))\n"
                     "def restore():\n"
                     "    look(*VIEWS)\n"
                     "    return 'restored'\n"
                     "class Probe:\n"
                     "    def __reduce__(self):\n"
                     "        return (restore, ())\n"
                     "''', probe_mod.__dict__)\n"
                     "oracle = state.py_wrapper_spot_oracle(clock)\n"
                     "probe_mod.VIEWS = (state, oracle)\n"
                     "class Spy(dur_avivez.TokenMetadata):\n"
                     "    def dumps(self):\n"
                     "        probe_mod.look(state, oracle)\n"
                     "        return pickle.dumps(probe_mod.Probe())\n"
                     "state.insert_wallet(ALICE, dur_avivez.Wallet({}, {'X': Spy('x', 'X', 1)}, [], 'spy'))\n"
                     "assert probe_mod.seen == ['USDC', 'Already mutably borrowed'], probe_mod.seen\n"
                     "probe_mod.seen.clear()\n"
                     "assert state.get_wallet(ALICE).get_py_metadata('X') == 'restored'\n"
                     "assert probe_mod.seen == ['USDC', 1], probe_mod.seen\n"
                     "del sys.modules['probe_mod']\n"),
            "");
}

// Compares the view's stepping with the engine's own on a copy, so no random price has to be
// written into the test.
TEST_F(StateViews, EnsureLoadedStepsEveryProcessToTheClocksBlock) {
  engine::SharedState s = make_state();
  s.spot_oracle->processes.insert_or_assign(pair("WETH", "USDC"), stochastic(pair("WETH", "USDC"), 2000.0));
  // The engine's own stepping of the same oracle is the expected outcome.
  spot::SpotOracle expected = *s.spot_oracle;
  // Steps the copy to block 10, the block that the clock in with_mut stands at. A different block
  // would give a different path.
  ASSERT_TRUE(expected.advance_block_processes(time, 10).ok());
  // Guards the test itself: if stepping changed nothing, the equality below would hold without the
  // view doing any work.
  ASSERT_FALSE(expected == *s.spot_oracle);
  EXPECT_EQ(with_mut(s, "assert state.ensure_loaded_for_block(clock) is None\n"), "");
  EXPECT_TRUE(expected == *s.spot_oracle);
  // The price at block 10 must have moved from the starting level of 2000, which shows that
  // queries read the stepped process.
  EXPECT_EQ(with_mut(s,
                     "p = state.py_wrapper_spot_oracle(clock).get_token_numeraire_spot(['WETH'], 1438269973 + 120)\n"
                     "assert p[('WETH', 'USDC')] != 2000.0, p\n"),
            "");
}

// A failure part way through is not rolled back. WETH/USDC is stepped first and keeps its new
// value, then DAI/USDC fails on its data source and the error is reported. The test depends on the
// processes being visited in that order.
TEST_F(StateViews, EnsureLoadedStopsAtTheFirstFailingProcessKeepingTheStepsBefore) {
  engine::SharedState s = make_state();
  s.spot_oracle->processes.insert_or_assign(pair("WETH", "USDC"), stochastic(pair("WETH", "USDC"), 2000.0));
  auto source = std::make_shared<test_support::MemoryDataSource>();
  // Makes the source report this error when it is asked for data; the text comes back at the end
  // of the Python error.
  source->failure = ChainedError("connection refused");
  spot::HistoricalPoolInfo info;
  info.tokens = pair("DAI", "USDC");
  s.spot_oracle->processes.insert_or_assign(
      pair("DAI", "USDC"),
      spot::HistoricalSpotOracle::with_pool(time, info, source, engine::StateRuntime::instance().value()));
  // A copy taken before the view runs and stepped by hand to block 10. It is the expected value of
  // the WETH/USDC process after the failed call.
  spot::StochasticSpotOracle stepped =
      std::get<spot::StochasticSpotOracle>(process_of(s, "WETH", "USDC"));
  spot::step_price_process(stepped.process, stepped.normal_process, time, 10);
  EXPECT_EQ(with_mut(s, "state.ensure_loaded_for_block(clock)"),
            "dur_avivez.SimulatorError: Error running simulator: Generic error: connection refused");
  EXPECT_TRUE(std::get<spot::StochasticSpotOracle>(process_of(s, "WETH", "USDC")) == stepped);
  // The failing process has gained no rates, so the error left it without partial data.
  EXPECT_TRUE(std::get<spot::HistoricalSpotOracle>(process_of(s, "DAI", "USDC")).rates.entries.empty());
}

// One WETH/USDC process answers both directions: 2000 as asked and 1 / 2000 for the reversed pair,
// each under the key in the order requested. A token named twice gives one entry, because the
// result is a dict keyed by pair.
TEST_F(StateViews, SpotQueriesKeepTheOrderOfEachPair) {
  engine::SharedState s = make_state();
  s.spot_oracle->processes.insert_or_assign(pair("WETH", "USDC"), constant(pair("WETH", "USDC"), 2000.0));
  EXPECT_EQ(with_mut(s,
                     "o = state.py_wrapper_spot_oracle(clock)\n"
                     "T = 1438269973 + 120\n"
                     "both = o.get_selected_spots([('WETH', 'USDC'), ('USDC', 'WETH')], T)\n"
                     "assert both == {('WETH', 'USDC'): 2000.0, ('USDC', 'WETH'): 1 / 2000.0}, both\n"
                     "twice = o.get_token_numeraire_spot(['WETH', 'USDC', 'WETH'], T)\n"
                     "assert twice == {('WETH', 'USDC'): 2000.0, ('USDC', 'USDC'): 1.0}, twice\n"),
            "");
  // An empty list is priced at no block, but the time is still read and checked.
  EXPECT_EQ(with_mut(s, "state.py_wrapper_spot_oracle(clock).get_token_numeraire_spot([], 10**15)"),
            "dur_avivez.SimulatorError: Error running simulator: Invalid timestamp: 1000000000000000");
}

// WETH is mandatory but no process is configured for it, so the settings cannot give a complete
// oracle. The build must fail with a Python error and leave the settings as they were.
TEST_F(StateViews, BuildOfUnusableSettingsIsASimulatorErrorAndChangesNothing) {
  engine::BuilderSharedState b;
  spot::SpotOracleBuilder settings;
  settings.numeraire = TokenSymbol::literal("USDC");
  settings.mandatory_tokens = {TokenSymbol::literal("WETH")};
  b.spot_oracle_builder = engine::Opaque<spot::SpotOracleBuilder>::make(settings);
  // This loan spans the rest of the test, so the checks on the builder below run while it is still
  // lent.
  LendingScope lending;
  scope.set("clock", make_instance(PySimulationClock{lending.lend(time), 10}).get());
  scope.set("builder", make_instance(PyMutBuilderSharedState{lending.lend_mut(b)}).get());
  const std::string got = scope.exec("s = builder.builder_spot_oracle()\n"
                                     "assert s.mandatory_tokens() == {'WETH'}\n"
                                     "s.build(clock)\n");
  EXPECT_EQ(got.rfind("dur_avivez.SimulatorError: Error running simulator: Spot error: ", 0), 0U) << got;
  EXPECT_EQ(b.spot_oracle_builder->mandatory_tokens.size(), 1U);
  EXPECT_EQ(b.spot_oracle_builder->processes.size(), 0U);
}

// Pins the log lines that the view methods give, in order. A call with a span leaves five lines:
// created, entered, its outcome, left and closed. The comparison covers the whole list, so a span
// opened by a method that should have none would fail the test.
TEST_F(StateViews, EachViewMethodRunsInASpanThatReportsItsOutcome) {
  engine::SharedState s = make_state();
  test_support::LogRecorder recorded(log::LevelFilter::Trace);
  ASSERT_EQ(with_mut(s,
                     "state.get_wallet(ALICE)\n"
                     "state.agent_name_to_addr('nobody')\n"
                     "o = state.py_wrapper_spot_oracle(clock)\n"
                     "o.get_token_numeraire_spot(['USDC'], 1438269973)\n"
                     "o.get_selected_spots([('USDC', 'USDC')], 1438269973)\n"
                     "o.numeraire\n"
                     "kept = state\n"),
            "");
  // The loan is over, so this call fails, yet its span must still open, report the error and
  // close. The returned text is ignored because the log is what counts here.
  scope.exec("kept.list_wallets()");
  const std::string views = "dur_avivez::shared_state::views: ";
  const std::string spot = "dur_avivez::spot_oracle: ";
  const std::vector<std::string> want = {
      "get_wallet;", "-> get_wallet;", views + "return=Ok(PyWallet(agent_name=alice))", "<- get_wallet;",
      "-- get_wallet;",
      "agent_name_to_addr;", "-> agent_name_to_addr;", views + "return=Ok(None)", "<- agent_name_to_addr;",
      "-- agent_name_to_addr;",
      "py_wrapper_spot_oracle;", "-> py_wrapper_spot_oracle;",
      views + "return=Ok(<dur_avivez.MockSpotOracle object>)", "<- py_wrapper_spot_oracle;",
      "-- py_wrapper_spot_oracle;",
      // The oracle's own event inside the span of the query.
      "get_token_numeraire_spot;", "-> get_token_numeraire_spot;", spot + "spot oracle: USDC",
      spot + "return=Ok({('USDC', 'USDC'): 1.0})", "<- get_token_numeraire_spot;", "-- get_token_numeraire_spot;",
      // get_selected_spots and the attributes open no span.
      spot + "spot oracle: USDC",
      "list_wallets;", "-> list_wallets;",
      views + "return=Err(GuardDroppedError(\"Guard has been dropped and so the value is no longer available\"))",
      "<- list_wallets;", "-- list_wallets;"};
  // Object addresses are cut out by lines_on, which is why the oracle view can be matched as a
  // fixed text.
  EXPECT_EQ(test::lines_on(recorded, {"dur_avivez::shared_state::views", "dur_avivez::spot_oracle"}), want);
}

}  // namespace state_views_test
}  // namespace dva::py
