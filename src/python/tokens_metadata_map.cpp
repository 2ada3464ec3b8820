// `TokensMetadataMap`: what `Wallet.tokens_metadata` gives, a read-only
// mapping from symbol to a `TokenMetadata` copied from the wallet's record
// when the attribute is read. It refuses assignment and deletion with a
// TypeError that says how a wallet is given metadata, since a change to the
// copy would reach no wallet. `dict(...)`, `copy.copy` and pickle give a plain
// dict of the same items.
#include <string>

#include "base/cut_short.hpp"
#include "python/wallet_classes.hpp"

namespace dva::py {

struct TokensMetadataMap {
  Object dict;  // symbol text -> TokenMetadata, never handed out
};

template <>
const ClassSpec& class_spec<TokensMetadataMap>();

namespace {

constexpr std::string_view kReadOnly =
    "Wallet.tokens_metadata is read-only, a copy of the wallet's token metadata: give a wallet its tokens' "
    "metadata through the constructor, Wallet(holdings, tokens_metadata, erc721_tokens, agent_name); "
    "insert_wallet gives a token the simulation knows its metadata";

int visit_tokens_metadata_refs(const TokensMetadataMap& map, const RefVisit& visit) { return visit(map.dict.get()); }

PyObject* tokens_metadata_dict_of(PyObject* self) {
  auto* inst = instance_of<TokensMetadataMap>(self);
  if (inst == nullptr) detail::wrong_receiver(class_spec<TokensMetadataMap>());
  return inst->value.dict.get();
}

// The argument of the KeyError for a key it does not hold: the key itself, as
// a dict's, while its text is short; else that text cut short, which a dict
// would quote whole. A str is read with its lone surrogates kept, so that
// such a key is a KeyError too, never a UnicodeEncodeError. The cut text is
// left unescaped: a KeyError shows its argument by repr(), which escapes it.
Object missing_metadata_key_argument(PyObject* key) {
  Object text = PyUnicode_Check(key) ? Object::borrow(key) : check(PyObject_Repr(key));
  Object bytes = check(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
  const std::string_view whole(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  if (whole.size() <= kCutShortLimit) return Object::borrow(key);
  const std::string shown = cut_short_unescaped(whole);
  return check(PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "surrogatepass"));
}

PyObject* tokens_metadata_subscript(PyObject* self, PyObject* key) {
  return entry([&]() -> PyObject* {
    PyObject* found = PyDict_GetItemWithError(tokens_metadata_dict_of(self), key);
    if (found != nullptr) return Py_NewRef(found);
    if (PyErr_Occurred()) throw PyErrPending{};
    // Made with its one argument, so that a tuple key stays one argument.
    Object error = check(PyObject_CallOneArg(PyExc_KeyError, missing_metadata_key_argument(key).get()));
    PyErr_SetObject(PyExc_KeyError, error.get());
    throw PyErrPending{};
  });
}

int assign_token_metadata(PyObject* self, PyObject*, PyObject*) {
  return entry_status([&]() -> int {
    tokens_metadata_dict_of(self);
    raise(PyExc_TypeError, std::string(kReadOnly));
  });
}

Py_ssize_t tokens_metadata_length(PyObject* self) {
  return entry_status([&]() -> Py_ssize_t { return PyDict_Size(tokens_metadata_dict_of(self)); });
}

int contains(PyObject* self, PyObject* key) {
  return entry_status([&]() -> int {
    const int found = PyDict_Contains(tokens_metadata_dict_of(self), key);
    if (found < 0) throw PyErrPending{};
    return found;
  });
}

PyObject* iter_tokens_metadata(PyObject* self) {
  return entry([&]() -> PyObject* { return check(PyObject_GetIter(tokens_metadata_dict_of(self))).release(); });
}

PyObject* tokens_metadata_repr(PyObject* self) {
  return entry([&]() -> PyObject* {
    Object text = check(PyObject_Repr(tokens_metadata_dict_of(self)));
    return to_py_str("TokensMetadataMap(" + str_text(text.get()) + ")").release();
  });
}

// Equal to a mapping of the same items: another TokensMetadataMap or a dict.
PyObject* compare_tokens_metadata(PyObject* self, PyObject* other, int op) {
  return entry([&]() -> PyObject* {
    if (op != Py_EQ && op != Py_NE) return Object::borrow(Py_NotImplemented).release();
    PyObject* mine = tokens_metadata_dict_of(self);
    if (auto* o = instance_of<TokensMetadataMap>(other)) other = o->value.dict.get();
    if (!PyDict_Check(other)) return Object::borrow(Py_NotImplemented).release();
    return check(PyObject_RichCompare(mine, other, op)).release();
  });
}

Outcome get_token_metadata(TokensMetadataMap& map, const Arguments& a) {
  PyObject* found = PyDict_GetItemWithError(map.dict.get(), a[0]);
  if (found == nullptr && PyErr_Occurred()) throw PyErrPending{};
  if (found != nullptr) return Object::borrow(found);
  return a[1] != nullptr ? Object::borrow(a[1]) : py_none();
}

// The dict's own views, as a dict gives them: they change nothing.
Outcome keys_of_tokens_metadata(TokensMetadataMap& map, const Arguments&) {
  return check(PyObject_CallMethod(map.dict.get(), "keys", nullptr));
}
Outcome values_of_tokens_metadata(TokensMetadataMap& map, const Arguments&) {
  return check(PyObject_CallMethod(map.dict.get(), "values", nullptr));
}
Outcome items_of_tokens_metadata(TokensMetadataMap& map, const Arguments&) {
  return check(PyObject_CallMethod(map.dict.get(), "items", nullptr));
}

// (dict, (a copy of the items,)): a copy or an unpickled map is a plain dict.
Outcome reduce_tokens_metadata(TokensMetadataMap& map, const Arguments&) {
  Object copy = check(PyDict_Copy(map.dict.get()));
  Object args = check(PyTuple_Pack(1, copy.get()));
  return check(PyTuple_Pack(2, reinterpret_cast<PyObject*>(&PyDict_Type), args.get()));
}

constexpr Method<TokensMetadataMap> kTokensMetadataMethods[] = {
    shared_method<TokensMetadataMap>("get", "key, default=None", get_token_metadata),
    shared_method<TokensMetadataMap>("keys", "", keys_of_tokens_metadata),
    shared_method<TokensMetadataMap>("values", "", values_of_tokens_metadata),
    shared_method<TokensMetadataMap>("items", "", items_of_tokens_metadata),
    shared_method<TokensMetadataMap>("__reduce__", "", reduce_tokens_metadata),
};

const PyType_Slot kTokensMetadataSlots[] = {{Py_mp_subscript, reinterpret_cast<void*>(&tokens_metadata_subscript)},
                              {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign_token_metadata)},
                              {Py_mp_length, reinterpret_cast<void*>(&tokens_metadata_length)},
                              {Py_sq_contains, reinterpret_cast<void*>(&contains)},
                              {Py_tp_iter, reinterpret_cast<void*>(&iter_tokens_metadata)},
                              {Py_tp_repr, reinterpret_cast<void*>(&tokens_metadata_repr)},
                              {Py_tp_richcompare, reinterpret_cast<void*>(&compare_tokens_metadata)},
                              {0, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<TokensMetadataMap>() {
  static const ClassSpec cls{.name = "TokensMetadataMap",
                             .module = "builtins",
                             .doc = "Read-only mapping from symbol to TokenMetadata, a copy of a wallet's token metadata",
                             .methods = method_table<kTokensMetadataMethods>(),
                             .slots = kTokensMetadataSlots,
                             .gc = gc_slots<TokensMetadataMap, &visit_tokens_metadata_refs>()};
  return cls;
}

Object make_tokens_metadata_map(Object dict) { return make_instance(TokensMetadataMap{std::move(dict)}); }

PyObject* tokens_metadata_map_dict(PyObject* obj) {
  auto* inst = instance_of<TokensMetadataMap>(obj);
  return inst == nullptr ? nullptr : inst->value.dict.get();
}

void register_tokens_metadata_map() {
  // A mapping to isinstance(..., collections.abc.Mapping), as a dict was.
  Object abc = check(PyImport_ImportModule("collections.abc"));
  Object mapping = check(PyObject_GetAttrString(abc.get(), "Mapping"));
  Object done = check(PyObject_CallMethod(mapping.get(), "register", "O",
                                          reinterpret_cast<PyObject*>(type_object<TokensMetadataMap>())));
}

}  // namespace dva::py
