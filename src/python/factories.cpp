#include "python/factories.hpp"

#include "base/fault.hpp"

namespace dva::py {

namespace {

// Wrapping a Python-defined factory object is the Python-protocol bindings'
// part; until they are in, construction from Python stops.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  static const Signature sig{"ProtocolFactoryAdapter", {"py_object"}};
  return entry([&]() -> PyObject* {
    (void)match_tuple(sig, args, kwargs);
    dva::stop("not implemented");
  });
}

}  // namespace

template <>
const ClassSpec& class_spec<ProtocolFactoryAdapter>() {
  static const ClassSpec cls{
      .name = "ProtocolFactoryAdapter", .module = "dur_avivez", .signature = "(py_object)", .constructor = &construct};
  return cls;
}

}  // namespace dva::py
