// `MetricName`: one metric key held by value, compared and hashed by value,
// pickled as its MessagePack image (a list of byte values handed to
// MetricName.deserialize).
#include "python/views.hpp"
#include "serial/serial.hpp"

namespace dva::py {

namespace {

// The field is parsed once, against the sealed parameters given, and the text as written is stored
// next to it. Later comparisons, hashes and pickles read the parsed field and need no parameters.
Outcome construct_metric_name(PyTypeObject* type, const Arguments& a) {
  Instance<SealedParametersView>& params = arg_instance<SealedParametersView>(a, 0);
  Borrow borrow(params.head.flag, Access::Shared);
  const std::string name = arg_str(a, 1);
  // A private copy of the handle, only for this call.
  const OwnedRef<microlang::SealedParameters> handle = params.value.handle;
  // What `read()` returns lives only inside the lambda, so it is given back before the result is
  // looked at or turned into an error.
  Result<fields::SimulationField, microlang::FieldParseError> field = [&] {
    auto sealed = handle.read();
    return sealed->parse_simulation_field(name);
  }();
  if (!field.ok()) return err(BindingError::micro_language(field.error().into_error()));
  return make_instance_of(type, MetricName{std::move(field).value(), name});
}
constexpr Constructor kMetricNameInit{"parameters, name", construct_metric_name};

// Points into the Python object itself, so it is good only while the caller's reference holds.
// Another type gives nullptr, which lets `compare` decline and `to_str` and `hash` report a wrong
// receiver.
MetricName* metric_of(PyObject* obj) {
  auto* inst = instance_of<MetricName>(obj);
  return inst ? &inst->value : nullptr;
}

PyObject* to_str(PyObject* self) {
  return entry([&] {
    const MetricName* m = metric_of(self);
    if (m == nullptr) detail::wrong_receiver(class_spec<MetricName>());
    // Shows the field's debug form, not the text the name was written with.
    return to_py_str(m->field.debug()).release();
  });
}

PyObject* compare(PyObject* self, PyObject* other, int op) {
  return entry([&]() -> PyObject* {
    const MetricName* a = metric_of(self);
    const MetricName* b = metric_of(other);
    // An ordering operator or a foreign operand answers NotImplemented: Python then falls back to
    // identity for == and !=, and raises TypeError for an operator such as <.
    if (a == nullptr || b == nullptr || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
    // Only the field counts here, as in `hash`: two names written differently that parse to equal
    // fields are equal, and the hash must not tell them apart either.
    const bool equal = a->field == b->field;
    return to_py_bool(op == Py_EQ ? equal : !equal).release();
  });
}

Py_hash_t hash(PyObject* self) {
  return entry_status([&]() -> Py_hash_t {
    const MetricName* m = metric_of(self);
    if (m == nullptr) detail::wrong_receiver(class_spec<MetricName>());
    return static_cast<Py_hash_t>(m->field.metric_name_hash());
  });
}

// The bytes of `data`: bytes, bytearray, or a sequence (not a str) of
// integers 0 to 255.
std::string byte_argument(const Arguments& a, std::size_t i) {
  PyObject* obj = a[i];
  // The size is passed explicitly, so zero bytes inside the image are kept.
  if (PyBytes_Check(obj)) return std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  if (PyByteArray_Check(obj)) {
    return std::string(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
  }
  std::string out;
  for (const Object& item : arg_sequence(a, i)) {
    // The 8-bit target sets the accepted range: 255 is read, while 256 and -1 are refused below as
    // out of range.
    std::uint8_t v = 0;
    const IntRead read = read_int(item.get(), IntSource::Int, v);
    if (read == IntRead::NotInt) argument_error(a, i, cannot_convert(item.get(), "PyInt"));
    if (read != IntRead::Ok) {
      // Beyond 64 bits too: the one range text.
      drop_pending();
      argument_error(a, i, "out of range integral type conversion attempted");
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

Outcome deserialize(const Arguments& a) {
  const std::string bytes = byte_argument(a, 0);
  auto field = serial::from_msgpack<fields::SimulationField>(bytes);
  if (!field.ok()) return err(BindingError::msgpack_decode(field.error().message));
  // The written text stays empty, as the image holds the field alone; error texts then show the
  // field's debug form instead.
  return make_instance(MetricName{std::move(field).value()});
}

// Pickle receives the pair (MetricName.deserialize, (list,)) and rebuilds the name by calling the
// first with the second's items, so the outer tuple must keep these two places.
Outcome reduce(MetricName& m, const Arguments&) {
  Object module = Object::steal(PyImport_ImportModule("dur_avivez"));
  Object cls = module ? Object::steal(PyObject_GetAttrString(module.get(), "MetricName")) : Object();
  Object fn = cls ? Object::steal(PyObject_GetAttrString(cls.get(), "deserialize")) : Object();
  // Each lookup above runs only if the one before it succeeded, so the pending exception is still
  // that of the first failure.
  if (!fn) dva::stop(CapturedException::fetch().text());
  std::string image;
  serial::write_msgpack_bytes(image, m.field, true);
  Object list = check(PyList_New(static_cast<Py_ssize_t>(image.size())));
  for (std::size_t i = 0; i < image.size(); ++i) {
    // PyList_SET_ITEM takes over the reference, hence the `release()`. The cast to unsigned char
    // keeps a byte such as 0x81 at 129, where a signed char would give -127 and `byte_argument`
    // would refuse it.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    to_py_uint(static_cast<unsigned char>(image[i])).release());
  }
  // PyTuple_Pack takes references of its own, so `list`, `fn` and `inner` still give back theirs.
  Object inner = check(PyTuple_Pack(1, list.get()));
  return check(PyTuple_Pack(2, fn.get(), inner.get()));
}

constexpr Method<MetricName> kMetricNameMethods[] = {
    static_method<MetricName>("deserialize", "data", deserialize),
    unflagged_method<MetricName>("__reduce__", "", reduce),
};

const PyType_Slot kMetricNameSlots[] = {{Py_tp_str, reinterpret_cast<void*>(&to_str)},
                              {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
                              {Py_tp_hash, reinterpret_cast<void*>(&hash)},
                              {0, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<MetricName>() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const ClassSpec cls{.name = "MetricName",
                              .module = "dur_avivez",
                              .signature = constructor_signature(kMetricNameInit.params),
                              .constructor = constructor_of<MetricName, kMetricNameInit>(),
                              .methods = method_table<kMetricNameMethods>(),
                              .slots = kMetricNameSlots};
  return cls;
}

}  // namespace dva::py
