// `SimulatorBuilder`: a configuration document and the factories added to
// it; `build` hands both to the simulator's assembly and wraps the result.
// The builder never changes by building: build may be called again.
#include <memory>

#include "config/document.hpp"
#include "python/factories.hpp"
#include "python/object_calls.hpp"
#include "python/protocol_factory_binding.hpp"
#include "python/simulator.hpp"
#include "simulator/assembly.hpp"

namespace dva::py {

// Value held by the Python object. build dereferences config_file without a test, so it must never
// be null; read_builder fills it from a document that was read successfully.
struct PySimulatorBuilder {
  std::shared_ptr<const config::ConfigFile> config_file;
  simulator::FactoryList factories;
};

// The specialization has to be declared before any use that would instantiate the template. Its
// definition needs the method table and so comes last.
template <>
const ClassSpec& class_spec<PySimulatorBuilder>();

namespace {

constexpr std::string_view kBuilderTarget = "dur_avivez::simulator_builder";

// The Python-defined factories, each bound through a reference of the
// builder's own (ProtocolFactoryBinding::for_new_holder).
int visit_builder_refs(const PySimulatorBuilder& b, const RefVisit& visit) {
  // Stops at the first non-zero result and hands it back, as Python's traversal protocol asks.
  for (const auto& factory : b.factories) {
    if (int r = visit_shared(factory, visit)) return r;
  }
  return 0;
}

// Shared by both readers: read parses the text and maps its error to a binding error. A failed
// read returns that error and creates no instance; a good one gives a builder with an empty
// factory list.
template <class Read>
Outcome read_builder(const Arguments& a, std::string_view name, Read read) {
  const std::string text = arg_str(a, 0);
  return traced(kBuilderTarget, name, [&]() -> Outcome {
    auto doc = read(text);
    if (!doc.ok()) return err(std::move(doc).error());
    return make_instance(
        PySimulatorBuilder{std::make_shared<const config::ConfigFile>(std::move(doc).value()), {}});
  });
}

Outcome from_json(const Arguments& a) {
  return read_builder(a, "from_json", [](const std::string& text) {
    // The JSON and YAML readers fail with the same error type, so the choice of the Python error
    // is made here, and only the message is carried over.
    return config::read_config_json(text).map_err([](const serial::Error& e) { return BindingError::json(e.message); });
  });
}

Outcome from_yaml(const Arguments& a) {
  return read_builder(a, "from_yaml", [](const std::string& text) {
    return config::read_config_yaml(text).map_err([](const serial::Error& e) { return BindingError::yaml(e.message); });
  });
}

Outcome new_builder(const Arguments&) {
  return traced(kBuilderTarget, "new", []() -> Outcome { dva::stop("not implemented"); }, false);
}

// Takes a handle of the builder's own from the adapter and appends it. Duplicates are not looked
// for: adding one adapter twice gives two entries.
Outcome add_factory(PySimulatorBuilder& b, const Arguments& a) {
  Instance<ProtocolFactoryAdapter>& adapter = arg_instance<ProtocolFactoryAdapter>(a, 0);
  std::shared_ptr<const engine::ProtocolFactory> handle;
  {
    // The borrow covers just the read of the adapter's factory and ends with this block, before
    // the list changes. The handle is declared outside so that it outlives the block.
    Borrow shared(adapter.head.flag, Access::Shared);
    handle = ProtocolFactoryBinding::for_new_holder(adapter.value.factory);
  }
  return traced(kBuilderTarget, "add_factory", [&]() -> Outcome {
    b.factories.push_back(std::move(handle));
    return py_none();
  });
}

Outcome build(PySimulatorBuilder& b, const Arguments&) {
  return traced(kBuilderTarget, "build", [&]() -> Outcome {
    auto sim = simulator::build_simulator(*b.config_file, b.factories);
    if (!sim.ok()) {
      // This refers into sim, so it is valid only while sim lives; the errors returned below are
      // made from it before that ends.
      const simulator::BuildFailure& f = sim.error();
      // A Python-defined object's failure keeps its own class.
      if (const BindingError* b = carried_binding_error(f.error)) return err(*b);
      // Reached only when no binding error is carried. A failure in the Prepare stage becomes
      // simulator_builder, one in any other stage simulator_build.
      return err(f.stage == simulator::BuildStage::Prepare ? BindingError::simulator_builder(f.error)
                                                           : BindingError::simulator_build(f.error));
    }
    return make_instance(PySimulator{std::move(sim).value()});
  });
}

// add_factory changes the list and is registered as exclusive, while build only reads the builder
// and is shared. A method that starts to modify the builder must move to the exclusive kind.
constexpr Method<PySimulatorBuilder> kBuilderMethods[] = {
    static_method<PySimulatorBuilder>("from_json", "config", from_json,
                                      "Create a new instance of the simulator builder from a json config file"),
    static_method<PySimulatorBuilder>("from_yaml", "config", from_yaml,
                                      "Create a new instance of the simulator builder from a json config file"),
    static_method<PySimulatorBuilder>("new", "", new_builder, "Create a new empty instance of the simulator builder"),
    exclusive_method<PySimulatorBuilder>("add_factory", "factory", add_factory, "Add a new factory to the list of factories"),
    shared_method<PySimulatorBuilder>("build", "", build, "Build the simulator"),
};

}  // namespace

template <>
const ClassSpec& class_spec<PySimulatorBuilder>() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid. The gc entry ties in visit_builder_refs, through which the collector sees the
  // references held by the factories.
  static const ClassSpec cls{.name = "SimulatorBuilder",
                             .module = "dur_avivez",
                             .methods = method_table<kBuilderMethods>(),
                             .gc = gc_slots<PySimulatorBuilder, &visit_builder_refs>()};
  return cls;
}

void add_builder_class(PyObject* module) { add_class<PySimulatorBuilder>(module); }

}  // namespace dva::py
