// The data provider of the submodule `vediduzo`: `ViriraveZiriVuziride`, its
// constructor over the process's data-provider context and runtime, its own
// spot-value methods, the method table (the data sets' methods are declared
// in python/datasets/), the argument readers the declarations share, and
// the bound class `BlockNumberOrTimestamp`. Every method checks and converts
// its arguments first, then runs its call (for a data set the cached call
// the engine makes too, so both share cache files) by blocking on the
// runtime with the interpreter lock held, and raises
// ZadadezeZeziDedidudiDeduz on failure.
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/cut_short.hpp"
#include "base/time.hpp"
#include "base/wide_int.hpp"
#include "clock/runtime.hpp"
#include "clock/spot_values.hpp"
#include "core/address.hpp"
#include "python/class_layer.hpp"
#include "python/convert.hpp"
#include "python/data_classes.hpp"
#include "python/data_provider.hpp"
#include "python/data_set_method.hpp"
#include "python/datasets/provider_methods.hpp"
#include "python/module_parts.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/engine_source.hpp"

namespace dva::py {

namespace {

// ---------------------------------------------------------------------------
// BlockNumberOrTimestamp

Outcome bound_block_number(const Arguments& a) {
  return make_instance(BlockBound{clock::BlockNumberOrTimestamp::block(arg_int<std::uint64_t>(a, 0))});
}

Outcome bound_timestamp(const Arguments& a) {
  return make_instance(BlockBound{clock::BlockNumberOrTimestamp::timestamp(utc_time_arg(a, 0))});
}

// The quoted text names the parameters, and a handler reads them by position: index 0 is `n` in
// the first method and `t` in the second.
constexpr Method<BlockBound> kBlockBoundMethods[] = {
    static_method<BlockBound>("block_number", "n", bound_block_number),
    static_method<BlockBound>("timestamp", "t", bound_timestamp),
};

// ---------------------------------------------------------------------------
// ViriraveZiriVuziride

Outcome provider_new(PyTypeObject* type, const Arguments& a) {
  // An omitted config_path and an explicit None are the same here: both lead to the context made
  // without a path.
  const std::optional<std::string> config_path = optional_str(a, 0);
  auto context = config_path ? vediduzo::data_provider_context_for_path(*config_path)
                             : vediduzo::data_provider_context();
  // The context is made before the runtime is asked for, so a configuration failure is the one
  // reported when both would fail.
  if (!context) return err(provider_error("Error initializing ViriraveZiriVuziride: " + context.error().message()));
  auto runtime = provider_runtime();
  // The kept failure already begins with the provider's prefix, so the
  // message carries it twice.
  if (!runtime) return err(provider_error(runtime.error().chain_text()));
  return make_instance_of<DataProvider>(type, DataProvider{context.value(), runtime.value()});
}
constexpr Constructor kProviderInit{"config_path=None", provider_new};

// ---------------------------------------------------------------------------
// Spot values

// A block number's decimal text: digits after at most one "+" (a lone "+"
// or a "-" is an invalid digit).
Result<std::uint64_t, ParseIntError> block_number_text(std::string_view text) {
  // "" and "+" fail differently: the first is Empty, the second InvalidDigit. "+12" loses its sign
  // and is read as 12.
  if (text.empty()) return err(ParseIntError::Empty);
  if (text.front() == '+') {
    if (text.size() == 1) return err(ParseIntError::InvalidDigit);
    text.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return err(ParseIntError::InvalidDigit);
    // Both steps are checked, so the largest text accepted is 18446744073709551615. For one more,
    // v is 1844674407370955161 before the last digit; times 10 still fits, and adding 6 overflows.
    // Digits are read left to right, so the first problem met decides the error: twenty nines
    // followed by "x" give TooLarge, not InvalidDigit.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return err(ParseIntError::TooLarge);
    }
  }
  return v;
}

// Reads the pool address for both spot-value methods; `method` only fills the error prefix. The
// quoted input is shortened, so a very long argument does not flood the message.
Result<vediduzo::Asset, BindingError> spot_pool_arg(std::string_view method, const std::string& text) {
  auto bytes = parse_hex_address(text);
  if (!bytes) {
    return err(provider_error("Error in " + std::string(method) + ": Invalid asset address " + cut_short(text) + ": " +
                              bytes.error().message()));
  }
  return vediduzo::Asset{Address(bytes.value())};
}

// The text is taken as a block number only, never as a timestamp. The prefix is fixed to
// get_spot_values, the one method that calls this.
Result<clock::BlockNumberOrTimestamp, BindingError> spot_block_arg(const std::string& text) {
  auto n = block_number_text(text);
  if (!n) {
    return err(provider_error("Error in get_spot_values: Invalid block number: " + std::string(to_string(n.error()))));
  }
  return clock::BlockNumberOrTimestamp::block(n.value());
}

// The list starts with empty slots and PyList_SET_ITEM takes over each new float's reference,
// hence release(). An empty vector gives an empty list.
Object float_list(const std::vector<double>& values) {
  Object list = check(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyValue<double>::to_py(values[i]).release());
  }
  return list;
}


// Returns a pair of lists of times and values. All four arguments are read from Python before any
// text is parsed, so a wrong argument type is reported ahead of a malformed address or block
// number.
Outcome provider_get_spot_values(DataProvider& p, const Arguments& a) {
  const std::string pool_text = arg_str(a, 0);
  const std::string begin_text = arg_str(a, 1);
  std::optional<std::string> end_text;
  // The slot is null when the argument was omitted; None counts the same. In both cases `end`
  // stays empty and the series is asked for without an end block.
  if (a[2] != nullptr && a[2] != Py_None) end_text = arg_str(a, 2);
  const auto limit = arg_opt_int<std::uint32_t>(a, 3, Overflow::Named);
  DVA_TRY(vediduzo::Asset pool, spot_pool_arg("get_spot_values", pool_text));
  DVA_TRY(clock::BlockNumberOrTimestamp begin, spot_block_arg(begin_text));
  std::optional<clock::BlockNumberOrTimestamp> end;
  if (end_text) {
    DVA_TRY(end, spot_block_arg(*end_text));
  }
  // The lambda refers to the locals above by reference, so they must stay alive until this call
  // has returned its result.
  auto series =
      block_on_released(p, [&] { return vediduzo::pool_spot_series(*p.context, pool, begin, end, limit); });
  // The series' own text follows the method's prefix, also for a pool
  // without data ("Generic error: No data available for the given pool
  // address"), as the spot-value operations write it.
  if (!series) return err(provider_error("Error in get_spot_values: " + data_error_text(series.error())));
  const auto& times = series.value().times;
  Object py_times = check(PyList_New(static_cast<Py_ssize_t>(times.size())));
  for (std::size_t i = 0; i < times.size(); ++i) {
    PyList_SET_ITEM(py_times.get(), static_cast<Py_ssize_t>(i), utc_datetime(times[i]).release());
  }
  Object values = float_list(series.value().values);
  // PyTuple_Pack adds its own references, unlike PyList_SET_ITEM, so py_times and values keep
  // theirs and drop them normally on return.
  return check(PyTuple_Pack(2, py_times.get(), values.get()));
}

Outcome provider_get_spot_values_at_timestamps(DataProvider& p, const Arguments& a) {
  const std::string pool_text = arg_str(a, 0);
  std::vector<UtcTime> moments;
  // Each item is checked as part of argument 1, so an error names `timestamps` and not the item's
  // place. This runs before the address is parsed, so a bad moment is reported first.
  for (const Object& item : arg_sequence(a, 1)) moments.push_back(utc_time_of(item.get(), a, 1, OtherZone::ArgumentError));
  DVA_TRY(vediduzo::Asset pool, spot_pool_arg("get_spot_values_at_timestamps", pool_text));
  const vediduzo::LibraryDataSource source(p.context);
  auto values =
      block_on_released(p, [&] { return clock::spot_values_at_timestamps(source, pool.address, moments); });
  if (!values) return err(provider_error("Error in get_spot_values_at_timestamps: " + data_error_text(values.error())));
  return float_list(values.value());
}

// The table of the provider's methods, made once when the class is.
constexpr Method<DataProvider> kSpotValueMethods[] = {
    shared_method<DataProvider>("get_spot_values", "pool_address, begin, end=None, limit=None",
                                provider_get_spot_values),
    shared_method<DataProvider>("get_spot_values_at_timestamps", "pool_address, timestamps",
                                provider_get_spot_values_at_timestamps),
};

// The table is static because the interpreter keeps pointers into it after the class is made.
// Spot-value methods are picked by index, so one added to kSpotValueMethods also needs a line
// here. The macro adds one entry for each data set, and the all-null entry must stay last.
PyMethodDef* provider_methods() {
  static std::vector<PyMethodDef> methods = {
      method_table<kSpotValueMethods>()[0],
      method_table<kSpotValueMethods>()[1],
#define DVA_PROVIDER_METHOD_ENTRY(name) name(),
      DVA_PROVIDER_DATA_SET_METHODS(DVA_PROVIDER_METHOD_ENTRY)
#undef DVA_PROVIDER_METHOD_ENTRY
      {nullptr, nullptr, 0, nullptr},
  };
  return methods.data();
}

}  // namespace

UtcTime utc_time_arg(const Arguments& a, std::size_t i, OtherZone other_zone) {
  return utc_time_of(a[i], a, i, other_zone);
}

// Accepts datetime.datetime and its subclasses, but only with a zone equal to
// datetime.timezone.utc; a naive datetime is refused, not assumed to be UTC. `a` and `i` serve
// only to name the argument in errors, so `obj` may be an item inside that argument.
UtcTime utc_time_of(PyObject* obj, const Arguments& a, std::size_t i, OtherZone other_zone) {
  const DatetimeApi& api = datetime_api();
  const int is_datetime = PyObject_IsInstance(obj, api.datetime_class);
  if (is_datetime < 0) throw PyErrPending{};
  if (is_datetime == 0) argument_error(a, i, cannot_convert(obj, "PyDateTime"));
  Object tz = check(PyObject_GetAttrString(obj, "tzinfo"));
  if (tz.get() == Py_None) argument_error(a, i, "expected a datetime with non-None tzinfo");
  // Equality, not identity: datetime.timezone(timedelta(0)) passes, while ZoneInfo("UTC") does not
  // compare equal and is refused. A negative result means the comparison itself raised, and that
  // exception is passed on.
  const int is_utc = PyObject_RichCompareBool(tz.get(), api.utc, Py_EQ);
  if (is_utc < 0) throw PyErrPending{};
  if (is_utc == 0) {
    // The caller's choice changes only the kind of exception; the message is the same.
    if (other_zone == OtherZone::ValueError) raise(PyExc_ValueError, "expected datetime.timezone.utc");
    argument_error(a, i, "expected datetime.timezone.utc");
  }
  const auto field = [&](const char* name) {
    Object v = check(PyObject_GetAttrString(obj, name));
    const long n = PyLong_AsLong(v.get());
    // PyLong_AsLong returns -1 both for the number -1 and for a failure, so only a pending
    // exception tells them apart.
    if (n == -1 && PyErr_Occurred()) throw PyErrPending{};
    return n;
  };
  CivilTime civil;
  civil.year = static_cast<std::int32_t>(field("year"));
  civil.month = static_cast<unsigned>(field("month"));
  civil.day = static_cast<unsigned>(field("day"));
  civil.hour = static_cast<unsigned>(field("hour"));
  civil.minute = static_cast<unsigned>(field("minute"));
  civil.second = static_cast<unsigned>(field("second"));
  // Python's largest microsecond, 999999, becomes 999999000 nanoseconds, which fits 32 bits.
  civil.nanosecond = static_cast<std::uint32_t>(field("microsecond")) * 1000u;
  auto t = UtcTime::from_civil(civil);
  if (!t) dva::stop("a datetime's fields always make a time");
  return t.value();
}

// For optional bounds: omitted or None gives nullopt. bound_at below makes no such test, so it is
// for arguments that must be present.
std::optional<clock::BlockNumberOrTimestamp> bound_arg(const Arguments& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return arg_instance<BlockBound>(a, i).value.bound;
}

// Parses an address like spot_pool_arg, but returns the bare parser message, leaving any method
// prefix to the caller.
Result<vediduzo::Asset, std::string> contract_of(const std::string& text) {
  auto bytes = parse_hex_address(text);
  if (!bytes) return err(bytes.error().message());
  return vediduzo::Asset{Address(bytes.value())};
}

Result<clock::Blockchain, std::string> blockchain_of(const std::string& text) { return clock::parse_blockchain(text); }

clock::BlockNumberOrTimestamp bound_at(const Arguments& a, std::size_t i) {
  return arg_instance<BlockBound>(a, i).value.bound;
}

std::optional<std::uint32_t> count_arg(const Arguments& a, std::size_t i) {
  return arg_opt_int<std::uint32_t>(a, i, Overflow::Unchanged);
}

std::optional<std::string> optional_str(const Arguments& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return arg_str(a, i);
}

// The maker is stored here and runs only when the slot is asked for its runtime. The closure holds
// `this`, so the cell must stay at one address for as long as the slot may call it.
ProviderRuntimeCell::ProviderRuntimeCell(clock::RuntimeSlot::Maker maker)
    : slot_([this, maker = std::move(maker)]() -> Result<clock::RuntimeHandle, ChainedError> {
        // failure_ is written here, inside the slot's one attempt, before any
        // caller of get() reads it.
        try {
          auto made = maker();
          if (!made) failure_ = made.error().chain_text();
          return made;
        } catch (const std::exception& e) {
          failure_ = e.what();
          return err(ChainedError(failure_));
        }
      }) {}

// The error is rebuilt from the kept text on each failing call, so later callers see the same
// message as the first.
Result<clock::RuntimeHandle, ChainedError> ProviderRuntimeCell::get() {
  auto runtime = slot_.get();
  if (!runtime) return err(ChainedError(std::string(kProviderRuntimeFailure) + failure_));
  return runtime;
}

// One cell serves the whole process, so every provider object shares its runtime, or its kept
// failure.
Result<clock::RuntimeHandle, ChainedError> provider_runtime() {
  // Never destroyed: worker threads may still be parked at process exit.
  static ProviderRuntimeCell* const cell = new ProviderRuntimeCell(clock::RuntimeSlot::default_maker());
  return cell->get();
}

BindingError provider_error(std::string text) { return BindingError::virirave(ChainedError(std::move(text))); }

// Error alternatives differ in what they hold. Where `error` has causes(), its chain is written
// after the message; for the others the message is all there is.
std::string data_error_text(const clock::DataAccessError& e) {
  const ChainedError* inner = std::visit(
      [](const auto& v) -> const ChainedError* {
        if constexpr (requires { v.error.causes(); }) return &v.error;
        else return nullptr;
      },
      e.variant());
  if (inner == nullptr) return e.message();
  // The display shows the inner error's message; the chain writes the rest.
  return ChainedError(e.message(), *inner).chain_text();
}


template <>
const ClassSpec& class_spec<BlockBound>() {
  static const ClassSpec cls{.name = "BlockNumberOrTimestamp", .module = "rivavezavi", .methods = method_table<kBlockBoundMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<DataProvider>() {
  // Built on the first call and then reused, which is also when provider_methods() first puts its
  // table together.
  static const ClassSpec cls{.name = "ViriraveZiriVuziride", .module = "dur_avivez", .signature = constructor_signature(kProviderInit.params),
                              .constructor = constructor_of<DataProvider, kProviderInit>(), .methods = provider_methods()};
  return cls;
}

void add_data_provider(PyObject* vediduzo_module) { add_class<DataProvider>(vediduzo_module); }

void add_data_provider_classes(PyObject* vediduzo_module) { add_class<BlockBound>(vediduzo_module); }

}  // namespace dva::py
