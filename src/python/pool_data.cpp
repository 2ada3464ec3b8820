// The pool data sets' methods of `ViriraveZiriVuziride`: uniswap_v3_pool_info
// (a `UniswapV3PoolInfo`, its text and to_dict) and get_univ3_pool_info (the
// pool of a pair with the most value locked, as a dict). Addresses are read
// before the runtime is entered, so a bad one never reaches the cache or the
// call log.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/columns.hpp"
#include "python/convert.hpp"
#include "python/data_provider.hpp"
#include "python/views.hpp"
#include "vediduzo/datasets/pool_calls.hpp"
#include "vediduzo/datasets/pool_choice.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"

namespace dva::py {

namespace {

// What Python sees of a pool's information: nine fields, the block dropped,
// absent symbols as empty texts.
struct PyPoolInfo {
  std::string token0;
  std::string token1;
  std::string token0_symbol;
  std::string token1_symbol;
  std::uint8_t token0_decimals = 0;
  std::uint8_t token1_decimals = 0;
  UtcTime created_at_timestamp;
  // Kept as a decimal so that both the text and to_dict start from its exact digits.
  BigDecimal fee_tier;
  std::int64_t tick_spacing = 0;
};

// Takes the row by value so that its symbols and fee can be moved out. The initialiser follows the
// order of the fields: token0 and token1 are both strings, so exchanging them would still compile
// and silently swap the tokens.
PyPoolInfo py_pool_info(vediduzo::UniswapV3PoolInfo row) {
  return PyPoolInfo{row.token0.lower_text(),
                    row.token1.lower_text(),
                    std::move(row.token0_symbol).value_or(""),
                    std::move(row.token1_symbol).value_or(""),
                    row.token0_decimals,
                    row.token1_decimals,
                    row.created_at_timestamp,
                    std::move(row.fee_tier),
                    row.tick_spacing};
}

// token1_symbol stands without quotes, as the class has always written it.
std::string pool_info_text(const PyPoolInfo& p) {
  // The decimals are 8-bit integers, which std::to_string widens to int, so 18 is written as the
  // two digits 18 and not as a character. The time stands here as display text, while to_dict
  // gives a datetime.
  return "UniswapV3PoolInfo(token0='" + p.token0 + "', token1='" + p.token1 + "', token0_symbol='" + p.token0_symbol +
         "', token1_symbol=" + p.token1_symbol + ", token0_decimals=" + std::to_string(p.token0_decimals) +
         ", token1_decimals=" + std::to_string(p.token1_decimals) +
         ", created_at_timestamp=" + format_utc_display(p.created_at_timestamp) +
         ", fee_tier=" + p.fee_tier.to_string() + ", tick_spacing=" + std::to_string(p.tick_spacing) + ")";
}

// Builds a new dict on each call, so changes a caller makes to it do not reach the stored
// information. Shared access is enough because nothing in p is changed.
PyObject* pool_info_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"to_dict", {}};
  return method<PyPoolInfo>(self, args, n, kw, sig, Access::Shared, [](PyPoolInfo& p, const Arguments&) -> Outcome {
    Object dict = check(PyDict_New());
    // PyDict_SetItemString adds its own reference and takes none over, so the temporary passed as
    // value can release its count at the end of the statement. The list macros used further down
    // work the other way round.
    const auto put = [&](const char* key, const Object& value) {
      check_status(PyDict_SetItemString(dict.get(), key, value.get()));
    };
    put("token0", to_py_str(p.token0));
    put("token1", to_py_str(p.token1));
    put("token0_symbol", to_py_str(p.token0_symbol));
    put("token1_symbol", to_py_str(p.token1_symbol));
    put("token0_decimals", to_py_uint(p.token0_decimals));
    put("token1_decimals", to_py_uint(p.token1_decimals));
    put("created_at_timestamp", utc_datetime(p.created_at_timestamp));
    // Goes over as decimal text rather than as a double, which would round a fee that has no exact
    // binary form.
    put("fee_tier", decimal_text_to_py(p.fee_tier.to_string()));
    put("tick_spacing", to_py_int(p.tick_spacing));
    return dict;
  });
}

PyObject* pool_info_repr(PyObject* self) {
  return getter<PyPoolInfo>(self, [](PyPoolInfo& p) -> Outcome { return to_py_str(pool_info_text(p)); });
}

// METH_FASTCALL with METH_KEYWORDS is what gives the functions their args, n and kw parameters;
// the flags and the C++ signature have to change together. Python reads the part of the doc string
// before the -- line as the method's signature, and stops at the null entry.
PyMethodDef kPoolInfoMethods[] = {
    {"to_dict", fastcall(pool_info_to_dict), METH_FASTCALL | METH_KEYWORDS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};
// The one function serves repr() and str(), so both give the same text. The entry with slot 0 ends
// the table.
const PyType_Slot kPoolInfoSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&pool_info_repr)},
                                      {Py_tp_str, reinterpret_cast<void*>(&pool_info_repr)},
                                      {0, nullptr}};

Object py_float(double x) { return check(PyFloat_FromDouble(x)); }

// PyList_New makes a list of empty slots, and each is filled once by an item whose reference the
// macro takes over, hence release(). The list must not reach Python code before the loop is done.
Object float_list(const std::vector<double>& items) {
  Object list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), py_float(items[i]).release());
  }
  return list;
}

// The rows of a token-pair pools call column by column: addresses and times
// as texts, absent symbols as empty texts.
struct TokenPairPoolsColumns {
  // Index i in each of these vectors belongs to row i, so all of them must keep the same length.
  std::vector<std::string> pool_address, created_at, token0_address, token0_symbol;
  std::vector<std::uint8_t> token0_decimals;
  std::vector<std::string> token1_address, token1_symbol;
  std::vector<std::uint8_t> token1_decimals;
  std::vector<double> fee_tier;
  std::vector<std::string> evaluated_at;
  std::vector<double> total_value_locked_usd, volume_usd, fees_usd;
};

// Turns rows into columns by pushing one entry on every column for each row: two rows give
// thirteen vectors of length two, and no rows give thirteen empty ones. A new field needs its push
// here, its key in move_as_dict and its entry in describe.
TokenPairPoolsColumns token_pair_pools_columns(std::vector<vediduzo::UniswapV3TokenPairPoolsRowData> rows) {
  TokenPairPoolsColumns c;
  for (auto& r : rows) {
    c.pool_address.push_back(r.pool_address.lower_text());
    c.created_at.push_back(format_utc_display(r.created_at));
    c.token0_address.push_back(r.token0_address.lower_text());
    // An absent symbol still pushes an entry; skipping it would shift the symbols of the later
    // rows against the other columns.
    c.token0_symbol.push_back(std::move(r.token0_symbol).value_or(""));
    c.token0_decimals.push_back(r.token0_decimals);
    c.token1_address.push_back(r.token1_address.lower_text());
    c.token1_symbol.push_back(std::move(r.token1_symbol).value_or(""));
    c.token1_decimals.push_back(r.token1_decimals);
    // The fee is a double in this table, unlike the decimal that PyPoolInfo keeps.
    c.fee_tier.push_back(r.fee_tier.value);
    c.evaluated_at.push_back(format_utc_display(r.evaluated_at));
    c.total_value_locked_usd.push_back(r.total_value_locked_usd.value);
    c.volume_usd.push_back(r.volume_usd.value);
    c.fees_usd.push_back(r.fees_usd.value);
  }
  return c;
}

// Hands the columns to Python and leaves the object empty, which is why it asks for exclusive
// access. A second call succeeds and gives the same keys with empty lists.
PyObject* token_pair_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  return method<TokenPairPoolsColumns>(
      self, args, n, kw, sig, Access::Exclusive, [](TokenPairPoolsColumns& c, const Arguments&) -> Outcome {
        Object dict = check(PyDict_New());
        const auto put = [&](const char* key, const Object& list) {
          check_status(PyDict_SetItemString(dict.get(), key, list.get()));
        };
        // std::exchange leaves a vector that is certainly empty, while one that is merely moved
        // from has an unspecified content. Python dicts keep insertion order, so the order of
        // these calls is the order of columns a caller sees; describe lists them in the same one.
        put("pool_address", to_py_str_list(std::exchange(c.pool_address, {})));
        put("created_at", to_py_str_list(std::exchange(c.created_at, {})));
        put("token0_address", to_py_str_list(std::exchange(c.token0_address, {})));
        put("token0_symbol", to_py_str_list(std::exchange(c.token0_symbol, {})));
        put("token0_decimals", int_list(std::exchange(c.token0_decimals, {})));
        put("token1_address", to_py_str_list(std::exchange(c.token1_address, {})));
        put("token1_symbol", to_py_str_list(std::exchange(c.token1_symbol, {})));
        put("token1_decimals", int_list(std::exchange(c.token1_decimals, {})));
        put("fee_tier", float_list(std::exchange(c.fee_tier, {})));
        put("evaluated_at", to_py_str_list(std::exchange(c.evaluated_at, {})));
        put("total_value_locked_usd", float_list(std::exchange(c.total_value_locked_usd, {})));
        put("volume_usd", float_list(std::exchange(c.volume_usd, {})));
        put("fees_usd", float_list(std::exchange(c.fees_usd, {})));
        return dict;
      });
}

// Registered with METH_STATIC, so no instance arrives and the first parameter goes unused: the
// columns can be described before any row has been fetched. The names and element types are
// written by hand and must follow move_as_dict.
PyObject* token_pair_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  constexpr const char* kText = "Sequence[str]";
  constexpr const char* kInt = "Sequence[int]";
  constexpr const char* kFloat = "Sequence[float]";
  return describe_columns(args, n, kw,
                          {{"pool_address", std::nullopt, kText},
                           {"created_at", std::nullopt, kText},
                           {"token0_address", std::nullopt, kText},
                           {"token0_symbol", std::nullopt, kText},
                           {"token0_decimals", std::nullopt, kInt},
                           {"token1_address", std::nullopt, kText},
                           {"token1_symbol", std::nullopt, kText},
                           {"token1_decimals", std::nullopt, kInt},
                           {"fee_tier", std::nullopt, kFloat},
                           {"evaluated_at", std::nullopt, kText},
                           {"total_value_locked_usd", std::nullopt, kFloat},
                           {"volume_usd", std::nullopt, kFloat},
                           {"fees_usd", std::nullopt, kFloat}});
}

PyMethodDef kTokenPairColumnsMethods[] = {
    {"describe", fastcall(token_pair_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("UniswapV3TokenPairPoolsRowDataColumns")},
    {"move_as_dict", fastcall(token_pair_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// The rows of a pool-call call column by column: times in whole seconds
// (the fraction dropped), senders as address texts.
struct PoolCallColumns {
  // As in the table above, equal indexes across these vectors make up one row.
  std::vector<std::int64_t> timestamp;
  std::vector<std::uint64_t> block_number;
  std::vector<std::uint32_t> trace_index;
  std::vector<std::string> call_name;
  std::vector<std::string> from;
  // Each row keeps a map of its own, and rows need not share keys, so the maps stay whole instead
  // of being split into further columns.
  std::vector<vediduzo::JsonValueMap> data;
};

// Consumes the rows: the call name and the data map are moved out rather than copied, and the
// sender is rendered to text. One push per column and row keeps the lengths equal.
PoolCallColumns pool_call_columns(vediduzo::PoolCallRows rows) {
  PoolCallColumns c;
  for (auto& r : rows) {
    c.timestamp.push_back(r.timestamp.unix_seconds());
    c.block_number.push_back(r.block_number);
    c.trace_index.push_back(r.trace_index);
    c.call_name.push_back(std::move(r.call_name));
    c.from.push_back(r.from.lower_text());
    c.data.push_back(std::move(r.data));
  }
  return c;
}

// Works like the method of the same name above, emptying the object as it goes, but the data
// column needs a nested conversion that the list helpers do not cover.
PyObject* pool_call_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  return method<PoolCallColumns>(
      self, args, n, kw, sig, Access::Exclusive, [](PoolCallColumns& c, const Arguments&) -> Outcome {
        Object dict = check(PyDict_New());
        const auto put = [&](const char* key, const Object& list) {
          check_status(PyDict_SetItemString(dict.get(), key, list.get()));
        };
        put("timestamp", int_list(std::exchange(c.timestamp, {})));
        put("block_number", int_list(std::exchange(c.block_number, {})));
        put("trace_index", int_list(std::exchange(c.trace_index, {})));
        put("call_name", to_py_str_list(std::exchange(c.call_name, {})));
        // The word from is reserved in Python, which does not matter for a dict key.
        put("from", to_py_str_list(std::exchange(c.from, {})));
        // Takes the maps out first, so c.data is empty before any of them is converted.
        const auto data = std::exchange(c.data, {});
        Object list = check(PyList_New(static_cast<Py_ssize_t>(data.size())));
        for (std::size_t i = 0; i < data.size(); ++i) {
          Object d = check(PyDict_New());
          for (const auto& [key, value] : data[i]) {
            // The dict adds its own references to key and value, so both temporaries can go at the
            // end of the statement. A row with an empty map gives an empty dict, which keeps the
            // list one entry per row.
            check_status(PyDict_SetItem(d.get(), to_py_str(key).get(), value_to_py(value).get()));
          }
          // The slot takes over the reference to the finished dict, so d must not release it as
          // well.
          PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), d.release());
        }
        put("data", list);
        return dict;
      });
}

PyObject* pool_call_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  return describe_columns(args, n, kw,
                          {{"timestamp", std::nullopt, "Sequence[int]"},
                           {"block_number", std::nullopt, "Sequence[int]"},
                           {"trace_index", std::nullopt, "Sequence[int]"},
                           {"call_name", std::nullopt, "Sequence[str]"},
                           {"from", std::nullopt, "Sequence[PyWallet]"},
                           {"data", std::nullopt, "Sequence[PyJsonMap]"}});
}

PyMethodDef kPoolCallColumnsMethods[] = {
    {"describe", fastcall(pool_call_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("UniswapV3PoolCallsRowDataColumns")},
    {"move_as_dict", fastcall(pool_call_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// A count argument that must fit 32 bits: absent or None is none; beyond
// the range, Python's OverflowError.
std::optional<std::uint32_t> u32_arg(const Arguments& a, std::size_t i) {
  // A null entry is an argument that was not passed, and Py_None one passed as None; both mean
  // that no count is set.
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  // Python's bool is a subclass of int, so True passes this check and counts as 1.
  if (!PyLong_Check(a[i])) argument_error(a, i, cannot_convert(a[i], "PyInt"));
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(a[i], &overflow);
  // The answer -1 is ambiguous: it can be the number itself, a sign of overflow or a failure. Only
  // a failure leaves an exception pending, so only that case ends here; the other two go on to the
  // range check.
  if (v == -1 && PyErr_Occurred()) throw PyErrPending{};
  // 4294967295 is the largest count let through. 4294967296 fits a long long but fails the last
  // comparison, -1 fails the middle one, and 2**70 does not fit at all and is caught by the
  // overflow flag.
  if (overflow != 0 || v < 0 || v > 0xFFFFFFFFLL) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// C++ wants an explicit specialization declared before the first use that would instantiate the
// template. The methods below come before some of the definitions, so these declarations have to
// stay above them.
template <>
const ClassSpec& class_spec<TokenPairPoolsColumns>();
template <>
const ClassSpec& class_spec<PoolCallColumns>();
template <>
const ClassSpec& class_spec<BlockBound>();

// Reads the arguments, parses the address, runs the cached data set and wraps the rows as columns.
// The 2 in the signature is the number of leading arguments that are required: end, limit and
// offset may be left out.
PyObject* provider_uniswap_v3_pool_calls(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"uniswap_v3_pool_calls", {"contract", "begin", "end", "limit", "offset"}, 2};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string contract = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp begin = arg_instance<BlockBound>(a, 1).value.bound;
    const std::optional<clock::BlockNumberOrTimestamp> end = bound_arg(a, 2);
    const std::optional<std::uint32_t> limit = u32_arg(a, 3);
    const std::optional<std::uint32_t> offset = u32_arg(a, 4);
    // Parsed after all the arguments are read, so a wrong type or an out-of-range count is
    // reported ahead of a malformed address.
    auto address = parse_hex_address(contract);
    if (!address) return err(provider_error("Error in uniswap_v3_pool_calls: " + address.error().message()));
    // The request is filled by position. limit and offset have the same type, so exchanging them
    // would compile and ask for different rows.
    auto rows = run_cached<vediduzo::PoolCallsDataSet>(
        p, {vediduzo::Asset{EthAddr(address.value())}, begin, end, limit, offset});
    if (!rows) return err(provider_error("Error in uniswap_v3_pool_calls: " + rows.error().message()));
    return make_instance(pool_call_columns(std::move(rows).value()));
  });
}

template <>
const ClassSpec& class_spec<PoolCallColumns>() {
  // A function-local static is built once, on the first call, even when threads race for it, and
  // the reference returned stays valid until the program ends. The name is the one Python shows,
  // not that of the C++ struct.
  static const ClassSpec cls{
      .name = "UniswapV3PoolCallsRowDataColumns", .module = "dur_avivez", .methods = kPoolCallColumnsMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<PyPoolInfo>();

// Follows the same path as the pool calls, but for one row: the data set answers with an optional,
// which makes two checks necessary after the run.
PyObject* provider_uniswap_v3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"uniswap_v3_pool_info", {"contract"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string contract = arg_str(a, 0);
    auto address = parse_hex_address(contract);
    if (!address) return err(provider_error("Error in uniswap_v3_pool_info: " + address.error().message()));
    auto found = run_cached<vediduzo::PoolInfoDataSet>(p, {vediduzo::Asset{EthAddr(address.value())}});
    if (!found) return err(provider_error("Error in uniswap_v3_pool_info: " + found.error().message()));
    // Here the run succeeded and found no pool. There is no underlying message to append, so the
    // text is fixed; dereferencing the empty optional below would be undefined.
    if (!found.value()) return err(provider_error("Error in uniswap_v3_pool_info()"));
    return make_instance(py_pool_info(std::move(*found.value())));
  });
}

// Differs from its neighbours in calling block_on directly instead of run_cached, and in handing
// all four texts on as given: choose_pool_by_tvl gets the address arguments as strings.
PyObject* provider_get_univ3_pool_info(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get_univ3_pool_info", {"token0", "token1", "token0_address", "token1_address"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string token0 = arg_str(a, 0);
    const std::string token1 = arg_str(a, 1);
    const std::string token0_address = arg_str(a, 2);
    const std::string token1_address = arg_str(a, 3);
    // The lambda captures the four strings by reference, so it must not be kept beyond this call.
    auto chosen = p.runtime->block_on(
        [&] { return vediduzo::choose_pool_by_tvl(*p.context, token0, token1, token0_address, token1_address); });
    if (!chosen) return err(call_error("get_pool_info", chosen.error()));
    // Refers into chosen, which therefore has to outlive the building of the dict.
    const vediduzo::ChosenPool& c = chosen.value();
    // Entries in the order they are made, so every run shows the same dict.
    Object dict = check(PyDict_New());
    const auto put = [&](const char* key, const Object& value) {
      check_status(PyDict_SetItemString(dict.get(), key, value.get()));
    };
    // The pair is a list of two texts taken from the chosen pool, not from the arguments.
    put("spot", to_py_str_list({c.token0, c.token1}));
    put("pool_address", to_py_str(c.pool_address.lower_text()));
    // A float here, while to_dict of UniswapV3PoolInfo starts from a decimal under the same key.
    put("fee_tier", py_float(c.fee_tier));
    put("TVL", py_float(c.tvl));
    put("protocol_name", to_py_str(vediduzo::ChosenPool::kProtocolName));
    put("calibration_param", to_py_str(vediduzo::ChosenPool::kCalibrationParam));
    return dict;
  });
}

PyObject* provider_uniswap_v3_token_pair_pools(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"uniswap_v3_token_pair_pools", {"token0", "token1"}, 1};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string token0 = arg_str(a, 0);
    std::optional<vediduzo::AddressOrSymbol> token1;
    // Left out and None both leave token1 unset. The test must precede arg_str, which would
    // otherwise be asked to read a text from an argument that is not there.
    if (a[1] != nullptr && a[1] != Py_None) token1 = vediduzo::parse_address_or_symbol(arg_str(a, 1));
    // Each token may be an address or a symbol, so the parser's answer is used directly, without
    // the error branch that parse_hex_address needs in the other methods.
    auto rows = run_cached<vediduzo::TokenPairPoolsDataSet>(p, {vediduzo::parse_address_or_symbol(token0), token1});
    if (!rows) return err(provider_error("Error in uniswap_v3_token_pair_pools: " + rows.error().message()));
    return make_instance(token_pair_pools_columns(std::move(rows).value()));
  });
}

template <>
const ClassSpec& class_spec<TokenPairPoolsColumns>() {
  static const ClassSpec cls{
      .name = "UniswapV3TokenPairPoolsRowDataColumns", .module = "dur_avivez", .methods = kTokenPairColumnsMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<PyPoolInfo>() {
  // The only one of the three classes defined here that passes slots, which give it its own repr
  // and str.
  static const ClassSpec cls{.name = "UniswapV3PoolInfo", .module = "dur_avivez", .methods = kPoolInfoMethods,
                              .slots = kPoolInfoSlots};
  return cls;
}

}  // namespace dva::py
