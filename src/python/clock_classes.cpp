// `SimulationClock` and `SimulationTime`. Each read holds the loan's lock for
// one engine computation only; the Python results are made after it is
// released. Every date computation is the clock library's.
#include "python/clock_classes.hpp"

#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>

#include "python/convert.hpp"
#include "python/data_provider.hpp"

namespace dva::py {

namespace {

constexpr std::string_view kTarget = "dur_avivez::simulation_clock";

// Runs f on the lent time, or GuardDroppedError once the loan has ended.
template <class F>
auto read_time(const OwnedRef<clock::SimulationTime>& handle, F&& f)
    -> Result<decltype(f(std::declval<const clock::SimulationTime&>())), BindingError> {
  auto view = handle.try_read();
  if (!view) return err(BindingError::guard_dropped());
  return f(view->get());
}


Outcome simulator_error(const clock::DataAccessError& e) { return err(BindingError::simulator(e.message())); }

// A signed span as datetime.timedelta (below a microsecond dropped).
Object to_timedelta(Duration d) {
  static PyObject* timedelta = nullptr;
  if (timedelta == nullptr) {
    Object module = check(PyImport_ImportModule("datetime"));
    timedelta = check(PyObject_GetAttrString(module.get(), "timedelta")).release();
  }
  Object seconds = to_py_int(d.secs());
  Object micros = to_py_uint(d.subsec_nanos() / 1000);
  Object args = check(PyTuple_Pack(3, to_py_int(0).get(), seconds.get(), micros.get()));
  return check(PyObject_Call(timedelta, args.get(), nullptr));
}

// ---------------------------------------------------------------------------
// SimulationClock

template <class Body>
PyObject* clock_method(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw, const Signature& sig,
                       std::string_view span, Body&& body) {
  return method<PySimulationClock>(self, args, n, kw, sig, Access::Shared,
                                   [&](PySimulationClock& c, const Arguments&) {
                                     return traced(kTarget, span, [&] { return body(c); });
                                   });
}

PyObject* current_block(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"current_block", {}};
  return clock_method(self, args, n, kw, sig, "current_block",
                      [](PySimulationClock& c) -> Outcome { return to_py_uint(c.current_block); });
}

PyObject* previous_observable_block(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"previous_observable_block", {}};
  return clock_method(self, args, n, kw, sig, "previous_observable_block", [](PySimulationClock& c) -> Outcome {
    return to_py_uint(c.current_block == 0 ? 0 : c.current_block - 1);
  });
}

Outcome current_time_outcome(const PySimulationClock& c) {
  auto t = clock_current_time(c);
  if (!t.ok()) return err(std::move(t).error());
  return utc_datetime(t.value());
}

PyObject* current_time(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"current_time", {}};
  return clock_method(self, args, n, kw, sig, "current_time", current_time_outcome);
}

PyObject* elapsed_time(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"elapsed_time", {}};
  return clock_method(self, args, n, kw, sig, "elapsed_time", [](PySimulationClock& c) -> Outcome {
    Result<UtcTime, BindingError> now = [&] {
      log::Span span(log::Level::Trace, kTarget, "current_time");
      auto entered = span.entered();
      return clock_current_time(c);
    }();
    if (!now.ok()) return err(std::move(now).error());
    auto start = read_time(c.time, [](const clock::SimulationTime& t) { return t.start_block_timestamp(); });
    if (!start.ok()) return err(std::move(start).error());
    return to_timedelta(now.value().since(start.value()));
  });
}

PyObject* simulation_time(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"simulation_time", {}};
  return clock_method(self, args, n, kw, sig, "py_simulation_time",
                      [](PySimulationClock& c) -> Outcome { return make_instance(PySimulationTime{c.time}); });
}

PyObject* clock_repr(PyObject* self) {
  return getter<PySimulationClock>(self, [](PySimulationClock& c) -> Outcome {
    return to_py_str("SimulationClock { current_block: " + std::to_string(c.current_block) + " }");
  });
}

PyMethodDef kClockMethods[] = {
    {"current_block", fastcall(current_block), METH_FASTCALL | METH_KEYWORDS, "current_block($self)\n--\n\n"},
    {"previous_observable_block", fastcall(previous_observable_block), METH_FASTCALL | METH_KEYWORDS,
     "previous_observable_block($self)\n--\n\n"},
    {"current_time", fastcall(current_time), METH_FASTCALL | METH_KEYWORDS, "current_time($self)\n--\n\n"},
    {"elapsed_time", fastcall(elapsed_time), METH_FASTCALL | METH_KEYWORDS, "elapsed_time($self)\n--\n\n"},
    {"simulation_time", fastcall(simulation_time), METH_FASTCALL | METH_KEYWORDS,
     "simulation_time($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

const PyType_Slot kClockSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&clock_repr)}, {0, nullptr}};

// ---------------------------------------------------------------------------
// SimulationTime

template <class Body>
PyObject* time_method(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw, const Signature& sig,
                      Body&& body) {
  return method<PySimulationTime>(self, args, n, kw, sig, Access::Shared,
                                  [&](PySimulationTime& t, const Arguments& a) {
                                    return traced(kTarget, sig.name, [&] { return body(t, a); });
                                  });
}

// The outcome of a read that gives a time (or nothing) for Python.
Outcome time_outcome(Result<std::optional<UtcTime>, BindingError> r) {
  if (!r.ok()) return err(std::move(r).error());
  return r.value() ? utc_datetime(*r.value()) : py_none();
}

Outcome block_outcome(Result<std::optional<std::uint64_t>, BindingError> r) {
  if (!r.ok()) return err(std::move(r).error());
  return r.value() ? to_py_uint(*r.value()) : py_none();
}

Outcome start_block_outcome(const PySimulationTime& t) {
  return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
    return std::optional<std::uint64_t>(s.start_block.value);
  }));
}

Outcome stop_block_outcome(const PySimulationTime& t) {
  return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
    return s.stop_block ? std::optional<std::uint64_t>(s.stop_block->value) : std::nullopt;
  }));
}

PyObject* start_block(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"start_block", {}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments&) { return start_block_outcome(t); });
}

PyObject* stop_block(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"stop_block", {}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments&) { return stop_block_outcome(t); });
}

PyObject* start_time(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"start_time", {}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments&) {
    return time_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
      return std::optional<UtcTime>(s.start_block_timestamp());
    }));
  });
}

PyObject* first_block(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"first_block", {}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments&) {
    return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) { return s.first_block(); }));
  });
}

PyObject* first_time(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"first_time", {}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments&) {
    return time_outcome(read_time(t.inner, [](const clock::SimulationTime& s) { return s.first_time(); }));
  });
}

// A block search or time lookup: the provider's error as SimulatorError.
template <class T, class F>
Outcome provider_call(const PySimulationTime& t, F&& f, Object (*to_py)(T)) {
  auto r = read_time(t.inner, std::forward<F>(f));
  if (!r.ok()) return err(std::move(r).error());
  if (!r.value().ok()) return simulator_error(r.value().error());
  return to_py(r.value().value());
}

Object block_to_py(std::uint64_t b) { return to_py_uint(b); }
Object time_to_py(UtcTime t) { return utc_datetime(t); }
Object seconds_to_py(UtcTime t) { return to_py_int(t.unix_seconds()); }

PyObject* block_at(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"block_at", {"time"}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments& a) {
    const UtcTime when = utc_time_arg(a, 0);
    return provider_call<std::uint64_t>(
        t, [&](const clock::SimulationTime& s) { return s.block_at_timestamp(when); }, block_to_py);
  });
}

PyObject* block_at_timestamp(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"block_at_timestamp", {"timestamp"}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments& a) -> Outcome {
    const std::int64_t seconds = arg_int<std::int64_t>(a, 0);
    // A guard dropped is reported before a timestamp out of range.
    if (t.inner.is_dead()) return err(BindingError::guard_dropped());
    auto when = UtcTime::from_unix(seconds);
    if (!when.ok()) {
      return err(BindingError::simulator(clock::DataAccessError(clock::DataAccessError::InvalidTimeStamp{seconds}).message()));
    }
    return provider_call<std::uint64_t>(
        t, [&](const clock::SimulationTime& s) { return s.block_at_timestamp(when.value()); }, block_to_py);
  });
}

PyObject* time_at(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"time_at", {"block"}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments& a) {
    const std::uint64_t block = arg_int<std::uint64_t>(a, 0);
    return provider_call<UtcTime>(
        t, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block(block); }, time_to_py);
  });
}

PyObject* timestamp_at(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"timestamp_at", {"block"}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments& a) {
    const std::uint64_t block = arg_int<std::uint64_t>(a, 0);
    return provider_call<UtcTime>(
        t, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block(block); }, seconds_to_py);
  });
}

PyObject* clock_at(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"clock_at", {"block"}};
  return time_method(self, args, n, kw, sig, [](PySimulationTime& t, const Arguments& a) -> Outcome {
    return make_instance(PySimulationClock{t.inner, arg_int<std::uint64_t>(a, 0)});
  });
}

// The text has no span of its own: its two reads are the traced reads of
// start_block and stop_block.
PyObject* time_repr(PyObject* self) {
  return getter<PySimulationTime>(self, [](PySimulationTime& t) -> Outcome {
    Outcome start = traced(kTarget, "start_block", [&] { return start_block_outcome(t); });
    if (!start.ok()) return start;
    Outcome stop = traced(kTarget, "stop_block", [&] { return stop_block_outcome(t); });
    if (!stop.ok()) return stop;
    auto text = [](const Object& o) { return str_text(check(PyObject_Str(o.get())).get()); };
    const std::string stop_text = stop.value().get() == Py_None ? std::string("None") : "Some(" + text(stop.value()) + ")";
    return to_py_str("SimulationTime { start_block: " + text(start.value()) + ", stop_block: " + stop_text + " }");
  });
}

#define DVA_TIME_METHOD(name, params) \
  {#name, fastcall(name), METH_FASTCALL | METH_KEYWORDS, #name "($self" params ")\n--\n\n"}

PyMethodDef kTimeMethods[] = {DVA_TIME_METHOD(start_block, ""),
                              DVA_TIME_METHOD(start_time, ""),
                              DVA_TIME_METHOD(stop_block, ""),
                              DVA_TIME_METHOD(block_at, ", time"),
                              DVA_TIME_METHOD(block_at_timestamp, ", timestamp"),
                              DVA_TIME_METHOD(first_block, ""),
                              DVA_TIME_METHOD(first_time, ""),
                              DVA_TIME_METHOD(time_at, ", block"),
                              DVA_TIME_METHOD(timestamp_at, ", block"),
                              DVA_TIME_METHOD(clock_at, ", block"),
                              {nullptr, nullptr, 0, nullptr}};

#undef DVA_TIME_METHOD

const PyType_Slot kTimeSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&time_repr)}, {0, nullptr}};

}  // namespace

Result<UtcTime, BindingError> clock_current_time(const PySimulationClock& c) {
  auto r = read_time(c.time, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block_or_first(c.current_block); });
  if (!r.ok()) return err(std::move(r).error());
  if (!r.value().ok()) return err(BindingError::simulator(r.value().error().message()));
  return r.value().value();
}

PySimulationClock clock_arg(const Arguments& a, std::size_t i) {
  Instance<PySimulationClock>& inst = arg_instance<PySimulationClock>(a, i);
  return inst.value;
}

template <>
const ClassSpec& class_spec<PySimulationClock>() {
  static const ClassSpec cls{.name = "SimulationClock",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SimulationClock`]",
                              .methods = kClockMethods,
                              .slots = kClockSlots};
  return cls;
}

template <>
const ClassSpec& class_spec<PySimulationTime>() {
  static const ClassSpec cls{.name = "SimulationTime",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SimulationClock`]",
                              .methods = kTimeMethods,
                              .slots = kTimeSlots};
  return cls;
}

void add_clock_classes(PyObject* module) {
  add_class<PySimulationClock>(module);
  add_class<PySimulationTime>(module);
}

}  // namespace dva::py
