// The provider's methods of the pool-series data sets: a pool's exchange
// rates (`UniswapV3PoolExchangeRateRowDataColumns`), its slot0 at a block or
// date (`UniswapV3PoolSlot0Data`, or None) and its liquidity positions at a
// time (`UniswapV3PoolTokenidsRowDataColumns`), and the pool's spot values:
// its exchange-rate series as times and rates, or its rate at given moments. Times come back as whole
// seconds since 1970 (the fraction dropped, also before 1970), square-root
// prices as exact ints, amounts as decimal.Decimal of their text. The
// positions' price columns are declared but no row carries a price: they
// hold one NaN per row, so that every column has the rows' length.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/wide_int.hpp"
#include "clock/spot_values.hpp"
#include "core/eth_addr.hpp"
#include "python/class_layer.hpp"
#include "python/columns.hpp"
#include "python/convert.hpp"
#include "python/data_provider.hpp"
#include "python/py.hpp"
#include "vediduzo/datasets/exchange_rate.hpp"
#include "vediduzo/datasets/liquidity_positions.hpp"
#include "vediduzo/datasets/slot0.hpp"
#include "vediduzo/engine_source.hpp"

namespace dva::py {

namespace {

// The three vectors are parallel: index i in each of them describes the same row. The provider
// method pushes to all three once per row, and move_as_dict takes all three away together, so a
// new column has to be added in both places to keep the lengths equal.
struct ExchangeRateColumns {
  std::vector<std::int64_t> timestamp;
  std::vector<std::uint64_t> block_number;
  std::vector<double> exchange_rate;
};

// Built by position in provider_uniswap_v3_pool_slot0_data, so the order of the members is part of
// the contract: swapping two of the integer members here without changing that initializer would
// put values under the wrong names.
struct PySlot0 {
  std::int64_t timestamp = 0;
  std::uint64_t block_number = 0;
  std::int32_t tick = 0;
  // Kept as a wide integer because a square-root price scaled by 2^96 passes the 64-bit range: a
  // ratio of 1 is already 2^96, which has 29 decimal digits.
  BigUint sqrt_price_ratio_x96;
};

// Ten parallel vectors, one entry per position in each. Index i means the same position in all of
// them, which is why the price vectors are filled even though there is no price to put there.
struct PositionColumns {
  // An empty entry stands for a position without a token id and becomes None in the Python list,
  // so the column keeps its length instead of skipping the row.
  std::vector<std::optional<std::uint64_t>> token_id;
  std::vector<std::string> owner;
  std::vector<double> price_lower;
  std::vector<double> price_upper;
  std::vector<std::int32_t> tick_lower;
  std::vector<std::int32_t> tick_upper;
  std::vector<BigDecimal> lp_amount;
  std::vector<std::int64_t> initial_timestamp;
  std::vector<std::int64_t> latest_timestamp;
  std::vector<std::int32_t> nb_event;
};

// The pool's address, or "Error in <method>: <the address reader's text>".
Result<EthAddr, BindingError> contract_arg(std::string_view method, const std::string& text) {
  // The parser's failure is turned into a provider error that carries the Python method's name, so
  // the caller sees which call refused the address. The address is built from the bytes only after
  // the parse succeeded.
  auto bytes = parse_hex_address(text);
  if (!bytes) return err(provider_error("Error in " + std::string(method) + ": " + bytes.error().message()));
  return EthAddr(bytes.value());
}

// An optional count of 0 to 4294967295 (absent or None: none). Not an int:
// TypeError naming the argument; an int out of range: OverflowError.
std::optional<std::uint32_t> count_arg(const Arguments& a, std::size_t i) {
  // A null slot is an argument that was not passed, and None is one passed as nothing; both give
  // the same empty count, so callers need not tell them apart.
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  // A value that is not an int goes to the general reader, which raises the TypeError with the
  // argument's name. A bool does not get here: Python's bool is a subclass of int, so True counts
  // as 1.
  if (!PyLong_Check(a[i])) return static_cast<std::uint32_t>(arg_u64(a, i));
  const unsigned long long v = PyLong_AsUnsignedLongLong(a[i]);
  // The all-ones value is both the error mark of the conversion and a legitimate result for
  // 18446744073709551615, so only a pending exception proves a failure. That large value is then
  // refused by the range test instead.
  const bool failed = v == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr;
  // Python's own exception is dropped so that one text serves both cases: -1 fails in the
  // conversion, while 4294967296 converts and then exceeds the 32-bit limit. Both end in the same
  // OverflowError.
  if (failed) PyErr_Clear();
  if (failed || v > std::numeric_limits<std::uint32_t>::max()) {
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(v);
}

// Takes the vector by value so that each item can be moved into its conversion; a caller that
// passes a temporary or an exchanged column pays for no copy.
template <class T, class Convert>
Object list_of(std::vector<T> items, Convert&& convert) {
  // The list is created at its final size with empty slots, and each slot is then filled exactly
  // once. PyList_SET_ITEM takes over the reference, hence release(): without it the item would be
  // given up twice. A list dropped half filled is fine for Python, which skips empty slots when it
  // frees a list.
  Object list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), convert(std::move(items[i])).release());
  }
  return list;
}

Object float_obj(double v) { return check(PyFloat_FromDouble(v)); }
// Goes through decimal text because the value may exceed what the C integer conversions of Python
// accept; base 10 matches the text that to_string gives, and the result is exact.
Object big_int_obj(const BigUint& v) { return check(PyLong_FromString(v.to_string().c_str(), nullptr, 10)); }

// decimal.Decimal of the decimal's text, digits and exponent kept.
Object big_decimal_obj(const BigDecimal& d) {
  // The class is looked up on the first call and kept in a static, so a long column imports the
  // module once. The reference is never given back, which keeps the class alive for the rest of
  // the process.
  static PyObject* decimal_class = [] {
    Object module = Object::steal(PyImport_ImportModule("decimal"));
    PyObject* cls = module ? PyObject_GetAttrString(module.get(), "Decimal") : nullptr;
    if (cls == nullptr) dva::stop("Failed to convert to Python Decimal");
    return cls;
  }();
  // The format "s" hands the constructor a str and not a float, so no binary rounding comes in:
  // the text 0.10 stays 0.10 with both of its digits.
  Object out = Object::steal(PyObject_CallFunction(decimal_class, "s", d.to_string().c_str()));
  if (!out) dva::stop("Failed to convert to Python Decimal");
  return out;
}

// PyDict_SetItemString takes a reference of its own, unlike the list macro above, so value keeps
// its reference and gives it up when this function returns.
void put(Object& dict, const char* key, Object value) { check_status(PyDict_SetItemString(dict.get(), key, value.get())); }

// ---------------------------------------------------------------------------
// UniswapV3PoolExchangeRateRowDataColumns

PyObject* rate_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  // Exclusive access is asked for because the body empties the object's columns; the methods in
  // these classes that merely read ask for shared access.
  return method<ExchangeRateColumns>(self, args, n, kw, sig, Access::Exclusive,
                                     [](ExchangeRateColumns& c, const Arguments&) -> Outcome {
                                       Object dict = check(PyDict_New());
                                       // Each column is exchanged for an empty one as it is
                                       // converted, so the data is not held twice. The object
                                       // stays usable, but a second call answers the same keys
                                       // with empty lists.
                                       put(dict, "timestamp", int_list(std::exchange(c.timestamp, {})));
                                       put(dict, "block_number", int_list(std::exchange(c.block_number, {})));
                                       put(dict, "exchange_rate", list_of(std::exchange(c.exchange_rate, {}), float_obj));
                                       return dict;
                                     });
}

PyObject* rate_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  // The keys and their order repeat those of move_as_dict above. Nothing ties the two together in
  // code, so a column that is added or renamed has to be changed in both.
  return describe_columns(args, n, kw,
                          {{"timestamp", std::nullopt, "Sequence[int]"},
                           {"block_number", std::nullopt, "Sequence[int]"},
                           {"exchange_rate", std::nullopt, "Sequence[float]"}});
}

// The describe entry is static, so Python calls it on the class without an instance, and its first
// parameter is left unnamed. The all-null entry ends the table; without it Python would read past
// the array.
PyMethodDef kRateColumnsMethods[] = {
    {"describe", fastcall(rate_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("UniswapV3PoolExchangeRateRowDataColumns")},
    {"move_as_dict", fastcall(rate_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// UniswapV3PoolSlot0Data

std::string slot0_text(const PySlot0& s) {
  // Written by hand to look like a constructor call, for example
  // UniswapV3PoolSlot0Data(timestamp=1700000000, block_number=18000000, tick=-5,
  // sqrt_price_ratio_x96=79228162514264337593543950336). The price is printed in full, not
  // rounded.
  return "UniswapV3PoolSlot0Data(timestamp=" + std::to_string(s.timestamp) +
         ", block_number=" + std::to_string(s.block_number) + ", tick=" + std::to_string(s.tick) +
         ", sqrt_price_ratio_x96=" + s.sqrt_price_ratio_x96.to_string() + ")";
}

PyObject* slot0_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"to_dict", {}};
  // Shared access is enough since the body copies the fields into a new dict and leaves the object
  // as it was; repeated calls give equal dicts, unlike move_as_dict of the column classes.
  return method<PySlot0>(self, args, n, kw, sig, Access::Shared, [](PySlot0& s, const Arguments&) -> Outcome {
    Object dict = check(PyDict_New());
    put(dict, "timestamp", to_py_int(s.timestamp));
    put(dict, "block_number", to_py_uint(s.block_number));
    put(dict, "tick", to_py_int(s.tick));
    put(dict, "sqrt_price_ratio_x96", big_int_obj(s.sqrt_price_ratio_x96));
    return dict;
  });
}

// Serves both repr() and str(), because the slot table below points both at this function.
PyObject* slot0_repr(PyObject* self) {
  return getter<PySlot0>(self, [](PySlot0& s) -> Outcome { return to_py_str(slot0_text(s)); });
}
PyObject* slot0_timestamp(PyObject* self, void*) {
  return getter<PySlot0>(self, [](PySlot0& s) -> Outcome { return to_py_int(s.timestamp); });
}
PyObject* slot0_block_number(PyObject* self, void*) {
  return getter<PySlot0>(self, [](PySlot0& s) -> Outcome { return to_py_uint(s.block_number); });
}
PyObject* slot0_tick(PyObject* self, void*) {
  return getter<PySlot0>(self, [](PySlot0& s) -> Outcome { return to_py_int(s.tick); });
}
PyObject* slot0_sqrt_price(PyObject* self, void*) {
  return getter<PySlot0>(self, [](PySlot0& s) -> Outcome { return big_int_obj(s.sqrt_price_ratio_x96); });
}

PyMethodDef kSlot0Methods[] = {
    {"to_dict", fastcall(slot0_to_dict), METH_FASTCALL | METH_KEYWORDS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};
// The second function pointer of each entry, the setter, is null, so these attributes are
// read-only and an assignment from Python raises AttributeError.
PyGetSetDef kSlot0Getters[] = {{"timestamp", slot0_timestamp, nullptr, nullptr, nullptr},
                               {"block_number", slot0_block_number, nullptr, nullptr, nullptr},
                               {"tick", slot0_tick, nullptr, nullptr, nullptr},
                               {"sqrt_price_ratio_x96", slot0_sqrt_price, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};
// Python keeps slots as untyped pointers, so the compiler does not check the signature behind the
// casts: slot0_repr has to keep taking one object and returning a new reference.
const PyType_Slot kSlot0Slots[] = {{Py_tp_repr, reinterpret_cast<void*>(&slot0_repr)},
                                   {Py_tp_str, reinterpret_cast<void*>(&slot0_repr)},
                                   {0, nullptr}};

// ---------------------------------------------------------------------------
// UniswapV3PoolTokenidsRowDataColumns

PyObject* position_columns_move_as_dict(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"move_as_dict", {}};
  // Works as the exchange-rate version does: exclusive access, since every column is moved out and
  // the object is left with empty ones.
  return method<PositionColumns>(
      self, args, n, kw, sig, Access::Exclusive, [](PositionColumns& c, const Arguments&) -> Outcome {
        Object dict = check(PyDict_New());
        // The lambda is what maps a missing id to None; a present id goes through the unsigned
        // conversion, so ids above the signed 64-bit range keep their value.
        put(dict, "token_id", list_of(std::exchange(c.token_id, {}), [](std::optional<std::uint64_t> id) {
              return id ? to_py_uint(*id) : py_none();
            }));
        put(dict, "owner", to_py_str_list(std::exchange(c.owner, {})));
        put(dict, "price_lower", list_of(std::exchange(c.price_lower, {}), float_obj));
        put(dict, "price_upper", list_of(std::exchange(c.price_upper, {}), float_obj));
        put(dict, "tick_lower", int_list(std::exchange(c.tick_lower, {})));
        put(dict, "tick_upper", int_list(std::exchange(c.tick_upper, {})));
        // The slowest column to convert, as each entry calls Python's Decimal constructor with the
        // amount's text.
        put(dict, "lp_amount", list_of(std::exchange(c.lp_amount, {}), [](const BigDecimal& d) { return big_decimal_obj(d); }));
        put(dict, "initial_timestamp", int_list(std::exchange(c.initial_timestamp, {})));
        put(dict, "latest_timestamp", int_list(std::exchange(c.latest_timestamp, {})));
        put(dict, "nb_event", int_list(std::exchange(c.nb_event, {})));
        return dict;
      });
}

PyObject* position_columns_describe(PyObject*, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  // Must list the same ten keys as move_as_dict, in step with it. Only token_id is declared
  // Optional, matching the one column in which None can appear.
  return describe_columns(args, n, kw,
                          {{"token_id", std::nullopt, "Sequence[Optional[int]]"},
                           {"owner", std::nullopt, "Sequence[PyWallet]"},
                           {"price_lower", std::nullopt, "Sequence[float]"},
                           {"price_upper", std::nullopt, "Sequence[float]"},
                           {"tick_lower", std::nullopt, "Sequence[int]"},
                           {"tick_upper", std::nullopt, "Sequence[int]"},
                           {"lp_amount", std::nullopt, "Sequence[decimal.Decimal]"},
                           {"initial_timestamp", std::nullopt, "Sequence[int]"},
                           {"latest_timestamp", std::nullopt, "Sequence[int]"},
                           {"nb_event", std::nullopt, "Sequence[int]"}});
}

PyMethodDef kPositionColumnsMethods[] = {
    {"describe", fastcall(position_columns_describe), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     DVA_DESCRIBE_DOC("UniswapV3PoolTokenidsRowDataColumns")},
    {"move_as_dict", fastcall(position_columns_move_as_dict), METH_FASTCALL | METH_KEYWORDS, kMoveAsDictDoc},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------
// Spot values

// A block number's decimal text: digits after at most one "+" (a lone "+"
// or a "-" is an invalid digit).
Result<std::uint64_t, ParseIntError> block_number_text(std::string_view text) {
  // Empty text has its own error. It is tested first because front() on an empty view is
  // undefined.
  if (text.empty()) return err(ParseIntError::Empty);
  if (text.front() == '+') {
    // A sign without digits is refused here; otherwise the loop below would run zero times and "+"
    // would be read as block 0. "+12" reads as 12, and leading zeros are accepted, so "007" is 7.
    if (text.size() == 1) return err(ParseIntError::InvalidDigit);
    text.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return err(ParseIntError::InvalidDigit);
    // Both steps need the test. For 18446744073709551616 the product 18446744073709551610 still
    // fits and adding 6 overflows, while one digit more already fails in the multiplication. The
    // first problem from the left decides: in "99999999999999999999x" the overflow is reported and
    // the letter is never reached.
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return err(ParseIntError::TooLarge);
    }
  }
  return v;
}

Result<vediduzo::Asset, BindingError> spot_pool_arg(std::string_view method, const std::string& text) {
  // Differs from contract_arg in its message, which also repeats the text that was refused, and in
  // returning the asset that the spot-value calls take.
  auto bytes = parse_hex_address(text);
  if (!bytes) {
    return err(provider_error("Error in " + std::string(method) + ": Invalid asset address " + text + ": " +
                              bytes.error().message()));
  }
  return vediduzo::Asset{EthAddr(bytes.value())};
}

Result<clock::BlockNumberOrTimestamp, BindingError> spot_block_arg(const std::string& text) {
  auto n = block_number_text(text);
  if (!n) {
    return err(provider_error("Error in get_spot_values: Invalid block number: " + std::string(to_string(n.error()))));
  }
  // The text is always taken as a block number and never as a time, so digits that look like
  // seconds since 1970 still name a block.
  return clock::BlockNumberOrTimestamp::block(n.value());
}

Object float_list(const std::vector<double>& values) {
  // Same filling as list_of, but from a const reference, so the caller's vector is left unchanged.
  // An empty vector gives an empty list.
  Object list = check(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), float_obj(values[i]).release());
  }
  return list;
}

}  // namespace

// ---------------------------------------------------------------------------
// The provider's methods

PyObject* provider_uniswap_v3_pool_exchange_rate(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"uniswap_v3_pool_exchange_rate", {"contract", "begin", "end", "limit", "offset"}, 2};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    constexpr std::string_view kMethod = "uniswap_v3_pool_exchange_rate";
    // All arguments are read before the address is parsed. A wrong type in a later argument is
    // therefore reported ahead of a malformed address, whatever their order in the call.
    const std::string contract = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp begin = arg_instance<BlockBound>(a, 1).value.bound;
    const auto end = bound_arg(a, 2);
    const auto limit = count_arg(a, 3);
    const auto offset = count_arg(a, 4);
    DVA_TRY(EthAddr pool, contract_arg(kMethod, contract));
    auto rows = run_cached<vediduzo::ExchangeRateDataSet>(p, {vediduzo::Asset{pool}, begin, end, limit, offset});
    // The call's own top message, without "Generic error: " in front.
    if (!rows) return err(provider_error("Error in " + std::string(kMethod) + ": " + rows.error().message()));
    // There are two failures: an error, which has a message, and a success that holds no rows
    // object, which has none and so is reported as the method's name followed by "()". A rows
    // object that is present but empty is neither and gives three empty columns.
    if (!rows.value()) return err(provider_error("Error in " + std::string(kMethod) + "()"));
    ExchangeRateColumns c;
    for (const auto& r : *rows.value()) {
      c.timestamp.push_back(r.timestamp.unix_seconds());
      c.block_number.push_back(r.block_number);
      c.exchange_rate.push_back(r.exchange_rate);
    }
    return make_instance(std::move(c));
  });
}

PyObject* provider_uniswap_v3_pool_slot0_data(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"uniswap_v3_pool_slot0_data", {"contract", "date"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    constexpr std::string_view kMethod = "uniswap_v3_pool_slot0_data";
    const std::string contract = arg_str(a, 0);
    const clock::BlockNumberOrTimestamp date = arg_instance<BlockBound>(a, 1).value.bound;
    DVA_TRY(EthAddr pool, contract_arg(kMethod, contract));
    auto row = run_cached<vediduzo::Slot0DataSet>(p, {vediduzo::Asset{pool}, date});
    if (!row) return err(call_error(kMethod, row.error()));
    // No row is an ordinary answer here and becomes None, where the exchange-rate method above
    // treats a missing result as an error.
    if (!row.value()) return py_none();
    auto& r = *row.value();
    // The values are given in the member order of PySlot0. The price is moved out of the row,
    // which is a local result that nothing reads afterwards.
    return make_instance(PySlot0{r.timestamp.unix_seconds(), r.block_number.value, r.tick, std::move(r.sqrt_price_ratio_x96)});
  });
}

PyObject* provider_uniswap_v3_pool_liquidity_positions(PyObject* self, PyObject* const* args, Py_ssize_t n,
                                                       PyObject* kw) {
  static const Signature sig{"uniswap_v3_pool_liquidity_positions", {"contract", "timestamp"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    constexpr std::string_view kMethod = "uniswap_v3_pool_liquidity_positions";
    const std::string contract = arg_str(a, 0);
    // This method takes a time and wraps it as a timestamp bound for the data set, whereas the two
    // methods above accept a bound that the caller has already made.
    const UtcTime at = utc_time_arg(a, 1);
    DVA_TRY(EthAddr pool, contract_arg(kMethod, contract));
    auto rows = run_cached<vediduzo::LiquidityPositionsDataSet>(
        p, {vediduzo::Asset{pool}, clock::BlockNumberOrTimestamp::timestamp(at)});
    if (!rows) return err(call_error(kMethod, rows.error()));
    PositionColumns c;
    for (auto& r : rows.value()) {
      c.token_id.push_back(r.token_id);
      c.owner.push_back(r.owner.lower_text());
      // One NaN per row for each price column keeps index i aligned over all ten columns. Since
      // NaN is unequal to itself, callers have to test these entries with isnan and not by
      // comparison.
      c.price_lower.push_back(std::numeric_limits<double>::quiet_NaN());
      c.price_upper.push_back(std::numeric_limits<double>::quiet_NaN());
      c.tick_lower.push_back(r.tick_lower);
      c.tick_upper.push_back(r.tick_upper);
      c.lp_amount.push_back(std::move(r.lp_amount));
      c.initial_timestamp.push_back(r.initial_timestamp.unix_seconds());
      c.latest_timestamp.push_back(r.latest_timestamp.unix_seconds());
      c.nb_event.push_back(r.nb_event);
    }
    return make_instance(std::move(c));
  });
}

PyObject* provider_get_spot_values(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get_spot_values", {"pool_address", "begin", "end", "limit"}, 2};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string pool_text = arg_str(a, 0);
    const std::string begin_text = arg_str(a, 1);
    std::optional<std::string> end_text;
    // An end that is absent or None leaves end_text empty, and so the bound is empty too. An empty
    // string is different: it is passed on and refused as an invalid block number.
    if (a[2] != nullptr && a[2] != Py_None) end_text = arg_str(a, 2);
    const auto limit = count_arg(a, 3);
    DVA_TRY(vediduzo::Asset pool, spot_pool_arg("get_spot_values", pool_text));
    DVA_TRY(clock::BlockNumberOrTimestamp begin, spot_block_arg(begin_text));
    std::optional<clock::BlockNumberOrTimestamp> end;
    if (end_text) {
      // Assigns to the optional declared outside the block; on a refusal the macro leaves the
      // whole method with the error, before the series is asked for.
      DVA_TRY(end, spot_block_arg(*end_text));
    }
    auto series =
        p.runtime->block_on([&] { return vediduzo::pool_spot_series(*p.context, pool, begin, end, limit); });
    if (!series) return err(provider_error("Error in get_spot_values: " + series.error().message()));
    // Times and values are two lists in the same order, so the pair can be read side by side. The
    // tuple takes references of its own, and the local ones are released on return.
    const auto& times = series.value().times;
    Object py_times = check(PyList_New(static_cast<Py_ssize_t>(times.size())));
    for (std::size_t i = 0; i < times.size(); ++i) {
      PyList_SET_ITEM(py_times.get(), static_cast<Py_ssize_t>(i), utc_datetime(times[i]).release());
    }
    Object values = float_list(series.value().values);
    return check(PyTuple_Pack(2, py_times.get(), values.get()));
  });
}

PyObject* provider_get_spot_values_at_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"get_spot_values_at_timestamps", {"pool_address", "timestamps"}};
  return method<DataProvider>(self, args, n, kw, sig, Access::Shared, [](DataProvider& p, const Arguments& a) -> Outcome {
    const std::string pool_text = arg_str(a, 0);
    std::vector<UtcTime> moments;
    // Every moment is converted before the address is parsed, so a bad item in the sequence is
    // reported first. An empty sequence leaves moments empty and is passed on as such.
    for (const Object& item : arg_sequence(a, 1)) moments.push_back(utc_time_of(item.get(), a, 1));
    DVA_TRY(vediduzo::Asset pool, spot_pool_arg("get_spot_values_at_timestamps", pool_text));
    const vediduzo::LibraryDataSource source(p.context);
    auto values = p.runtime->block_on(
        [&] { return clock::spot_values_at_timestamps(source, pool.address, moments); });
    if (!values) return err(provider_error("Error in get_spot_values_at_timestamps: " + values.error().message()));
    return float_list(values.value());
  });
}

template <>
const ClassSpec& class_spec<ExchangeRateColumns>() {
  // A function-local static, built on the first use and then shared by all callers. The method
  // table it points at is static as well, since Python keeps using that array for as long as the
  // type exists.
  static const ClassSpec cls{.name = "UniswapV3PoolExchangeRateRowDataColumns", .module = "dur_avivez",
                              .methods = kRateColumnsMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<PySlot0>() {
  // The only one of the three classes with getters and its own slots: its values are read as
  // attributes, while the two column classes hand out their data through move_as_dict.
  static const ClassSpec cls{.name = "UniswapV3PoolSlot0Data", .module = "dur_avivez", .methods = kSlot0Methods,
                              .getset = kSlot0Getters, .slots = kSlot0Slots};
  return cls;
}

template <>
const ClassSpec& class_spec<PositionColumns>() {
  static const ClassSpec cls{.name = "UniswapV3PoolTokenidsRowDataColumns", .module = "dur_avivez",
                              .methods = kPositionColumnsMethods};
  return cls;
}

}  // namespace dva::py
