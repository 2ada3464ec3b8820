/*
 * Lets a Python object serve the engine as a protocol factory. make admits the object after
 * checking its methods and reading its identifier, which is stored and not asked for again. A
 * build then takes one of two routes into build_with: create_for_builder, also reached through
 * create_from_json, first checks both sections against schemas fetched from Python, while build
 * passes them on as given. build_with lends the time and the builder state to Python's build
 * method and binds the objects it answers. Failures of Python calls come back as error results,
 * except that a failing schema method only loosens the check.
 */
#include "python/protocol_factory_binding.hpp"

#include "base/cut_short.hpp"
#include "core/refused_text.hpp"
#include "python/calls.hpp"
#include "python/clock_classes.hpp"
#include "python/convert.hpp"
#include "python/object_calls.hpp"
#include "python/protocol_binding.hpp"
#include "python/state_views.hpp"
#include "serial/debug.hpp"
#include "serial/schema/validator.hpp"

namespace dva::py {

namespace {

// make logs on the adapter target and the operations of a finished binding on the other, so a log
// filter naming one of them misses the other.
constexpr std::string_view kFactoryBindingTarget = "dur_avivez::object_binding::protocol_factory_binding";
constexpr std::string_view kAdapterTarget = "dur_avivez::adapters::protocol_factory";

}  // namespace

// Takes no interpreter lock itself although it uses the Python C API directly, so the caller must
// hold the lock.
Result<std::shared_ptr<const engine::ProtocolFactory>, BindingError> ProtocolFactoryBinding::make(PyObject* obj) {
  log::Span span(log::Level::Trace, kAdapterTarget, "from_python_class");
  auto entered = span.entered();
  auto out = [&]() -> Result<std::shared_ptr<const engine::ProtocolFactory>, BindingError> {
    DVA_CHECK(check_callable_attrs(obj, tables::kProtocolFactory));
    DVA_TRY(Object answer, call_object(obj, names::kFactoryId, {}));
    // Unlike a protocol's, the factory's identifier must be a text itself.
    if (!PyUnicode_Check(answer.get())) {
      // An id answering the integer 5 is refused here, not turned into "5".
      return err(BindingError::protocol_factory("TypeError: " + cannot_convert(answer.get(), "PyString")));
    }
    Py_ssize_t size = 0;
    // The bytes belong to the Python string, so text is valid only while answer lives. A string
    // that has no UTF-8 form, such as one with a lone surrogate, gives null and leaves a Python
    // exception pending, whose text becomes the error.
    const char* data = PyUnicode_AsUTF8AndSize(answer.get(), &size);
    if (data == nullptr) return err(BindingError::protocol_factory(take_pending_text()));
    const std::string_view text(data, static_cast<std::size_t>(size));
    auto id = Identifier::parse(text);
    if (!id.ok()) {
      return err(BindingError::protocol_factory("ValueError: " + refused_text(id.error(), text) +
                                                " (the answer of id of a factory of class " +
                                                cut_short(type_name(obj)) + ")"));
    }
    return std::shared_ptr<const engine::ProtocolFactory>(
        std::make_shared<ProtocolFactoryBinding>(AnyPyObject(obj), std::move(id).value()));
  }();
  // The work sits in a lambda so that its early returns, those of the check macros included, all
  // pass through this one trace event.
  if (log::level_enabled(log::Level::Trace)) {
    log::event(log::Level::Trace, kAdapterTarget,
               {{"return", out.ok() ? "Ok(" + out.value()->debug() + ")"
                                    : "Err(" + std::string(out.error().class_name()) + "(" +
                                          serial::debug_text(out.error().message()) + "))"}});
  }
  return out;
}

std::string ProtocolFactoryBinding::debug() const {
  return "ProtocolFactoryBinding { inner: " + inner_.debug() + ", id: " + serial::debug_text(id_) + " }";
}

namespace {

// The root schema a schema method answers, or the failure's text.
Result<serial::Value, std::string> python_schema(PyObject* obj, const InternedName& method) {
  InterpreterLock lock;
  auto answer = call_object(obj, method, {});
  if (!answer.ok()) return err(answer.error().message());
  if (!PyUnicode_Check(answer.value().get())) {
    return err("TypeError: " + cannot_convert(answer.value().get(), "PyString"));
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(answer.value().get(), &size);
  if (data == nullptr) return err(take_pending_text());
  auto schema = serial::read_root_schema(std::string_view(data, static_cast<std::size_t>(size)));
  if (!schema.ok()) return err(schema.error().chain_text());
  return std::move(schema).value();
}

}  // namespace

// Cannot fail: a method that raises, answers something other than a string or gives an unreadable
// schema yields the empty object. Each call runs the Python method again, as nothing is cached.
serial::Value ProtocolFactoryBinding::schema_of(const InternedName& method) const {
  log::Span span(log::Level::Trace, kFactoryBindingTarget, method.text());
  auto entered = span.entered();
  auto schema = python_schema(inner_.get(), method);
  // The empty schema accepts every section: worth a warning, since the
  // factory meant to check its section. An interrupted schema method gave
  // nothing to warn of: the build ends at its next call into Python, and
  // raises the interrupt.
  serial::Value out = schema.ok() ? std::move(schema).value() : serial::Value::object();
  if (!schema.ok() && !interrupt_held()) {
    DVA_WARN(kFactoryBindingTarget, {"message", "factory " + std::string(id_.as_str()) + ": " + std::string(method.text()) +
                                      " gave no usable schema, its section is accepted unchecked: " + schema.error()});
  }
  if (log::level_enabled(log::Level::Trace)) log::event(log::Level::Trace, kFactoryBindingTarget, {{"return", serial::debug_text(out)}});
  return out;
}

// A Python-backed factory gets a new binding with the same inner object and the stored identifier,
// without the checks of make and without calling id again. Other factories are returned as the
// same shared pointer.
std::shared_ptr<const engine::ProtocolFactory> ProtocolFactoryBinding::for_new_holder(
    const std::shared_ptr<const engine::ProtocolFactory>& factory) {
  const auto* binding = dynamic_cast<const ProtocolFactoryBinding*>(factory.get());
  if (binding == nullptr) return factory;
  return std::make_shared<ProtocolFactoryBinding>(binding->inner_, binding->id_);
}

serial::Value ProtocolFactoryBinding::simulation_schema() const { return schema_of(names::kSimulationSchema); }
serial::Value ProtocolFactoryBinding::backtest_schema() const { return schema_of(names::kBacktestSchema); }
serial::Value ProtocolFactoryBinding::common_schema() const { return schema_of(names::kCommonSchema); }

Result<engine::ProtocolBuild, ChainedError> ProtocolFactoryBinding::create_for_builder(
    const clock::SimulationTime& time, engine::BuilderSharedState& builder, const engine::SharedState&,
    serial::Value common, bool backtest, serial::Value section) const {
  // Asked afresh every time: a schema method may answer differently.
  auto fresh = [this](serial::Value (ProtocolFactoryBinding::*make)() const) -> SchemaSource {
    return [this, make] { return serial::CompiledSchema::compile((this->*make)()); };
  };
  // A refused section returns from here, before Python's build method is called. Only the schema
  // for the chosen mode is asked for: with backtest true, simulation_schema is not called.
  DVA_TRY(auto sections, checked_sections(std::move(common), std::move(section),
                                          fresh(&ProtocolFactoryBinding::common_schema),
                                          backtest ? fresh(&ProtocolFactoryBinding::backtest_schema)
                                                   : fresh(&ProtocolFactoryBinding::simulation_schema)));
  return build_with(time, builder, std::move(sections.first), backtest, std::move(sections.second));
}

namespace {

// The builder state of a shared state's parts.
engine::BuilderSharedState builder_of(const engine::SharedState& state) {
  engine::BuilderSharedState b;
  b.address_book = state.address_book;
  b.runtime = state.runtime;
  b.protocol_states = engine::clone_states(state.protocol_states);
  b.protocols = engine::clone_protocols(state.protocols);
  b.vediduzo_client = state.vediduzo_client;
  return b;
}

}  // namespace

Result<engine::ProtocolBuild, ChainedError> ProtocolFactoryBinding::create_from_json(
    const clock::SimulationTime& time, const engine::SharedState& state, serial::Value common, bool backtest,
    serial::Value section) const {
  InterpreterLock lock;  // copying the protocols copies Python references
  // Declared after the lock, so the cloned protocols, which may hold Python references, are
  // destroyed before the lock is released. The same order matters in build.
  engine::BuilderSharedState builder = builder_of(state);
  return create_for_builder(time, builder, state, std::move(common), backtest, std::move(section));
}

// Calls no schema method: the sections reach Python unchecked, so a caller wanting the check must
// use create_for_builder or create_from_json.
Result<engine::ProtocolBuild, ChainedError> ProtocolFactoryBinding::build(const clock::SimulationTime& time,
                                                                          const engine::SharedState& state,
                                                                          serial::Value common, bool backtest,
                                                                          serial::Value section) const {
  InterpreterLock lock;
  engine::BuilderSharedState builder = builder_of(state);
  return build_with(time, builder, std::move(common), backtest, std::move(section));
}

Result<engine::ProtocolBuild, ChainedError> ProtocolFactoryBinding::build_with(const clock::SimulationTime& time,
                                                                               engine::BuilderSharedState& builder,
                                                                               serial::Value common, bool backtest,
                                                                               serial::Value section) const {
  return traced_operation<engine::ProtocolBuild>(
      kFactoryBindingTarget, "build",
      [&]() -> Result<engine::ProtocolBuild, ChainedError> {
        trace_values(
            kFactoryBindingTarget, [&] { return serial::debug_text(section); },
            [&] { return time.debug(); }, [&] { return builder_state_debug(builder); });
        // Locals end in reverse order: the Python arguments are released first, then the lending
        // scope, then the lock. Moving the lock below them would release Python objects without
        // it.
        InterpreterLock lock;
        // The loans last until the new bindings have read their identifiers.
        LendingScope lending;
        Object time_view = make_instance(PySimulationTime{lending.lend(time)});
        Object state_view = make_instance(PyMutBuilderSharedState{lending.lend_mut(builder)});
        Object py_common = value_to_py(common);
        Object py_section = value_to_py(section);
        Object flag = to_py_bool(backtest);
        // The arguments are positional: the backtest flag stands between the common and the own
        // section, and swapping them would break existing Python factories.
        auto answer = call_object(inner_.get(), names::kBuild,
                                  {time_view.get(), state_view.get(), py_common.get(), flag.get(), py_section.get()});
        if (!answer.ok()) return err(engine_error(answer.error()));
        // Marks a wrongly shaped answer as a protocol factory error. An exception raised by build
        // itself, or a refusal from a binding's make, keeps its own error instead.
        auto factory_error = [](std::string text) { return engine_error(BindingError::protocol_factory(text)); };
        // The pair and its two items are used as borrowed pointers, with answer keeping them
        // alive, so answer must outlive both loops.
        DVA_TRY(PyObject * pair, pair_items(answer.value().get()).map_err(factory_error));
        PyObject* protocols = PyTuple_GET_ITEM(pair, 0);
        PyObject* generators = PyTuple_GET_ITEM(pair, 1);
        // Both shapes are checked before any object is bound.
        DVA_TRY(Py_ssize_t protocol_count, sequence_size(protocols).map_err(factory_error));
        DVA_TRY(Py_ssize_t generator_count, sequence_size(generators).map_err(factory_error));
        engine::ProtocolBuild out;
        out.protocols.reserve(reserved_items(protocol_count));
        // Making a binding runs the object's own Python code, which could change the sequence
        // after its size was read, so each fetch is checked too. The first failure drops the whole
        // build: if the second of three protocols is refused, the third is never fetched and no
        // generator is bound.
        for (Py_ssize_t i = 0; i < protocol_count; ++i) {
          DVA_TRY(Object p, sequence_item(protocols, i).map_err(factory_error));
          auto made = ProtocolBinding::make(p.get());
          if (!made.ok()) return err(engine_error(made.error()));
          out.protocols.push_back(std::move(made).value());
        }
        out.generators.reserve(reserved_items(generator_count));
        for (Py_ssize_t i = 0; i < generator_count; ++i) {
          DVA_TRY(Object g, sequence_item(generators, i).map_err(factory_error));
          // The binding keeps its own reference to the object, so g may end with each turn of the
          // loop.
          auto made = TxGeneratorBinding::make(g.get());
          if (!made.ok()) return err(engine_error(made.error()));
          out.generators.push_back(std::move(made).value());
        }
        return out;
      },
      [](const engine::ProtocolBuild& b) {
        // An answer of ([a, b], [g]) is traced as "2 protocols, 1 generators".
        return std::to_string(b.protocols.size()) + " protocols, " + std::to_string(b.generators.size()) + " generators";
      });
}

}  // namespace dva::py
