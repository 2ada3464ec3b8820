// Calls into Python-defined objects and the reading of their answers: one
// call routine that turns a raised exception into StackBinding, and one
// reader per kind of answer. A reader that fails answers Binding carrying
// the Python exception of the failed conversion ("TypeError: ...",
// "ValueError: ...", "OverflowError: ..."), without a traceback.
//
// Every error reaches the engine as a ChainedError whose text is the
// binding error's message and which carries the binding error itself
// (engine_error), so that a builder can raise it as its own class.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "engine/forward.hpp"
#include "engine/observation.hpp"
#include "engine/shared_state.hpp"
#include "fields/observable_description.hpp"
#include "microlang/parameters.hpp"
#include "python/calls.hpp"
#include "python/errors.hpp"
#include "python/tx_request.hpp"
#include "python/views.hpp"

namespace dva::py {

// obj.<name>(*args): the answer, or StackBinding (Binding when the
// traceback cannot be formatted) for an exception it raised.
Result<Object, BindingError> call_object(PyObject* obj, const InternedName& name,
                                         std::initializer_list<PyObject*> args);

// The binding error as the engine's error value, carrying it.
ChainedError engine_error(const BindingError& e);
// The binding error an engine error is, when it is one a binding made (not
// wrapped in further context); nullptr otherwise.
const BindingError* carried_binding_error(const ChainedError& e);

// "id": the str() of any answer, as UTF-8.
Result<std::string, BindingError> read_id_text(PyObject* answer);

// A Python-defined object in messages: its kind ("generator") and its id.
// The text is made only for an error, not at every call.
struct ObjectName {
  std::string_view kind;
  std::string_view id;
  // "the generator gen", the id cut short (cut_short.hpp).
  std::string text() const;
};

// "describe" of `owner`, the object `obj`: an ObservableDescription (or a
// subclass) not borrowed for writing; anything else is TypeError "'<type>'
// object cannot be converted to 'ObservableDescription' (the answer of
// describe of the protocol pool, of class feeds.Pool; expected an
// ObservableDescription)". The lists are resolved against the registry of
// the sealed parameters while their loan still holds; `texts`, where given,
// takes them as answered.
Result<fields::ObservableDescription, ChainedError> read_description(PyObject* answer,
                                                                    const microlang::SealedParameters& parameters,
                                                                    const ObjectName& owner, PyObject* obj,
                                                                    PyObservableDescription* texts = nullptr);

// "observe": a dict (or subclass) from MetricName to a number, in the dict's
// order, a field written twice keeping its last value. A value Python can
// use as a signed 64-bit index is that integer; any other is its str() read
// as a decimal (ValueError with the decimal's message when it does not read;
// a text that is no decimal at all is followed by what was returned:
// "invalid decimal text: None was returned, of type NoneType"). A reading that
// fails for the answer's shape names `owner` ("the protocol pool").
Result<engine::ObservationMap, BindingError> read_observed_values(PyObject* answer, const ObjectName& owner);
// One value of such a dict.
Result<Decimal, BindingError> read_observed_value(PyObject* value);

// "next" and "consume": a tuple of exactly two items, a sequence that is not
// a str, whose items read_item reads one by one in order (the first failure
// ends the reading), then the block to be woken at (None, or an integer
// index 0..2^64-1). "expected tuple of length 2, but got tuple of length <n>".
template <class T>
struct PairAnswer {
  std::vector<T> items;
  std::optional<std::uint64_t> next_block;
};
// What a Python-defined object's answer is, for the errors of its reading:
// the method and the object ("next of the generator gen"), the items' noun
// ("request") and the shape expected ("(requests, next block)"). Each error
// then ends with a note in parentheses naming the call and the part of its
// answer:
//   ... (the answer of next of the generator gen; expected a tuple (requests, next block))
//   ... (request 2 of the answer of next of the generator gen)
//   ... (the next block in the answer of next of the generator gen; expected None or a whole number from 0 to 2^64-1)
struct AnswerPlace {
  std::string_view method;
  ObjectName object;
  std::string_view item;
  std::string_view shape;
  // "next of the generator gen".
  std::string call() const;
};
// The error with the note " (<note>)" added to its message.
BindingError with_note(BindingError e, std::string_view note);
// The error of a call of `obj` that raised, naming the call and the object's
// class at the end of the message's first line, before the traceback:
//   Error binding: ValueError: boom (raised by observe of the protocol ledger, of class Ledger)
//   Traceback (most recent call last): ...
BindingError raised_by(BindingError e, std::string_view method, const ObjectName& object, PyObject* obj);
template <class T, class ReadItem>
Result<PairAnswer<T>, BindingError> read_pair(PyObject* answer, ReadItem&& read_item, const AnswerPlace& place);

// The checks of read_pair's shape and of its sequences, failing with the
// exception's text alone ("TypeError: ..."). A sequence's length is only a
// hint for the storage: its items are read until that length, one by one.
Result<PyObject*, std::string> pair_items(PyObject* answer);
Result<Py_ssize_t, std::string> sequence_size(PyObject* seq);
Result<Object, std::string> sequence_item(PyObject* seq, Py_ssize_t i);
// The block to be woken at: None, or an integer index 0..2^64-1.
Result<std::optional<std::uint64_t>, BindingError> read_next_block(PyObject* hint);
// Storage to set aside for n items: no more than a bound, whatever the
// sequence claims.
std::size_t reserved_items(Py_ssize_t n);

// One item of "next", read with read_tx_request (an object without one of a
// request's attributes: "AttributeError: 'int' object has no attribute
// 'protocol', where a TxRequest was expected"); of "consume", a MetricName
// (its field copied).
Result<PyTxRequest, BindingError> read_request_item(PyObject* item);
Result<fields::SimulationField, BindingError> read_metric_name_item(PyObject* item);

// The selection of "observe": None for everything, else a new list of
// MetricName objects in the set's order.
Object selection_to_py(const engine::FieldSet* filter);

template <class T, class ReadItem>
Result<PairAnswer<T>, BindingError> read_pair(PyObject* answer, ReadItem&& read_item, const AnswerPlace& place) {
  auto shape = [&](std::string text) {
    return with_note(BindingError::binding(std::move(text)),
                     "the answer of " + place.call() + "; expected a tuple " + std::string(place.shape));
  };
  DVA_TRY(PyObject * tuple, pair_items(answer).map_err(shape));
  PyObject* seq = PyTuple_GET_ITEM(tuple, 0);
  DVA_TRY(Py_ssize_t size, sequence_size(seq).map_err(shape));
  PairAnswer<T> out;
  out.items.reserve(reserved_items(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    auto item_note = [&](BindingError e) {
      return with_note(std::move(e), std::string(place.item) + " " + std::to_string(i) + " of the answer of " + place.call());
    };
    auto item = sequence_item(seq, i);
    if (!item.ok()) return err(item_note(BindingError::binding(std::move(item).error())));
    auto value = read_item(item.value().get());
    if (!value.ok()) return err(item_note(std::move(value).error()));
    out.items.push_back(std::move(value).value());
  }
  auto block = read_next_block(PyTuple_GET_ITEM(tuple, 1));
  if (!block.ok()) {
    return err(with_note(std::move(block).error(), "the next block in the answer of " + place.call() +
                                                       "; expected None or a whole number from 0 to 2^64-1"));
  }
  out.next_block = block.value();
  return out;
}

}  // namespace dva::py

namespace dva::py {

// Debug texts of the engine values a call lends, for the TRACE events that
// show them before the call:
//   SimulationClock { time: SimulationTime { .. }, current_block: 7 }
//   SharedStateRef { address_book: .., protocol_states: {..}, protocols: {..},
//                    runtime: StateRuntime(..), vediduzo_client: None,
//                    parameters: Some(..), spot_oracle: Some(..) }
//   BuilderSharedState { address_book: .., runtime: .., protocol_states: {..},
//                        protocols: {..}, spot_oracle_builder: Some(..),
//                        vediduzo_client: None }
//   All, or Some({<field>, ...})      (the selection of "observe")
std::string clock_debug(const clock::SimulationClock& clock);
std::string shared_state_debug(const engine::SharedStateRef& state);
std::string shared_state_debug(const engine::SharedStateCtx& state);
std::string builder_state_debug(const engine::BuilderSharedState& state);
std::string selection_debug(const engine::FieldSet* filter);

// One TRACE event (field "message") per text, each made only when something
// listens: trace_values(target, [&] { return a.debug(); }, ...).
template <class... Show>
void trace_values(std::string_view target, Show&&... show) {
  if (!log::level_enabled(log::Level::Trace)) return;
  (log::event(log::Level::Trace, target, {{"message", show()}}), ...);
}

// Runs one engine operation of a binding inside the TRACE span `name` on
// `target` and records its answer in the TRACE event "return" ("Ok(<show of
// the value>)" or "Err(<message>)"), formatted only when something listens.
template <class T, class Body, class Show>
Result<T, ChainedError> traced_operation(std::string_view target, std::string_view name, Body&& body, Show&& show) {
  log::Span span(log::Level::Trace, target, name);
  auto entered = span.entered();
  Result<T, ChainedError> out = body();
  if (log::level_enabled(log::Level::Trace)) {
    std::string text;
    if (!out.ok()) {
      text = "Err(" + out.error().message() + ")";
    } else if constexpr (std::is_void_v<T>) {
      text = "Ok(())";
    } else {
      text = "Ok(" + show(out.value()) + ")";
    }
    log::event(log::Level::Trace, target, {{"return", text}});
  }
  return out;
}

// The observable methods shared by Python-defined protocols and generators:
// "register" with a Parameters view, "describe" with a SealedParameters view
// (resolved while lent), "observe" with the selection, a SimulationClock and
// a RefSharedState view. `recorded` takes the registrations register made,
// in order; `texts` the description's lists as answered. `owner` names the
// object for the errors of its answer ("the protocol pool") and for an
// exception it raised (raised_by).
Result<void, ChainedError> call_register(PyObject* obj, const ObjectName& owner, microlang::Parameters& parameters,
                                         std::vector<Registration>* recorded);
Result<fields::ObservableDescription, ChainedError> call_describe(PyObject* obj, const ObjectName& owner,
                                                                  const microlang::SealedParameters& parameters,
                                                                  PyObservableDescription* texts);
Result<engine::ObservationMap, ChainedError> call_observe(PyObject* obj, const ObjectName& owner,
                                                          const engine::FieldSet* filter,
                                                          const clock::SimulationTime& time, std::uint64_t block,
                                                          const engine::SharedStateRef& state);

}  // namespace dva::py
