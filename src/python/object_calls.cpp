/*
 * Calls the methods of Python-defined objects for the engine and turns their answers into engine
 * values. The three calls at the end take the interpreter lock, wrap the engine's data in views
 * lent through a scope, call the method, and, for describe and observe, pass the answer to the
 * readers above. A failure travels as a BindingError, gathers notes that say which method, object
 * or metric it came from, and becomes a ChainedError on its way to the engine. The readers touch
 * Python objects, so they need the lock held by their caller. The debug functions write engine
 * state out as text.
 */
#include "python/object_calls.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "core/decimal.hpp"
#include "engine/address_book.hpp"
#include "serial/debug.hpp"
#include "spot/builder.hpp"
#include "spot/stored_forms.hpp"
#include "python/state_views.hpp"

namespace dva::py {

namespace {

// The pending Python exception as Binding.
BindingError binding_from_pending() { return BindingError::binding(take_pending_text()); }

// No Python exception is pending where this is used, so the exception's type is written into the
// text by hand.
BindingError type_error(std::string_view message) { return BindingError::binding("TypeError: " + std::string(message)); }

}  // namespace

Result<Object, BindingError> call_object(PyObject* obj, const InternedName& name,
                                         std::initializer_list<PyObject*> args) {
  return pyerr_with_traceback(call_method(obj, name, args));
}

// The chain carries the BindingError itself besides its text, so that `carried_binding_error` can
// find it again with its kind.
ChainedError engine_error(const BindingError& e) { return ChainedError::carrying(e, e.message()); }

const BindingError* carried_binding_error(const ChainedError& e) {
  const BindingError* b = e.find<BindingError>();
  // The carried error stands for the whole chain only while both texts agree. Once the chain's own
  // message says something else, nullptr is returned, so that the difference is not lost.
  return b != nullptr && b->message() == e.message() ? b : nullptr;
}

// Takes str() of whatever was answered, so an integer 7 reads as "7". It fails when __str__
// raises, or when the text has no UTF-8 form, such as a lone surrogate.
Result<std::string, BindingError> read_id_text(PyObject* answer) {
  Object text = Object::steal(PyObject_Str(answer));
  if (!text) return err(binding_from_pending());
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return err(binding_from_pending());
  // The bytes belong to `text`, so they are copied before it goes.
  return std::string(data, static_cast<std::size_t>(size));
}

Result<fields::ObservableDescription, ChainedError> read_description(PyObject* answer,
                                                                    const microlang::SealedParameters& parameters,
                                                                    const ObjectName& owner, PyObject* obj,
                                                                    PyObservableDescription* texts) {
  auto refused = [&](BindingError e) {
    return engine_error(with_note(std::move(e), "the answer of describe of " + owner.text() + ", of class " +
                                                    cut_short(type_name(obj)) + "; expected an ObservableDescription"));
  };
  Instance<PyObservableDescription>* inst = instance_of<PyObservableDescription>(answer);
  if (inst == nullptr) return err(refused(type_error(cannot_convert(answer, "ObservableDescription"))));
  // A negative state marks a mutable borrow still open. The answer is then refused as an error
  // value, since reading it could meet a change half made.
  if (inst->head.flag.state < 0) return err(refused(BindingError::binding("RuntimeError: Already mutably borrowed")));
  const PyObservableDescription& d = inst->value;
  // Copied before the texts are resolved, so the caller has them even when the resolution below
  // fails.
  if (texts != nullptr) *texts = d;
  return fields::resolve_observable_description(d.protocol_ids, d.aggregation_targets, d.aggregation_outputs,
                                                parameters.registry());
}

namespace {

Result<Decimal, BindingError> decimal_of_text(std::string_view text) {
  auto parsed = Decimal::parse(text);
  // `no_decimal` compares this whole text, prefix included, to recognise a value that is no
  // decimal; the two spellings must change together.
  if (!parsed.ok()) return err(BindingError::binding("ValueError: " + parsed.error().message()));
  return parsed.value();
}

// The decimal of the interpreter's str() of x, read as a text, without
// making the text where it need not: str() writes the shortest digits that
// read back to x, which Decimal::from_f64 reads, and writes a whole number
// below 1e16 with ".0", one place more. NaN, the infinities and magnitudes
// beyond the decimal's range are read from the debug text, which differs
// from str() only in how it spells an exponent ("1e16" for "1e+16"), a
// difference the reading does not see.
Result<Decimal, BindingError> float_decimal(double x) {
  if (std::isfinite(x)) {
    const double magnitude = std::fabs(x);
    // Below 1e16 a whole double converts to the integer exactly. For 5.0 the parts are 50 with one
    // decimal place, which is 5.0 as str() writes it; -0.0 keeps its sign through signbit.
    if (magnitude < 1e16 && magnitude == std::trunc(magnitude)) {
      const auto whole = static_cast<unsigned __int128>(static_cast<std::uint64_t>(magnitude));
      return *Decimal::from_parts(whole * 10, 1, std::signbit(x));
    }
    const Decimal d = Decimal::from_f64(x);
    // A result that is not normal is not trusted as the answer: it goes on to the text reading,
    // together with NaN and the infinities.
    if (d.is_normal()) return d;
  }
  return decimal_of_text(float_debug(x));
}

// The decimal of an observed value.
Result<Decimal, BindingError> read_decimal(PyObject* value) {
  // An exact float is never an integer here (it has no __index__).
  if (PyFloat_CheckExact(value)) return float_decimal(PyFloat_AS_DOUBLE(value));
  // Integers come here, and so does each value that is not exactly a float. A subclass of float
  // without __index__ is NotInt and goes on to its text.
  std::int64_t v = 0;
  switch (read_int(value, IntSource::Index, v)) {
    case IntRead::Ok:
      return Decimal::from_i64(v);
    case IntRead::NotInt:  // no __index__: nothing pending
      break;
    case IntRead::Failed:
    case IntRead::OutOfRange:
      // An __index__ that failed, or beyond 64 bits: read its text instead,
      // unless the attempt was interrupted.
      if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) {
        // An interrupt must end the read here: dropping it and calling str() would run more Python
        // code after the user asked to stop.
        return err(binding_from_pending());
      }
      drop_pending();
      break;
  }
  // The general road, taken by decimal.Decimal and by integers beyond 64 bits: Decimal('1.50') is
  // read from the text "1.50".
  Object str = Object::steal(PyObject_Str(value));
  if (!str) return err(binding_from_pending());
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.get(), &size);
  if (data == nullptr) return err(binding_from_pending());
  // `data` points into `str`, which stays alive until the parse has returned.
  return decimal_of_text(std::string_view(data, static_cast<std::size_t>(size)));
}

// The error of a value whose text is no decimal, with what was returned:
// its repr() (cut after kShownLength characters) and its type.
BindingError no_decimal(BindingError e, PyObject* value) {
  constexpr std::string_view kNoDecimal = "ValueError: invalid decimal text";
  // Any other error, such as an exception raised by __str__, already says what went wrong and
  // passes through unchanged. The prefix "Error binding: " is part of the compared text because
  // `message()` includes it.
  if (e.message() != "Error binding: " + std::string(kNoDecimal)) return e;
  constexpr std::size_t kShownLength = 100;
  std::string shown;
  Object repr = Object::steal(PyObject_Repr(value));
  Py_ssize_t size = 0;
  const char* data = repr ? PyUnicode_AsUTF8AndSize(repr.get(), &size) : nullptr;
  if (data == nullptr) {
    // A repr() that raises: the value is shown by its type alone, unless the
    // attempt was interrupted.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit)) {
      // The interrupt takes the place of the decimal error, which is dropped.
      return binding_from_pending();
    }
    drop_pending();
    shown = "a value";
  } else {
    shown.assign(data, static_cast<std::size_t>(size));
    // Cut after kShownLength characters, counted as UTF-8 lead bytes.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < shown.size(); ++at) {
      // Bytes of the form 10xxxxxx continue a character, so they are not counted and are never a
      // place to cut.
      if ((static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) continue;
      // The count is compared before it grows, so this holds at the first byte of character 101. A
      // text of exactly 100 characters stays whole, and a longer one is cut between two
      // characters.
      if (characters++ == kShownLength) {
        shown.resize(at);
        shown += "...";
        break;
      }
    }
  }
  return BindingError::binding(std::string(kNoDecimal) + ": " + shown + " was returned, of type " + type_name(value));
}

}  // namespace

Result<Decimal, BindingError> read_observed_value(PyObject* value) {
  auto read = read_decimal(value);
  // The value goes along with the error, so that the message can show what was returned.
  if (!read.ok()) return err(no_decimal(std::move(read).error(), value));
  return read;
}

namespace {

// The error of a value that does not read, with the metric it was given for
// and the protocol the metric belongs to.
BindingError naming_metric(BindingError e, const MetricName& metric) {
  // The name is shown as the user wrote it. One made without a written text, as by `deserialize`
  // or `selection_to_py`, shows its field's debug form.
  std::string where = " (the value of the metric ";
  where += cut_short(metric.written.empty() ? metric.field.debug() : metric.written);
  if (const IdentifierOrAddress* protocol = metric.field.protocol())
    where += " of the protocol " + cut_short(protocol->as_str());
  where += "; a value is a decimal of magnitude below 2^96 with at most 28 places)";
  // Built from the kind and the finished text, so the error keeps its kind and the prefix already
  // in its message is not added twice.
  return BindingError(e.kind(), e.message() + where);
}

}  // namespace

// The first entry that does not read ends the whole answer with an error, and no partial map is
// returned. An empty dict is a valid answer and gives an empty map.
Result<engine::ObservationMap, BindingError> read_observed_values(PyObject* answer, const ObjectName& owner) {
  auto shape = [&](BindingError e) {
    return with_note(std::move(e), "the answer of observe of " + owner.text() +
                                       "; expected a dict from MetricName to a number");
  };
  if (!PyDict_Check(answer)) return err(shape(type_error(cannot_convert(answer, "PyDict"))));
  engine::ObservationMap out;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed references, which is why the loop takes its own before it runs
  // any code of the value.
  while (PyDict_Next(answer, &pos, &key, &value)) {
    Instance<MetricName>* name = instance_of<MetricName>(key);
    if (name == nullptr) return err(shape(type_error(cannot_convert(key, "MetricName"))));
    // The dict may change under a __str__ of a value: hold both.
    Object k = Object::borrow(key), v = Object::borrow(value);
    auto d = read_observed_value(v.get());
    // `name` points into the key, which `k` keeps alive even if the value's code removed it from
    // the dict.
    if (!d.ok()) return err(naming_metric(std::move(d).error(), name->value));
    out.insert_unrecorded(name->value.field, d.value());
  }
  return out;
}

Result<Py_ssize_t, std::string> sequence_size(PyObject* seq) {
  // A str passes PySequence_Check, so it is refused first; otherwise "ab" would be read as the two
  // items "a" and "b".
  if (PyUnicode_Check(seq)) return err("TypeError: " + std::string(kStrIsNoSequence));
  if (!PySequence_Check(seq)) return err("TypeError: " + cannot_convert(seq, "PySequence"));
  const Py_ssize_t size = PySequence_Size(seq);
  // A negative size means that __len__ failed and left its exception pending.
  if (size < 0) return err(take_pending_text());
  return size;
}

// Gives a new reference to the item. A sequence that became shorter since its size was asked
// typically answers with an IndexError, returned here as text.
Result<Object, std::string> sequence_item(PyObject* seq, Py_ssize_t i) {
  Object item = Object::steal(PySequence_GetItem(seq, i));
  if (!item) return err(take_pending_text());
  return item;
}

std::size_t reserved_items(Py_ssize_t n) {
  // A __len__ may claim anything; the vector grows past this as items come.
  constexpr Py_ssize_t kMaxReserved = 4096;
  // A claimed length of 10 reserves 10 and one of 1000000 reserves 4096. A negative one reserves
  // nothing, where the bare cast would make it huge.
  return static_cast<std::size_t>(std::clamp<Py_ssize_t>(n, 0, kMaxReserved));
}

// Returns `answer` itself as a borrowed pointer, so the caller must keep its own reference while
// it reads the two items.
Result<PyObject*, std::string> pair_items(PyObject* answer) {
  if (!PyTuple_Check(answer)) return err("TypeError: " + cannot_convert(answer, "PyTuple"));
  const Py_ssize_t n = PyTuple_GET_SIZE(answer);
  if (n != 2) return err("ValueError: expected tuple of length 2, but got tuple of length " + std::to_string(n));
  return answer;
}

Result<std::optional<std::uint64_t>, BindingError> read_next_block(PyObject* hint) {
  // None is a good answer, not a failure: the result is ok and holds an empty optional. A number
  // must fit 64 unsigned bits, so -1 is an error.
  if (hint == Py_None) return std::optional<std::uint64_t>();
  std::uint64_t block = 0;
  if (read_int(hint, IntSource::AnyObject, block) != IntRead::Ok) return err(binding_from_pending());
  return std::optional<std::uint64_t>(block);
}

// The note goes at the very end of the message, unlike that of `raised_by`, which goes at the end
// of the first line.
BindingError with_note(BindingError e, std::string_view note) {
  std::string message = e.message();
  message += " (";
  message += note;
  message += ')';
  return BindingError(e.kind(), std::move(message));
}

BindingError raised_by(BindingError e, std::string_view method, const ObjectName& object, PyObject* obj) {
  std::string message = e.message();
  // The message may go on with a traceback. The note belongs to the first line, before the
  // newline; without a newline, `find` gives npos and the minimum turns it into the end of the
  // text.
  const std::size_t first_line_end = std::min(message.find('\n'), message.size());
  message.insert(first_line_end, " (raised by " + AnswerPlace{method, object, {}, {}}.call() + ", of class " +
                                      cut_short(type_name(obj)) + ")");
  return BindingError(e.kind(), std::move(message));
}

// The kind "protocol" and the id "p1" give "the protocol p1"; the id goes through `cut_short`, so
// that a long one does not swamp the message.
std::string ObjectName::text() const {
  std::string out("the ");
  out += kind;
  out += ' ';
  out += cut_short(id);
  return out;
}

std::string AnswerPlace::call() const { return std::string(method) + " of " + object.text(); }

Result<PyTxRequest, BindingError> read_request_item(PyObject* item) {
  try {
    return read_tx_request(item);
  } catch (const PyErrPending&) {
    // A request is read by its attributes: an object that lacks one is no
    // request at all, which Python's own text does not say.
    const bool no_request = PyErr_ExceptionMatches(PyExc_AttributeError) != 0;
    // This takes the pending exception away, so its type had to be asked for before.
    BindingError e = binding_from_pending();
    if (!no_request) return err(std::move(e));
    return err(BindingError(e.kind(), e.message() + ", where a TxRequest was expected"));
  }
}

Result<fields::SimulationField, BindingError> read_metric_name_item(PyObject* item) {
  Instance<MetricName>* name = instance_of<MetricName>(item);
  if (name == nullptr) return err(type_error(cannot_convert(item, "MetricName")));
  return name->value.field;
}

Object selection_to_py(const engine::FieldSet* filter) {
  // No filter becomes None, while a filter with no entries becomes an empty list: the object can
  // tell "everything" from "nothing".
  if (filter == nullptr) return py_none();
  Object list = check(PyList_New(0));
  for (const auto& entry : *filter) {
    Object name = make_instance(MetricName{entry.key});
    // PyList_Append takes its own reference, so `name` still gives back the one it holds.
    check_status(PyList_Append(list.get(), name.get()));
  }
  return list;
}

namespace {

// Writes entries in the map's own order, as in {a: .., b: None}, where None stands for an entry
// whose value is null.
template <class Map>
void append_boxed_entries(std::string& out, const Map& map) {
  out += '{';
  bool first = true;
  for (const auto& entry : map) {
    if (!first) out += ", ";
    first = false;
    out += serial::debug_text(entry.key);
    out += ": ";
    out += entry.value ? entry.value->debug() : std::string("None");
  }
  out += '}';
}

template <class T>
std::string optional_debug(const T* value) {
  return value == nullptr ? std::string("None") : "Some(" + serial::debug_text(*value) + ")";
}

// Shows only whether a client is present; nothing of its contents enters the text.
std::string client_debug(const std::optional<engine::VediduzoClientHandle>& client) {
  return client ? "Some(VediduzoClient(..))" : "None";
}

}  // namespace

std::string clock_debug(const clock::SimulationClock& clock) {
  return "SimulationClock { time: " + clock.time.debug() + ", current_block: " + std::to_string(clock.current_block) +
         " }";
}

std::string shared_state_debug(const engine::SharedStateRef& state) {
  std::string out = "SharedStateRef { address_book: " + engine::address_book_debug(state.address_book);
  out += ", protocol_states: ";
  append_boxed_entries(out, state.protocol_states);
  out += ", protocols: ";
  append_boxed_entries(out, state.protocols);
  out += ", runtime: " + state.runtime.debug();
  out += ", vediduzo_client: " + client_debug(state.vediduzo_client);
  out += ", parameters: " + (state.parameters == nullptr ? std::string("None") : "Some(" + state.parameters->debug() + ")");
  out += ", spot_oracle: " + optional_debug(state.spot_oracle);
  out += " }";
  return out;
}

std::string shared_state_debug(const engine::SharedStateCtx& state) {
  // The temporary only refers to the parts of `state`, and lives until the call has returned its
  // text.
  return shared_state_debug(engine::SharedStateRef{state.address_book.get(), state.protocol_states.get(),
                                                   state.protocols, state.runtime, state.vediduzo_client,
                                                   state.parameters, state.spot_oracle});
}

std::string builder_state_debug(const engine::BuilderSharedState& state) {
  std::string out = "BuilderSharedState { address_book: " + engine::address_book_debug(state.address_book);
  out += ", runtime: " + state.runtime.debug();
  out += ", protocol_states: ";
  append_boxed_entries(out, state.protocol_states);
  out += ", protocols: ";
  append_boxed_entries(out, state.protocols);
  out += ", spot_oracle_builder: ";
  if (const spot::SpotOracleBuilder* b = state.spot_oracle_builder.get()) {
    out += "Some(SpotOracleBuilder { numeraire: " + serial::debug_text(b->numeraire) +
           ", mandatory_tokens: " + serial::debug_text(b->mandatory_tokens) +
           ", processes: " + std::to_string(b->processes.size()) + " pairs })";
  } else {
    out += "None";
  }
  out += ", vediduzo_client: " + client_debug(state.vediduzo_client);
  out += " }";
  return out;
}

std::string selection_debug(const engine::FieldSet* filter) {
  // A null filter reads "All" and an empty one "Some({})", the same distinction that
  // `selection_to_py` makes.
  if (filter == nullptr) return "All";
  std::string out = "Some({";
  bool first = true;
  for (const auto& entry : *filter) {
    if (!first) out += ", ";
    first = false;
    out += entry.key.debug();
  }
  out += "})";
  return out;
}

}  // namespace dva::py

namespace dva::py {

Result<void, ChainedError> call_register(PyObject* obj, const ObjectName& owner, microlang::Parameters& parameters,
                                         std::vector<Registration>* recorded) {
  // The lock is declared first so that it is released last: the answer and the view give back
  // their references, and the lending scope ends, while it is still held.
  InterpreterLock lock;
  LendingScope lending;
  Object view = make_instance(ParametersView{lending.lend_mut(parameters), recorded});
  auto answer = call_object(obj, names::kRegister, {view.get()});
  // Only a failure counts; whatever `register` returns is dropped, as its work is done through the
  // view.
  if (!answer.ok()) return err(engine_error(raised_by(std::move(answer).error(), "register", owner, obj)));
  return {};
}

Result<fields::ObservableDescription, ChainedError> call_describe(PyObject* obj, const ObjectName& owner,
                                                                  const microlang::SealedParameters& parameters,
                                                                  PyObservableDescription* texts) {
  InterpreterLock lock;
  LendingScope lending;
  Object view = make_instance(SealedParametersView{lending.lend(parameters)});
  auto answer = call_object(obj, names::kDescribe, {view.get()});
  if (!answer.ok()) return err(engine_error(raised_by(std::move(answer).error(), "describe", owner, obj)));
  // The answer is read in this scope, with the lock still held and the object at hand for the
  // error text.
  return read_description(answer.value().get(), parameters, owner, obj, texts);
}

Result<engine::ObservationMap, ChainedError> call_observe(PyObject* obj, const ObjectName& owner,
                                                          const engine::FieldSet* filter,
                                                          const clock::SimulationTime& time, std::uint64_t block,
                                                          const engine::SharedStateRef& state) {
  InterpreterLock lock;
  LendingScope lending;
  Object selection = selection_to_py(filter);
  // The time is lent, while the block number is passed as a plain value.
  Object clock = make_instance(PySimulationClock{lending.lend(time), block});
  Object view = make_instance(PyRefSharedState{lending.lend(state)});
  auto answer = call_object(obj, names::kObserve, {selection.get(), clock.get(), view.get()});
  if (!answer.ok()) return err(engine_error(raised_by(std::move(answer).error(), "observe", owner, obj)));
  auto values = read_observed_values(answer.value().get(), owner);
  // No `raised_by` note here: the method returned normally, and the reader's error already names
  // the metric or the object.
  if (!values.ok()) return err(engine_error(values.error()));
  return std::move(values).value();
}

}  // namespace dva::py
