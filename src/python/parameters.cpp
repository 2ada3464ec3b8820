// `Parameters` and `SealedParameters`: views of the simulation's parameter
// set for the length of one call into Python. Every method takes the
// handle's lock after converting its arguments; a kept view stops with the
// guard's text and changes nothing.
#include <algorithm>

#include "base/cut_short.hpp"
#include "fields/metric_config.hpp"
#include "python/convert.hpp"
#include "python/views.hpp"
#include "serial/json.hpp"
#include "serial/yaml.hpp"

namespace dva::py {

namespace {

using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The registration, made (`made`), recorded where the view records: a
// refusal registers and records nothing.
Outcome recorded(ParametersView& p, Result<void, BindingError> made, Registration r) {
  DVA_CHECK(std::move(made));
  if (p.recorded != nullptr) p.recorded->push_back(std::move(r));
  return py_none();
}

Outcome registered(ParametersView& p, microlang::Parameters& parameters, Registration r) {
  auto made = apply_registration(r, parameters);
  return recorded(p, std::move(made), std::move(r));
}

Outcome add_uniswap_v3_protocol(ParametersView& p, const Arguments& a) {
  UniswapV3Registration r{arg_str(a, 0), arg_str(a, 1), arg_str(a, 2)};
  auto params = p.handle.write();
  return registered(p, *params, std::move(r));
}

Outcome add_compound_v2_protocol(ParametersView& p, const Arguments& a) {
  CompoundV2Registration r{arg_str_list(a, 0)};
  auto params = p.handle.write();
  return registered(p, *params, std::move(r));
}

// The configuration read from `config`, the parameter values converted, then
// registered: nothing is registered unless every step succeeds.
template <ConfigText Format>
Outcome add_configured_protocol(ParametersView& p, const Arguments& a) {
  ConfiguredRegistration<Format> r{arg_str(a, 0), arg_str(a, 1), {}};
  const std::vector<Object> items = arg_sequence(a, 2);
  auto params = p.handle.write();
  // The text's refusal comes before a value's.
  auto parsed = read_protocol_config<Format>(r.config);
  if (!parsed.ok()) return err(std::move(parsed).error());
  for (const Object& item : items) {
    auto v = py_to_value(item.get());
    if (!v.ok()) return err(BindingError::py_conversion(v.error()));
    r.params.push_back(std::move(v).value());
  }
  // Values past the configuration's components are read by nothing: the
  // registration kept holds those it registers with.
  r.params.resize(std::min(r.params.size(), parsed.value().config().components.size()));
  auto made = apply_configured(r, std::move(parsed).value(), *params);
  return recorded(p, std::move(made), std::move(r));
}

Outcome add_yaml_protocol(ParametersView& p, const Arguments& a) {
  return add_configured_protocol<ConfigText::Yaml>(p, a);
}

Outcome add_json_protocol(ParametersView& p, const Arguments& a) {
  return add_configured_protocol<ConfigText::Json>(p, a);
}

Outcome add_common(ParametersView& p, const Arguments& a) {
  CommonRegistration r{arg_str_list(a, 0)};
  auto params = p.handle.write();
  return registered(p, *params, std::move(r));
}

constexpr Method<ParametersView> kParametersMethods[] = {
    exclusive_method<ParametersView>("add_uniswap_v3_protocol", "name, token0, token1", add_uniswap_v3_protocol),
    exclusive_method<ParametersView>("add_compound_v2_protocol", "tokens", add_compound_v2_protocol),
    exclusive_method<ParametersView>("add_yaml_protocol", "config, name, params", add_yaml_protocol),
    exclusive_method<ParametersView>("add_json_protocol", "config, name, params", add_json_protocol),
    exclusive_method<ParametersView>("add_common", "tokens", add_common),
};

// ---------------------------------------------------------------------------

Outcome metric_to_str(SealedParametersView& p, const Arguments& a) {
  const fields::SimulationField field = arg_instance<MetricName>(a, 0).value.field;
  auto sealed = p.handle.read();
  // A metric of another simulation names a protocol this
  // registry does not know: the registry's refusal.
  auto text = sealed->metric_to_str(field);
  if (!text.ok()) return err(BindingError::parameters(text.error()));
  return to_py_str(text.value());
}

Outcome str_to_metric(SealedParametersView& p, const Arguments& a) {
  const std::string text = arg_str(a, 0);
  auto sealed = p.handle.read();
  auto field = sealed->parse_simulation_field(text);
  if (!field.ok()) {
    return err(BindingError::micro_language(field.error().into_error().context("trying to parse metric: " + cut_short(text))));
  }
  return make_instance(MetricName{std::move(field).value(), text});
}

Outcome all_agents(SealedParametersView& p, const Arguments&) {
  auto sealed = p.handle.read();
  return to_py_str_list(sealed->all_agents());
}

constexpr Method<SealedParametersView> kSealedParametersMethods[] = {
    shared_method<SealedParametersView>("metric_to_str", "metric", metric_to_str),
    shared_method<SealedParametersView>("str_to_metric", "str", str_to_metric),
    shared_method<SealedParametersView>("all_agents", "", all_agents),
};

}  // namespace

template <>
const ClassSpec& class_spec<ParametersView>() {
  static const ClassSpec cls{.name = "Parameters",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::Parameters`]",
                              .methods = method_table<kParametersMethods>()};
  return cls;
}

template <>
const ClassSpec& class_spec<SealedParametersView>() {
  static const ClassSpec cls{.name = "SealedParameters",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SealedParameters`]",
                              .methods = method_table<kSealedParametersMethods>()};
  return cls;
}

}  // namespace dva::py
