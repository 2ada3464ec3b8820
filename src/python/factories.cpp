#include "python/factories.hpp"

#include "python/protocol_factory_binding.hpp"

namespace dva::py {

namespace {

// A Python-defined factory object, checked and its identifier read once.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const Signature sig{"ProtocolFactoryAdapter", {"py_object"}};
  return entry([&]() -> PyObject* {
    Arguments a = match_tuple(sig, args, kwargs);
    auto factory = ProtocolFactoryBinding::make(a[0]);
    if (!factory.ok()) return detail::finish(err(std::move(factory).error()));
    return make_instance_of(type, ProtocolFactoryAdapter{std::move(factory).value()}).release();
  });
}

// The Python-defined factory, while the adapter holds it alone.
int visit_refs(const ProtocolFactoryAdapter& a, const RefVisit& visit) { return visit_shared(a.factory, visit); }

}  // namespace

template <>
const ClassSpec& class_spec<ProtocolFactoryAdapter>() {
  static const ClassSpec cls{.name = "ProtocolFactoryAdapter",
                             .module = "dur_avivez",
                             .signature = "(py_object)",
                             .constructor = &construct,
                             .gc = gc_slots<ProtocolFactoryAdapter, &visit_refs>()};
  return cls;
}

}  // namespace dva::py
