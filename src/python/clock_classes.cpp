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

// Each span opened in this file goes to this one target, whether traced opens it or elapsed_time
// does so by hand.
constexpr std::string_view kClockTarget = "dur_avivez::simulation_clock";

// Runs f on the lent time, or GuardDroppedError once the loan has ended.
template <class F>
auto read_time(const OwnedRef<clock::SimulationTime>& handle, F&& f)
    -> Result<decltype(f(std::declval<const clock::SimulationTime&>())), BindingError> {
  // The view lives until this function returns, so f must give back a value of its own and not a
  // reference into the time, which would outlast the lock.
  auto view = handle.try_read();
  if (!view) return err(BindingError::guard_dropped());
  return f(view->get());
}


// For bodies that return an Outcome; clock_current_time has another result type and wraps the same
// message itself.
Outcome simulator_error(const clock::DataAccessError& e) { return err(BindingError::simulator(e.message())); }

// A signed span as datetime.timedelta (below a microsecond dropped).
Object to_timedelta(Duration d) {
  // Looked up on first use and then kept for the life of the process, since release() gives up the
  // owning handle. A failed lookup leaves the pointer null, so the next call tries again.
  static PyObject* timedelta = nullptr;
  if (timedelta == nullptr) {
    Object module = check(PyImport_ImportModule("datetime"));
    timedelta = check(PyObject_GetAttrString(module.get(), "timedelta")).release();
  }
  // The arguments are days, seconds and microseconds. Days stay 0 because timedelta carries the
  // seconds over itself: 90000 s becomes 1 day and 3600 s. Of 1500 ns, 1 microsecond is kept.
  // PyTuple_Pack takes its own references, so the temporary zero may go at the end of the
  // statement.
  Object seconds = to_py_int(d.secs());
  Object micros = to_py_uint(d.subsec_nanos() / 1000);
  Object args = check(PyTuple_Pack(3, to_py_int(0).get(), seconds.get(), micros.get()));
  return check(PyObject_Call(timedelta, args.get(), nullptr));
}

// ---------------------------------------------------------------------------
// SimulationClock

// A method's body run inside the TRACE span of the method's name.
template <class V, Outcome (*Body)(V&, const Arguments&)>
Outcome in_span(V& v, const Arguments& a) {
  // Body is a template argument, so each instantiation is a plain function that fits the method
  // table, and the span takes its name from the table entry's signature.
  return traced(kClockTarget, a.signature().name, [&] { return Body(v, a); });
}

// Reads only the clock's own field, so it still answers after the loan has ended.
Outcome current_block(PySimulationClock& c, const Arguments&) { return to_py_uint(c.current_block); }

Outcome previous_observable_block(PySimulationClock& c, const Arguments&) {
  // The block is unsigned, so 0 - 1 would wrap to the largest 64-bit value; block 0 therefore
  // gives 0, while block 5 gives 4.
  return to_py_uint(c.current_block == 0 ? 0 : c.current_block - 1);
}

Outcome current_time(PySimulationClock& c, const Arguments&) {
  // The read is over by the time utc_datetime runs, so no Python object is made under the lock.
  auto t = clock_current_time(c);
  if (!t.ok()) return err(std::move(t).error());
  return utc_datetime(t.value());
}

// Subtracts the start block's timestamp from the time at the clock's block: 10:00:30 against a
// start of 10:00:00 gives 30 s. The two times come from separate reads and the loan may end
// between them, so each result is checked.
Outcome elapsed_time(PySimulationClock& c, const Arguments&) {
  Result<UtcTime, BindingError> now = [&] {
    // A nested span named like the Python method, closed when the lambda returns and so not
    // covering the read of the start time.
    log::Span span(log::Level::Trace, kClockTarget, "current_time");
    auto entered = span.entered();
    return clock_current_time(c);
  }();
  if (!now.ok()) return err(std::move(now).error());
  auto start = read_time(c.time, [](const clock::SimulationTime& t) { return t.start_block_timestamp(); });
  if (!start.ok()) return err(std::move(start).error());
  return to_timedelta(now.value().since(start.value()));
}

// Its span keeps the name of the call the class has always traced.
Outcome simulation_time(PySimulationClock& c, const Arguments&) {
  // Only the handle is passed on and nothing is read, so an ended loan shows up at the first read
  // of the new object and not here.
  return traced(kClockTarget, "py_simulation_time", [&]() -> Outcome { return make_instance(PySimulationTime{c.time}); });
}

// Needs no loan, unlike the text of SimulationTime: block 7 gives "SimulationClock {
// current_block: 7 }" at any time.
PyObject* clock_repr(PyObject* self) {
  return getter<PySimulationClock>(self, [](PySimulationClock& c) -> Outcome {
    return to_py_str("SimulationClock { current_block: " + std::to_string(c.current_block) + " }");
  });
}

using Clock = PySimulationClock;
// simulation_time stands without in_span because it opens its own span; wrapping it would record
// two for one call.
constexpr Method<Clock> kClockMethods[] = {
    shared_method<Clock>("current_block", "", in_span<Clock, current_block>),
    shared_method<Clock>("previous_observable_block", "", in_span<Clock, previous_observable_block>),
    shared_method<Clock>("current_time", "", in_span<Clock, current_time>),
    shared_method<Clock>("elapsed_time", "", in_span<Clock, elapsed_time>),
    shared_method<Clock>("simulation_time", "", simulation_time),
};

// The zero entry ends the slot list; the interpreter reads on until it meets it.
const PyType_Slot kClockSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&clock_repr)}, {0, nullptr}};

// ---------------------------------------------------------------------------
// SimulationTime

// The outcome of a read that gives a time (or nothing) for Python.
Outcome time_outcome(Result<std::optional<UtcTime>, BindingError> r) {
  // An ended loan becomes the error, an empty optional becomes None.
  if (!r.ok()) return err(std::move(r).error());
  return r.value() ? utc_datetime(*r.value()) : py_none();
}

// The test is on the optional and not on the number, so block 0 comes out as 0 and not as None.
Outcome block_outcome(Result<std::optional<std::uint64_t>, BindingError> r) {
  if (!r.ok()) return err(std::move(r).error());
  return r.value() ? to_py_uint(*r.value()) : py_none();
}

// Takes no Arguments so that time_repr can call it too. The value is wrapped in an optional only
// to share block_outcome; this read never gives None.
Outcome start_block_outcome(const PySimulationTime& t) {
  return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
    return std::optional<std::uint64_t>(s.start_block.value);
  }));
}

// A run without a stop block gives None.
Outcome stop_block_outcome(const PySimulationTime& t) {
  return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
    return s.stop_block ? std::optional<std::uint64_t>(s.stop_block->value) : std::nullopt;
  }));
}

Outcome start_block(PySimulationTime& t, const Arguments&) { return start_block_outcome(t); }

Outcome stop_block(PySimulationTime& t, const Arguments&) { return stop_block_outcome(t); }

Outcome start_time(PySimulationTime& t, const Arguments&) {
  return time_outcome(read_time(t.inner, [](const clock::SimulationTime& s) {
    return std::optional<UtcTime>(s.start_block_timestamp());
  }));
}

// None when the engine has no first block to give; first_time follows the same rule.
Outcome first_block(PySimulationTime& t, const Arguments&) {
  return block_outcome(read_time(t.inner, [](const clock::SimulationTime& s) { return s.first_block(); }));
}

Outcome first_time(PySimulationTime& t, const Arguments&) {
  return time_outcome(read_time(t.inner, [](const clock::SimulationTime& s) { return s.first_time(); }));
}

// A block search or time lookup: the provider's error as SimulatorError.
template <class T, class F>
Outcome provider_call(const PySimulationTime& t, F&& f, Object (*to_py)(T)) {
  // There are two layers of failure. The outer result says whether the loan still stood, the inner
  // one whether the lookup succeeded, and the inner may be opened only once the outer is known to
  // be good. to_py runs last, after the lock is released.
  auto r = read_time(t.inner, std::forward<F>(f));
  if (!r.ok()) return err(std::move(r).error());
  if (!r.value().ok()) return simulator_error(r.value().error());
  return to_py(r.value().value());
}

// These three have the exact Object(T) shape that provider_call takes as a function pointer, and
// so decide the Python form of a lookup's result.
Object block_to_py(std::uint64_t b) { return to_py_uint(b); }
Object time_to_py(UtcTime t) { return utc_datetime(t); }
Object seconds_to_py(UtcTime t) { return to_py_int(t.unix_seconds()); }

Outcome block_at(PySimulationTime& t, const Arguments& a) {
  // Converted before the read begins, so the work on the Python argument stays outside the lock.
  const UtcTime when = utc_time_arg(a, 0);
  return provider_call<std::uint64_t>(
      t, [&](const clock::SimulationTime& s) { return s.block_at_timestamp(when); }, block_to_py);
}

Outcome block_at_timestamp(PySimulationTime& t, const Arguments& a) {
  const std::int64_t seconds = arg_int<std::int64_t>(a, 0);
  // A guard dropped is reported before a timestamp out of range.
  if (t.inner.is_dead()) return err(BindingError::guard_dropped());
  // The range check comes before the engine is asked, so its failure is put into a DataAccessError
  // here to give the caller a SimulatorError like any failed lookup. The loan may still end after
  // the check above; provider_call tests it again.
  auto when = UtcTime::from_unix(seconds);
  if (!when.ok()) {
    return err(BindingError::simulator(clock::DataAccessError(clock::DataAccessError::InvalidTimeStamp{seconds}).message()));
  }
  return provider_call<std::uint64_t>(
      t, [&](const clock::SimulationTime& s) { return s.block_at_timestamp(when.value()); }, block_to_py);
}

Outcome time_at(PySimulationTime& t, const Arguments& a) {
  const std::uint64_t block = arg_int<std::uint64_t>(a, 0);
  return provider_call<UtcTime>(
      t, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block(block); }, time_to_py);
}

Outcome timestamp_at(PySimulationTime& t, const Arguments& a) {
  // The same lookup as time_at, with the result as whole Unix seconds: midnight of 2 January 1970
  // gives 86400 here and a datetime there.
  const std::uint64_t block = arg_int<std::uint64_t>(a, 0);
  return provider_call<UtcTime>(
      t, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block(block); }, seconds_to_py);
}

Outcome clock_at(PySimulationTime& t, const Arguments& a) {
  // The new clock shares this object's handle. The block is stored as given, without a comparison
  // with the start or stop block, and is looked up only when the clock's time is read.
  return make_instance(PySimulationClock{t.inner, arg_int<std::uint64_t>(a, 0)});
}

// The text has no span of its own: its two reads are the traced reads of
// start_block and stop_block.
PyObject* time_repr(PyObject* self) {
  // After the loan has ended the first read fails and repr() raises its error. With start 100 and
  // stop 200 the text is "SimulationTime { start_block: 100, stop_block: Some(200) }"; without a
  // stop block it ends in "stop_block: None }".
  return getter<PySimulationTime>(self, [](PySimulationTime& t) -> Outcome {
    Outcome start = traced(kClockTarget, "start_block", [&] { return start_block_outcome(t); });
    if (!start.ok()) return start;
    Outcome stop = traced(kClockTarget, "stop_block", [&] { return stop_block_outcome(t); });
    if (!stop.ok()) return stop;
    auto text = [](const Object& o) { return str_text(check(PyObject_Str(o.get())).get()); };
    const std::string stop_text = stop.value().get() == Py_None ? std::string("None") : "Some(" + text(stop.value()) + ")";
    return to_py_str("SimulationTime { start_block: " + text(start.value()) + ", stop_block: " + stop_text + " }");
  });
}

using Time = PySimulationTime;
// The second string names the method's argument. time_repr repeats the names start_block and
// stop_block as literals, so a renaming here must be made there too for the spans to agree.
constexpr Method<Time> kTimeMethods[] = {
    shared_method<Time>("start_block", "", in_span<Time, start_block>),
    shared_method<Time>("start_time", "", in_span<Time, start_time>),
    shared_method<Time>("stop_block", "", in_span<Time, stop_block>),
    shared_method<Time>("block_at", "time", in_span<Time, block_at>),
    shared_method<Time>("block_at_timestamp", "timestamp", in_span<Time, block_at_timestamp>),
    shared_method<Time>("first_block", "", in_span<Time, first_block>),
    shared_method<Time>("first_time", "", in_span<Time, first_time>),
    shared_method<Time>("time_at", "block", in_span<Time, time_at>),
    shared_method<Time>("timestamp_at", "block", in_span<Time, timestamp_at>),
    shared_method<Time>("clock_at", "block", in_span<Time, clock_at>),
};

const PyType_Slot kTimeSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&time_repr)}, {0, nullptr}};

}  // namespace

// Shared by current_time and elapsed_time, and it opens no span, so callers add their own. An
// ended loan passes through as it is, while a failed lookup becomes a simulator error.
Result<UtcTime, BindingError> clock_current_time(const PySimulationClock& c) {
  auto r = read_time(c.time, [&](const clock::SimulationTime& s) { return s.try_timestamp_at_block_or_first(c.current_block); });
  if (!r.ok()) return err(std::move(r).error());
  if (!r.value().ok()) return err(BindingError::simulator(r.value().error().message()));
  return r.value().value();
}

PySimulationClock clock_arg(const Arguments& a, std::size_t i) {
  // inst refers into the Python object; returning by value leaves the caller independent of how
  // long the argument lives.
  Instance<PySimulationClock>& inst = arg_instance<PySimulationClock>(a, i);
  return inst.value;
}

template <>
const ClassSpec& class_spec<PySimulationClock>() {
  // Built once on the first call; being static, it stays valid for whoever keeps the returned
  // reference.
  static const ClassSpec cls{.name = "SimulationClock",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SimulationClock`]",
                              .methods = method_table<kClockMethods>(),
                              .slots = kClockSlots};
  return cls;
}

template <>
const ClassSpec& class_spec<PySimulationTime>() {
  static const ClassSpec cls{.name = "SimulationTime",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SimulationClock`]",
                              .methods = method_table<kTimeMethods>(),
                              .slots = kTimeSlots};
  return cls;
}

// Both are registered together because each makes instances of the other, through simulation_time
// and clock_at.
void add_clock_classes(PyObject* module) {
  add_class<PySimulationClock>(module);
  add_class<PySimulationTime>(module);
}

}  // namespace dva::py
