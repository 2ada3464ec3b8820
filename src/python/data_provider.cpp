// The data provider of the submodule `vediduzo`: `ViriraveZiriVuziride`, its
// constructor over the process's data-provider context and runtime, its
// token and block methods with their result classes `TokenInfo`,
// `AllTokenColumns` and `BlockInfoColumns`, and the bound class
// `BlockNumberOrTimestamp`. Every method checks and converts its arguments first,
// then runs the data set's cached call (the same call the engine makes, so
// both share cache files) by blocking on the runtime with the interpreter
// lock held, and raises ZadadezeZeziDedidudiDeduz on failure.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "clock/runtime.hpp"
#include "python/class_layer.hpp"
#include "python/columns.hpp"
#include "python/convert.hpp"
#include "python/data_provider.hpp"
#include "python/module_parts.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/route.hpp"
#include "vediduzo/datasets/token_info.hpp"

namespace dva::py {

namespace {

// What Python sees of a token: absent texts read as empty ones.
struct PyTokenInfo {
  std::string address;
  std::string name;
  std::string symbol;
  std::uint8_t decimals = 0;
  bool verified = false;
};

struct AllTokenColumns {
  std::vector<std::string> address;
  std::vector<std::string> name;
  std::vector<std::string> symbol;
  std::vector<std::uint8_t> decimals;
  std::vector<bool> verified;
};

struct BlockInfoColumns {
  std::vector<std::uint64_t> number;
  std::vector<std::int64_t> timestamp;  // whole seconds since 1970, the fraction dropped
};

PyTokenInfo py_token(clock::TokenInfo t) {
  return PyTokenInfo{t.address.lower_text(), std::move(t.name).value_or(""), std::move(t.symbol).value_or(""),
                     t.decimals, t.verified};
}

// The blockchain argument, checked before anything is asked.
Result<clock::Blockchain, BindingError> blockchain_arg(std::string_view method, const std::string& text) {
  auto chain = clock::parse_blockchain(text);
  if (!chain) return err(provider_error("Error in " + std::string(method) + ": " + chain.error()));
  return chain.value();
}

// ---------------------------------------------------------------------------
// TokenInfo

std::string token_text(const PyTokenInfo& t) {
  return "TokenInfo(address='" + t.address + "', name='" + t.name + "', symbol='" + t.symbol +
         "', decimals=" + std::to_string(t.decimals) + ", verified=" + (t.verified ? "true" : "false") + ")";
}

PyObject* token_info_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"to_dict", {}};
  return method<PyTokenInfo>(self, args, n, kw, sig, Access::Shared, [](PyTokenInfo& t, const Arguments&) -> Outcome {
    Object dict = check(PyDict_New());
    check_status(PyDict_SetItemString(dict.get(), "address", to_py_str(t.address).get()));
    check_status(PyDict_SetItemString(dict.get(), "name", to_py_str(t.name).get()));
    check_status(PyDict_SetItemString(dict.get(), "symbol", to_py_str(t.symbol).get()));
    check_status(PyDict_SetItemString(dict.get(), "decimals", to_py_uint(t.decimals).get()));
    check_status(PyDict_SetItemString(dict.get(), "verified", to_py_bool(t.verified).get()));
    return dict;
  });
}

PyObject* token_info_repr(PyObject* self) {
  return getter<PyTokenInfo>(self, [](PyTokenInfo& t) -> Outcome { return to_py_str(token_text(t)); });
}

PyMethodDef kTokenInfoMethods[] = {
    {"to_dict", fastcall(token_info_to_dict), METH_FASTCALL | METH_KEYWORDS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};
const PyType_Slot kTokenInfoSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&token_info_repr)},
                                       {Py_tp_str, reinterpret_cast<void*>(&token_info_repr)},
                                       {0, nullptr}};

// ---------------------------------------------------------------------------
// Columns classes


PyObject* all_token_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  return method<AllTokenColumns>(self, args, n, kw, sig, Access::Exclusive,
                                 [](AllTokenColumns& c, const Arguments&) -> Outcome {
                                   Object dict = check(PyDict_New());
                                   const auto put = [&](const char* key, Object list) {
                                     check_status(PyDict_SetItemString(dict.get(), key, list.get()));
                                   };
                                   put("address", to_py_str_list(std::exchange(c.address, {})));
                                   put("name", to_py_str_list(std::exchange(c.name, {})));
                                   put("symbol", to_py_str_list(std::exchange(c.symbol, {})));
                                   put("decimals", int_list(std::exchange(c.decimals, {})));
                                   put("verified", bool_list(std::exchange(c.verified, {})));
                                   return dict;
                                 });
}

PyObject* all_token_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return describe_columns(args, n, kw,
                          {{"address", std::nullopt, "Sequence[str]"},
                           {"name", std::nullopt, "Sequence[str]"},
                           {"symbol", std::nullopt, "Sequence[str]"},
                           {"decimals", std::nullopt, "Sequence[int]"},
                           {"verified", std::nullopt, "Sequence[bool]"}});
}

PyMethodDef kAllTokenColumnsMethods[] = {
    {"describe", fastcall(all_token_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("AllTokenColumns")},
    {"move_as_dict", fastcall(all_token_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// Date-times


// ---------------------------------------------------------------------------
// BlockNumberOrTimestamp

PyObject* bound_block_number(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"block_number", {"n"}};
  return function(args, n, kw, sig, [](const Arguments& a) -> Outcome {
    return make_instance(BlockBound{clock::BlockNumberOrTimestamp::block(arg_u64(a, 0))});
  });
}

PyObject* bound_timestamp(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"timestamp", {"t"}};
  return function(args, n, kw, sig, [](const Arguments& a) -> Outcome {
    return make_instance(BlockBound{clock::BlockNumberOrTimestamp::timestamp(utc_time_arg(a, 0))});
  });
}

PyMethodDef kBlockBoundMethods[] = {
    {"block_number", fastcall(bound_block_number), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "block_number(n)\n--\n\n"},
    {"timestamp", fastcall(bound_timestamp), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "timestamp(t)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// BlockInfoColumns


PyObject* block_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  return method<BlockInfoColumns>(self, args, n, kw, sig, Access::Exclusive,
                                  [](BlockInfoColumns& c, const Arguments&) -> Outcome {
                                    Object dict = check(PyDict_New());
                                    check_status(PyDict_SetItemString(dict.get(), "number",
                                                                      int_list(std::exchange(c.number, {})).get()));
                                    check_status(PyDict_SetItemString(
                                        dict.get(), "timestamp", int_list(std::exchange(c.timestamp, {})).get()));
                                    return dict;
                                  });
}

PyObject* block_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return describe_columns(args, n, kw,
                          {{"number", std::nullopt, "Sequence[int]"}, {"timestamp", std::nullopt, "Sequence[int]"}});
}

PyMethodDef kBlockColumnsMethods[] = {
    {"describe", fastcall(block_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("BlockInfoColumns")},
    {"move_as_dict", fastcall(block_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// ViriraveZiriVuziride

PyObject* provider_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> PyObject* {
    static char config_path_name[] = "config_path";
    static char* names[] = {config_path_name, nullptr};
    PyObject* path = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:ViriraveZiriVuziride", names, &path)) throw PyErrPending{};
    std::optional<std::string> config_path;
    if (path != Py_None) {
      if (!PyUnicode_Check(path)) {
        raise(PyExc_TypeError, "argument 'config_path': " + cannot_convert(path, "PyString"));
      }
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(path, &size);
      if (text == nullptr) throw PyErrPending{};
      config_path.emplace(text, static_cast<std::size_t>(size));
    }
    auto context = config_path ? vediduzo::data_provider_context_for_path(*config_path)
                               : vediduzo::data_provider_context();
    if (!context) {
      binding_error_to_pyerr(provider_error("Error initializing ViriraveZiriVuziride: " + context.error().message()));
      return nullptr;
    }
    auto runtime = clock::runtime_instance();
    if (!runtime) {
      binding_error_to_pyerr(provider_error(runtime.error().message()));
      return nullptr;
    }
    return make_instance_of<DataProvider>(type, DataProvider{context.value(), runtime.value()}).release();
  });
}

PyObject* provider_token_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"token_info", {"blockchain", "token"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string blockchain = arg_str(a, 0);
    const std::string token = arg_str(a, 1);
    DVA_TRY(clock::Blockchain chain, blockchain_arg("token_info", blockchain));
    auto found = run_cached<vediduzo::TokenInfoDataSet>(p, {chain, vediduzo::parse_token_descriptor(token)});
    if (!found) return err(call_error("token_info", found.error()));
    if (!found.value()) return err(provider_error("Error in token_info()"));
    return make_instance(py_token(std::move(*found.value())));
  });
}

PyObject* provider_all_token_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"all_token_info", {"blockchain"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string blockchain = arg_str(a, 0);
    DVA_TRY(clock::Blockchain chain, blockchain_arg("all_token_info", blockchain));
    auto tokens = run_cached<vediduzo::AllTokenInfoDataSet>(p, {chain});
    if (!tokens) return err(call_error("all_token_info", tokens.error()));
    AllTokenColumns c;
    for (clock::TokenInfo& t : tokens.value()) {
      PyTokenInfo row = py_token(std::move(t));
      c.address.push_back(std::move(row.address));
      c.name.push_back(std::move(row.name));
      c.symbol.push_back(std::move(row.symbol));
      c.decimals.push_back(row.decimals);
      c.verified.push_back(row.verified);
    }
    return make_instance(std::move(c));
  });
}

PyObject* provider_blocks_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"blocks_from_interval", {"blockchain", "begin", "end"}, 2};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string blockchain = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp begin = arg_instance<BlockBound>(a, 1).value.bound;
    const std::optional<clock::BlockNumberOrTimestamp> end = bound_arg(a, 2);
    DVA_TRY(clock::Blockchain chain, blockchain_arg("blocks_from_interval", blockchain));
    auto rows = run_cached<vediduzo::BlocksFromIntervalDataSet>(p, {chain, begin, end, std::nullopt, std::nullopt});
    if (!rows) return err(call_error("blocks_from_interval", rows.error()));
    BlockInfoColumns c;
    c.number.reserve(rows.value().size());
    c.timestamp.reserve(rows.value().size());
    for (const clock::BlockInfo& b : rows.value()) {
      c.number.push_back(b.number);
      c.timestamp.push_back(b.timestamp.unix_seconds());
    }
    return make_instance(std::move(c));
  });
}

PyObject* provider_get_timestamps_from_interval(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get_timestamps_from_interval", {"timestamp_start", "timestamp_end"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const UtcTime start = utc_time_arg(a, 0);
    const UtcTime end = utc_time_arg(a, 1);
    auto rows = run_cached<vediduzo::BlocksFromIntervalDataSet>(
        p, {clock::Blockchain::Ethereum, clock::BlockNumberOrTimestamp::timestamp(start),
            clock::BlockNumberOrTimestamp::timestamp(end), std::nullopt, std::nullopt});
    if (!rows) return err(call_error("get_timestamps_from_interval", rows.error()));
    Object list = check(PyList_New(static_cast<Py_ssize_t>(rows.value().size())));
    for (std::size_t i = 0; i < rows.value().size(); ++i) {
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), utc_datetime(rows.value()[i].timestamp).release());
    }
    return list;
  });
}

PyMethodDef kProviderMethods[] = {
    {"token_info", fastcall(provider_token_info), METH_FASTCALL | METH_KEYWORDS,
     "token_info($self, blockchain, token)\n--\n\n"},
    {"all_token_info", fastcall(provider_all_token_info), METH_FASTCALL | METH_KEYWORDS,
     "all_token_info($self, blockchain)\n--\n\n"},
    {"blocks_from_interval", fastcall(provider_blocks_from_interval), METH_FASTCALL | METH_KEYWORDS,
     "blocks_from_interval($self, blockchain, begin, end=None)\n--\n\n"},
    {"get_timestamps_from_interval", fastcall(provider_get_timestamps_from_interval), METH_FASTCALL | METH_KEYWORDS,
     "get_timestamps_from_interval($self, timestamp_start, timestamp_end)\n--\n\n"},
    DVA_POOL_DATA_METHODS
    DVA_POOL_SERIES_METHODS
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

UtcTime utc_time_arg(const Arguments& a, std::size_t i) { return utc_time_of(a[i], a, i); }

UtcTime utc_time_of(PyObject* obj, const Arguments& a, std::size_t i) {
  const DatetimeApi& api = datetime_api();
  const int is_datetime = PyObject_IsInstance(obj, api.datetime_class);
  if (is_datetime < 0) throw PyErrPending{};
  if (is_datetime == 0) argument_error(a, i, cannot_convert(obj, "PyDateTime"));
  Object tz = check(PyObject_GetAttrString(obj, "tzinfo"));
  if (tz.get() == Py_None) argument_error(a, i, "expected a datetime with non-None tzinfo");
  const int is_utc = PyObject_RichCompareBool(tz.get(), api.utc, Py_EQ);
  if (is_utc < 0) throw PyErrPending{};
  if (is_utc == 0) raise(PyExc_ValueError, "expected datetime.timezone.utc");
  const auto field = [&](const char* name) {
    Object v = check(PyObject_GetAttrString(obj, name));
    const long n = PyLong_AsLong(v.get());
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
  civil.nanosecond = static_cast<std::uint32_t>(field("microsecond")) * 1000u;
  auto t = UtcTime::from_civil(civil);
  if (!t) dva::stop("a datetime's fields always make a time");
  return t.value();
}

std::optional<clock::BlockNumberOrTimestamp> bound_arg(const Arguments& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return arg_instance<BlockBound>(a, i).value.bound;
}

BindingError provider_error(std::string text) { return BindingError::virirave(ChainedError(std::move(text))); }

BindingError call_error(std::string_view method, const ChainedError& e) {
  return provider_error("Error in " + std::string(method) + ": Generic error: " + e.message());
}

template <>
const ClassSpec& class_spec<PyTokenInfo>() {
  static const ClassSpec cls{.name = "TokenInfo", .module = "dur_avivez", .methods = kTokenInfoMethods,
                              .slots = kTokenInfoSlots};
  return cls;
}

template <>
const ClassSpec& class_spec<AllTokenColumns>() {
  static const ClassSpec cls{.name = "AllTokenColumns", .module = "dur_avivez", .methods = kAllTokenColumnsMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<BlockBound>() {
  static const ClassSpec cls{.name = "BlockNumberOrTimestamp", .module = "rivavezavi", .methods = kBlockBoundMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<BlockInfoColumns>() {
  static const ClassSpec cls{.name = "BlockInfoColumns", .module = "dur_avivez", .methods = kBlockColumnsMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<DataProvider>() {
  static const ClassSpec cls{.name = "ViriraveZiriVuziride", .module = "dur_avivez", .signature = "(config_path=None)",
                              .constructor = &provider_new, .methods = kProviderMethods};
  return cls;
}

void add_data_provider(PyObject* vediduzo_module) { add_class<DataProvider>(vediduzo_module); }

void add_data_provider_classes(PyObject* vediduzo_module) { add_class<BlockBound>(vediduzo_module); }

}  // namespace dva::py
