#include "python/object_calls.hpp"

#include <climits>

#include "core/decimal.hpp"
#include "python/state_views.hpp"

namespace dva::py {

namespace {

// The pending Python exception as Binding.
BindingError binding_from_pending() { return BindingError::binding(CapturedException::fetch().text()); }

BindingError type_error(std::string_view message) { return BindingError::binding("TypeError: " + std::string(message)); }

}  // namespace

Result<Object, BindingError> call_object(PyObject* obj, const InternedName& name,
                                         std::initializer_list<PyObject*> args) {
  return pyerr_with_traceback(call_method(obj, name, args));
}

ChainedError engine_error(const BindingError& e) { return ChainedError::carrying(e, e.message()); }

const BindingError* carried_binding_error(const ChainedError& e) {
  const BindingError* b = e.find<BindingError>();
  return b != nullptr && b->message() == e.message() ? b : nullptr;
}

Result<std::string, BindingError> read_id_text(PyObject* answer) {
  Object text = Object::steal(PyObject_Str(answer));
  if (!text) return err(binding_from_pending());
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return err(binding_from_pending());
  return std::string(data, static_cast<std::size_t>(size));
}

Result<fields::ObservableDescription, ChainedError> read_description(PyObject* answer,
                                                                    const microlang::SealedParameters& parameters) {
  Instance<PyObservableDescription>* inst = instance_of<PyObservableDescription>(answer);
  if (inst == nullptr) return err(engine_error(type_error(cannot_convert(answer, "ObservableDescription"))));
  if (inst->head.flag.state < 0) return err(engine_error(BindingError::binding("RuntimeError: Already mutably borrowed")));
  const PyObservableDescription& d = inst->value;
  return fields::resolve_observable_description(d.protocol_ids, d.aggregation_targets, d.aggregation_outputs,
                                                parameters.registry());
}

namespace {

Result<Decimal, BindingError> observed_value(PyObject* value) {
  if (Object index = Object::steal(PyNumber_Index(value))) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return Decimal::from_i64(v);
  }
  PyErr_Clear();
  Object text = Object::steal(PyObject_Str(value));
  if (!text) return err(binding_from_pending());
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return err(binding_from_pending());
  auto parsed = Decimal::parse(std::string_view(data, static_cast<std::size_t>(size)));
  if (!parsed.ok()) return err(BindingError::binding("ValueError: " + parsed.error().message()));
  return parsed.value();
}

}  // namespace

Result<engine::ObservationMap, BindingError> read_observed_values(PyObject* answer) {
  if (!PyDict_Check(answer)) return err(type_error(cannot_convert(answer, "PyDict")));
  engine::ObservationMap out;
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(answer, &pos, &key, &value)) {
    Instance<MetricName>* name = instance_of<MetricName>(key);
    if (name == nullptr) return err(type_error(cannot_convert(key, "MetricName")));
    // The dict may change under a __str__ of a value: hold both.
    Object k = Object::borrow(key), v = Object::borrow(value);
    DVA_TRY(Decimal d, observed_value(v.get()));
    out.insert_unrecorded(name->value.field, d);
  }
  return out;
}

Result<std::vector<Object>, std::string> read_sequence(PyObject* seq) {
  if (PyUnicode_Check(seq)) return err("TypeError: " + std::string(kStrIsNoSequence));
  if (!PySequence_Check(seq)) return err("TypeError: " + cannot_convert(seq, "PySequence"));
  const Py_ssize_t size = PySequence_Size(seq);
  if (size < 0) return err(CapturedException::fetch().text());
  std::vector<Object> items;
  items.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    Object item = Object::steal(PySequence_GetItem(seq, i));
    if (!item) return err(CapturedException::fetch().text());
    items.push_back(std::move(item));
  }
  return items;
}

Result<PyObject*, std::string> pair_items(PyObject* answer) {
  if (!PyTuple_Check(answer)) return err("TypeError: " + cannot_convert(answer, "PyTuple"));
  const Py_ssize_t n = PyTuple_GET_SIZE(answer);
  if (n != 2) return err("ValueError: expected tuple of length 2, but got tuple of length " + std::to_string(n));
  return answer;
}

Result<PairAnswer, BindingError> read_pair(PyObject* answer) {
  auto binding = [](std::string text) { return BindingError::binding(text); };
  DVA_TRY(PyObject * tuple, pair_items(answer).map_err(binding));
  PairAnswer out;
  DVA_TRY(out.items, read_sequence(PyTuple_GET_ITEM(tuple, 0)).map_err(binding));
  PyObject* hint = PyTuple_GET_ITEM(tuple, 1);
  if (hint != Py_None) {
    Object index = Object::steal(PyNumber_Index(hint));
    if (!index) return err(binding_from_pending());
    const unsigned long long block = PyLong_AsUnsignedLongLong(index.get());
    if (block == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return err(binding_from_pending());
    out.next_block = block;
  }
  return out;
}

Result<std::vector<PyTxRequest>, BindingError> read_requests(const std::vector<Object>& items) {
  std::vector<PyTxRequest> out;
  out.reserve(items.size());
  for (const Object& item : items) {
    try {
      out.push_back(read_tx_request(item.get()));
    } catch (const PyErrPending&) {
      return err(binding_from_pending());
    }
  }
  return out;
}

Result<engine::FieldSet, BindingError> read_metric_names(const std::vector<Object>& items) {
  engine::FieldSet out;
  for (const Object& item : items) {
    Instance<MetricName>* name = instance_of<MetricName>(item.get());
    if (name == nullptr) return err(type_error(cannot_convert(item.get(), "MetricName")));
    out.insert_unrecorded(name->value.field, Unit{});
  }
  return out;
}

Object selection_to_py(const engine::FieldSet* filter) {
  if (filter == nullptr) return py_none();
  Object list = check(PyList_New(0));
  for (const auto& entry : *filter) {
    Object name = make_instance(MetricName{entry.key});
    check_status(PyList_Append(list.get(), name.get()));
  }
  return list;
}

}  // namespace dva::py

namespace dva::py {

Result<void, ChainedError> call_register(PyObject* obj, microlang::Parameters& parameters) {
  InterpreterLock lock;
  LendingScope lending;
  Object view = make_instance(ParametersView{lending.lend_mut(parameters)});
  auto answer = call_object(obj, names::kRegister, {view.get()});
  if (!answer.ok()) return err(engine_error(answer.error()));
  return {};
}

Result<fields::ObservableDescription, ChainedError> call_describe(PyObject* obj,
                                                                  const microlang::SealedParameters& parameters) {
  InterpreterLock lock;
  LendingScope lending;
  Object view = make_instance(SealedParametersView{lending.lend(parameters)});
  auto answer = call_object(obj, names::kDescribe, {view.get()});
  if (!answer.ok()) return err(engine_error(answer.error()));
  return read_description(answer.value().get(), parameters);
}

Result<engine::ObservationMap, ChainedError> call_observe(PyObject* obj, const engine::FieldSet* filter,
                                                          const clock::SimulationTime& time, std::uint64_t block,
                                                          const engine::SharedStateRef& state) {
  InterpreterLock lock;
  LendingScope lending;
  Object selection = selection_to_py(filter);
  Object clock = make_instance(PySimulationClock{lending.lend(time), block});
  Object view = make_instance(PyRefSharedState{lending.lend(state)});
  auto answer = call_object(obj, names::kObserve, {selection.get(), clock.get(), view.get()});
  if (!answer.ok()) return err(engine_error(answer.error()));
  auto values = read_observed_values(answer.value().get());
  if (!values.ok()) return err(engine_error(values.error()));
  return std::move(values).value();
}

}  // namespace dva::py
