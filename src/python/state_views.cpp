// The shared-state views and MockSpotOracle. Under a loan's lock only C++
// work is done: the values are copied out and the lock released before any
// Python object is made or Python code runs (a metadata object's dumps,
// pickle.loads), since that code may reach the same loan.
#include "python/state_views.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cut_short.hpp"
#include "core/address.hpp"
#include "engine/known_tokens.hpp"
#include "microlang/parameters.hpp"
#include "python/views.hpp"
#include "python/wallet_classes.hpp"
#include "spot/builder.hpp"
#include "spot/oracle.hpp"

namespace dva::py {

namespace {

// Gives Python methods that work on engine state lent to it for a while. A method reads its Python
// arguments first, then asks the view's handle for a loan; when the handle grants none, the call
// ends in the guard-dropped error. One set of templates serves the three state views, which differ
// in the type they lend and in how they write a wallet: through a transaction's log, through the
// block's recorder, or not at all. Oracle objects come from two paths: projected out of a state
// view, or built from a copy of the builder's settings.
constexpr std::string_view kStateViewsTarget = "dur_avivez::shared_state::views";
constexpr std::string_view kSpotTarget = "dur_avivez::spot_oracle";

// What the three views reach in their lent values.
const engine::AddressBook& book_of(const engine::SharedState& s) { return s.address_book; }
// The context keeps the book behind a wrapper, hence get(). With one overload per lent type, the
// templates below can call book_of without knowing which state they were given.
const engine::AddressBook& book_of(const engine::SharedStateCtx& s) { return s.address_book.get(); }
const engine::AddressBook& book_of(const engine::SharedStateRef& s) { return s.address_book; }

// SharedState holds its parameters in a smart pointer and the other two lent types hold a plain
// one, so the branch is picked at compile time. The result refers into the lent state and may be
// used only while the loan lasts.
template <class S>
const microlang::SealedParameters& parameters_of(const S& s) {
  const microlang::SealedParameters* p = [&] {
    if constexpr (std::is_same_v<S, engine::SharedState>) {
      return s.parameters.get();
    } else {
      return s.parameters;
    }
  }();
  // A null pointer here is a broken state, not a mistake in the Python call, so it goes to stop
  // and not into the Outcome.
  if (p == nullptr) dva::stop("the shared state holds no parameters");
  return *p;
}

// Splits on the lent type as parameters_of does, and its reference is bound to the loan in the
// same way.
template <class S>
const spot::SpotOracle& oracle_of(const S& s) {
  const spot::SpotOracle* p = [&] {
    if constexpr (std::is_same_v<S, engine::SharedState>) {
      return s.spot_oracle.get();
    } else {
      return s.spot_oracle;
    }
  }();
  if (p == nullptr) dva::stop("the shared state holds no spot oracle");
  return *p;
}

// The shared answer for a handle whose try_read or try_write gave nothing, so that an expired view
// reports the same error from each method.
Outcome guard_dropped() { return err(BindingError::guard_dropped()); }

// An address argument: 40 hexadecimal digits, "0x" optional.
std::optional<Address> address_of(const std::string& text) {
  // The parser's own error text is dropped here. A caller that wants to show it, as insert_wallet
  // does, has to call Address::from_text itself.
  auto a = Address::from_text(text);
  if (!a.ok()) return std::nullopt;
  return a.value();
}

// ---------------------------------------------------------------------------
// The members every state view has

template <class View>
Outcome get_parameters(View& v, const Arguments&) {
  return traced(kStateViewsTarget, "get_parameters", [&]() -> Outcome {
    using S = std::remove_cvref_t<decltype(v.handle.try_read()->get())>;
    // S above is named through decltype, which is not evaluated, so naming it takes no loan. The
    // projection is given a function returning a reference into the lent state, and the new view
    // works through the resulting handle.
    return make_instance(SealedParametersView{
        v.handle.template project<microlang::SealedParameters>([](const S& s) -> const microlang::SealedParameters& {
          return parameters_of(s);
        })});
  });
}

template <class View>
Outcome get_wallet(View& v, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  return traced(kStateViewsTarget, "get_wallet", [&]() -> Outcome {
    // Parsed before the loan is asked for, so a malformed address is reported as such even when
    // the view has already expired.
    const std::optional<Address> address = address_of(text);
    if (!address) {
      return err(BindingError::wallet(
          wallet::WalletBindingError{wallet::WalletBindingError::AddressConversion{text}}.message()));
    }
    // Holds the wallet beyond the inner block. The pointer that wallet() returns is good only
    // under the loan, so the record itself is copied out, and the conversion to Python works on
    // that copy.
    std::optional<wallet::Wallet> copy;
    {
      auto state = v.handle.try_read();
      if (!state) return guard_dropped();
      if (const wallet::Wallet* w = book_of(state->get()).wallet(*address)) copy = *w;
    }
    // Still empty when the address is well formed but the book has no wallet for it: that gives
    // None, not an error.
    if (!copy) return py_none();
    return engine_wallet_to_py(std::move(*copy));
  });
}

template <class View>
Outcome list_wallets(View& v, const Arguments&) {
  return traced(kStateViewsTarget, "list_wallets", [&]() -> Outcome {
    // Collected as C++ strings in the book's own iteration order; the Python list is made from
    // them after the loan has ended. An empty book gives an empty list.
    std::vector<std::string> out;
    {
      auto state = v.handle.try_read();
      if (!state) return guard_dropped();
      for (const auto& e : book_of(state->get()).wallets) out.push_back(e.key.checksum_text());
    }
    return to_py_str_list(out);
  });
}

template <class View>
Outcome agent_name_to_addr(View& v, const Arguments& a) {
  const std::string name = arg_str(a, 0);
  return traced(kStateViewsTarget, "agent_name_to_addr", [&]() -> Outcome {
    // The parse result is only looked at under the loan below, because a name that is no valid
    // identifier is not an error here.
    auto id = Identifier::parse(name);
    std::optional<std::string> address;
    {
      auto state = v.handle.try_read();
      if (!state) return guard_dropped();
      // Tested after the loan, so an expired view reports guard-dropped whatever the name was. On
      // a live view, a name that cannot be an identifier gives None, just as an unknown agent
      // does.
      if (!id.ok()) return py_none();
      if (const Address* found = book_of(state->get()).agent_addr(id.value())) address = found->checksum_text();
    }
    return address ? to_py_str(*address) : py_none();
  });
}

template <class View>
Outcome py_wrapper_spot_oracle(View& v, const Arguments& a) {
  // Taken by value, since it is moved into the oracle object, which needs the clock later to turn
  // timestamps into blocks.
  PySimulationClock clock = clock_arg(a, 0);
  return traced(kStateViewsTarget, "py_wrapper_spot_oracle", [&]() -> Outcome {
    using S = std::remove_cvref_t<decltype(v.handle.try_read()->get())>;
    // The oracle stays part of the lent state and is reached through a projected handle. The
    // object made by build below differs: it owns its oracle.
    OwnedRef<spot::SpotOracle> oracle = v.handle.template project<spot::SpotOracle>(
        [](const S& s) -> const spot::SpotOracle& { return oracle_of(s); });
    return make_instance(PyMockSpotOracle{std::move(oracle), std::move(clock)});
  });
}

// insert_wallet: the record is made (Python's dumps run) before the loan is
// written; the previous wallet goes back to Python after it is released.
// Under the write, a record whose metadata counts a token in other decimals
// than a pool that trades it is refused (engine::wallet_decimals_clash, as a
// build and a saved state's load refuse it: no run could then be saved that
// would not load); else it takes the metadata the simulation knows of each
// token it holds without any (engine::KnownTokens), as every wallet coming
// back into the engine does.
template <class View, auto Insert>
Outcome insert_wallet(View& v, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  // Called for its check alone, the result being unused: an argument that is not a wallet is
  // refused here, before tracing starts. The conversion below reads a[1] again.
  arg_instance<PyWallet>(a, 1);
  return traced(kStateViewsTarget, "insert_wallet", [&]() -> Outcome {
    // Parsed directly and not through address_of, to keep the parser's text. For "abc" the message
    // is that text followed by: insert_wallet was given "abc", which is not an address.
    auto parsed = Address::from_text(text);
    if (!parsed.ok()) {
      return err(BindingError::parse_addr(parsed.error() + " insert_wallet was given \"" + cut_short(text) +
                                          "\", which is not an address"));
    }
    auto record = py_wallet_to_engine(a[1]);
    if (!record.ok()) return err(std::move(record).error());
    std::optional<wallet::Wallet> previous;
    {
      auto state = v.handle.try_write();
      if (!state) return guard_dropped();
      // Insert is insert_recorded or insert_for_generator, fixed by the method table. Both test
      // the decimals before they touch the book, so a refusal returned here leaves the stored
      // wallets as they were.
      auto inserted = Insert(state->get(), parsed.value(), std::move(record).value());
      if (!inserted.ok()) return err(std::move(inserted).error());
      previous = std::move(inserted).value();
    }
    // No earlier wallet at this address means a plain insertion, answered with None; after a
    // replacement the caller gets the old wallet back.
    if (!previous) return py_none();
    return engine_wallet_to_py(std::move(*previous));
  });
}

// The refusal of a wallet whose metadata counts a token in other decimals
// than a pool of the simulation: "Agent <agent>: token <T> has <d> decimals
// in the wallet given to insert_wallet for <address>, and <e> by the pool
// <id>; a wallet and the pools that trade its token must count it in one
// unit".
std::optional<BindingError> decimals_refusal(const wallet::Wallet& record, const Address& address,
                                             const engine::Protocols& protocols) {
  // Needs only the record and the protocols, so both insert functions can call it as their first
  // step, ahead of any change.
  auto clash = engine::wallet_decimals_clash(record, protocols);
  if (!clash) return std::nullopt;
  return BindingError::wallet("Agent " + cut_short(record.agent_name.as_str()) + ": token " +
                              cut_short(clash->token.as_str()) + " has " +
                              std::to_string(clash->wallet_decimals) +
                              " decimals in the wallet given to insert_wallet for " + address.checksum_text() +
                              ", and " + std::to_string(clash->pool_decimals) + " by the pool " + clash->protocol +
                              "; a wallet and the pools that trade its token must count it in one unit");
}

// The insertion used by RevertibleSharedState, whose writes belong to a transaction.
Result<std::optional<wallet::Wallet>, BindingError> insert_recorded(engine::SharedStateCtx& ctx,
                                                                    const Address& address, wallet::Wallet record) {
  if (auto refusal = decimals_refusal(record, address, ctx.protocols)) return err(std::move(*refusal));
  // Comes after the refusal test, so that the test sees the metadata the caller supplied, and
  // before the insertion, which moves the record away.
  ctx.give_known_metadata(record);
  auto wallets = ctx.wallets();
  std::optional<wallet::Wallet> previous;
  // Copied before the insertion: w points at the book's own entry, which the insertion is about to
  // replace.
  if (const wallet::Wallet* w = wallets.get().get(address)) previous = *w;
  // Recorded in the transaction's change log: a failed transaction undoes it.
  wallets.insert(address, std::move(record));
  return previous;
}

// The insertion used by MutSharedState. It follows the same order as insert_recorded (refuse,
// complete the metadata, copy the old wallet, insert) but has to choose between a recorded and an
// unrecorded write.
Result<std::optional<wallet::Wallet>, BindingError> insert_for_generator(engine::SharedState& state,
                                                                         const Address& address,
                                                                         wallet::Wallet record) {
  if (auto refusal = decimals_refusal(record, address, state.protocols)) return err(std::move(*refusal));
  state.give_known_metadata(record);
  std::optional<wallet::Wallet> previous;
  if (const wallet::Wallet* w = state.address_book.wallets.get(address)) previous = *w;
  // The recorder is not always set. Writing past a valid one would leave a wallet in the book that
  // redoing the block could not take out.
  if (state.generators_book_recorder.valid()) {
    // Recorded for the block: a block redone after a generator failed starts
    // without it.
    const rev::RevertibleRef<engine::AddressBook> book(state.address_book, state.generators_book_recorder);
    book.member<&engine::AddressBook::wallets>().insert(address, std::move(record));
  } else {
    // With no recorder there is no log to write to, so the wallet goes straight into the book and
    // this call leaves nothing by which to undo it.
    state.address_book.wallets.insert_unrecorded(address, std::move(record));
  }
  return previous;
}

Outcome ensure_loaded_for_block(PyMutSharedState& v, const Arguments& a) {
  PySimulationClock clock = clock_arg(a, 0);
  return traced(kStateViewsTarget, "ensure_loaded_for_block", [&]() -> Outcome {
    // A write loan, because the oracle itself is advanced. The clock's time needs only a read
    // loan, and both are held until the advance is done, since it uses the two together.
    auto state = v.handle.try_write();
    if (!state) return guard_dropped();
    auto time = clock.time.try_read();
    if (!time) return guard_dropped();
    spot::SpotOracle* oracle = state->get().spot_oracle.get();
    if (oracle == nullptr) dva::stop("the shared state holds no spot oracle");
    auto done = oracle->advance_block_processes(time->get(), clock.current_block);
    if (!done.ok()) return err(BindingError::simulator(done.error().message()));
    return py_none();
  });
}

// The members every view has, then the view's own.
template <class View, std::size_t N>
constexpr std::array<Method<View>, 5 + N> view_methods(const std::array<Method<View>, N>& own) {
  // The shared entries fill slots 0 to 4 and the view's own follow: for MutSharedState N is 2,
  // giving 7 entries with its own in slots 5 and 6. A further shared method means raising the 5 in
  // the return type, in this array's size and in the copy offset together.
  std::array<Method<View>, 5 + N> out{
      shared_method<View>("get_parameters", "", get_parameters<View>),
      shared_method<View>("get_wallet", "addr", get_wallet<View>),
      shared_method<View>("list_wallets", "", list_wallets<View>),
      shared_method<View>("agent_name_to_addr", "agent_name", agent_name_to_addr<View>),
      shared_method<View>("py_wrapper_spot_oracle", "py_clock", py_wrapper_spot_oracle<View>),
  };
  for (std::size_t i = 0; i < N; ++i) out[5 + i] = own[i];
  return out;
}

// Nothing of its own, so this view offers reading only.
constexpr auto kRefMethods = view_methods<PyRefSharedState, 0>({});
// insert_wallet is registered as exclusive because it writes, while the shared entries only read.
// The second template argument ties this view to the transaction's change log.
constexpr auto kRevertibleMethods = view_methods<PyRevertibleSharedState, 1>({
    exclusive_method<PyRevertibleSharedState>("insert_wallet", "addr, py_wallet",
                                              insert_wallet<PyRevertibleSharedState, insert_recorded>),
});
constexpr auto kMutMethods = view_methods<PyMutSharedState, 2>({
    exclusive_method<PyMutSharedState>("insert_wallet", "addr, py_wallet",
                                       insert_wallet<PyMutSharedState, insert_for_generator>),
    exclusive_method<PyMutSharedState>("ensure_loaded_for_block", "py_clock", ensure_loaded_for_block),
});

// ---------------------------------------------------------------------------
// MockSpotOracle

PyObject* oracle_numeraire(PyObject* self, void*) {
  return getter<PyMockSpotOracle>(self, [](PyMockSpotOracle& o) -> Outcome {
    // Filled under the loan as a string of its own, so nothing refers into the oracle once the
    // loan is released.
    std::string text;
    {
      auto oracle = o.oracle.try_read();
      if (!oracle) return guard_dropped();
      text = oracle->get().numeraire.as_str();
    }
    return to_py_str(text);
  });
}

PyObject* oracle_tokens(PyObject* self, void*) {
  return getter<PyMockSpotOracle>(self, [](PyMockSpotOracle& o) -> Outcome {
    std::vector<std::string> out;
    {
      auto oracle = o.oracle.try_read();
      if (!oracle) return guard_dropped();
      for (const TokenSymbol& t : oracle->get().tokens) out.emplace_back(t.as_str());
    }
    return to_py_str_list(out);
  });
}

PyObject* oracle_current_timestamp(PyObject* self, void*) {
  return getter<PyMockSpotOracle>(self, [](PyMockSpotOracle& o) -> Outcome {
    // Asks the clock and takes no loan on the oracle: the timestamp is the clock's current time,
    // not something the oracle stores.
    auto t = clock_current_time(o.clock);
    if (!t.ok()) return err(std::move(t).error());
    return to_py_int(t.value().unix_seconds());
  });
}


using Pair = std::pair<std::string, std::string>;

// Prices every pair at the timestamp's block: the time read first (its
// loan), then the oracle; the dict is made after both are released.
Outcome price_pairs(PyMockSpotOracle& o, const std::vector<Pair>& pairs, std::int64_t seconds, bool in_numeraire) {
  // Gathered in full before any Python object exists. The first pair that fails ends the call with
  // its error, and the prices found so far are discarded.
  std::vector<std::pair<Pair, double>> prices;
  {
    auto time = o.clock.time.try_read();
    if (!time) return guard_dropped();
    auto when = UtcTime::from_unix(seconds);
    if (!when.ok()) {
      return err(BindingError::simulator(clock::DataAccessError(clock::DataAccessError::InvalidTimeStamp{seconds}).message()));
    }
    // Looked up once, so all pairs of a call are priced at the same block.
    auto block = time->get().block_at_timestamp(when.value());
    if (!block.ok()) return err(BindingError::simulator(block.error().message()));
    auto oracle = o.oracle.try_read();
    if (!oracle) return guard_dropped();
    const spot::SpotOracle& so = oracle->get();
    // The level is tested first so that the message is not put together when tracing is off.
    if (log::level_enabled(log::Level::Trace)) {
      log::event(log::Level::Trace, kSpotTarget, {{"message", std::string("spot oracle: ") + std::string(so.numeraire.as_str())}});
    }
    for (const Pair& p : pairs) {
      auto base = TokenSymbol::parse(p.first);
      if (!base.ok()) return err(BindingError::field_validation(base.error().text()));
      std::optional<TokenSymbol> quote;
      // With in_numeraire set, the second text of the pair is never read; get_token_numeraire_spot
      // leaves it empty.
      if (in_numeraire) {
        quote = so.numeraire;
      } else {
        auto q = TokenSymbol::parse(p.second);
        if (!q.ok()) return err(BindingError::field_validation(q.error().text()));
        quote = q.value();
      }
      auto price = so.get_spot(base.value(), *quote, time->get(), block.value());
      if (!price.ok()) return err(BindingError::simulator(price.error().message()));
      // The base keeps the caller's spelling and the quote takes the symbol's text. If the
      // numeraire is USDC, the pair ("WETH", "") is stored under ("WETH", "USDC").
      prices.emplace_back(Pair{p.first, std::string(quote->as_str())}, price.value());
    }
  }
  Object dict = check(PyDict_New());
  for (const auto& [key, price] : prices) {
    // PyTuple_Pack takes references of its own, so the two temporary strings may go at the end of
    // this line. PyDict_SetItem does the same with k and v. A pair asked for twice ends as one
    // entry.
    Object k = check(PyTuple_Pack(2, to_py_str(key.first).get(), to_py_str(key.second).get()));
    Object v = check(PyFloat_FromDouble(price));
    check_status(PyDict_SetItem(dict.get(), k.get(), v.get()));
  }
  return dict;
}

Outcome get_token_numeraire_spot(PyMockSpotOracle& o, const Arguments& a) {
  std::vector<Pair> pairs;
  for (std::string& t : arg_str_list(a, 0)) pairs.emplace_back(std::move(t), std::string());
  const std::int64_t seconds = arg_int<std::int64_t>(a, 1, Overflow::Named);
  return traced(kSpotTarget, "get_token_numeraire_spot", [&] { return price_pairs(o, pairs, seconds, true); });
}

Outcome get_selected_spots(PyMockSpotOracle& o, const Arguments& a) {
  std::vector<Pair> pairs;
  for (const Object& item : arg_sequence(a, 0)) {
    PyObject* t = item.get();
    // Only a tuple of exactly two str passes; a two-element list is refused. The unchecked item
    // reads below depend on this test.
    if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(t, 0)) ||
        !PyUnicode_Check(PyTuple_GET_ITEM(t, 1))) {
      argument_error(a, 0, cannot_convert(t, "PyTuple"));
    }
    pairs.emplace_back(str_text(PyTuple_GET_ITEM(t, 0)), str_text(PyTuple_GET_ITEM(t, 1)));
  }
  const std::int64_t seconds = arg_int<std::int64_t>(a, 1, Overflow::Named);
  return price_pairs(o, pairs, seconds, false);
}

constexpr Method<PyMockSpotOracle> kOracleMethods[] = {
    shared_method<PyMockSpotOracle>("get_token_numeraire_spot", "tokens, block_timestamp", get_token_numeraire_spot,
                                    "def get_token_numeraire_spot(self, tokens: list[str], block_timestamp: int) -> "
                                    "dict[Tuple[str, str], float]:"),
    shared_method<PyMockSpotOracle>("get_selected_spots", "pairs, block_timestamp", get_selected_spots),
};

// The null setters make the three attributes read-only, and the all-null entry marks the end of
// the table for the interpreter.
PyGetSetDef kOracleGetSet[] = {{"current_timestamp", oracle_current_timestamp, nullptr, nullptr, nullptr},
                               {"numeraire", oracle_numeraire, nullptr, nullptr, nullptr},
                               {"tokens", oracle_tokens, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---------------------------------------------------------------------------
// MutBuilderSharedState and BuilderSpotOracle

Outcome builder_spot_oracle(PyMutBuilderSharedState& v, const Arguments&) {
  // Hands on the handle without taking a loan, so a loan that has ended shows up only when the new
  // object is first used.
  return make_instance(PyBuilderSpotOracle{v.handle});
}

constexpr Method<PyMutBuilderSharedState> kBuilderStateMethods[] = {
    shared_method<PyMutBuilderSharedState>("builder_spot_oracle", "", builder_spot_oracle),
};

// A copy of the builder's spot-oracle settings, or nothing after the loan.
std::optional<spot::SpotOracleBuilder> builder_settings(const PyBuilderSpotOracle& b) {
  // This loan ends on return, so callers work on the copy with no lock held and may make Python
  // objects freely. They turn an empty result into the guard-dropped error.
  auto state = b.handle.try_read();
  if (!state) return std::nullopt;
  const spot::SpotOracleBuilder* settings = state->get().spot_oracle_builder.get();
  if (settings == nullptr) dva::stop("the builder state holds no spot-oracle builder");
  return *settings;
}

PyObject* builder_numeraire(PyObject* self, void*) {
  return getter<PyBuilderSpotOracle>(self, [](PyBuilderSpotOracle& b) {
    return traced(kSpotTarget, "numeraire", [&]() -> Outcome {
      auto settings = builder_settings(b);
      if (!settings) return guard_dropped();
      return to_py_str(settings->numeraire.as_str());
    });
  });
}

Outcome mandatory_tokens(PyBuilderSpotOracle& b, const Arguments&) {
  return traced(kSpotTarget, "mandatory_tokens", [&]() -> Outcome {
    auto settings = builder_settings(b);
    if (!settings) return guard_dropped();
    // A Python set, so the order of the builder's tokens is not kept. PySet_Add takes its own
    // reference, which lets each temporary string go at once.
    Object set = check(PySet_New(nullptr));
    for (const TokenSymbol& t : settings->mandatory_tokens) check_status(PySet_Add(set.get(), to_py_str(t.as_str()).get()));
    return set;
  });
}

Outcome build(PyBuilderSpotOracle& b, const Arguments& a) {
  PySimulationClock clock = clock_arg(a, 0);
  return traced(kSpotTarget, "build", [&]() -> Outcome {
    auto settings = builder_settings(b);
    if (!settings) return guard_dropped();
    // Consumes the copy, not the builder's settings, so build can be called again, with another
    // clock for instance, and starts from the same settings.
    auto built = spot::build_spot_oracle(std::move(*settings));
    if (!built.ok()) {
      return err(BindingError::simulator(
          clock::DataAccessError(clock::DataAccessError::Spot{ChainedError(built.error().message())}).message()));
    }
    spot::SpotOracle oracle = std::move(built).value();
    {
      // Only the time is lent here, since the new oracle is still local. The block ends the loan
      // before clock is moved into the result.
      auto time = clock.time.try_read();
      if (!time) return guard_dropped();
      // Done before the oracle is handed out, so that Python receives it already advanced to the
      // clock's current block; a failure here returns no oracle.
      auto advanced = oracle.advance_block_processes(time->get(), clock.current_block);
      if (!advanced.ok()) return err(BindingError::simulator(advanced.error().message()));
    }
    // The result owns its oracle and so does not depend on the builder's loan. Its clock is still
    // the caller's, and pricing fails once the time can no longer be lent.
    return make_instance(PyMockSpotOracle{OwnedRef<spot::SpotOracle>::owning(std::move(oracle)), std::move(clock)});
  });
}

constexpr Method<PyBuilderSpotOracle> kBuilderOracleMethods[] = {
    shared_method<PyBuilderSpotOracle>("mandatory_tokens", "", mandatory_tokens),
    shared_method<PyBuilderSpotOracle>("build", "py_clock", build),
};

PyGetSetDef kBuilderOracleGetSet[] = {{"numeraire", builder_numeraire, nullptr, nullptr, nullptr},
                                      {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<PyRefSharedState>() {
  // A function-local static: made on the first call, with the same object returned by reference
  // ever after.
  static const ClassSpec cls{.name = "RefSharedState", .module = "dur_avivez", .methods = method_table<kRefMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<PyRevertibleSharedState>() {
  static const ClassSpec cls{.name = "RevertibleSharedState", .module = "duvasimlib", .methods = method_table<kRevertibleMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<PyMutSharedState>() {
  static const ClassSpec cls{.name = "MutSharedState", .module = "duvasimlib", .methods = method_table<kMutMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<PyMockSpotOracle>() {
  static const ClassSpec cls{.name = "MockSpotOracle",
                              .module = "dur_avivez",
                              .doc = "Mock SpotOracle of Python Simulator",
                              .methods = method_table<kOracleMethods>(),
                              .getset = kOracleGetSet};
  return cls;
}

template <>
const ClassSpec& class_spec<PyMutBuilderSharedState>() {
  static const ClassSpec cls{.name = "MutBuilderSharedState",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SharedState`]",
                              .methods = method_table<kBuilderStateMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<PyBuilderSpotOracle>() {
  static const ClassSpec cls{.name = "BuilderSpotOracle",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::BuilderSharedState`]",
                              .methods = method_table<kBuilderOracleMethods>(),
                              .getset = kBuilderOracleGetSet};
  return cls;
}

// Adds the state views only. Oracle instances reach Python as results of py_wrapper_spot_oracle,
// builder_spot_oracle and build.
void add_state_view_classes(PyObject* module) {
  add_class<PyMutBuilderSharedState>(module);
  add_class<PyMutSharedState>(module);
  add_class<PyRefSharedState>(module);
  add_class<PyRevertibleSharedState>(module);
}

}  // namespace dva::py
