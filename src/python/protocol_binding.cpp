/*
 * Lets Python objects serve as the engine's protocols and transaction generators. The factories
 * check an object's methods, ask its identifier once and keep it with flags for the optional
 * roles. Engine calls then wrap their arguments for Python, call the object and turn its answer or
 * exception into engine types. For observables, register_parameters followed by describe also
 * records what the object answered, and BuildAnswers repeats those answers later without asking
 * the object. The stored form carries object, identifier, flags and answers, and its readers check
 * that they agree.
 */
#include "python/protocol_binding.hpp"

#include <mutex>

#include "base/cut_short.hpp"
#include "clock/simulation_time.hpp"
#include "core/refused_text.hpp"
#include "engine/action_place.hpp"
#include "engine/shared_state.hpp"
#include "python/calls.hpp"
#include "python/clock_classes.hpp"
#include "python/convert.hpp"
#include "python/object_calls.hpp"
#include "python/state_views.hpp"
#include "python/tx_request.hpp"
#include "revertible/revertible.hpp"
#include "serial/debug.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace dva::py {

namespace {

constexpr std::string_view kProtocolTarget = ProtocolBinding::kTraceTarget;
constexpr std::string_view kGeneratorTarget = TxGeneratorBinding::kTraceTarget;

// A Python exception, or a failed conversion, as the engine's error.
template <class T>
Result<T, ChainedError> to_engine(Result<T, BindingError> r) {
  // The error is converted first for every T. The split that follows exists because a void result
  // has no value to move out.
  if (!r.ok()) return err(engine_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(r).value();
  }
}

// Handed to traced_operation as the text of the result by operations that succeed without a value.
std::string show_void() { return "()"; }

// A document's action that build_tx_payload refused, named after the
// error's own text (and traceback), as a note closes a Python traceback: the
// exception alone does not say which of the document's actions it was.
BindingError naming_action(const BindingError& e, const IdentifierOrAddress& protocol, const ArcStr& source) {
  std::string message = e.message();
  // The newline is added only where it is missing, so the note starts on its own line without a
  // blank one before it. "ValueError: x" and "ValueError: x" with a line end give the same
  // two-line text.
  if (!message.ends_with('\n')) message += '\n';
  message += "in build_tx_payload of protocol " + cut_short(protocol.as_str()) + ", for " +
             engine::action_place(source.as_str()) + "\n";
  // The kind of the first error is kept and only the text grows, so the later conversion to an
  // engine error still sees what sort of failure it was.
  return BindingError(e.kind(), std::move(message));
}

// The stored identifier as the operation "id" answers it.
template <class Id>
Id traced_id(std::string_view target, const Id& id) {
  log::Span span(log::Level::Trace, target, "id");
  // The guard has to stay a named local: it keeps the span entered until the return, so the event
  // on the next line is recorded inside it.
  auto entered = span.entered();
  // The level is tested first so that the debug text is not built on every id() call when tracing
  // is off.
  if (log::level_enabled(log::Level::Trace)) log::event(log::Level::Trace, target, {{"return", serial::debug_text(id)}});
  return id;
}

// "id" through str().
Result<std::string, BindingError> call_id(PyObject* obj, const InternedName& name) {
  // An exception raised by the object's method comes back as the error and is passed on unchanged;
  // only a real answer is read as text.
  auto answer = call_object(obj, name, {});
  if (!answer.ok()) return err(std::move(answer).error());
  return read_id_text(answer.value().get());
}

// An id() that is no identifier: the text and the rule it breaks, then the
// object by its class, which is all that names it yet.
BindingError id_refused(std::string refusal, std::string_view kind, PyObject* obj) {
  // The refusal comes from the identifier's parser. The class is added because at this point there
  // is no valid identifier by which a later message could name the object.
  return BindingError::simulator_build(ChainedError(std::move(refusal) + " (the answer of id of a " +
                                                    std::string(kind) + " of class " + cut_short(type_name(obj)) +
                                                    ")"));
}

}  // namespace

// ---------------------------------------------------------------------------
// ProtocolBinding

Result<std::unique_ptr<engine::Protocol>, BindingError> ProtocolBinding::make(PyObject* obj) {
  // The required methods are checked before id is called, so an object that lacks one is refused
  // for that and not for whatever its id answers.
  DVA_CHECK(check_callable_attrs(obj, tables::kProtocol));
  DVA_TRY(std::string text, call_id(obj, names::kProtocolId));
  // A protocol may be named by an identifier or by an address; a generator, further below, is
  // parsed as an identifier alone.
  auto id = IdentifierOrAddress::parse(text);
  if (!id.ok()) return err(id_refused(refused_text(id.error(), text), "protocol", obj));
  auto binding = std::make_unique<ProtocolBinding>();
  binding->inner = AnyPyObject(obj);
  binding->id_ = std::move(id).value();
  // A failed check is no error here: it merely means that the object does not play the optional
  // role. The flag is set once, at this moment, so methods added to the object later do not change
  // it.
  binding->is_observable = check_callable_attrs(obj, tables::kObservable).ok();
  return std::unique_ptr<engine::Protocol>(std::move(binding));
}

// Answers from the identifier stored by make, without calling the object again. An object whose id
// would change later keeps the name it was built with.
IdentifierOrAddress ProtocolBinding::id() const { return traced_id(kProtocolTarget, id_); }

std::string ProtocolBinding::debug() const { return serial::debug_text(*this); }

void ProtocolBinding::serialize(serial::Encoder& e) const { serial::Codec<ProtocolBinding>::write(e, *this); }

Result<engine::TxRequest, ChainedError> ProtocolBinding::make_action(const ArcStr& source, const Address& sender,
                                                                     const serial::Value& payload) const {
  return traced_operation<engine::TxRequest>(
      kProtocolTarget, "build_tx_payload",
      [&]() -> Result<engine::TxRequest, ChainedError> {
        // The values are given as lambdas, so the texts, among them the whole payload as JSON, are
        // made by trace_values and not at the call. This stands ahead of the interpreter lock
        // because none of them needs Python.
        trace_values(
            kProtocolTarget, [&] { return std::string(source.as_str()); }, [&] { return sender.checksum_text(); },
            [&] { return serial::to_json(payload, serial::Layout::Pretty); });
        // Declared before every Object in this body. Locals are destroyed in reverse order, so the
        // references are given up while the lock is still held; moving this line down would break
        // that.
        InterpreterLock lock;
        Object source_text = to_py_str(source.as_str());
        Object sender_text = to_py_str(sender.checksum_text());
        Object args = value_to_py(payload);
        auto answer = call_object(inner.get(), names::kBuildTxPayload, {source_text.get(), sender_text.get(), args.get()});
        // Both an exception from the call and an answer that cannot be read as a request get the
        // note with protocol and action, since either one alone would not tell which action of the
        // document caused it.
        if (!answer.ok()) return err(engine_error(naming_action(answer.error(), id_, source)));
        auto request = read_request_item(answer.value().get());
        if (!request.ok()) return err(engine_error(naming_action(request.error(), id_, source)));
        return to_engine(try_into(std::move(request).value()));
      },
      [](const engine::TxRequest& r) { return engine::request_debug(r); });
}

Result<void, ChainedError> ProtocolBinding::execute(const clock::SimulationClock& clock, engine::SharedStateCtx& ctx,
                                                    engine::TxRequest request) const {
  return traced_operation<void>(
      kProtocolTarget, "execute_tx",
      [&]() -> Result<void, ChainedError> {
        // Has to come before the request is converted: the conversion moves from request, and the
        // trace would then show an emptied one.
        trace_values(
            kProtocolTarget, [&] { return clock_debug(clock); }, [&] { return shared_state_debug(ctx); },
            [&] { return engine::request_debug(request); });
        InterpreterLock lock;
        // The clock and the state are lent to Python by reference, not copied, and this scope
        // keeps the loans. Being declared after the lock and before the views, it ends after the
        // local view references are gone and while the lock is still held.
        LendingScope lending;
        Object clock_view = make_instance(PySimulationClock{lending.lend(clock.time), clock.current_block});
        // The state is lent as mutable, so what the Python object changes through this view acts
        // on the engine's own state. The clock is lent without that right.
        Object state_view = make_instance(PyRevertibleSharedState{lending.lend_mut(ctx)});
        auto converted = try_from(std::move(request));
        if (!converted.ok()) return err(engine_error(converted.error()));
        Object py_request = make_instance(std::move(converted).value());
        // The Python object may record through its view from a thread it
        // starts and waits for.
        const rev::HoldLapse book_lapse(ctx.address_book.recorder());
        // Address book and protocol states have separate recorders, so each needs a lapse of its
        // own. Both last from here until the body returns, which covers the whole call into
        // Python.
        const rev::HoldLapse states_lapse(ctx.protocol_states.recorder());
        auto answer = call_object(inner.get(), names::kExecuteTx, {clock_view.get(), state_view.get(), py_request.get()});
        // Only a raised exception counts as failure. The value that execute_tx returns is not
        // looked at, so a method that returns None and one that returns something else both
        // succeed.
        if (!answer.ok()) return err(engine_error(answer.error()));
        return {};
      },
      show_void);
}

// ---------------------------------------------------------------------------
// TxGeneratorBinding

Result<std::unique_ptr<engine::TxGenerator>, BindingError> TxGeneratorBinding::make(PyObject* obj) {
  // Follows the same steps as the protocol's factory: required methods, id, parse, flags. The
  // binding is created only after the identifier has been accepted.
  DVA_CHECK(check_callable_attrs(obj, tables::kTxGenerator));
  DVA_TRY(std::string text, call_id(obj, names::kGeneratorId));
  auto id = Identifier::parse(text);
  if (!id.ok()) return err(id_refused(refused_text(id.error(), text), "generator", obj));
  auto binding = std::make_unique<TxGeneratorBinding>();
  binding->inner = AnyPyObject(obj);
  binding->id_ = std::move(id).value();
  binding->is_observable = check_callable_attrs(obj, tables::kObservable).ok();
  // A second optional role beside is_observable, and independent of it: a generator may have
  // either, both or neither.
  binding->is_observable_consumer = check_callable_attrs(obj, tables::kObservableConsumer).ok();
  return std::unique_ptr<engine::TxGenerator>(std::move(binding));
}

Identifier TxGeneratorBinding::id() const { return traced_id(kGeneratorTarget, id_); }

std::string TxGeneratorBinding::debug() const { return serial::debug_text(*this); }

void TxGeneratorBinding::serialize(serial::Encoder& e) const { serial::Codec<TxGeneratorBinding>::write(e, *this); }

Result<engine::GeneratedRequests, ChainedError> TxGeneratorBinding::next(const clock::SimulationClock& clock,
                                                                         std::uint64_t block,
                                                                         engine::SharedState& state,
                                                                         engine::LegacySimulatorMemPool&,
                                                                         const engine::ObserverOutputs& observations) {
  return traced_operation<engine::GeneratedRequests>(
      kGeneratorTarget, "next",
      [&]() -> Result<engine::GeneratedRequests, ChainedError> {
        InterpreterLock lock;
        LendingScope lending;
        // The view's block is the block argument, not the clock's current block, so the object
        // sees the block for which the engine asks.
        Object clock_view = make_instance(PySimulationClock{lending.lend(clock.time), block});
        Object state_view = make_instance(PyMutSharedState{lending.lend_mut(state)});
        // The observations are lent read-only, while the shared state above is lent as mutable.
        Object metrics_view = make_instance(MetricsView{lending.lend(observations)});
        auto answer = call_object(inner.get(), names::kNext, {clock_view.get(), state_view.get(), metrics_view.get()});
        if (!answer.ok()) {
          const ObjectName self{kKindName, id_.as_str()};
          // Adds the generator's name and the called method to the exception, so that the error in
          // a run with several generators tells whose code raised it.
          return err(engine_error(raised_by(std::move(answer).error(), "next", self, inner.get())));
        }
        // Describes the expected shape for the reader's messages: a pair of requests and next
        // block, from the object named here. It is built after the exception case, as only an
        // answer that exists can have a wrong shape.
        const AnswerPlace place{"next", {kKindName, id_.as_str()}, "request", "(requests, next block)"};
        auto pair = read_pair<PyTxRequest>(answer.value().get(), read_request_item, place);
        if (!pair.ok()) return err(engine_error(pair.error()));
        engine::GeneratedRequests out;
        out.next_block = pair.value().next_block;
        // Reserves the exact count, as each item read gives one request or ends the call.
        out.requests.reserve(pair.value().items.size());
        for (PyTxRequest& r : pair.value().items) {
          auto converted = try_into(std::move(r));
          // The first request that fails to convert ends the operation with its error, and the
          // requests already converted are dropped with out. The engine gets the full list or none
          // of it.
          if (!converted.ok()) return err(engine_error(converted.error()));
          out.requests.push_back(std::move(converted).value());
        }
        return out;
      },
      [](const engine::GeneratedRequests& g) {
        // The trace shows the count and not the requests themselves: two requests with next block
        // 120 print as "WithNextBlock { now: 2 requests, next_block: Block(120) }". An empty
        // next_block is shown as Never.
        return "WithNextBlock { now: " + std::to_string(g.requests.size()) + " requests, next_block: " +
               (g.next_block ? "Block(" + std::to_string(*g.next_block) + ")" : std::string("Never")) + " }";
      });
}

Result<void, ChainedError> TxGeneratorBinding::initialize(const microlang::SealedParameters& parameters) {
  return traced_operation<void>(
      kGeneratorTarget, "initialize",
      [&]() -> Result<void, ChainedError> {
        InterpreterLock lock;
        LendingScope lending;
        // The parameters are lent for this one call. As in execute, the lock and then the lending
        // scope are declared before the view, so that they outlast it.
        Object view = make_instance(SealedParametersView{lending.lend(parameters)});
        auto answer = call_object(inner.get(), names::kInitialize, {view.get()});
        if (!answer.ok()) {
          const ObjectName self{kKindName, id_.as_str()};
          return err(engine_error(raised_by(std::move(answer).error(), "initialize", self, inner.get())));
        }
        return {};
      },
      show_void);
}

// The operation is traced under its engine name, but the Python method behind it is consume; error
// messages use the latter, since that is the name the object's author wrote.
Result<engine::RequiredObservables, ChainedError> TxGeneratorBinding::required_observables(
    const microlang::SealedParameters& parameters, const clock::SimulationTime& time, std::uint64_t block) {
  return traced_operation<engine::RequiredObservables>(
      kGeneratorTarget, "required_observables",
      [&]() -> Result<engine::RequiredObservables, ChainedError> {
        InterpreterLock lock;
        LendingScope lending;
        Object sealed_view = make_instance(SealedParametersView{lending.lend(parameters)});
        Object clock_view = make_instance(PySimulationClock{lending.lend(time), block});
        auto answer = call_object(inner.get(), names::kConsume, {sealed_view.get(), clock_view.get()});
        if (!answer.ok()) {
          const ObjectName self{kKindName, id_.as_str()};
          return err(engine_error(raised_by(std::move(answer).error(), "consume", self, inner.get())));
        }
        const AnswerPlace place{"consume", {kKindName, id_.as_str()}, "metric name", "(metric names, next block)"};
        auto pair = read_pair<fields::SimulationField>(answer.value().get(), read_metric_name_item, place);
        if (!pair.ok()) return err(engine_error(pair.error()));
        engine::FieldSet fields;  // a name answered twice counts once
        // The names are only collected as a set, with Unit as a placeholder value. They are moved
        // out of the answer, which is not used after the loop except for its next block.
        for (fields::SimulationField& f : pair.value().items) fields.insert_unrecorded(std::move(f), Unit{});
        // The third member is left empty, as the answer of consume is a pair and has nothing for
        // it.
        return engine::RequiredObservables{std::move(fields), pair.value().next_block, {}};
      },
      [](const engine::RequiredObservables& r) {
        return "WithNextBlock { now: " + std::to_string(r.fields.size()) + " metrics, next_block: " +
               (r.next_block ? "Block(" + std::to_string(*r.next_block) + ")" : std::string("Never")) + " }";
      });
}

// ---------------------------------------------------------------------------
// The observable operations of both kinds

template <class Kind>
Result<void, ChainedError> ObservableBinding<Kind>::register_parameters(microlang::Parameters& parameters) const {
  return traced_operation<void>(
      Kind::kTraceTarget, "register_parameters",
      [&]() -> Result<void, ChainedError> {
        trace_values(Kind::kTraceTarget, [&] { return parameters.debug(); });
        // The registrations are collected in a local first. If the call fails, the return on the
        // next line leaves the answers of an earlier build as they were.
        std::vector<Registration> made;
        DVA_CHECK(call_register(kind().inner.get(), {Kind::kKindName, kind().id_.as_str()}, parameters, &made));
        // A build asks register once, then describe for the mapping and
        // again for the sums.
        kind().answers = BuildAnswers{};
        // Set after the reset above, so a new build starts with registered alone. Answers to
        // describe from an earlier build are gone, and the next describe counts as the first one
        // again.
        kind().answers.registered = std::move(made);
        return {};
      },
      show_void);
}

template <class Kind>
const engine::Observable* ObservableBinding<Kind>::as_built() const {
  // Null as long as the answers are not complete, so callers have to test the result. The pointer
  // leads into this binding and lives no longer than it does.
  return kind().answers.complete() ? &kind().answers : nullptr;
}

template <class Kind>
std::optional<std::string> ObservableBinding<Kind>::answer_missing() const {
  const BuildAnswers& a = kind().answers;
  // The first two tests force registered and described to be given together or not at all; the
  // third allows the sums only on top of them. What passes is therefore nothing, the pair, or all
  // three.
  if (a.registered && !a.described) return "registered is given without described";
  if (!a.registered && a.described) return "described is given without registered";
  if (!a.described && a.described_for_sums) return "described_for_sums is given without described";
  return std::nullopt;
}

template <class Kind>
const engine::Observable* ObservableBinding<Kind>::as_built_for_sums() const {
  // Same condition as as_built, and then the answers choose which description stands for the sums.
  // Null has the same meaning as there.
  return kind().answers.complete() ? kind().answers.as_built_for_sums() : nullptr;
}

template <class Kind>
Result<fields::ObservableDescription, ChainedError> ObservableBinding<Kind>::describe(
    const microlang::SealedParameters& parameters) const {
  return traced_operation<fields::ObservableDescription>(
      Kind::kTraceTarget, "describe",
      [&]() -> Result<fields::ObservableDescription, ChainedError> {
        trace_values(Kind::kTraceTarget, [&] { return parameters.debug(); });
        PyObservableDescription texts;
        // A failed call returns here, before the answers are touched. On success texts holds the
        // names as Python gave them, while d is the resolved description that the engine goes on
        // with.
        DVA_TRY(fields::ObservableDescription d, call_describe(kind().inner.get(), {Kind::kKindName, kind().id_.as_str()}, parameters, &texts));
        BuildAnswers& answers = kind().answers;
        // The first answer is kept as described and later ones are compared with it. If the object
        // answers A and then A, only A is stored; if it answers A and then B, B goes to
        // described_for_sums. A later A clears that again, so the member is present exactly when
        // the latest answer differed from the first.
        if (!answers.described)
          answers.described = std::move(texts);
        else if (texts == *answers.described)
          answers.described_for_sums.reset();
        else
          answers.described_for_sums.emplace().texts = std::move(texts);
        return d;
      },
      [](const fields::ObservableDescription& d) { return d.debug(); });
}

template <class Kind>
Result<engine::ObservationMap, ChainedError> ObservableBinding<Kind>::observe(const engine::FieldSet* filter,
                                                                             const clock::SimulationTime& time,
                                                                             std::uint64_t block,
                                                                             const engine::SharedStateRef& state) const {
  return traced_operation<engine::ObservationMap>(
      Kind::kTraceTarget, "observe",
      [&] {
        trace_values(
            Kind::kTraceTarget, [&] { return selection_debug(filter); }, [&] { return shared_state_debug(state); });
        // Goes to the Python object each time and leaves the kept answers alone; only
        // register_parameters and describe write them.
        return call_observe(kind().inner.get(), {Kind::kKindName, kind().id_.as_str()}, filter, time, block, state);
      },
      [](const engine::ObservationMap& m) { return std::to_string(m.size()) + " values"; });
}

Result<void, ChainedError> BuildAnswers::register_parameters(microlang::Parameters& parameters) const {
  // Nothing recorded is a breach of the call order and not an input error, so it stops instead of
  // returning an error. An empty list is different: it was recorded, and the loop then registers
  // nothing.
  if (!registered) dva::stop("a Python-defined observable is asked again what it did not register");
  // Applied in the order in which the object registered them. The error is headed by the position,
  // counted from zero, so a refusal of the third entry reads "registered[2]". Entries before it
  // have been applied by then.
  for (std::size_t i = 0; i < registered->size(); ++i) {
    if (auto done = apply_registration((*registered)[i], parameters); !done)
      return err(ChainedError("registered[" + std::to_string(i) + "]", engine_error(done.error())));
  }
  return {};
}

namespace {

// The texts resolved; a refusal names the member that holds them.
Result<fields::ObservableDescription, ChainedError> resolved(const PyObservableDescription& texts,
                                                            const microlang::SealedParameters& parameters,
                                                            const char* member) {
  // Only the texts are kept from the build, so they are resolved anew against the registry of the
  // parameters given now. A name this registry does not accept is an error even though the build
  // accepted it.
  auto d = fields::resolve_observable_description(texts.protocol_ids, texts.aggregation_targets,
                                                  texts.aggregation_outputs, parameters.registry());
  // The member name heads the error, which tells a reader of a stored document which of its two
  // descriptions was refused.
  if (!d.ok()) return err(ChainedError(member, std::move(d).error()));
  return d;
}

}  // namespace

Result<fields::ObservableDescription, ChainedError> BuildAnswers::describe(
    const microlang::SealedParameters& parameters) const {
  // The same rule as for the registrations: asking for a description that was never recorded
  // stops, as callers are expected to go through as_built, which is null until the answers are
  // complete.
  if (!described) dva::stop("a Python-defined observable is asked again what it did not describe");
  return resolved(*described, parameters, "described");
}

const engine::Observable* BuildAnswers::as_built_for_sums() const {
  // A separate description exists only if the object answered differently the second time;
  // otherwise this object serves for both. The pointer to the separate one is invalidated when a
  // later describe clears or replaces it.
  if (described_for_sums) return &*described_for_sums;
  return this;
}

Result<void, ChainedError> DescribedAsBuilt::register_parameters(microlang::Parameters&) const {
  // This type holds description texts and no registrations, so describe is its one usable
  // operation. The other two exist because the interface demands them.
  dva::stop("a description a Python-defined observable answered at the build registers nothing");
}

Result<fields::ObservableDescription, ChainedError> DescribedAsBuilt::describe(
    const microlang::SealedParameters& parameters) const {
  // Uses the texts of the differing answer and names their member, where BuildAnswers::describe
  // names "described".
  return resolved(texts, parameters, "described_for_sums");
}

Result<engine::ObservationMap, ChainedError> DescribedAsBuilt::observe(const engine::FieldSet*,
                                                                       const clock::SimulationTime&, std::uint64_t,
                                                                       const engine::SharedStateRef&) const {
  dva::stop("a description a Python-defined observable answered at the build observes nothing");
}

Result<engine::ObservationMap, ChainedError> BuildAnswers::observe(const engine::FieldSet*,
                                                                   const clock::SimulationTime&, std::uint64_t,
                                                                   const engine::SharedStateRef&) const {
  // Observing needs the live object; the kept answers can stand in for registering and describing
  // only.
  dva::stop("the answers of a Python-defined observable's build observe nothing");
}

// The template's members are defined in this source file, so other sources can link against them
// only for the kinds instantiated here. A third kind of binding needs its own line.
template class ObservableBinding<ProtocolBinding>;
template class ObservableBinding<TxGeneratorBinding>;

// ---------------------------------------------------------------------------
// Stored forms

namespace {

// A role a binding's object plays, the methods it needs and its name in
// messages, where the flag that gives it holds.
struct Role {
  // The name is written with its article, as in "a protocol", because it is put into the messages
  // as it stands. A role whose held is false is skipped, so callers can list the optional ones
  // with their flags.
  InterfaceTable table;
  std::string_view name;
  bool held;
};

// The first way in which a binding read back is not what its build made:
// kept answers of an object that is no observable, or an object that lacks
// a method of a role its flags give it (looked up without calling any of
// its code: attr_lacked_without_calls):
//   "is_observable is false, but <registered|described|described_for_sums>
//    is given: only an observable keeps what it registered and described"
//   "inner, an object of class <c>, has no attribute <m>, which a <role> offers"
//   "inner, an object of class <c>, has <m>, which is not callable: a <role> calls it"
// Nothing is checked of the stand-ins of a text that breaks off before its
// objects: that text is refused for its break.
std::optional<std::string> binding_fault(PyObject* inner, bool is_observable, const BuildAnswers& answers,
                                         std::initializer_list<Role> roles) {
  if (!is_observable) {
    // Takes the first member that is given, in the order of the stored form: with both registered
    // and described present, the message names registered.
    const char* kept = answers.registered          ? "registered"
                       : answers.described         ? "described"
                       : answers.described_for_sums ? "described_for_sums"
                                                    : nullptr;
    if (kept != nullptr) {
      return std::string("is_observable is false, but ") + kept +
             " is given: only an observable keeps what it registered and described";
    }
  }
  const PyObjectPlaces* places = PyObjectPlaces::current();
  // Without an object to look at there is nothing to check. The test of the kept answers stands
  // above this line, so it applies even then.
  if (inner == nullptr || (places != nullptr && places->stands_in())) return std::nullopt;
  // The first fault in list order is the one reported. Both callers put the required role first,
  // so a missing protocol or generator method is named ahead of an optional one.
  for (const Role& role : roles) {
    if (!role.held) continue;
    const std::optional<LackedAttr> lacked = attr_lacked_without_calls(inner, role.table);
    if (!lacked) continue;
    const std::string object = "inner, an object of class " + cut_short(class_name_without_calls(inner)) + ", ";
    // A missing attribute and one that is present but not callable get different texts, since they
    // are mended in different ways.
    if (lacked->missing)
      return object + "has no attribute " + std::string(lacked->name) + ", which " + std::string(role.name) + " offers";
    return object + "has " + std::string(lacked->name) + ", which is not callable: " + std::string(role.name) +
           " calls it";
  }
  return std::nullopt;
}

}  // namespace

void register_binding_types() {
  static std::once_flag once;
  // The body runs once however often this is called, and threads that arrive at the same time wait
  // until it is done, so neither type is registered twice.
  std::call_once(once, [] {
    engine::register_type<engine::Protocol>(
        ProtocolBinding::kTypeName,
        [](const serial::Decoder& d) -> Result<std::unique_ptr<engine::Protocol>, serial::Error> {
          auto binding = std::make_unique<ProtocolBinding>();
          DVA_CHECK(serial::Codec<ProtocolBinding>::read(d, *binding));
          // In make the flags are found by looking at the object, but here they come from the
          // stored text and may claim a role the object does not have. The protocol role is always
          // held; the observable role is checked only if its flag says so.
          if (auto fault = binding_fault(binding->inner.get(), binding->is_observable, binding->answers,
                                         {{tables::kProtocol, "a protocol", true},
                                          {tables::kObservable, "an observable", binding->is_observable}}))
            return err(d.custom(std::move(*fault)));
          return std::unique_ptr<engine::Protocol>(std::move(binding));
        });
    engine::register_type<engine::TxGenerator>(
        TxGeneratorBinding::kTypeName,
        [](const serial::Decoder& d) -> Result<std::unique_ptr<engine::TxGenerator>, serial::Error> {
          auto binding = std::make_unique<TxGeneratorBinding>();
          DVA_CHECK(serial::Codec<TxGeneratorBinding>::read(d, *binding));
          // The same check as for protocols with one role more, as a generator can also be a
          // consumer of observables.
          if (auto fault = binding_fault(
                  binding->inner.get(), binding->is_observable, binding->answers,
                  {{tables::kTxGenerator, "a generator", true},
                   {tables::kObservable, "an observable", binding->is_observable},
                   {tables::kObservableConsumer, "an observable consumer", binding->is_observable_consumer}}))
            return err(d.custom(std::move(*fault)));
          return std::unique_ptr<engine::TxGenerator>(std::move(binding));
        });
  });
}

}  // namespace dva::py

const dva::serial::Record<dva::py::ProtocolBinding>& dva::serial::Codec<dva::py::ProtocolBinding>::describe() {
  // The member id_ is stored under the key "id". The answers are flattened, so registered,
  // described and described_for_sums stand beside inner and is_observable and not in an object of
  // their own; their keys must therefore not clash with these.
  static const Record<py::ProtocolBinding> r = Record<py::ProtocolBinding>("ProtocolBinding")
                                                   .field("inner", &py::ProtocolBinding::inner)
                                                   .field("id", &py::ProtocolBinding::id_)
                                                   .field("is_observable", &py::ProtocolBinding::is_observable)
                                                   .flatten("answers", &py::ProtocolBinding::answers);
  return r;
}

const dva::serial::Record<dva::py::BuildAnswers>& dva::serial::Codec<dva::py::BuildAnswers>::describe() {
  using T = py::BuildAnswers;
  // Every field is optional in both directions: an empty one is not written, and an absent one is
  // read as empty. A binding without answers thus adds no keys at all to the form that holds it.
  static const Record<T> r = Record<T>("BuildAnswers")
                                 .field("registered", &T::registered)
                                 .defaults()
                                 .skip_if_none()
                                 .field("described", &T::described)
                                 .defaults()
                                 .skip_if_none()
                                 .field("described_for_sums", &T::described_for_sums)
                                 .defaults()
                                 .skip_if_none();
  return r;
}

const dva::serial::Record<dva::py::PyObservableDescription>& dva::serial::Codec<dva::py::PyObservableDescription>::describe() {
  using T = py::PyObservableDescription;
  // The record's name leaves out the Py prefix of the type. None of its three fields has a
  // default, unlike those of BuildAnswers above.
  static const Record<T> r = Record<T>("ObservableDescription")
                                 .field("protocol_ids", &T::protocol_ids)
                                 .field("aggregation_targets", &T::aggregation_targets)
                                 .field("aggregation_outputs", &T::aggregation_outputs);
  return r;
}

const dva::serial::Record<dva::py::TxGeneratorBinding>& dva::serial::Codec<dva::py::TxGeneratorBinding>::describe() {
  // Mirrors the protocol's record and adds is_observable_consumer. A new flag has to be added here
  // and in the factory, and to the roles in register_binding_types if it promises methods.
  static const Record<py::TxGeneratorBinding> r =
      Record<py::TxGeneratorBinding>("TxGeneratorBinding")
          .field("inner", &py::TxGeneratorBinding::inner)
          .field("id", &py::TxGeneratorBinding::id_)
          .field("is_observable", &py::TxGeneratorBinding::is_observable)
          .field("is_observable_consumer", &py::TxGeneratorBinding::is_observable_consumer)
          .flatten("answers", &py::TxGeneratorBinding::answers);
  return r;
}
