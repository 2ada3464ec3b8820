#include "python/factories.hpp"

#include "python/protocol_factory_binding.hpp"

namespace dva::py {

namespace {

// A Python-defined factory object, checked and its identifier read once.
Outcome construct_factories(PyTypeObject* type, const Arguments& a) {
  auto factory = ProtocolFactoryBinding::make(a[0]);
  if (!factory.ok()) return err(std::move(factory).error());
  return make_instance_of(type, ProtocolFactoryAdapter{std::move(factory).value()});
}
constexpr Constructor kFactoriesInit{"py_object", construct_factories};

// The Python-defined factory, while the adapter holds it alone.
int visit_factories_refs(const ProtocolFactoryAdapter& a, const RefVisit& visit) { return visit_shared(a.factory, visit); }

}  // namespace

template <>
const ClassSpec& class_spec<ProtocolFactoryAdapter>() {
  static const ClassSpec cls{.name = "ProtocolFactoryAdapter",
                             .module = "dur_avivez",
                             .signature = constructor_signature(kFactoriesInit.params),
                             .constructor = constructor_of<ProtocolFactoryAdapter, kFactoriesInit>(),
                             .gc = gc_slots<ProtocolFactoryAdapter, &visit_factories_refs>()};
  return cls;
}

}  // namespace dva::py
