// `Simulator`: one built simulation driven from Python (run, iteration,
// outputs, saved state, deep copy), and `SingleStepObservables`, one
// observation handed out by the iteration.
//
// Every run checks for pending signals before its first block, between
// blocks, after its last and once its outputs are made, so Ctrl-C (or an
// interrupt a Python-defined object raised and the engine held) ends the run
// with that exception; the simulator stays usable from the block it reached.
#include "python/simulator.hpp"

#include "core/refused_text.hpp"

#include <algorithm>
#include <optional>
#include <functional>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/cut_short.hpp"
#include "base/time.hpp"
#include "simulator/agents.hpp"
#include "simulator/outputs.hpp"
#include "simulator/run_loop.hpp"
#include "simulator/saved_state.hpp"
#include "python/convert.hpp"
#include "python/interrupts.hpp"
#include "python/payload.hpp"
#include "python/protocol_binding.hpp"
#include "python/views.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"

namespace dva::py {

namespace {

// The Python objects the engine holds for it: Python-defined generators
// (observables and consumers among them), the payloads of pending requests
// and Python-defined protocols.
int visit_held(const simulator::Simulator& sim, const engine::HeldRefVisitor& visit) {
  for (const auto& generator : sim.generators) {
    if (int r = generator ? generator->visit_held_refs(visit) : 0) return r;
  }
  for (const engine::TxRequest& request : sim.mem_pool.tx) {
    if (int r = request.payload ? request.payload->visit_held_refs(visit) : 0) return r;
  }
  for (const auto& [id, protocol] : sim.shared_state.protocols) {
    if (int r = protocol ? protocol->visit_held_refs(visit) : 0) return r;
  }
  return 0;
}

int visit_simulator_refs(const PySimulator& s, const RefVisit& visit) { return visit_held(s.inner, visit); }

// The Python objects the engine holds for a simulator, each once, in the
// order visit_held meets them.
std::vector<Object> held_python_objects(const simulator::Simulator& sim) {
  class Collect final : public engine::HeldRefVisitor {
   public:
    int visit(void* object) const override {
      auto* obj = static_cast<PyObject*>(object);
      if (obj != nullptr && seen.insert(obj).second) objects.push_back(Object::borrow(obj));
      return 0;
    }
    mutable std::unordered_set<PyObject*> seen;
    mutable std::vector<Object> objects;
  } collect;
  visit_held(sim, collect);
  return std::move(collect.objects);
}

using Step = Result<std::optional<simulator::SingleStepObservables>, ChainedError>;

// Python's pending signals, and an interrupt held from a call into Python,
// end the run with their exception: asked before the first block, between
// blocks, after the last and once the call's outputs are made (a signal
// that lands while a long run's outputs are written ends the call, which
// then hands out nothing).
void check_interrupts() {
  raise_held_interrupt();
  // A signal handler that raised between blocks left its exception pending.
  if (PyErr_Occurred() != nullptr || PyErr_CheckSignals() < 0) throw PyErrPending{};
}

// One step, interrupted between its blocks by a pending signal or a held
// interrupt, which is then raised.
Step step(simulator::Simulator& sim) {
  static const std::function<bool()> kPending = [] { return interrupt_held() || PyErr_CheckSignals() < 0; };
  // Held by a Python-defined protocol's execute_tx.
  static const std::function<bool()> kHeld = [] { return interrupt_held(); };
  Step s = simulator::simulation_run_loop(sim, kPending, kHeld);
  check_interrupts();
  return s;
}

constexpr std::string_view kSimulatorTarget = "dur_avivez::simulator";

Outcome run_to_end(simulator::Simulator& sim) {
  return traced(kSimulatorTarget, "run", [&]() -> Outcome {
    check_interrupts();
    while (true) {
      Step s = step(sim);
      if (!s.ok()) return err(BindingError::simulator("Generic error: " + s.error().chain_text()));
      if (!s.value()) return py_none();
    }
  });
}

// The run's outputs, collected block by block with the interrupt check.
template <class V>
Result<simulator::OutputColumns<V>, ChainedError> collect(simulator::Simulator& sim) {
  check_interrupts();
  simulator::OutputColumns<V> columns;
  while (true) {
    DVA_TRY(std::optional<simulator::SingleStepObservables> record, step(sim));
    if (!record) {
      columns.finish();
      return columns;
    }
    columns.merge(*record);
  }
}

const microlang::SealedParameters& sealed_of(const simulator::Simulator& sim) {
  if (!sim.shared_state.parameters) dva::stop("the shared state holds no parameter set");
  return *sim.shared_state.parameters;
}


// ---------------------------------------------------------------------------
// SingleStepObservables

PyObject* observation_block(PyObject* self, void*) {
  return getter<PyObservation>(self, [](PyObservation& o) -> Outcome { return to_py_uint(o.block); });
}

PyObject* observation_time(PyObject* self, void*) {
  return getter<PyObservation>(self, [](PyObservation& o) -> Outcome { return utc_datetime(o.time); });
}

PyObject* observation_values(PyObject* self, void*) {
  return getter<PyObservation>(self, [](PyObservation& o) -> Outcome {
    Object dict = check(PyDict_New());
    for (const auto& [name, value] : o.observables) {
      Object v = value ? decimal_to_py(*value) : py_none();
      check_status(PyDict_SetItemString(dict.get(), name.c_str(), v.get()));
    }
    return dict;
  });
}

PyObject* observation_repr(PyObject* self) {
  return getter<PyObservation>(self, [](PyObservation& o) -> Outcome {
    std::string out = "SingleStepObservables(block=" + std::to_string(o.block) + ", time=";
    append_rfc3339(out, o.time);
    out += ", observables={";
    bool first = true;
    for (const auto& [name, value] : o.observables) {
      if (!first) out += ", ";
      first = false;
      out += "'" + name + "': " + (value ? value->to_string() : std::string("None"));
    }
    out += "})";
    return to_py_str(out);
  });
}

PyGetSetDef kObservationGetSet[] = {{"block", observation_block, nullptr, nullptr, nullptr},
                                    {"time", observation_time, nullptr, nullptr, nullptr},
                                    {"observables", observation_values, nullptr, nullptr, nullptr},
                                    {nullptr, nullptr, nullptr, nullptr, nullptr}};
const PyType_Slot kObservationSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&observation_repr)}, {0, nullptr}};

// ---------------------------------------------------------------------------
// Simulator

Outcome run(PySimulator& s, const Arguments&) { return run_to_end(s.inner); }

Outcome run_with_gil(PySimulator& s, const Arguments&) {
  return traced(kSimulatorTarget, "run_with_gil", [&] { return run_to_end(s.inner); });
}

PyObject* iter_simulator(PyObject* self) {
  return entry([&]() -> PyObject* {
    Instance<PySimulator>* inst = instance_of<PySimulator>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<PySimulator>());
    Borrow momentary(inst->head.flag, Access::Shared);
    return Object::borrow(self).release();
  });
}

PyObject* next(PyObject* self) {
  return entry([&]() -> PyObject* {
    Instance<PySimulator>* inst = instance_of<PySimulator>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<PySimulator>());
    Borrow borrow(inst->head.flag, Access::Exclusive);
    simulator::Simulator& sim = inst->value.inner;
    check_interrupts();
    Step s = step(sim);
    if (!s.ok()) return detail::finish(err(BindingError::simulator("Generic error: " + s.error().chain_text())));
    if (!s.value()) return nullptr;  // the end of the iteration, with no exception set
    // A field the parameters cannot name fails as the outputs' naming does.
    auto observation = make_observation(*s.value(), sealed_of(sim));
    if (!observation.ok()) return detail::finish(err(BindingError::simulator_run(observation.error())));
    Object made = make_instance(std::move(observation).value());
    check_interrupts();
    return made.release();
  });
}

Outcome get_py_protocol(PySimulator& s, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  return traced(kSimulatorTarget, "get_py_protocol", [&]() -> Outcome {
    auto id = IdentifierOrAddress::parse(text);
    if (!id.ok()) return err(BindingError::parse(id.error().message()));
    const engine::Protocol* protocol = s.inner.shared_state.find_protocol(id.value());
    if (protocol == nullptr) return py_none();
    const auto* holder = dynamic_cast<const HoldsPyObject*>(protocol);
    if (holder == nullptr) return err(BindingError::downcast_protocol());
    return Object::borrow(holder->py_object());
  });
}

Outcome list_protocols(PySimulator& s, const Arguments&) {
  return traced(kSimulatorTarget, "list_protocols", [&]() -> Outcome {
    std::vector<std::string> ids;
    for (const auto& entry : s.inner.shared_state.protocols) ids.emplace_back(entry.key.as_str());
    return to_py_str_list(ids);
  });
}

Outcome collect_observables(PySimulator&, const Arguments& a) {
  for (const Object& item : arg_sequence(a, 0)) {
    if (instance_of<MetricName>(item.get()) == nullptr) {
      argument_error(a, 0, cannot_convert(item.get(), "MetricName"));
    }
  }
  (void)arg_int<std::uint64_t>(a, 1);
  return traced(kSimulatorTarget, "collect_observables", []() -> Outcome { dva::stop("not implemented"); }, false);
}

Outcome to_json(PySimulator& s, const Arguments&) {
  // A part that cannot be written (a Python object dill cannot pickle)
  // stops inside the writer: InternalFaultException.
  return traced(kSimulatorTarget, "to_json", [&]() -> Outcome { return to_py_str(saved_state_to_json(s)); });
}

Outcome from_json(const Arguments& a) {
  const std::string text = arg_str(a, 0);
  return traced(kSimulatorTarget, "from_json", [&]() -> Outcome {
    auto state = saved_state_from_json(text);
    if (!state.ok()) return err(BindingError::json(message_with_refused_place(state.error())));
    return make_instance(std::move(state).value());
  });
}

Outcome copy_of(const PySimulator& s) { return make_instance(PySimulator{clone_simulator(s.inner)}); }

Outcome deepcopy(PySimulator& s, const Arguments& a) {
  (void)arg_dict(a, 0);
  return copy_of(s);
}

// copy.copy copies as copy.deepcopy does: a simulator sharing its engine
// state with another would let a run of one change the other's.
Outcome shallow_copy(PySimulator& s, const Arguments&) { return copy_of(s); }

// The run's outputs in columns of T, written as one text by `write`.
template <class T>
Outcome run_to_text(PySimulator& s,
                    Result<std::string, ChainedError> (*write)(const simulator::OutputColumns<T>&,
                                                               const std::vector<std::string>&,
                                                               const clock::SimulationTime&)) {
  auto text = [&]() -> Result<std::string, ChainedError> {
    DVA_TRY(auto columns, collect<T>(s.inner));
    DVA_TRY(auto names, simulator::column_names(columns, sealed_of(s.inner)));
    return write(columns, names, s.inner.time);
  }();
  if (!text.ok()) return err(BindingError::simulator_run(text.error()));
  Object out = to_py_str(text.value());
  check_interrupts();
  return out;
}

Outcome run_to_json(PySimulator& s, const Arguments&) { return run_to_text<double>(s, simulator::json_text); }
Outcome run_to_csv(PySimulator& s, const Arguments&) { return run_to_text<Decimal>(s, simulator::csv_text); }

// Holds the cycle collector off for its lifetime (as it was found: a
// collector already switched off stays off).
class GcPause {
 public:
  GcPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

using DoubleColumns = simulator::OutputColumns<double>;

// An empty list with room for n items, which the caller writes in order,
// raising the list's size past the items written (set_filled): a failure
// part way leaves a list that holds, and frees, just those. PyList_New(n)
// would first clear all n items, a pass over memory about to be written.
Object list_with_room(std::size_t n) {
  Object list = check(PyList_New(0));
  if (n == 0) return list;
  auto** items = static_cast<PyObject**>(PyMem_Malloc(n * sizeof(PyObject*)));
  if (items == nullptr) {
    PyErr_NoMemory();
    throw PyErrPending{};
  }
  auto* l = reinterpret_cast<PyListObject*>(list.get());
  l->ob_item = items;
  l->allocated = static_cast<Py_ssize_t>(n);
  return list;
}
PyObject** simulator_items_of(const Object& list) { return reinterpret_cast<PyListObject*>(list.get())->ob_item; }

// Copies n item pointers into a list's fresh items. The C library's copy of
// these sizes (tens of KiB into pages not yet touched) measured slower than
// plain 16-byte stores: about 3.5 ms more over the 88 MiB of timestamp items
// of a 5,000-block full-shape run.
void copy_items(PyObject* const* from, std::size_t n, PyObject** to) {
#if defined(__SSE2__)
  std::size_t k = 0;
  for (; k + 2 <= n; k += 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
  if (k < n) to[k] = from[k];
#else
  std::copy_n(from, n, to);
#endif
}
void set_filled(const Object& list, std::size_t n) { Py_SET_SIZE(list.get(), static_cast<Py_ssize_t>(n)); }

// A column's values as a list of floats, one float object per run of
// bit-equal values, which the run's items share.
Object run_floats(const DoubleColumns::Column& c) {
  Object list = list_with_room(c.size());
  PyObject** items = simulator_items_of(list);
  for (std::size_t j = 0; j < c.runs(); ++j) {
    PyObject* f = check(PyFloat_FromDouble(c.values[j])).release();
    const std::uint32_t begin = c.starts[j], end = c.run_end(j);
    Py_SET_REFCNT(f, static_cast<Py_ssize_t>(end - begin));
    std::fill(items + begin, items + end, f);
    set_filled(list, end);
  }
  return list;
}

// The same when some rows have no time: their points are left out, and a
// value whose bits repeat the previous kept one's shares its float object.
Object placed_floats(const DoubleColumns::Column& c, const std::vector<PyObject*>& row_ints, std::size_t n) {
  Object list = list_with_room(n);
  PyObject** items = simulator_items_of(list);
  PyObject* previous = nullptr;
  std::size_t at = 0, j = 0;
  for (std::size_t k = 0; k < c.size(); ++k) {
    while (c.run_end(j) <= k) {
      ++j;
      previous = nullptr;
    }
    if (row_ints[c.row(k)] == nullptr) continue;
    if (previous == nullptr) {
      previous = check(PyFloat_FromDouble(c.values[j])).release();
    } else {
      Py_INCREF(previous);
    }
    items[at++] = previous;
    set_filled(list, at);
  }
  return list;
}

// The timestamp lists of columns whose points sit at consecutive rows hold
// the rows' ints as they lie side by side, copied in one piece. Each int
// takes all the references of those lists before any is made, and gives back,
// should the building fail part way, those of the lists not made: an int's
// count never falls below the references that exist.
class DenseStamps {
 public:
  DenseStamps(const std::vector<PyObject*>& row_ints, const std::vector<DoubleColumns::Column>& columns)
      : row_ints_(row_ints), columns_(columns) {
    std::vector<Py_ssize_t> delta(row_ints_.size() + 1, 0);
    for (const DoubleColumns::Column& c : columns_) {
      if (!c.dense) continue;
      ++delta[c.first_row];
      --delta[c.first_row + c.size()];
    }
    Py_ssize_t uses = 0;
    for (std::size_t r = 0; r < row_ints_.size(); ++r) {
      uses += delta[r];
      if (uses != 0) Py_SET_REFCNT(row_ints_[r], Py_REFCNT(row_ints_[r]) + uses);
    }
  }
  ~DenseStamps() {
    for (std::size_t i = made_; i < columns_.size(); ++i) {
      const DoubleColumns::Column& c = columns_[i];
      if (!c.dense) continue;
      for (std::size_t k = 0; k < c.size(); ++k) Py_DECREF(row_ints_[c.first_row + k]);
    }
  }
  DenseStamps(const DenseStamps&) = delete;
  DenseStamps& operator=(const DenseStamps&) = delete;

  // Column i's list (after the lists of columns 0..i-1).
  Object list(std::size_t i) {
    const DoubleColumns::Column& c = columns_[i];
    Object list = list_with_room(c.size());
    PyObject** items = simulator_items_of(list);
    if (c.dense) {
      copy_items(row_ints_.data() + c.first_row, c.size(), items);
    } else {
      for (std::size_t k = 0; k < c.size(); ++k) {
        items[k] = row_ints_[c.rows[k]];
        Py_INCREF(items[k]);
      }
    }
    set_filled(list, c.size());
    made_ = i + 1;
    return list;
  }

 private:
  const std::vector<PyObject*>& row_ints_;
  const std::vector<DoubleColumns::Column>& columns_;
  std::size_t made_ = 0;
};

// Column i's timestamp list when some rows have no time: their points are
// left out.
Object placed_stamps(const DoubleColumns::Column& c, const std::vector<PyObject*>& row_ints, std::size_t n) {
  Object list = list_with_room(n);
  PyObject** items = simulator_items_of(list);
  std::size_t at = 0;
  for (std::size_t k = 0; k < c.size(); ++k) {
    PyObject* t = row_ints[c.row(k)];
    if (t == nullptr) continue;
    Py_INCREF(t);
    items[at++] = t;
  }
  set_filled(list, at);
  return list;
}

Outcome run_to_dict(PySimulator& s, const Arguments&) {
  std::vector<std::string> names;
  auto collected = [&]() -> Result<DoubleColumns, ChainedError> {
    DVA_TRY(auto columns, collect<double>(s.inner));
    DVA_TRY(names, simulator::column_names(columns, sealed_of(s.inner)));
    return columns;
  }();
  if (!collected.ok()) return err(BindingError::simulator_run(collected.error()));
  std::vector<DoubleColumns::Column>& columns = collected.value().columns();
  // One int object per row, shared by every list of timestamps; none for a
  // row whose block has no time on the clock (its points are left out).
  const auto times = simulator::row_times(collected.value().row_blocks(), s.inner.time);
  std::vector<Object> row_objects(times.size());
  std::vector<PyObject*> row_ints(times.size(), nullptr);
  bool every_row_placed = true;
  for (std::size_t r = 0; r < times.size(); ++r) {
    if (!times[r]) {
      every_row_placed = false;
      continue;
    }
    row_objects[r] = to_py_int(*times[r]);
    row_ints[r] = row_objects[r].get();
  }
  static PyObject* const kTimestamps = PyUnicode_InternFromString("block_timestamps");
  static PyObject* const kValues = PyUnicode_InternFromString("values");
  // The lists hold only ints and floats, so they make no cycle: the cycle
  // collector, which would otherwise walk every list made so far again and
  // again while they are built, waits until the dictionary is whole.
  const GcPause gc_pause;
  std::optional<DenseStamps> dense;
  if (every_row_placed) dense.emplace(row_ints, columns);
  Object out = check(PyDict_New());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto& c = columns[i];
    Object series = check(PyDict_New());
    Object stamps, values;
    if (dense) {
      stamps = dense->list(i);
      values = run_floats(c);
    } else {
      std::size_t placed = 0;
      for (std::size_t k = 0; k < c.size(); ++k) placed += row_ints[c.row(k)] != nullptr ? 1 : 0;
      stamps = placed_stamps(c, row_ints, placed);
      values = placed_floats(c, row_ints, placed);
    }
    check_status(PyDict_SetItem(series.get(), kTimestamps, stamps.get()));
    check_status(PyDict_SetItem(series.get(), kValues, values.get()));
    Object name = to_py_str(names[i]);
    check_status(PyDict_SetItem(out.get(), name.get(), series.get()));
  }
  check_interrupts();
  return out;
}

constexpr Method<PySimulator> kSimulatorMethods[] = {
    exclusive_method<PySimulator>("run", "", run, "Will run all events of the simulation"),
    exclusive_method<PySimulator>("run_with_gil", "", run_with_gil, "Will run all events of the simulation"),
    shared_method<PySimulator>("get_py_protocol", "id", get_py_protocol),
    shared_method<PySimulator>("__deepcopy__", "_memo", deepcopy),
    shared_method<PySimulator>("__copy__", "", shallow_copy),
    shared_method<PySimulator>("collect_observables", "_metrics, _block", collect_observables),
    shared_method<PySimulator>("list_protocols", "", list_protocols),
    shared_method<PySimulator>("to_json", "", to_json),
    static_method<PySimulator>("from_json", "json", from_json),
    exclusive_method<PySimulator>("run_to_csv", "", run_to_csv),
    exclusive_method<PySimulator>("run_to_json", "", run_to_json),
    exclusive_method<PySimulator>("run_to_dict", "", run_to_dict),
};

const PyType_Slot kSimulatorSlots[] = {{Py_tp_iter, reinterpret_cast<void*>(&iter_simulator)},
                                       {Py_tp_iternext, reinterpret_cast<void*>(&next)},
                                       {0, nullptr}};

}  // namespace

Result<PyObservation, ChainedError> make_observation(const simulator::SingleStepObservables& record,
                                                     const microlang::SealedParameters& parameters) {
  PyObservation o;
  o.block = record.block;
  o.time = record.time;
  o.observables.reserve(record.observables.size());
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& entry : record.observables) {
    DVA_TRY(std::string name, parameters.metric_to_str(entry.key));
    // Two fields written alike: the later value stays.
    auto [at, fresh] = index.emplace(name, o.observables.size());
    if (fresh) {
      o.observables.emplace_back(std::move(name), entry.value);
    } else {
      o.observables[at->second].second = entry.value;
    }
  }
  return o;
}

simulator::Simulator clone_simulator(const simulator::Simulator& s) {
  simulator::Simulator c;
  c.observe_all_interval = s.observe_all_interval;
  c.collect_all_observables = s.collect_all_observables;
  c.time = s.time;
  for (const auto& g : s.generators) c.generators.push_back(g->clone_box());
  for (const auto& r : s.mem_pool.tx) c.mem_pool.tx.push_back(simulator::clone_request(r));
  c.observable_mapping = s.observable_mapping;
  c.shared_state.address_book = s.shared_state.address_book;
  c.shared_state.protocol_states = engine::clone_states(s.shared_state.protocol_states);
  c.shared_state.protocols = engine::clone_protocols(s.shared_state.protocols);
  c.shared_state.runtime = s.shared_state.runtime;
  c.shared_state.vediduzo_client = s.shared_state.vediduzo_client;
  c.shared_state.parameters = s.shared_state.parameters;
  c.shared_state.spot_oracle = s.shared_state.spot_oracle;
  c.current_block = s.current_block;
  c.aggregations = s.aggregations;
  c.past_last_block = s.past_last_block;
  c.block_start = s.block_start;
  return c;
}

namespace {

// The refusal of dill to pickle the simulation's Python objects together,
// led by the first protocol or generator that does not pickle alone, by its
// id and class ("the protocol pool of class feeds.Pool cannot be saved: Error
// binding: TypeError: cannot pickle 'socket' object" and dill's traceback):
// dill's own text names neither. Pickled one by one only on this road of
// failure.
std::string unsaved_object_text(const simulator::Simulator& sim, const std::string& refusal) {
  // dill itself failing (not installed) is no fault of any object.
  if (!dill_dumps(Py_None).ok()) return refusal;
  auto refused = [](std::string_view kind, std::string_view id, PyObject* obj) -> std::optional<std::string> {
    if (obj == nullptr) return std::nullopt;
    auto alone = dill_dumps(obj);
    if (alone.ok()) return std::nullopt;
    return "the " + std::string(kind) + " " + cut_short(id) + " of class " + cut_short(type_name(obj)) +
           " cannot be saved: " + alone.error();
  };
  for (const auto& entry : sim.shared_state.protocols) {
    const auto* binding = dynamic_cast<const HoldsPyObject*>(entry.value.get());
    if (auto text = refused("protocol", entry.key.as_str(), binding ? binding->py_object() : nullptr)) return *text;
  }
  for (const auto& g : sim.generators) {
    const auto* binding = dynamic_cast<const TxGeneratorBinding*>(g.get());
    if (auto text = refused("generator", g->id().as_str(), binding ? binding->inner.get() : nullptr)) return *text;
  }
  return "the Python objects of the simulation cannot be saved: " + refusal;
}

}  // namespace

std::string saved_state_to_json(PySimulator& s) {
  std::vector<Object> objects = held_python_objects(s.inner);
  if (objects.empty()) return serial::to_json_text(s);
  auto pickle = dill_dumps_together(objects);
  if (!pickle.ok()) {
    // An interrupted pickle refuses nothing: the save ends with the
    // interrupt, before each object is pickled again to name the refused one.
    raise_held_interrupt();
    dva::stop(unsaved_object_text(s.inner, pickle.error()));
  }
  const PyObjectPlaces places(std::move(objects));
  s.python_objects = std::move(pickle).value();
  struct Drop {
    PySimulator& s;
    ~Drop() { s.python_objects.reset(); }
  } drop{s};
  return serial::to_json_text(s);
}

namespace {

// The list that a saved state's `python_objects` holds (the member, or the
// second element of the array form), read before the rest of the state,
// which refers to its objects by place; none when the state has none.
Result<std::optional<Object>, serial::Error> saved_python_objects(const serial::Value& root,
                                                                  const serial::ReadContext& ctx) {
  const serial::Value* member = nullptr;
  if (root.kind() == serial::Kind::Object) {
    for (std::size_t i = 0; i < root.size(); ++i) {
      if (root.key(i).text() != "python_objects") continue;
      // Given twice, refused as the record's reader refuses a duplicate,
      // before either copy is unpickled.
      if (member != nullptr) {
        const serial::Decoder key(root.key(i), ctx);
        return err(key.custom(serial::msg_duplicate_field("python_objects")));
      }
      member = &root.member(i);
    }
  }
  if (root.kind() == serial::Kind::Array && root.size() >= 2) member = &root[1];
  // A list the text breaks off in is read with the rest, where its fault is
  // met and placed.
  if (member == nullptr || member->first_error() != nullptr) return std::optional<Object>();
  // Read again later as the record's member: nothing may be taken from it.
  serial::ReadContext keep = ctx;
  keep.consumable = false;
  const serial::Decoder d(*member, keep);
  std::vector<std::uint8_t> pickle;
  DVA_CHECK(serial::Codec<std::vector<std::uint8_t>>::read(d, pickle));
  auto list = dill_loads_together(pickle);
  if (!list.ok()) return err(d.custom(list.error()));
  return std::optional<Object>(std::move(list).value());
}

}  // namespace

Result<PySimulator, serial::Error> saved_state_from_json(std::string_view text) {
  simulator::register_simulator_types();
  register_payload_kind();
  register_binding_types();
  const serial::JsonDocument doc = serial::parse_json_document(text);
  const serial::ReadContext ctx{serial::Source::JsonText, text, serial::NullText::UnitValue, true};
  DVA_TRY(std::optional<Object> list, saved_python_objects(doc.root, ctx));
  std::optional<PyObjectPlaces> places;
  bool stand_ins = false;
  if (list) {
    std::vector<Object> objects;
    const Py_ssize_t n = PyList_GET_SIZE(list->get());
    for (Py_ssize_t i = 0; i < n; ++i) objects.push_back(Object::borrow(PyList_GET_ITEM(list->get(), i)));
    places.emplace(std::move(objects));
  } else if (doc.root.first_error() != nullptr) {
    // The text breaks off before the list: the objects it refers to stand
    // in, and the reading reports the syntax fault at its member, as it does
    // for a state without Python objects.
    places.emplace(PyObjectPlaces::StandIns{});
    stand_ins = true;
  }
  auto read = serial::read_document<PySimulator>(doc.root, ctx, doc.trailing_error);
  // A syntax fault is named by the member it cut short. With stand-ins for
  // the objects, what the state makes again from them (its registry, its
  // observables' descriptions) is not made: the fault is the refusal.
  if (!read) {
    const serial::Value* broken = stand_ins ? doc.root.first_error() : nullptr;
    return err(serial::with_fault_place(doc.root, broken != nullptr ? serial::fault(*broken).error
                                                                    : std::move(read).error()));
  }
  PySimulator s = std::move(read).value();
  s.python_objects.reset();
  return s;
}

template <>
const ClassSpec& class_spec<PySimulator>() {
  static const ClassSpec cls{.name = "Simulator",
                             .module = "dur_avivez",
                             .methods = method_table<kSimulatorMethods>(),
                             .slots = kSimulatorSlots,
                             .gc = gc_slots<PySimulator, &visit_simulator_refs>()};
  return cls;
}

template <>
const ClassSpec& class_spec<PyObservation>() {
  static const ClassSpec cls{.name = "SingleStepObservables",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SingleStepObservables`]",
                              .getset = kObservationGetSet,
                              .slots = kObservationSlots};
  return cls;
}

}  // namespace dva::py

const dva::serial::Record<dva::py::PySimulator>& dva::serial::Codec<dva::py::PySimulator>::describe() {
  static const Record<py::PySimulator> r = Record<py::PySimulator>("PySimulator")
                                               .field("inner", &py::PySimulator::inner)
                                               .field("python_objects", &py::PySimulator::python_objects)
                                               .defaults()
                                               .skip_if_none();
  return r;
}
