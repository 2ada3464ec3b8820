// `HoldingsMap`: a read-only live view of a `Wallet` object's balances. It
// holds the Python object, not the record, and reads the holdings anew in
// every operation; its iterator walks a snapshot of the keys.
#include <string>
#include <thread>
#include <vector>

#include "python/wallet_classes.hpp"
#include "serial/debug.hpp"

namespace dva::py {

struct HoldingsMap {
  Object wallet;
  unsigned long thread = 0;  // the creating thread's ident
};

// The keys are copies of the text, so a change to the wallet during a loop cannot disturb the
// walk: a key removed meanwhile is still handed out, and one added is not seen. The index next
// never passes keys.size().
struct HoldingsMapIterator {
  std::vector<std::string> keys;
  std::size_t next = 0;
};

// Both specialisations are declared here because the functions below use them before their
// definitions at the end, and C++ wants an explicit specialisation declared before its first use.
template <>
const ClassSpec& class_spec<HoldingsMap>();
template <>
const ClassSpec& class_spec<HoldingsMapIterator>();

namespace {

// Reports the one Python reference the map holds, so that the cycle collector can follow a cycle
// running through the wallet.
int visit_holdings_refs(const HoldingsMap& map, const RefVisit& visit) { return visit(map.wallet.get()); }

// RuntimeError unless the map is used on the thread that made it.
void check_thread(const HoldingsMap& map) {
  if (map.thread != PyThread_get_thread_ident()) {
    raise(PyExc_RuntimeError, "HoldingsMap is bound to the thread that created it");
  }
}

// The map's receiver, checked to be used on its own thread.
HoldingsMap& map_of(PyObject* self) {
  auto* inst = instance_of<HoldingsMap>(self);
  // The null test must come before inst->value is touched. The callers take their Borrow only
  // after this function returns, so a call from a foreign thread fails before it reaches the map's
  // borrow flag.
  if (inst == nullptr) detail::wrong_receiver(class_spec<HoldingsMap>());
  check_thread(inst->value);
  return inst->value;
}

// Runs read(record) with the wallet held shared; an uninitialised wallet is
// UninitializedWallet, and so is one whose value the cycle collector ended.
template <class Read>
Object with_record(HoldingsMap& map, Read&& read) {
  auto* inst = instance_of<PyWallet>(map.wallet.get());
  if (inst == nullptr) raise_wallet_error({wallet::WalletBindingError::UninitializedWallet{}});
  // The borrow lasts until read has returned, and the internal value is tested under it. What read
  // returns must therefore own its data: a pointer or reference into the record would outlive the
  // borrow.
  Borrow borrow(inst->head.flag, Access::Shared);
  if (!inst->value.internal) raise_wallet_error({wallet::WalletBindingError::UninitializedWallet{}});
  return read(*inst->value.internal);
}

// Lookups go by parsed symbol, not by raw text. Text that does not parse is a
// TokenSymbolConversion error, not a missing key, so even get() with a default raises for it.
TokenSymbol key_symbol(const std::string& key) {
  auto s = TokenSymbol::parse(key);
  if (!s.ok()) raise_wallet_error({wallet::WalletBindingError::TokenSymbolConversion{key}});
  return std::move(s).value();
}

// A method's body, run only on the map's own thread.
template <Outcome (*Body)(HoldingsMap&, const Arguments&)>
Outcome on_own_thread(HoldingsMap& map, const Arguments& a) {
  // Methods receive the map already unpacked and do not pass through map_of, so the thread test is
  // made here for them.
  check_thread(map);
  return Body(map, a);
}

// The key's type is tested before the wallet is opened, so a key that is no str gives TypeError
// even when the wallet is uninitialised. The amount pointer leads into the record and is turned
// into a Python int while the wallet is still borrowed.
PyObject* holdings_subscript(PyObject* self, PyObject* key) {
  return entry([&]() -> PyObject* {
    HoldingsMap& map = map_of(self);
    Borrow borrow(instance_of<HoldingsMap>(self)->head.flag, Access::Shared);
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "argument 'key': " + cannot_convert(key, "PyString"));
    const std::string text = str_text(key);
    return with_record(map, [&](const wallet::Wallet& w) {
             const TokenSymbol symbol = key_symbol(text);
             const wallet::Amount* amount = w.holdings.get(symbol);
             if (amount == nullptr) raise_wallet_error({wallet::WalletBindingError::KeyNotFound{text}});
             return amount_to_py_int(*amount);
           })
        .release();
  });
}

// CPython uses this one slot for both assignment and deletion, and a null value means del. That
// case is tested first, so del gives NotImplementedError whatever the key or the thread.
int assign_holding(PyObject* self, PyObject* key, PyObject* value) {
  return entry_status([&]() -> int {
    if (value == nullptr) raise(PyExc_NotImplementedError, "can't delete item");
    // Called only for its checks of receiver and thread; the map itself is not needed.
    map_of(self);
    Borrow borrow(instance_of<HoldingsMap>(self)->head.flag, Access::Exclusive);
    if (!PyUnicode_Check(key)) raise(PyExc_TypeError, "argument '_key': " + cannot_convert(key, "PyString"));
    // An int passes as it is, and anything else is judged by its str(), so the float 1.5 is parsed
    // as "1.5". The value is checked only to choose the exception: a well-formed pair still ends
    // in the AttributeError below.
    if (!PyLong_Check(value)) {
      Object text = check(PyObject_Str(value));
      if (!Decimal::parse_plain_or_scientific(str_text(text.get())).ok()) {
        raise(PyExc_TypeError, "argument '_value': " + cannot_convert(value, "Decimal"));
      }
    }
    raise(PyExc_AttributeError, "Holdings map is read-only");
  });
}

Py_ssize_t holdings_length(PyObject* self) {
  return entry_status([&]() -> Py_ssize_t {
    HoldingsMap& map = map_of(self);
    Borrow borrow(instance_of<HoldingsMap>(self)->head.flag, Access::Shared);
    // with_record hands back an Object, so the count travels as a Python int and is unpacked again
    // after the wallet is released.
    Object n = with_record(map, [](const wallet::Wallet& w) { return to_py_uint(w.holdings.size()); });
    return static_cast<Py_ssize_t>(PyLong_AsSsize_t(n.get()));
  });
}

// The default is converted before the wallet is borrowed, and so even when the key turns out to be
// present. A default left out (null) and an explicit None both give None for a missing key.
Outcome get_holding(HoldingsMap& map, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  Object fallback = py_none();
  if (a[1] != nullptr && a[1] != Py_None) {
    // Read once as an unsigned 128-bit amount, and given back as the int
    // it read as.
    fallback = u128_to_py(arg_int<unsigned __int128>(a, 1, Overflow::Unchanged));
  }
  return with_record(map, [&](const wallet::Wallet& w) {
    const TokenSymbol symbol = key_symbol(text);
    const wallet::Amount* amount = w.holdings.get(symbol);
    return amount == nullptr ? fallback : amount_to_py_int(*amount);
  });
}

// Gives a new list, not a live view as a dict would; later changes to the wallet do not show in
// it.
Outcome keys_of_holdings(HoldingsMap& map, const Arguments&) {
  return with_record(map, [](const wallet::Wallet& w) {
    std::vector<std::string> out;
    for (const auto& e : w.holdings) out.emplace_back(e.key.as_str());
    return to_py_str_list(out);
  });
}

Outcome values_of_holdings(HoldingsMap& map, const Arguments&) {
  return with_record(map, [](const wallet::Wallet& w) {
    Object list = check(PyList_New(0));
    // PyList_Append takes a reference of its own, so the temporary int may drop its reference at
    // the end of the statement.
    for (const auto& e : w.holdings) check_status(PyList_Append(list.get(), amount_to_py_int(e.value).get()));
    return list;
  });
}

Object holdings_items_of(const wallet::Wallet& w) {
  Object list = check(PyList_New(0));
  for (const auto& e : w.holdings) {
    // PyTuple_Pack also takes its own references, and the two temporaries live until the whole
    // expression is done.
    Object pair = check(PyTuple_Pack(2, to_py_str(e.key.as_str()).get(), amount_to_py_int(e.value).get()));
    check_status(PyList_Append(list.get(), pair.get()));
  }
  return list;
}

Outcome items_of_holdings(HoldingsMap& map, const Arguments&) { return with_record(map, holdings_items_of); }

// The names are those shown in the repr, and ValueTooLarge appears there as "Overflow". The last
// return is reached only by a value outside the enumerators.
constexpr std::string_view conversion_kind_name(DecimalToU128Error e) {
  switch (e) {
    case DecimalToU128Error::ValueTooLarge:
      return "Overflow";
    case DecimalToU128Error::Negative:
      return "Negative";
    case DecimalToU128Error::NonInteger:
      return "NonInteger";
    case DecimalToU128Error::NaN:
      return "NaN";
  }
  return "NaN";
}

// Empty holdings give "HoldingsMap(Ok([]))". One amount that does not fit an unsigned 128-bit
// integer turns the whole text into an error, such as "HoldingsMap(Err(ConversionU128 { error:
// Negative }))".
PyObject* holdings_repr(PyObject* self) {
  return entry([&]() -> PyObject* {
    HoldingsMap& map = map_of(self);
    Borrow borrow(instance_of<HoldingsMap>(self)->head.flag, Access::Shared);
    return with_record(map, [](const wallet::Wallet& w) {
             std::string out = "HoldingsMap(";
             std::string list = "Ok([";
             bool first = true;
             for (const auto& e : w.holdings) {
               auto v = e.value.inner.try_to_u128();
               if (!v.ok()) {
                 // Assigns rather than appends, so the entries already written are discarded.
                 list = "Err(ConversionU128 { error: " + std::string(conversion_kind_name(v.error())) + " })";
                 first = true;
                 break;
               }
               if (!first) list += ", ";
               first = false;
               list.append("(").append(serial::debug_text(std::string(e.key.as_str()))).append(", ");
               list.append(BigUint::from_u128(v.value()).to_string()).append(")");
             }
             // Only the Ok form still needs its brackets closed; the Err text is complete when it
             // is assigned.
             if (list.starts_with("Ok(")) list += "])";
             return to_py_str(out + list + ")");
           })
        .release();
  });
}

// The keys are copied under the wallet's borrow, which ends before the iterator object is made, so
// a running loop does not keep the wallet borrowed. The None returned by the lambda only satisfies
// with_record, which expects an Object.
PyObject* iter_holdings(PyObject* self) {
  return entry([&]() -> PyObject* {
    HoldingsMap& map = map_of(self);
    Borrow borrow(instance_of<HoldingsMap>(self)->head.flag, Access::Shared);
    HoldingsMapIterator it;
    with_record(map, [&](const wallet::Wallet& w) {
      for (const auto& e : w.holdings) it.keys.emplace_back(e.key.as_str());
      return py_none();
    });
    return make_instance(std::move(it)).release();
  });
}

Outcome construct_holdings(PyTypeObject* type, const Arguments& a) {
  // Called for its type check alone; the map stores the Python object, not the record inside it.
  arg_instance<PyWallet>(a, 0);
  return make_instance_of(type, HoldingsMap{Object::borrow(a[0]), PyThread_get_thread_ident()});
}
constexpr Constructor kHoldingsInit{"wallet", construct_holdings};

// An iterator must return itself from iter(), as a new reference; looping over it again goes on
// from where it stood.
PyObject* iterator_self(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* iterator_next(PyObject* self) {
  return entry([&]() -> PyObject* {
    auto* inst = instance_of<HoldingsMapIterator>(self);
    if (inst == nullptr) detail::wrong_receiver(class_spec<HoldingsMapIterator>());
    // Exclusive, because the call advances next. With two keys, next goes from 0 to 2 in two
    // calls, and each later call finds 2 >= 2 and ends again.
    Borrow borrow(inst->head.flag, Access::Exclusive);
    HoldingsMapIterator& it = inst->value;
    if (it.next >= it.keys.size()) return nullptr;  // the end, without an exception
    return to_py_str(it.keys[it.next++]).release();
  });
}

constexpr Method<HoldingsMap> kHoldingsMethods[] = {
    shared_method<HoldingsMap>("get", "key, default=None", on_own_thread<get_holding>),
    shared_method<HoldingsMap>("keys", "", on_own_thread<keys_of_holdings>),
    shared_method<HoldingsMap>("values", "", on_own_thread<values_of_holdings>),
    shared_method<HoldingsMap>("items", "", on_own_thread<items_of_holdings>),
};

// The assignment slot is filled although the map is read-only, so that assign_holding chooses the
// exceptions. str() and repr() share one function.
const PyType_Slot kHoldingsSlots[] = {{Py_mp_subscript, reinterpret_cast<void*>(&holdings_subscript)},
                              {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign_holding)},
                              {Py_mp_length, reinterpret_cast<void*>(&holdings_length)},
                              {Py_tp_iter, reinterpret_cast<void*>(&iter_holdings)},
                              {Py_tp_repr, reinterpret_cast<void*>(&holdings_repr)},
                              {Py_tp_str, reinterpret_cast<void*>(&holdings_repr)},
                              {0, nullptr}};

const PyType_Slot kIteratorSlots[] = {{Py_tp_iter, reinterpret_cast<void*>(&iterator_self)},
                                      {Py_tp_iternext, reinterpret_cast<void*>(&iterator_next)},
                                      {0, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<HoldingsMap>() {
  // Built once, on the first call. The signature and the constructor both come from kHoldingsInit,
  // so a renamed parameter is changed there alone.
  static const ClassSpec cls{.name = "HoldingsMap",
                              .module = "builtins",
                              .doc = "Readonly struct reprensenting the Hashmap of the holding of the wallet",
                              .signature = constructor_signature(kHoldingsInit.params),
                              .constructor = constructor_of<HoldingsMap, kHoldingsInit>(),
                              .methods = method_table<kHoldingsMethods>(),
                              .slots = kHoldingsSlots,
                              .gc = gc_slots<HoldingsMap, &visit_holdings_refs>()};
  return cls;
}

template <>
const ClassSpec& class_spec<HoldingsMapIterator>() {
  // No constructor is given; iter_holdings makes the instances.
  static const ClassSpec cls{.name = "HoldingsMapIterator", .module = "builtins", .slots = kIteratorSlots};
  return cls;
}

// Makes the map from C++ without the type check of construct_holdings, so the caller must pass a
// PyWallet object; any other object is noticed only at the first read, as UninitializedWallet. The
// calling thread becomes the only one that may use the map.
Object make_holdings_map(PyObject* wallet) {
  return make_instance(HoldingsMap{Object::borrow(wallet), PyThread_get_thread_ident()});
}

}  // namespace dva::py
