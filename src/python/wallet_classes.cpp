// `TokenMetadata`, `LPTokenUniv3`, `WalletState` and `Wallet`: values Python
// makes and changes itself, pickled as their MessagePack images. Every check
// of a member comes before its change, so a failed call leaves the object as
// it was.
#include "python/wallet_classes.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/cut_short.hpp"
#include "core/big_int.hpp"
#include "core/big_uint.hpp"
#include "core/decimal.hpp"
#include "python/calls.hpp"
#include "python/convert.hpp"
#include "serial/serial.hpp"
#include "wallet/stored_forms.hpp"

// Gives Python its wallet value classes and carries wallets between Python and the engine. A call
// converts its Python arguments to engine types, works on the record held in the object, and
// converts the answer back; a failed conversion sets the Python error and unwinds as PyErrPending.
// A Wallet holds two things side by side: the engine record, absent when it was made with no
// arguments, and the Python metadata objects it was given. That each metadata object sits under
// its own token's symbol is checked at construction, pickling, unpickling and hand-over to the
// engine. The functions near the end move a whole wallet across, with the metadata objects
// travelling as bytes in the record's user_metadata_store.
const dva::serial::Record<dva::py::PyTokenMetadata>& dva::serial::Codec<dva::py::PyTokenMetadata>::describe() {
  using dva::py::PyTokenMetadata;
  static const Record<PyTokenMetadata> r = Record<PyTokenMetadata>("PyTokenMetadata", "A token's name, symbol and decimals.")
                                               .field("name", &PyTokenMetadata::name)
                                               .field("symbol", &PyTokenMetadata::symbol)
                                               .field("decimals", &PyTokenMetadata::decimals);
  return r;
}

namespace dva::py {

// `WalletState`: a wallet's balances and metadata, opaque to Python.
struct PyWalletState {
  // Whole numbers in the token's smallest unit, in the order of the wallet's holdings. get_state
  // fills them through try_to_u128, and restore_from_state turns them back into decimals of scale
  // 0.
  std::vector<std::pair<std::string, unsigned __int128>> balances;
  // Filled by get_state from the engine record, not from the Python metadata objects.
  // restore_from_state does not read it back.
  std::vector<PyTokenMetadata> metadata;
};
// An explicit specialisation has to be declared before its first use would instantiate the
// template. get_state and restore_from_state use this one long before its definition near the end.
template <>
const ClassSpec& class_spec<PyWalletState>();

// `StateERC721`: the pair that names a position token.
struct PyStateERC721 {
  std::string token_id;
  std::string pool_name;
};
template <>
const ClassSpec& class_spec<PyStateERC721>();

namespace {

// The metadata objects given for its tokens.
int visit_wallet_refs(const PyWallet& w, const RefVisit& visit) {
  // The garbage collector learns of the wallet's Python references from here. A metadata object
  // may refer back to its wallet, and such a cycle can be freed only if the reference is reported,
  // so a new member holding Python objects has to be visited here too.
  for (const auto& entry : w.py_metadata_objects) {
    // A nonzero answer is the visitor's request to stop, and the traversal protocol wants it
    // handed back unchanged.
    if (int r = visit(entry.second.get())) return r;
  }
  return 0;
}

constexpr std::string_view kWalletTarget = "dur_avivez::wallet";
constexpr const char* kWalletForms =
    "Wallet requires either 0 arguments or the following keyword arguments: holdings, tokens_metadata, "
    "erc721_tokens, and agent_name";

// Sets the Python exception first and throws second, since PyErrPending carries no message of its
// own and means that the interpreter already holds the error. Callers rely on this not returning:
// several read a result's value straight after the check that calls it.
[[noreturn]] void raise_binding(BindingError e) {
  binding_error_to_pyerr(std::move(e));
  throw PyErrPending{};
}

[[noreturn]] void raise_wallet(wallet::WalletBindingError e) { raise_wallet_error(std::move(e)); }

[[noreturn]] void raise_uninitialised() { raise_wallet({wallet::WalletBindingError::UninitializedWallet{}}); }

void warn(std::string message) { DVA_WARN(kWalletTarget, {"message", message}); }

// ---------------------------------------------------------------------------
// Value conversions (the interpreter's own errors)

std::string need_str(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise(PyExc_TypeError, cannot_convert(obj, "PyString"));
  return str_text(obj);
}

// A Python int of any size, exactly: read from its hexadecimal text, which
// the interpreter writes at any length (its decimal texts are capped).
BigInt big_int_of(PyObject* index) {
  // Base 16 also maps directly onto 64-bit limbs, as sixteen hexadecimal digits are exactly one
  // limb. For -31 the text is "-0x1f", so the digits start at index 3 and a single limb, 31, is
  // read.
  Object text = check(PyNumber_ToBase(index, 16));
  const std::string hex = str_text(text.get());
  const bool negative = hex.starts_with('-');
  const std::size_t first = (negative ? 1 : 0) + 2;  // after the sign and "0x"
  std::vector<std::uint64_t> limbs;
  // Cuts the digits into groups of sixteen from the right, so the lowest limb comes first and the
  // group at the front may be shorter. For 2**64, "0x10000000000000000", the first turn reads
  // sixteen zeros as limb 0 and the second reads "1", which gives the limbs {0, 1}.
  for (std::size_t end = hex.size(); end > first;) {
    const std::size_t begin = end - std::min<std::size_t>(16, end - first);
    std::uint64_t limb = 0;
    const auto read = std::from_chars(hex.data() + begin, hex.data() + end, limb, 16);
    if (read.ec != std::errc{} || read.ptr != hex.data() + end) dva::stop("an int's hexadecimal text has a non-digit");
    limbs.push_back(limb);
    end = begin;
  }
  BigInt v;
  v.magnitude = BigUint::from_limbs(std::move(limbs));
  // Zero carries no sign, so that a magnitude of zero has a single form.
  v.negative = negative && !v.magnitude.is_zero();
  return v;
}

BigUint need_biguint(PyObject* obj) {
  // Takes an int or anything with __index__. A float is refused with a TypeError here, so 1.5 is
  // not cut to 1.
  Object index = check(PyNumber_Index(obj));
  Object zero = to_py_int(0);
  // The comparison has three outcomes: 1 for negative, 0 for not negative and -1 for a comparison
  // that raised, which check_status must see before the value is tested. The sign has to be
  // refused here because the return below keeps the magnitude alone, which would turn -5 into 5.
  const int negative = PyObject_RichCompareBool(index.get(), zero.get(), Py_LT);
  check_status(negative);
  if (negative == 1) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
  return big_int_of(index.get()).magnitude;
}

double need_f64(PyObject* obj) {
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is both a legal value and the error signal of PyFloat_AsDouble, so the pending error has
  // to be asked for as well to tell the two apart.
  if (v == -1.0 && PyErr_Occurred()) throw PyErrPending{};
  return v;
}

Object bytes_of(const std::string& image) {
  return check(PyBytes_FromStringAndSize(image.data(), static_cast<Py_ssize_t>(image.size())));
}

// The bytes of a `state` argument (TypeError for anything but bytes).
std::string state_bytes(const Arguments& a) {
  if (!PyBytes_Check(a[0])) argument_error(a, 0, cannot_convert(a[0], "PyBytes"));
  // Copied by length, not as a C string, because a MessagePack image may contain zero bytes.
  return std::string(PyBytes_AS_STRING(a[0]), static_cast<std::size_t>(PyBytes_GET_SIZE(a[0])));
}

// A setter's conversion: its TypeError names the argument `value`.
template <class F>
auto as_value_argument(F&& f) -> decltype(f()) {
  // Only a TypeError is reworded; other errors, such as the OverflowError of a negative liquidity,
  // pass through as they are. Setting liquidity to "x" gives "argument 'value': 'str' object
  // cannot be interpreted as an integer".
  try {
    return f();
  } catch (const PyErrPending&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    // The error is taken out of the interpreter before str() is called on it, because Python code
    // must not be run while an exception is pending.
    CapturedException e = CapturedException::fetch();
    Object text = check(PyObject_Str(e.value().get()));
    raise(PyExc_TypeError, "argument 'value': " + str_text(text.get()));
  }
}

// The constructor forms shared by the value classes: exactly `n` positional
// arguments, or keywords only (nothing at all when `empty_ok`).
enum class Form : std::uint8_t { Positional, Keywords, Empty };
// Decides how the fields were given without reading any of them. With n = 3, three positionals
// give Positional, keywords alone give Keywords, and nothing at all gives Empty if that is
// allowed. Two positionals, or two positionals and one keyword, raise `message`: the two styles do
// not mix.
Form constructor_form(PyObject* args, PyObject* kwargs, Py_ssize_t n, bool empty_ok, const char* message) {
  if (!PyTuple_Check(args)) raise(PyExc_TypeError, cannot_convert(args, "PyTuple"));
  // The type has to be settled before the size is taken, as PyDict_GET_SIZE reads the object as a
  // dict without checking it.
  if (kwargs != nullptr && kwargs != Py_None && !PyDict_Check(kwargs)) {
    raise(PyExc_TypeError, cannot_convert(kwargs, "PyDict"));
  }
  // An empty keyword dictionary (`f(*args, **{})`) counts as none.
  const bool has_kwargs = kwargs != nullptr && kwargs != Py_None && PyDict_GET_SIZE(kwargs) > 0;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs == n && !has_kwargs) return Form::Positional;
  if (nargs == 0 && has_kwargs) return Form::Keywords;
  if (nargs == 0 && empty_ok) return Form::Empty;
  raise(PyExc_TypeError, message);
}

// The i-th field: by position, or by name through require_argument.
PyObject* field_arg(Form form, PyObject* args, PyObject* kwargs, Py_ssize_t i, const char* name) {
  // The pointer is borrowed from the tuple or the keyword dict, so it is good while the caller's
  // arguments live. `i` and `name` must mean the same field, since the form alone decides which of
  // them is used.
  return form == Form::Positional ? PyTuple_GET_ITEM(args, i) : require_argument(kwargs, name);
}

// `==` and `!=` of two instances of T (or of subclasses) by their values;
// every other pair and order is left to Python. Such objects hash by no
// identity that would disagree with the comparison: they are unhashable.
template <class T>
PyObject* compare_by_value(PyObject* self, PyObject* other, int op) {
  return entry([&]() -> PyObject* {
    // `!=` asks `==` through the interpreter and turns the answer round, so an __eq__ written in a
    // subclass is respected. Where neither side can compare, as with a str, Python falls back to
    // identity, `==` is false and `!=` answers True.
    if (op == Py_NE) {
      const int eq = PyObject_RichCompareBool(self, other, Py_EQ);
      check_status(eq);
      return to_py_bool(eq == 0).release();
    }
    auto* a = instance_of<T>(self);
    auto* b = instance_of<T>(other);
    // Reads the flags directly instead of taking a borrow. When either flag is negative the value
    // is left unread and the answer is NotImplemented, just as for a foreign type, so a comparison
    // at that moment raises no borrowing error from here.
    if (op != Py_EQ || a == nullptr || b == nullptr || a->head.flag.state < 0 || b->head.flag.state < 0) {
      Py_RETURN_NOTIMPLEMENTED;
    }
    return to_py_bool(a->value == b->value).release();
  });
}

// ---------------------------------------------------------------------------
// TokenMetadata

PyTokenMetadata* metadata_of(PyObject* obj) {
  auto* inst = instance_of<PyTokenMetadata>(obj);
  return inst ? &inst->value : nullptr;
}

PyObject* metadata_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> PyObject* {
    // The empty form is needed by pickle and copy as well as by Python callers: the class gives no
    // __getnewargs__, so the default protocol makes the instance from nothing and then calls
    // __setstate__.
    const Form form = constructor_form(
        args, kwargs, 3, true,
        "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments");
    PyTokenMetadata m;
    if (form != Form::Empty) {
      m.name = need_str(field_arg(form, args, kwargs, 0, "name"));
      m.symbol = need_str(field_arg(form, args, kwargs, 1, "symbol"));
      m.decimals = int_value<std::uint8_t>(field_arg(form, args, kwargs, 2, "decimals"));
    }
    return make_instance_of(type, std::move(m)).release();
  });
}

std::string metadata_text(const PyTokenMetadata& m) {
  return "TokenMetadata(name=" + m.name + ", symbol=" + m.symbol + ", decimals=" + std::to_string(m.decimals) + ")";
}

PyObject* metadata_repr(PyObject* self) {
  return getter<PyTokenMetadata>(self, [](PyTokenMetadata& m) -> Outcome { return to_py_str(metadata_text(m)); });
}

PyObject* metadata_get_name(PyObject* self, void*) {
  return getter<PyTokenMetadata>(self, [](PyTokenMetadata& m) -> Outcome { return to_py_str(m.name); });
}
PyObject* metadata_get_symbol(PyObject* self, void*) {
  return getter<PyTokenMetadata>(self, [](PyTokenMetadata& m) -> Outcome { return to_py_str(m.symbol); });
}
PyObject* metadata_get_decimals(PyObject* self, void*) {
  return getter<PyTokenMetadata>(self, [](PyTokenMetadata& m) -> Outcome { return to_py_uint(m.decimals); });
}

Outcome metadata_getstate(PyTokenMetadata& m, const Arguments&) {
  return bytes_of(serial::to_msgpack(m, true));
}

Outcome metadata_setstate(PyTokenMetadata& m, const Arguments& a) {
  auto read = serial::from_msgpack<PyTokenMetadata>(state_bytes(a));
  // The image is decoded completely into `read` before `m` is assigned, so a damaged image raises
  // ValueError and the old name, symbol and decimals stay.
  if (!read.ok()) raise(PyExc_ValueError, read.error().message);
  m = std::move(read).value();
  return py_none();
}

constexpr Method<PyTokenMetadata> kMetadataMethods[] = {
    shared_method<PyTokenMetadata>("__getstate__", "", metadata_getstate),
    exclusive_method<PyTokenMetadata>("__setstate__", "state", metadata_setstate),
};

PyGetSetDef kMetadataGetSet[] = {{"name", metadata_get_name, nullptr, nullptr, nullptr},
                                 {"symbol", metadata_get_symbol, nullptr, nullptr, nullptr},
                                 {"decimals", metadata_get_decimals, nullptr, nullptr, nullptr},
                                 {nullptr, nullptr, nullptr, nullptr, nullptr}};

const PyType_Slot kMetadataSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&metadata_repr)},
    {Py_tp_str, reinterpret_cast<void*>(&metadata_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&compare_by_value<PyTokenMetadata>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr}};

// ---------------------------------------------------------------------------
// LPTokenUniv3

PyObject* lp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> PyObject* {
    const Form form =
        constructor_form(args, kwargs, 9, false, "LPTokenUniv3 requires either 9 positional arguments or keyword arguments");
    // The index is the position and the name is the keyword of the same field. These indexes are
    // also the order in which lp_getnewargs must write its tuple; a change on one side alone
    // breaks unpickling and copying.
    auto at = [&](Py_ssize_t i, const char* name) { return field_arg(form, args, kwargs, i, name); };
    wallet::LPTokenUniv3 t;
    // Fields are converted in positional order in both forms, so of several bad arguments the
    // earliest in this order is the one reported.
    t.token_id = need_str(at(0, "token_id"));
    t.tick_lower = int_value<std::int32_t>(at(1, "tick_lower"));
    t.tick_upper = int_value<std::int32_t>(at(2, "tick_upper"));
    t.liquidity = need_biguint(at(3, "liquidity"));
    t.pool_name = need_str(at(4, "pool_name"));
    t.fee_growth_inside_0_last_x128 = need_f64(at(5, "fee_growth_inside_0_last_x128"));
    t.fee_growth_inside_1_last_x128 = need_f64(at(6, "fee_growth_inside_1_last_x128"));
    t.tokens_owed_0 = need_biguint(at(7, "tokens_owed_0"));
    t.tokens_owed_1 = need_biguint(at(8, "tokens_owed_1"));
    return make_instance_of(type, PyLPToken{std::move(t)}).release();
  });
}

PyObject* lp_repr(PyObject* self) {
  return getter<PyLPToken>(self, [](PyLPToken& p) -> Outcome {
    // Shows five of the nine fields; the fee growth and owed amounts are left out, so two tokens
    // with the same text can still compare unequal.
    const wallet::LPTokenUniv3& t = p.token;
    return to_py_str("LPTokenUniv3(token_id=" + t.token_id + ", pool_name=" + t.pool_name +
                     ", tick_lower=" + std::to_string(t.tick_lower) + ", tick_upper=" + std::to_string(t.tick_upper) +
                     ", liquidity=" + t.liquidity.to_string() + ")");
  });
}

// The field is a template parameter, so each attribute gets a plain function of its own, which is
// what PyGetSetDef takes. One template serves each kind of field, and the closure argument stays
// unused.
template <auto Field>
PyObject* lp_get_text(PyObject* self, void*) {
  return getter<PyLPToken>(self, [](PyLPToken& p) -> Outcome { return to_py_str(p.token.*Field); });
}
template <auto Field>
PyObject* lp_get_tick(PyObject* self, void*) {
  return getter<PyLPToken>(self, [](PyLPToken& p) -> Outcome { return to_py_int(p.token.*Field); });
}
template <auto Field>
PyObject* lp_get_big(PyObject* self, void*) {
  return getter<PyLPToken>(self, [](PyLPToken& p) -> Outcome { return big_uint_to_py(p.token.*Field); });
}
template <auto Field>
int lp_set_big(PyObject* self, PyObject* value, void*) {
  return setter<PyLPToken>(self, value, [](PyLPToken& p, PyObject* v) {
    // The conversion finishes or throws before the assignment takes place, so a refused value
    // leaves the field as it was.
    p.token.*Field = as_value_argument([&] { return need_biguint(v); });
  });
}
template <auto Field>
PyObject* lp_get_float(PyObject* self, void*) {
  return getter<PyLPToken>(self, [](PyLPToken& p) -> Outcome { return check(PyFloat_FromDouble((p.token.*Field).value)); });
}
template <auto Field>
int lp_set_float(PyObject* self, PyObject* value, void*) {
  return setter<PyLPToken>(self, value, [](PyLPToken& p, PyObject* v) {
    p.token.*Field = as_value_argument([&] { return need_f64(v); });
  });
}

using wallet::LPTokenUniv3;
// A null second function makes the attribute read-only, and assigning to it raises AttributeError.
// The id, the ticks and the pool name are fixed this way, while liquidity, fee growth and owed
// amounts can be set. The row of nulls ends the table for the interpreter.
PyGetSetDef kLpGetSet[] = {
    {"token_id", lp_get_text<&LPTokenUniv3::token_id>, nullptr, nullptr, nullptr},
    {"tick_lower", lp_get_tick<&LPTokenUniv3::tick_lower>, nullptr, nullptr, nullptr},
    {"tick_upper", lp_get_tick<&LPTokenUniv3::tick_upper>, nullptr, nullptr, nullptr},
    {"liquidity", lp_get_big<&LPTokenUniv3::liquidity>, lp_set_big<&LPTokenUniv3::liquidity>, nullptr, nullptr},
    {"pool_name", lp_get_text<&LPTokenUniv3::pool_name>, nullptr, nullptr, nullptr},
    {"fee_growth_inside_0_last_x128", lp_get_float<&LPTokenUniv3::fee_growth_inside_0_last_x128>,
     lp_set_float<&LPTokenUniv3::fee_growth_inside_0_last_x128>, nullptr, nullptr},
    {"fee_growth_inside_1_last_x128", lp_get_float<&LPTokenUniv3::fee_growth_inside_1_last_x128>,
     lp_set_float<&LPTokenUniv3::fee_growth_inside_1_last_x128>, nullptr, nullptr},
    {"tokens_owed_0", lp_get_big<&LPTokenUniv3::tokens_owed_0>, lp_set_big<&LPTokenUniv3::tokens_owed_0>, nullptr,
     nullptr},
    {"tokens_owed_1", lp_get_big<&LPTokenUniv3::tokens_owed_1>, lp_set_big<&LPTokenUniv3::tokens_owed_1>, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

Outcome lp_getstate(PyLPToken& p, const Arguments&) {
  return bytes_of(wallet::to_msgpack(p.token, wallet::RecordForm::Positional));
}

Outcome lp_setstate(PyLPToken& p, const Arguments& a) {
  auto read = wallet::lp_token_from_msgpack(state_bytes(a));
  // The result is tested before p.token is touched, so an image that does not decode raises
  // ValueError with the reader's message and the token keeps its old fields.
  if (!read.ok()) raise(PyExc_ValueError, read.error().message);
  p.token = std::move(read).value();
  return py_none();
}

// The constructor's nine arguments. Python's pickle and copy make the
// instance from them, as the constructor refuses to make one from nothing,
// then hand it the state of __getstate__.
Outcome lp_getnewargs(PyLPToken& p, const Arguments&) {
  const LPTokenUniv3& t = p.token;
  // Each value is converted before the tuple exists, so a conversion that raises leaves no
  // half-filled tuple behind and the array frees what was already made.
  Object fields[] = {to_py_str(t.token_id),
                     to_py_int(t.tick_lower),
                     to_py_int(t.tick_upper),
                     big_uint_to_py(t.liquidity),
                     to_py_str(t.pool_name),
                     check(PyFloat_FromDouble(t.fee_growth_inside_0_last_x128.value)),
                     check(PyFloat_FromDouble(t.fee_growth_inside_1_last_x128.value)),
                     big_uint_to_py(t.tokens_owed_0),
                     big_uint_to_py(t.tokens_owed_1)};
  Object args = check(PyTuple_New(std::ssize(fields)));
  // PyTuple_SET_ITEM takes over the reference it is given, hence release(): keeping ownership in
  // the array as well would free each object twice.
  for (Py_ssize_t i = 0; i < std::ssize(fields); ++i) PyTuple_SET_ITEM(args.get(), i, fields[i].release());
  return args;
}

constexpr Method<PyLPToken> kLpMethods[] = {
    shared_method<PyLPToken>("__getnewargs__", "", lp_getnewargs),
    shared_method<PyLPToken>("__getstate__", "", lp_getstate),
    exclusive_method<PyLPToken>("__setstate__", "state", lp_setstate),
};

const PyType_Slot kLpSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&lp_repr)},
                                {Py_tp_str, reinterpret_cast<void*>(&lp_repr)},
                                {Py_tp_richcompare, reinterpret_cast<void*>(&compare_by_value<PyLPToken>)},
                                {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
                                {0, nullptr}};

// ---------------------------------------------------------------------------
// StateERC721

PyObject* erc721_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> PyObject* {
    const Form form = constructor_form(
        args, kwargs, 2, false,
        "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments");
    // Both members are required, as the empty form is refused here, and they are plain text: no
    // token symbol or id format is checked.
    PyStateERC721 v;
    v.token_id = need_str(field_arg(form, args, kwargs, 0, "token_id"));
    v.pool_name = need_str(field_arg(form, args, kwargs, 1, "pool_name"));
    return make_instance_of(type, std::move(v)).release();
  });
}

PyObject* erc721_repr(PyObject* self) {
  return getter<PyStateERC721>(self, [](PyStateERC721& v) -> Outcome {
    return to_py_str("StateERC721(token_id=" + v.token_id + ", pool_name=" + v.pool_name + ")");
  });
}

PyObject* erc721_token_id(PyObject* self, void*) {
  return getter<PyStateERC721>(self, [](PyStateERC721& v) -> Outcome { return to_py_str(v.token_id); });
}
PyObject* erc721_pool_name(PyObject* self, void*) {
  return getter<PyStateERC721>(self, [](PyStateERC721& v) -> Outcome { return to_py_str(v.pool_name); });
}

PyGetSetDef kErc721GetSet[] = {{"token_id", erc721_token_id, nullptr, nullptr, nullptr},
                               {"pool_name", erc721_pool_name, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

// No comparison or hash slot is given, unlike for TokenMetadata and LPTokenUniv3, so equality by
// value is not defined here for this pair.
const PyType_Slot kErc721Slots[] = {{Py_tp_repr, reinterpret_cast<void*>(&erc721_repr)},
                                    {Py_tp_str, reinterpret_cast<void*>(&erc721_repr)},
                                    {0, nullptr}};

// ---------------------------------------------------------------------------
// Wallet: argument rules

TokenSymbol symbol_of(const std::string& text) {
  // The gate through which token texts from Python become engine symbols. A text that does not
  // parse raises an error carrying the text itself, so callers use the result without another
  // check.
  auto s = TokenSymbol::parse(text);
  if (!s.ok()) raise_wallet({wallet::WalletBindingError::TokenSymbolConversion{text}});
  return std::move(s).value();
}

// A written amount in plain or scientific notation, read exactly, digits
// beyond the decimal's cut toward zero as a document's wallet amount and a
// saved balance are (Decimal::parse_cut); the texts parse_cut takes beyond
// those notations ("nan", digits parted by "_") are refused as before.
Result<Decimal, DecimalParseError> written_amount(const std::string& text) {
  // Setting bit 0x20 folds ASCII capitals to small letters: 'N' is 0x4E and becomes 0x6E, 'n'. So
  // "nan", "NaN" and "NAN" all take the stricter reader below.
  const bool nan = text.size() == 3 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'a' && (text[2] | 0x20) == 'n';
  if (nan || text.find('_') != std::string::npos) return Decimal::parse_plain_or_scientific(text);
  return Decimal::parse_cut(text);
}

// The amount rule: a signed 64-bit int as itself, else str(value) read as
// written_amount reads it (ValueError with the reader's message; a text that
// is no number is shown: "invalid decimal text \"1/3\", the str() of the
// fractions.Fraction given").
Decimal amount_of(PyObject* obj) {
  std::int64_t v = 0;
  // The direct path saves the trip through text for ints that fit 64 bits. Anything else goes on
  // to str(), so a float is read by its printed digits: 0.1 becomes exactly 0.1 and not the longer
  // value of its binary form.
  switch (read_int(obj, IntSource::Int, v)) {
    case IntRead::Ok:
      return Decimal::from_i64(v);
    case IntRead::Failed:
      // Beyond 64 bits: read from its text below.
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw PyErrPending{};
      // The overflow is expected and dealt with below, so it must be cleared before str() runs
      // Python code.
      drop_pending();
      break;
    case IntRead::NotInt:
    case IntRead::OutOfRange:
      break;
  }
  Object text = check(PyObject_Str(obj));
  const std::string written = str_text(text.get());
  auto d = written_amount(written);
  if (!d.ok()) {
    std::string message = d.error().message();
    // A text that is no number says what was given: the text, and the type
    // whose str() it is when that was no str.
    if (d.error().kind == DecimalParseError::Kind::InvalidText) {
      message += " " + cut_short_quoted(written);
      if (!PyUnicode_Check(obj)) message += ", the str() of the " + cut_short(type_name(obj)) + " given";
    }
    raise(PyExc_ValueError, message);
  }
  return d.value();
}

std::optional<std::string> action_of(const Arguments& a, std::size_t i) {
  // A null entry is an argument that was not given and None is one given as nothing; both mean
  // that no action is named. Other values go to arg_str.
  if (a[i] == nullptr || a[i] == Py_None) return std::nullopt;
  return arg_str(a, i);
}

wallet::Wallet& record_of(PyWallet& w) {
  // Nearly every member that touches balances or tokens gets its record here, so a Wallet() made
  // with no arguments raises the uninitialised error from them. The reference points into the
  // object and is good until `internal` is replaced, as wallet_setstate does.
  if (!w.internal) raise_uninitialised();
  return *w.internal;
}

Object u128_of_amount(const wallet::Amount& amount) { return amount_to_py_int(amount); }

// ---------------------------------------------------------------------------
// Wallet: construction

struct WalletArgs {
  // The four pointers are borrowed from the argument tuple or the keyword dict, which outlive the
  // constructor call. They are unconverted; build_wallet checks them.
  PyObject* holdings;
  PyObject* tokens_metadata;
  PyObject* erc721_tokens;
  PyObject* agent_name;
};

// The constructor's maps as a dict: a dict itself, or a copy of any other
// mapping (another wallet's holdings, a mappingproxy), so that what one
// wallet gives another takes as it is.
Object wallet_dict_of(PyObject* obj) {
  if (PyDict_Check(obj)) return Object::borrow(obj);
  // PyMapping_Check alone is too wide, as str, list and tuple pass it through their subscript
  // operator; asking for `keys` keeps them out. An interrupt that arrived during that lookup is
  // raised in preference to the TypeError.
  if (!PyMapping_Check(obj) || !has_attr(obj, "keys")) {
    raise_held_interrupt();
    raise(PyExc_TypeError, cannot_convert(obj, "PyDict"));
  }
  Object copy = check(PyDict_New());
  // Reads through the mapping's own keys() and item access, so Python code may run here and its
  // exceptions pass on. The 1 lets a later duplicate key overwrite an earlier one.
  check_status(PyDict_Merge(copy.get(), obj, 1));
  return copy;
}

std::vector<std::pair<std::string, Decimal>> read_holdings(PyObject* given) {
  Object dict = wallet_dict_of(given);
  PyObject* obj = dict.get();
  std::vector<std::pair<std::string, Decimal>> out;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    // The key and value are held for the length of the turn, because amount_of may call the
    // value's own __str__ and PyDict_Next lends its references without owning them.
    Object k = Object::borrow(key);
    Object v = Object::borrow(value);
    std::string text = need_str(k.get());
    out.emplace_back(std::move(text), amount_of(v.get()));
  }
  return out;
}

std::vector<std::pair<std::string, Object>> read_metadata_objects(PyObject* given) {
  // Another wallet's tokens_metadata is taken as the dict it copies.
  PyObject* copied = tokens_metadata_map_dict(given);
  Object dict = wallet_dict_of(copied != nullptr ? copied : given);
  PyObject* obj = dict.get();
  std::vector<std::pair<std::string, Object>> out;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    std::string text = need_str(key);
    // The constructor accepts TokenMetadata and its subclasses. The instance itself is kept, not a
    // copy, which is why get_py_metadata can hand back the very object that was given.
    if (metadata_of(value) == nullptr) raise(PyExc_TypeError, cannot_convert(value, "TokenMetadata"));
    out.emplace_back(std::move(text), Object::borrow(value));
  }
  return out;
}

std::vector<std::pair<std::string, PyTokenMetadata>> read_metadata_records(PyObject* obj) {
  std::vector<std::pair<std::string, PyTokenMetadata>> out;
  for (auto& [key, o] : read_metadata_objects(obj)) {
    auto* inst = instance_of<PyTokenMetadata>(o.get());
    // The record is copied out while the borrow is held, so the pair that goes into the engine
    // stays as it was read even if the Python object changes later.
    Borrow borrow(inst->head.flag, Access::Shared);
    out.emplace_back(key, inst->value);
  }
  return out;
}

std::vector<wallet::LPTokenUniv3> read_lp_tokens(PyObject* obj) {
  // A str is itself a sequence, so it is refused by name first. Otherwise "" would pass as an
  // empty token list, and "abc" would fail with a misleading message about its first letter.
  if (PyUnicode_Check(obj)) raise(PyExc_TypeError, std::string(kStrIsNoSequence));
  if (!PySequence_Check(obj)) raise(PyExc_TypeError, cannot_convert(obj, "PySequence"));
  // Works on a list of its own, so the loop's length and items stay fixed whatever kind of
  // sequence was given.
  Object items = check(PySequence_List(obj));
  std::vector<wallet::LPTokenUniv3> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    auto* inst = instance_of<PyLPToken>(item);
    if (inst == nullptr) raise(PyExc_TypeError, cannot_convert(item, "LPTokenUniv3"));
    Borrow borrow(inst->head.flag, Access::Shared);
    out.push_back(inst->value.token);
  }
  return out;
}

// The metadata records given under their keys, as the wallet keeps them.
wallet::TokensMetadata metadata_records(const std::vector<std::pair<std::string, PyTokenMetadata>>& records) {
  wallet::TokensMetadata metadata;
  for (const auto& [key, m] : records) {
    TokenSymbol k = symbol_of(key);
    // Both the key and the record's own symbol are parsed, and either raises if it is no valid
    // symbol. Whether the two agree is not decided here; metadata_symbol_fault judges that on the
    // finished set.
    metadata.insert_unrecorded(std::move(k), wallet::TokenMetadata{ArcStr(m.name), symbol_of(m.symbol), m.decimals});
  }
  return metadata;
}

// The first metadata object kept under another token's symbol, as
// metadata_symbol_fault finds it in a record. The objects are Python's own
// and stay changeable after the wallet takes them (a TokenMetadata's
// __setstate__), so the rule is met again wherever they leave the wallet (a
// pickle, a copy, insert_wallet) as where they come in: a pickle written is
// one that loads.
std::optional<serial::Error> objects_symbol_fault(const std::vector<std::pair<std::string, Object>>& objects) {
  std::vector<std::pair<std::string, PyTokenMetadata>> records;
  for (const auto& [key, object] : objects) {
    auto* inst = instance_of<PyTokenMetadata>(object.get());
    // A wallet can also hold objects of other classes, since wallet_setstate and
    // engine_wallet_to_py store whatever they are given. Those have no TokenMetadata symbol to
    // compare and are passed over.
    if (inst == nullptr) continue;
    Borrow borrow(inst->head.flag, Access::Shared);
    records.emplace_back(key, inst->value);
  }
  // Two kinds of failure leave here: a symbol under the wrong key is returned for the caller to
  // word, while a key or symbol that does not parse raises at once from symbol_of.
  return wallet::metadata_symbol_fault(metadata_records(records));
}

// The constructor's refusal: "wallet: symbol <s> is not <key>, the token its
// metadata is kept under (in tokens_metadata.<key>.symbol)".
BindingError metadata_refusal(const serial::Error& fault) {
  return BindingError::wallet(fault.message + serial::place_text(fault));
}

// Reads the arguments into plain values, checks them, and builds the engine record last, so a
// refusal at any step leaves no wallet. `keyword_order` changes nothing in the result, only which
// of several bad arguments is reported: with a bad tokens_metadata and a bad erc721_tokens, the
// keyword form names the tokens and the positional form names the metadata.
PyWallet build_wallet(const WalletArgs& in, bool keyword_order) {
  std::vector<std::pair<std::string, Decimal>> holdings;
  std::vector<std::pair<std::string, PyTokenMetadata>> records;
  std::vector<std::pair<std::string, Object>> objects;
  std::vector<wallet::LPTokenUniv3> tokens;
  std::string agent;
  holdings = read_holdings(in.holdings);
  if (keyword_order) {
    tokens = read_lp_tokens(in.erc721_tokens);
    records = read_metadata_records(in.tokens_metadata);
    agent = need_str(in.agent_name);
    // The metadata is read twice on purpose: `records` are copies for the engine, while `objects`
    // are the Python instances kept beside the record.
    objects = read_metadata_objects(in.tokens_metadata);
  } else {
    records = read_metadata_records(in.tokens_metadata);
    objects = read_metadata_objects(in.tokens_metadata);
    tokens = read_lp_tokens(in.erc721_tokens);
    agent = need_str(in.agent_name);
  }

  wallet::TokensMetadata metadata = metadata_records(records);
  // Has to come before `metadata` is moved into the wallet below. Metadata with symbol "ETH" under
  // the key "WETH" is refused here.
  if (auto fault = wallet::metadata_symbol_fault(metadata)) raise_binding(metadata_refusal(*fault));
  wallet::SmallestUnitHoldings symbols;
  // Amounts go in as given, counted in the token's smallest unit; no scaling by the token's
  // decimals is done here.
  for (const auto& [key, amount] : holdings) symbols.emplace_back(symbol_of(key), wallet::Amount{amount});
  auto name = Identifier::parse(agent);
  if (!name.ok()) raise_wallet({wallet::WalletBindingError::IdentifierConversion{agent}});
  // A balance given without its token's metadata is lost here: never silently.
  wallet::Wallet w = wallet::Wallet::create_in_smallest_units(
      symbols, std::move(metadata), std::move(tokens), std::move(name).value(), [&](const TokenSymbol& symbol) {
        // The message uses `agent`, the text, because the parsed name has by then been moved into
        // the call.
        warn("Wallet of " + agent + ": holding of " + std::string(symbol.as_str()) +
             " dropped, the token has no metadata");
      });

  PyWallet out;
  out.internal = std::move(w);
  for (auto& [key, o] : objects) out.py_metadata_objects[key] = std::move(o);
  return out;
}

PyObject* wallet_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return entry([&]() -> PyObject* {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
    // Makes a wallet without a record. The default pickle protocol depends on this form, as it
    // makes the instance from no arguments and lets wallet_setstate supply the record.
    if (nargs == 0 && !has_kwargs) return make_instance_of(type, PyWallet{}).release();
    if (nargs == 4 && !has_kwargs) {
      const WalletArgs in{PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1), PyTuple_GET_ITEM(args, 2),
                          PyTuple_GET_ITEM(args, 3)};
      return make_instance_of(type, build_wallet(in, false)).release();
    }
    if (nargs == 0) {
      WalletArgs in{};
      // The order of these lookups decides which missing argument is named first. They are all
      // made before any value is converted, so a missing agent_name is reported ahead of a bad
      // holdings value.
      in.holdings = require_argument(kwargs, "holdings");
      in.erc721_tokens = require_argument(kwargs, "erc721_tokens");
      in.tokens_metadata = require_argument(kwargs, "tokens_metadata");
      in.agent_name = require_argument(kwargs, "agent_name");
      return make_instance_of(type, build_wallet(in, true)).release();
    }
    raise(PyExc_TypeError, kWalletForms);
  });
}

// ---------------------------------------------------------------------------
// Wallet: members

Outcome get_balance_of(PyWallet& w, const Arguments& a) {
  const TokenSymbol token = symbol_of(arg_str(a, 0));
  return u128_of_amount(record_of(w).balance(token));
}

Outcome get_balance_of_float(PyWallet& w, const Arguments& a) {
  const TokenSymbol token = symbol_of(arg_str(a, 0));
  return check(PyFloat_FromDouble(record_of(w).get_balance_of_float(token)));
}

Outcome get_float_representation(PyWallet& w, const Arguments& a) {
  const Decimal amount = amount_of(a[0]);
  const TokenSymbol token = symbol_of(arg_str(a, 1));
  const wallet::Wallet& r = record_of(w);
  // The amount is converted as it stands. A token the record has no metadata for answers 0.0
  // instead of raising.
  return check(PyFloat_FromDouble(r.tokens_metadata.contains(token) ? amount.to_f64() : 0.0));
}

Outcome get_list_tokens(PyWallet& w, const Arguments&) {
  std::vector<std::string> out;
  // Lists the symbols that have an entry in the holdings, in their order there. Metadata without a
  // holding does not appear.
  for (const auto& e : record_of(w).holdings) out.emplace_back(e.key.as_str());
  return to_py_str_list(out);
}

Outcome drop_token(PyWallet& w, const Arguments& a) {
  const TokenSymbol token = symbol_of(arg_str(a, 0));
  record_of(w).drop_token(token);
  return py_none();
}

Outcome has_enough_balance(PyWallet& w, const Arguments& a) {
  const Decimal amount = amount_of(a[0]);
  const std::string identifier = arg_str(a, 1);
  const std::optional<std::string> action = action_of(a, 2);
  const TokenSymbol token = symbol_of(identifier);
  return to_py_bool(record_of(w).has_enough_balance(wallet::Amount{amount}, token, action));
}

// One body for both directions, chosen at compile time. Taking out can fail, so its result is
// checked and raised; putting in gives no result to check. Each argument is converted before the
// record is fetched, so a bad token or amount is reported even on a wallet that has no record.
template <bool From>
Outcome transfer(PyWallet& w, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  const Decimal amount = amount_of(a[1]);
  const std::optional<std::string> action = action_of(a, 2);
  const TokenSymbol token = symbol_of(text);
  wallet::Wallet& r = record_of(w);
  if constexpr (From) {
    auto done = r.transfer_from(token, wallet::Amount{amount}, action);
    if (!done.ok()) raise_wallet({wallet::WalletBindingError::Wallet{done.error()}});
  } else {
    r.transfer_to(token, wallet::Amount{amount}, action);
  }
  return py_none();
}

Outcome is_empty(PyWallet& w, const Arguments&) {
  return to_py_bool(record_of(w).holdings.empty());
}

// The metadata keys whose object is an instance of vuzeri_sdk.state.<cls>.
Outcome metadata_keys_of_class(PyWallet& w, const char* cls_name) {
  Object module = check(PyImport_ImportModule("vuzeri_sdk.state"));
  Object cls = check(PyObject_GetAttrString(module.get(), cls_name));
  // The instance check may run Python code: take the objects out first.
  std::vector<std::pair<std::string, Object>> objects(w.py_metadata_objects.begin(), w.py_metadata_objects.end());
  std::vector<std::string> out;
  for (const auto& [key, obj] : objects) {
    const int is = PyObject_IsInstance(obj.get(), cls.get());
    // An instance check that raises counts as "not an instance", so one odd object does not spoil
    // the whole answer. An interrupt held back during the check is raised again and does end the
    // call.
    if (is < 0) {
      drop_pending();
      raise_held_interrupt();
    }
    if (is == 1) out.push_back(key);
  }
  // The keys come out in the order of a hash map, so callers should not depend on it.
  return to_py_str_list(out);
}

Outcome get_cerc20_tokens(PyWallet& w, const Arguments&) {
  return metadata_keys_of_class(w, "StateCERC20");
}

Outcome get_scaled_tokens(PyWallet& w, const Arguments&) {
  return metadata_keys_of_class(w, "StateScaledBalanceToken");
}

Outcome get_py_metadata(PyWallet& w, const Arguments& a) {
  // Looks in the Python objects and not in the record, so it works on a wallet without a record
  // too. An unknown symbol answers None.
  auto it = w.py_metadata_objects.find(arg_str(a, 0));
  return it == w.py_metadata_objects.end() ? py_none() : it->second;
}

Outcome get_state(PyWallet& w, const Arguments&) {
  const wallet::Wallet& r = record_of(w);
  PyWalletState state;
  for (const auto& e : r.holdings) {
    auto v = e.value.inner.try_to_u128();
    // A balance that does not fit an unsigned 128-bit integer ends the call with a conversion
    // error, so a state is either complete or not made.
    if (!v.ok()) return err(BindingError::conversion_u128(decimal_to_u128_error_text(v.error())));
    state.balances.emplace_back(std::string(e.key.as_str()), v.value());
  }
  for (const auto& e : r.tokens_metadata) {
    state.metadata.push_back(
        PyTokenMetadata{std::string(e.value.name.as_str()), std::string(e.value.symbol.as_str()), e.value.decimals});
  }
  return make_instance(std::move(state));
}

Outcome restore_from_state(PyWallet& w, const Arguments& a) {
  PyWalletState state;
  {
    Instance<PyWalletState>& s = arg_instance<PyWalletState>(a, 0);
    Borrow borrow(s.head.flag, Access::Shared);
    state = s.value;
  }
  // An object made with no arguments has no record to set balances in:
  // nothing changes (unpickling gives it one).
  if (!w.internal) return py_none();
  wallet::Wallet& r = record_of(w);
  wallet::Holdings holdings;
  for (const auto& [text, value] : state.balances) {
    TokenSymbol symbol = symbol_of(text);
    // Scale 0 makes the integer a whole decimal. A state balance may have 128 bits but a decimal's
    // digits have 96: 2**96 - 1, which is 79228162514264337593543950335, is accepted, and one more
    // is refused.
    auto d = Decimal::from_parts(value, 0, false);
    if (!d) {
      raise_wallet({wallet::WalletBindingError::DecimalConversion{BigUint::from_u128(value).to_string(),
                                                                  "the balance does not fit 96 bits"}});
    }
    holdings.insert_unrecorded(std::move(symbol), wallet::Amount{*d});
  }
  // Replaces the holdings as a whole, once each balance has been converted, so a token missing
  // from the state has no holding afterwards. Metadata and position tokens are not touched.
  r.holdings = std::move(holdings);
  return py_none();
}

Outcome wallet_getstate(PyWallet& w, const Arguments&) {
  // record_of raises for a wallet without a record, so pickling or copying such a wallet raises as
  // well, as both reach the bytes through this method.
  return bytes_of(wallet::to_msgpack(record_of(w), wallet::RecordForm::Named));
}

// Pickling and copying go through the interpreter's default protocol
// (__getstate__'s bytes); where the wallet holds metadata objects, the state
// they carry is the pair (those bytes, a dict from symbol to object), so that
// the objects travel with it. `picklable_only` leaves out (with a warning)
// an object that pickle refuses, so that such an object never stops the
// wallet from pickling.
Outcome reduced_with_objects(PyObject* self, PyWallet& w, PyObject* protocol, bool picklable_only) {
  // Taken from `object` and not from the wallet, whose own __reduce_ex__ would lead straight back
  // here and recurse without end. The base method calls __getstate__, which borrows the same
  // wallet once more, so the methods that come here have to be shared ones.
  Object base = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__reduce_ex__"));
  Object reduced = check(PyObject_CallFunctionObjArgs(base.get(), self, protocol, nullptr));
  // The state is item 2 of the pickle protocol's tuple. Without metadata objects, or with a
  // subclass whose state is not bytes, the default answer goes out unchanged, and wallet_setstate
  // accepts plain bytes as well as the pair.
  if (w.py_metadata_objects.empty() || !PyTuple_Check(reduced.get()) || PyTuple_GET_SIZE(reduced.get()) < 3 ||
      !PyBytes_Check(PyTuple_GET_ITEM(reduced.get(), 2)))
    return reduced;
  // Taken out first: pickle.dumps runs Python code.
  std::vector<std::pair<std::string, Object>> held(w.py_metadata_objects.begin(), w.py_metadata_objects.end());
  if (auto fault = objects_symbol_fault(held)) raise_binding(metadata_refusal(*fault));
  Object dumps;
  if (picklable_only) {
    Object pickle = check(PyImport_ImportModule("pickle"));
    dumps = check(PyObject_GetAttrString(pickle.get(), "dumps"));
  }
  Object objects = check(PyDict_New());
  for (const auto& [key, object] : held) {
    if (dumps) {
      // A trial whose bytes are thrown away: it shows whether pickle accepts the object, and the
      // real pickling repeats the work later. The copy functions skip it, since copying does not
      // require an object to pickle.
      Object pickled = Object::steal(PyObject_CallOneArg(dumps.get(), object.get()));
      if (!pickled) {
        // Ctrl-C or an exit while pickling stops the pickling, as anywhere.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PyErrPending{};
        drop_pending();
        const std::string agent = w.internal ? std::string(w.internal->agent_name.as_str()) : std::string();
        warn("Wallet of " + agent + ": metadata object of " + key + " left out of the pickle, pickle.dumps failed");
        continue;
      }
    }
    Object k = to_py_str(key);
    check_status(PyDict_SetItem(objects.get(), k.get(), object.get()));
  }
  // Wraps the original bytes and the dict in the two-item shape that wallet_setstate recognises.
  Object state = check(PyTuple_Pack(2, PyTuple_GET_ITEM(reduced.get(), 2), objects.get()));
  const Py_ssize_t n = PyTuple_GET_SIZE(reduced.get());
  Object out = check(PyTuple_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = i == 2 ? state.get() : PyTuple_GET_ITEM(reduced.get(), i);
    // The source tuple lends its items while PyTuple_SET_ITEM takes ownership, so each needs a
    // reference of its own. Item 2 alone is exchanged; any further items stay in their places.
    Py_INCREF(item);
    PyTuple_SET_ITEM(out.get(), i, item);
  }
  return out;
}

Outcome wallet_reduce_ex(PyObject* self, PyWallet& w, const Arguments& a) {
  return reduced_with_objects(self, w, a[0], true);
}

// copy.copy shares the metadata objects with the original, copy.deepcopy
// copies them (memo kept), whether they pickle or not.
Outcome copied(PyObject* self, PyWallet& w, PyObject* memo) {
  Object protocol = check(PyLong_FromLong(4));
  DVA_TRY(Object reduced, reduced_with_objects(self, w, protocol.get(), false));
  if (!PyTuple_Check(reduced.get()) || PyTuple_GET_SIZE(reduced.get()) < 3) raise(PyExc_TypeError, "cannot copy this Wallet");
  // Follows the steps that unpickling would take: call item 0 with the arguments in item 1 to make
  // an empty instance, then give it the state.
  Object made = check(PyObject_CallObject(PyTuple_GET_ITEM(reduced.get(), 0), PyTuple_GET_ITEM(reduced.get(), 1)));
  PyObject* state = PyTuple_GET_ITEM(reduced.get(), 2);
  Object copied_state = Object::borrow(state);
  if (memo != nullptr) {
    // The copy is entered in the memo under id(self) before the state is copied. A metadata object
    // that refers back to this wallet then finds the new copy there, where a later entry would
    // start copying the wallet again.
    Object id = check(PyLong_FromVoidPtr(self));
    check_status(PyObject_SetItem(memo, id.get(), made.get()));
    Object copy_module = check(PyImport_ImportModule("copy"));
    Object deepcopy = check(PyObject_GetAttrString(copy_module.get(), "deepcopy"));
    copied_state = check(PyObject_CallFunctionObjArgs(deepcopy.get(), state, memo, nullptr));
  }
  // Called by name on the new object, so a __setstate__ defined in a subclass takes part.
  Object name = to_py_str("__setstate__");
  Object done = check(PyObject_CallMethodOneArg(made.get(), name.get(), copied_state.get()));
  return made;
}

Outcome wallet_copy(PyObject* self, PyWallet& w, const Arguments&) { return copied(self, w, nullptr); }
Outcome wallet_deepcopy(PyObject* self, PyWallet& w, const Arguments& a) { return copied(self, w, a[0]); }

// The state: the record's bytes, or the pair (bytes, dict from symbol to
// metadata object) that wallet_reduce_ex makes, whose objects then replace
// the wallet's.
Outcome wallet_setstate(PyWallet& w, const Arguments& a) {
  PyObject* state = a[0];
  PyObject* objects = nullptr;
  if (PyTuple_Check(state) && PyTuple_GET_SIZE(state) == 2 && PyDict_Check(PyTuple_GET_ITEM(state, 1))) {
    objects = PyTuple_GET_ITEM(state, 1);
    state = PyTuple_GET_ITEM(state, 0);
  }
  if (!PyBytes_Check(state)) {
    raise_wallet({wallet::WalletBindingError::Serialization{"TypeError: " + cannot_convert(state, "PyBytes")}});
  }
  // The objects are gathered apart from the wallet, so that a bad key, a wrong symbol or a damaged
  // record leaves the wallet's present objects in place.
  std::unordered_map<std::string, Object> kept;
  if (objects != nullptr) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(objects, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) {
        raise_wallet({wallet::WalletBindingError::Serialization{"TypeError: " + cannot_convert(key, "PyString") +
                                                                " (a metadata object's symbol)"}});
      }
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &size);
      // A null means the text has no UTF-8 form, as with a lone surrogate, and the interpreter has
      // already set the error. The explicit size below keeps a symbol with an embedded zero
      // character whole.
      if (text == nullptr) throw PyErrPending{};
      kept[std::string(text, static_cast<std::size_t>(size))] = Object::borrow(value);
    }
    // The objects are the wallet's metadata as Python gave it, held to the
    // record's rule, refused as the record's metadata is: each under its
    // own symbol.
    if (auto fault = objects_symbol_fault({kept.begin(), kept.end()}))
      raise_wallet({wallet::WalletBindingError::Serialization{fault->message}});
  }
  const std::string_view bytes(PyBytes_AS_STRING(state), static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
  auto read = wallet::wallet_from_msgpack(bytes);
  if (!read.ok()) raise_wallet({wallet::WalletBindingError::Serialization{read.error().message}});
  // The first change to the wallet, reached once both the objects and the record have passed.
  // Given plain bytes, the line below leaves the wallet's present metadata objects as they are.
  w.internal = std::move(read).value();
  if (objects != nullptr) w.py_metadata_objects = std::move(kept);
  return py_none();
}

// ---------------------------------------------------------------------------
// Wallet: liquidity-position tokens

// A copy of the token behind an `LPTokenUniv3` argument.
wallet::LPTokenUniv3 lp_arg(const Arguments& a, std::size_t i) {
  Instance<PyLPToken>& inst = arg_instance<PyLPToken>(a, i);
  Borrow borrow(inst.head.flag, Access::Shared);
  return inst.value.token;
}

Object lp_list(const std::vector<wallet::LPTokenUniv3>& tokens) {
  Object list = check(PyList_New(0));
  // Each Python token is a copy, so setting its liquidity does not alter the wallet;
  // replace_erc721_token is the way to write a change back. PyList_Append takes its own reference,
  // so the temporary instance can go.
  for (const auto& t : tokens) check_status(PyList_Append(list.get(), make_instance(PyLPToken{t}).get()));
  return list;
}

const wallet::LPTokenUniv3& find_token(const wallet::Wallet& w, const std::string& id,
                                       const std::optional<std::string>& action) {
  auto found = w.get_erc721_token(id, action);
  if (!found.ok()) raise_wallet({wallet::WalletBindingError::Wallet{found.error()}});
  // The reference is to the token the lookup found, not to a copy made here, so it should be used
  // or copied before the wallet's token list changes.
  return *found.value();
}

Outcome get_erc721_token(PyWallet& w, const Arguments& a) {
  const std::string id = arg_str(a, 0);
  const std::optional<std::string> action = action_of(a, 1);
  return make_instance(PyLPToken{find_token(record_of(w), id, action)});
}

Outcome get_erc721_tokens(PyWallet& w, const Arguments&) {
  return lp_list(record_of(w).erc721_tokens);
}

Outcome get_erc721_tokens_for_pool_name(PyWallet& w, const Arguments& a) {
  const std::string pool = arg_str(a, 0);
  std::vector<wallet::LPTokenUniv3> out;
  for (const auto& t : record_of(w).erc721_tokens) {
    if (t.pool_name == pool) out.push_back(t);
  }
  return lp_list(out);
}

Outcome mint_erc721(PyWallet& w, const Arguments& a) {
  wallet::LPTokenUniv3 token = lp_arg(a, 0);
  // Like its sister methods: storing nothing silently would lose the token.
  record_of(w).erc721_tokens.push_back(std::move(token));
  return py_none();
}

Outcome get_token_id_tick_range(PyWallet& w, const Arguments& a) {
  const std::string id = arg_str(a, 0);
  const std::optional<std::string> action = action_of(a, 1);
  const wallet::LPTokenUniv3& t = find_token(record_of(w), id, action);
  Object list = check(PyList_New(0));
  check_status(PyList_Append(list.get(), to_py_int(t.tick_lower).get()));
  check_status(PyList_Append(list.get(), to_py_int(t.tick_upper).get()));
  return list;
}

Outcome has_enough_liquidity(PyWallet& w, const Arguments& a) {
  wallet::LPTokenUniv3 token = lp_arg(a, 0);
  // Checked ahead of the conversion so that the TypeError names the argument, as argument_error
  // does, and not just the value.
  if (!PyIndex_Check(a[1])) argument_error(a, 1, cannot_convert(a[1], "PyInt"));
  Object amount = check(PyNumber_Index(a[1]));
  const std::optional<std::string> action = action_of(a, 2);
  const wallet::Wallet& r = record_of(w);
  auto enough = r.has_enough_liquidity(token, big_int_of(amount.get()), action);
  // The outcome is told by exception: too little liquidity, like any other failed result, raises,
  // and success answers None. A caller that tests the return value for truth reads success as
  // failure. The amount keeps its sign on the way in.
  if (!enough.ok()) raise_wallet({wallet::WalletBindingError::Wallet{enough.error()}});
  return py_none();
}

Outcome get_next_token_id(PyWallet& w, const Arguments& a) {
  const std::string id = arg_str(a, 0);
  const std::string pool = arg_str(a, 1);
  auto next = record_of(w).get_next_token_id(id, pool);
  if (!next.ok()) raise_wallet({wallet::WalletBindingError::Wallet{next.error()}});
  return to_py_str(next.value());
}

Outcome replace_erc721_token(PyWallet& w, const Arguments& a) {
  wallet::LPTokenUniv3 token = lp_arg(a, 0);
  for (auto& t : record_of(w).erc721_tokens) {
    if (t.token_id == token.token_id) {
      // Overwrites the entry where it stands, which keeps the order of the list. The break is
      // needed as well as quick: `token` has been moved from, so comparing its id with later
      // entries would read an emptied value. An id that is not in the list changes nothing.
      t = std::move(token);
      break;
    }
  }
  return py_none();
}

PyObject* wallet_get_tokens_metadata(PyObject* self, void*) {
  return getter<PyWallet>(self, [](PyWallet& w) -> Outcome {
    Object dict = check(PyDict_New());
    // Built anew from the engine record at each access, so a later change to a Python metadata
    // object does not show here, and changing an entry of the answer does not reach the wallet.
    // The objects themselves are had from get_py_metadata.
    for (const auto& e : record_of(w).tokens_metadata) {
      Object m = make_instance(PyTokenMetadata{std::string(e.value.name.as_str()), std::string(e.value.symbol.as_str()),
                                               e.value.decimals});
      check_status(PyDict_SetItemString(dict.get(), std::string(e.key.as_str()).c_str(), m.get()));
    }
    return make_tokens_metadata_map(std::move(dict));
  });
}

PyObject* wallet_get_holdings(PyObject* self, void*) {
  return entry([&] {
    // The receiver is checked by hand because the map is made from the wallet object itself and
    // not from its value, so the usual getter does not fit. No record is asked for at this point.
    if (instance_of<PyWallet>(self) == nullptr) detail::wrong_receiver(class_spec<PyWallet>());
    return make_holdings_map(self).release();
  });
}

PyObject* wallet_get_agent_name(PyObject* self, void*) {
  return getter<PyWallet>(self, [](PyWallet& w) -> Outcome { return to_py_str(record_of(w).agent_name.as_str()); });
}

PyObject* wallet_repr(PyObject* self) {
  return getter<PyWallet>(self, [](PyWallet& w) -> Outcome {
    // Does not go through record_of, so a wallet without a record can still be printed: it gives
    // "PyWallet(agent_name=)".
    const std::string name = w.internal ? std::string(w.internal->agent_name.as_str()) : std::string();
    return to_py_str("PyWallet(agent_name=" + name + ")");
  });
}

// The exclusive entries include those that change the wallet, and the shared ones read it. The
// receiver entries also get the Python object, which the pickling and copying functions need. A
// parameter written `action_name=None` may be left out, and action_of deals with both cases.
constexpr Method<PyWallet> kWalletMethods[] = {
    shared_method<PyWallet>("get_balance_of", "token", get_balance_of),
    shared_method<PyWallet>("get_balance_of_float", "token", get_balance_of_float),
    shared_method<PyWallet>("get_float_representation", "amount, identifier", get_float_representation),
    shared_method<PyWallet>("get_list_tokens", "", get_list_tokens),
    exclusive_method<PyWallet>("drop_token", "token", drop_token),
    shared_method<PyWallet>("has_enough_balance", "amount, identifier, action_name=None", has_enough_balance),
    exclusive_method<PyWallet>("transfer_from", "token, amount, action_name=None", transfer<true>),
    exclusive_method<PyWallet>("transfer_to", "token, amount, action_name=None", transfer<false>),
    shared_method<PyWallet>("is_empty", "", is_empty,
                            "Check if the holdings is empty\nthis method could be counterintuitive we add it for "
                            "backward compatibility with python"),
    shared_method<PyWallet>("get_cerc20_tokens", "", get_cerc20_tokens),
    shared_method<PyWallet>("get_scaled_tokens", "", get_scaled_tokens),
    shared_method<PyWallet>("get_py_metadata", "symbol", get_py_metadata),
    shared_method<PyWallet>("get_state", "", get_state),
    exclusive_method<PyWallet>("restore_from_state", "state", restore_from_state),
    shared_method<PyWallet>("get_erc721_token", "token_id, action_name=None", get_erc721_token),
    shared_method<PyWallet>("get_erc721_tokens", "", get_erc721_tokens),
    shared_method<PyWallet>("get_erc721_tokens_for_pool_name", "pool_name", get_erc721_tokens_for_pool_name),
    exclusive_method<PyWallet>("mint_erc721", "token", mint_erc721),
    shared_method<PyWallet>("get_token_id_tick_range", "token_id, action_name=None", get_token_id_tick_range),
    shared_method<PyWallet>("has_enough_liquidity", "token, amount, action_name=None", has_enough_liquidity),
    exclusive_method<PyWallet>("get_next_token_id", "token_id, pool_name", get_next_token_id),
    exclusive_method<PyWallet>("replace_erc721_token", "erc721_token", replace_erc721_token),
    shared_method<PyWallet>("__getstate__", "", wallet_getstate),
    shared_receiver_method<PyWallet>("__reduce_ex__", "protocol", wallet_reduce_ex),
    shared_receiver_method<PyWallet>("__copy__", "", wallet_copy),
    shared_receiver_method<PyWallet>("__deepcopy__", "memo", wallet_deepcopy),
    exclusive_method<PyWallet>("__setstate__", "state", wallet_setstate),
};

PyGetSetDef kWalletGetSet[] = {{"holdings", wallet_get_holdings, nullptr, nullptr, nullptr},
                               {"tokens_metadata", wallet_get_tokens_metadata, nullptr, nullptr, nullptr},
                               {"agent_name", wallet_get_agent_name, nullptr, nullptr, nullptr},
                               {nullptr, nullptr, nullptr, nullptr, nullptr}};

const PyType_Slot kWalletSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&wallet_repr)},
                                    {Py_tp_str, reinterpret_cast<void*>(&wallet_repr)},
                                    {0, nullptr}};

}  // namespace

// ---------------------------------------------------------------------------

void raise_wallet_error(wallet::WalletBindingError e) { raise_binding(BindingError::wallet(e.message())); }

// Goes through BigUint because the value may be wider than the 64-bit integers the interpreter's C
// functions take directly.
Object u128_to_py(unsigned __int128 v) { return big_uint_to_py(BigUint::from_u128(v)); }

Object amount_to_py_int(const wallet::Amount& amount) {
  auto v = amount.inner.try_to_u128();
  // Raises on the spot, where get_state returns the same error as a failed result. Use this form
  // where the caller has no Result to hand back.
  if (!v.ok()) raise_binding(BindingError::conversion_u128(decimal_to_u128_error_text(v.error())));
  return u128_to_py(v.value());
}

PyObject* require_argument(PyObject* kwargs, const char* name) {
  PyObject* v = nullptr;
  if (kwargs != nullptr && PyDict_Check(kwargs)) {
    // A keyword of a text subclass is compared by its own __eq__: what it
    // raises counts as no match (an interrupt is held).
    const Object key = to_py_str(name);
    // A missing key and a failed comparison both give null here, and only the second leaves an
    // error pending, so it is cleared before the "Missing required argument" error is set. The
    // pointer returned is borrowed from `kwargs`. A None passed by the caller counts as given.
    v = PyDict_GetItemWithError(kwargs, key.get());
    if (v == nullptr) drop_pending();
  }
  if (v == nullptr) raise(PyExc_TypeError, std::string("Missing required argument: ") + name);
  return v;
}

Object engine_wallet_to_py(wallet::Wallet record) {
  PyWallet w;
  if (!record.user_metadata_store.empty()) {
    // If pickle cannot be imported, `loads` stays empty and each stored object is dropped with its
    // own warning below; the wallet itself still arrives.
    Object pickle = Object::steal(PyImport_ImportModule("pickle"));
    Object loads = pickle ? Object::steal(PyObject_GetAttrString(pickle.get(), "loads")) : Object();
    for (const auto& e : record.user_metadata_store) {
      Object restored;
      if (loads) {
        Object bytes = check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.value.data()),
                                                       static_cast<Py_ssize_t>(e.value.size())));
        restored = Object::steal(PyObject_CallOneArg(loads.get(), bytes.get()));
      }
      if (!restored) {
        // Ctrl-C or an exit while unpickling ends the call, as anywhere.
        drop_pending();
        raise_held_interrupt();
        warn("Wallet of " + std::string(record.agent_name.as_str()) + ": metadata object of " + e.key +
             " dropped, pickle.loads failed");
        continue;
      }
      w.py_metadata_objects[e.key] = std::move(restored);
    }
  }
  // Has to come after the loop, which reads the store and the agent's name from `record`. The
  // stored bytes stay in the record, and py_wallet_to_engine clears them before it writes fresh
  // ones.
  w.internal = std::move(record);
  return make_instance(std::move(w));
}

Result<wallet::Wallet, BindingError> py_wallet_to_engine(PyObject* obj) {
  auto* inst = instance_of<PyWallet>(obj);
  if (inst == nullptr) raise(PyExc_TypeError, cannot_convert(obj, "Wallet"));
  wallet::Wallet copy;
  std::vector<std::pair<std::string, Object>> objects;
  {
    // The borrow covers just the copying. The dumps calls below run Python code that may use this
    // very wallet, so it must be free by then, and the copied handles keep the objects alive
    // meanwhile.
    Borrow borrow(inst->head.flag, Access::Shared);
    if (!inst->value.internal) return err(BindingError::wallet(wallet::WalletBindingError{wallet::WalletBindingError::UninitializedWallet{}}.message()));
    copy = *inst->value.internal;
    objects.assign(inst->value.py_metadata_objects.begin(), inst->value.py_metadata_objects.end());
  }
  if (auto fault = objects_symbol_fault(objects)) return err(metadata_refusal(*fault));
  // The copy may still carry bytes from an earlier crossing. Without this, an object since removed
  // or no longer picklable would come back from its old bytes.
  copy.user_metadata_store.clear_unrecorded();
  // An object without a dumps method of its own (a TokenMetadata) is
  // stored as its pickle, which engine_wallet_to_py loads back.
  Object pickle_dumps;
  for (const auto& [key, o] : objects) {
    // An object's own dumps() is preferred, but engine_wallet_to_py reads each entry with
    // pickle.loads, so what it gives must be in a form that pickle.loads accepts.
    const bool own = has_attr(o.get(), "dumps");
    raise_held_interrupt();
    // pickle.dumps is looked up when the first object needs it and then reused. If the lookup
    // fails, the error is cleared and the object is left out with a warning further down.
    if (!own && !pickle_dumps) {
      Object pickle = Object::steal(PyImport_ImportModule("pickle"));
      if (pickle) pickle_dumps = Object::steal(PyObject_GetAttrString(pickle.get(), "dumps"));
      if (!pickle_dumps) drop_pending();
    }
    Object dumped = own ? Object::steal(PyObject_CallMethod(o.get(), "dumps", nullptr))
                        : pickle_dumps ? Object::steal(PyObject_CallOneArg(pickle_dumps.get(), o.get()))
                                       : Object();
    // Turns another bytes-like answer, such as a bytearray, into bytes. A str is refused by this
    // call and so counts as "gave no bytes".
    Object bytes = dumped ? Object::steal(PyBytes_FromObject(dumped.get())) : Object();
    if (!bytes) {
      // Ctrl-C or an exit while pickling ends the call, as anywhere.
      drop_pending();
      raise_held_interrupt();
      warn("Wallet of " + std::string(copy.agent_name.as_str()) + ": metadata object of " + key + " left out, " +
           (own ? "its dumps() gave no bytes" : "pickle.dumps failed"));
      continue;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(bytes.get()));
    copy.user_metadata_store.insert_unrecorded(key, std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(bytes.get())));
  }
  return copy;
}

template <>
const ClassSpec& class_spec<PyTokenMetadata>() {
  static const ClassSpec cls{.name = "TokenMetadata",
                              .module = "dur_avivez",
                              .signature = "(*args, **kwargs)",
                              .subclassable = true,
                              .constructor = &metadata_new,
                              .methods = method_table<kMetadataMethods>(),
                              .getset = kMetadataGetSet,
                              .slots = kMetadataSlots};
  return cls;
}

template <>
const ClassSpec& class_spec<PyLPToken>() {
  static const ClassSpec cls{.name = "LPTokenUniv3",
                              .module = "dur_avivez",
                              .signature = "(*args, **kwargs)",
                              .constructor = &lp_new,
                              .methods = method_table<kLpMethods>(),
                              .getset = kLpGetSet,
                              .slots = kLpSlots};
  return cls;
}

template <>
const ClassSpec& class_spec<PyWalletState>() {
  // Gives no constructor, methods or attributes: Python receives a state from get_state and passes
  // it back to restore_from_state without looking inside.
  static const ClassSpec cls{.name = "WalletState", .module = "dur_avivez", .subclassable = true};
  return cls;
}

template <>
const ClassSpec& class_spec<PyStateERC721>() {
  static const ClassSpec cls{.name = "StateERC721",
                              .module = "dur_avivez",
                              .signature = "(*args, **kwargs)",
                              .subclassable = true,
                              .constructor = &erc721_new,
                              .getset = kErc721GetSet,
                              .slots = kErc721Slots};
  return cls;
}

template <>
const ClassSpec& class_spec<PyWallet>() {
  // The only class here with garbage-collection slots, since its value holds references to Python
  // objects where the others hold plain data. A class that gains such a member needs them too.
  static const ClassSpec cls{.name = "Wallet",
                              .module = "dur_avivez",
                              .signature = "(*args, **kwargs)",
                              .subclassable = true,
                              .constructor = &wallet_new,
                              .methods = method_table<kWalletMethods>(),
                              .getset = kWalletGetSet,
                              .slots = kWalletSlots,
                              .gc = gc_slots<PyWallet, &visit_wallet_refs>()};
  return cls;
}

void add_wallet_classes(PyObject* module) {
  add_class<PyLPToken>(module);
  add_class<PyStateERC721>(module);
  add_class<PyTokenMetadata>(module);
  add_class<PyWalletState>(module);
  add_class<PyWallet>(module);
  register_tokens_metadata_map();
}

}  // namespace dva::py
