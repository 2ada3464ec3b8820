// `Parameters` and `SealedParameters`: views of the simulation's parameter
// set for the length of one call into Python. Every method takes the
// handle's lock after converting its arguments; a kept view stops with the
// guard's text and changes nothing.
#include "fields/metric_config.hpp"
#include "python/convert.hpp"
#include "python/views.hpp"
#include "serial/json.hpp"
#include "serial/yaml.hpp"

namespace dva::py {

namespace {

using Fast = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

Outcome done(Result<void, ChainedError> r) {
  if (!r.ok()) return err(BindingError::parameters(r.error()));
  return py_none();
}

PyObject* add_uniswap_v3_protocol(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"add_uniswap_v3_protocol", {"name", "token0", "token1"}};
  return method<ParametersView>(self, args, n, kw, sig, Access::Exclusive,
                                [](ParametersView& p, const Arguments& a) -> Outcome {
                                  const std::string name = arg_str(a, 0);
                                  const std::string token0 = arg_str(a, 1);
                                  const std::string token1 = arg_str(a, 2);
                                  auto params = p.handle.write();
                                  return done(fields::add_uniswap_v3_protocol(params->registry, name, token0, token1));
                                });
}

PyObject* add_compound_v2_protocol(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"add_compound_v2_protocol", {"tokens"}};
  return method<ParametersView>(self, args, n, kw, sig, Access::Exclusive,
                                [](ParametersView& p, const Arguments& a) -> Outcome {
                                  const std::vector<std::string> tokens = arg_str_list(a, 0);
                                  auto params = p.handle.write();
                                  return done(fields::add_compound_v2_protocol(params->registry, tokens));
                                });
}

// The configuration read from `config`, the parameter values converted, then
// registered: nothing is registered unless every step succeeds.
template <class Read>
Outcome add_configured_protocol(ParametersView& p, const Arguments& a, Read read) {
  const std::string config = arg_str(a, 0);
  const std::string name = arg_str(a, 1);
  const std::vector<Object> items = arg_sequence(a, 2);
  auto params = p.handle.write();
  auto parsed = read(config);
  if (!parsed.ok()) return err(std::move(parsed).error());
  std::vector<serial::Value> values;
  for (const Object& item : items) {
    auto v = py_to_value(item.get());
    if (!v.ok()) return err(BindingError::py_conversion(v.error()));
    values.push_back(std::move(v).value());
  }
  return done(fields::add_protocol_field_parser(params->registry, std::move(parsed).value(), name, values));
}

PyObject* add_yaml_protocol(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"add_yaml_protocol", {"config", "name", "params"}};
  return method<ParametersView>(self, args, n, kw, sig, Access::Exclusive,
                                [](ParametersView& p, const Arguments& a) {
                                  return add_configured_protocol(p, a, [](const std::string& text) {
                                    return fields::protocol_config_from_yaml(text).map_err(
                                        [](const serial::Error& e) { return BindingError::yaml(e.message); });
                                  });
                                });
}

PyObject* add_json_protocol(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"add_json_protocol", {"config", "name", "params"}};
  return method<ParametersView>(self, args, n, kw, sig, Access::Exclusive,
                                [](ParametersView& p, const Arguments& a) {
                                  return add_configured_protocol(p, a, [](const std::string& text) {
                                    return fields::protocol_config_from_json(text).map_err(
                                        [](const serial::Error& e) { return BindingError::json(e.message); });
                                  });
                                });
}

PyObject* add_common(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"add_common", {"tokens"}};
  return method<ParametersView>(self, args, n, kw, sig, Access::Exclusive,
                                [](ParametersView& p, const Arguments& a) -> Outcome {
                                  const std::vector<std::string> tokens = arg_str_list(a, 0);
                                  auto params = p.handle.write();
                                  return done(microlang::add_whitelist_tokens(*params, tokens));
                                });
}

PyMethodDef kParametersMethods[] = {
    {"add_uniswap_v3_protocol", fastcall(add_uniswap_v3_protocol), METH_FASTCALL | METH_KEYWORDS,
     "add_uniswap_v3_protocol($self, name, token0, token1)\n--\n\n"},
    {"add_compound_v2_protocol", fastcall(add_compound_v2_protocol), METH_FASTCALL | METH_KEYWORDS,
     "add_compound_v2_protocol($self, tokens)\n--\n\n"},
    {"add_yaml_protocol", fastcall(add_yaml_protocol), METH_FASTCALL | METH_KEYWORDS,
     "add_yaml_protocol($self, config, name, params)\n--\n\n"},
    {"add_json_protocol", fastcall(add_json_protocol), METH_FASTCALL | METH_KEYWORDS,
     "add_json_protocol($self, config, name, params)\n--\n\n"},
    {"add_common", fastcall(add_common), METH_FASTCALL | METH_KEYWORDS, "add_common($self, tokens)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// ---------------------------------------------------------------------------

PyObject* metric_to_str(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"metric_to_str", {"metric"}};
  return method<SealedParametersView>(self, args, n, kw, sig, Access::Shared,
                                      [](SealedParametersView& p, const Arguments& a) -> Outcome {
                                        const fields::SimulationField field = arg_instance<MetricName>(a, 0).value.field;
                                        auto sealed = p.handle.read();
                                        // A metric of another simulation names a protocol this
                                        // registry does not know: the registry's refusal.
                                        auto text = sealed->metric_to_str(field);
                                        if (!text.ok()) return err(BindingError::parameters(text.error()));
                                        return to_py_str(text.value());
                                      });
}

PyObject* str_to_metric(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"str_to_metric", {"str"}};
  return method<SealedParametersView>(
      self, args, n, kw, sig, Access::Shared, [](SealedParametersView& p, const Arguments& a) -> Outcome {
        const std::string text = arg_str(a, 0);
        auto sealed = p.handle.read();
        auto field = sealed->parse_simulation_field(text);
        if (!field.ok()) {
          return err(BindingError::micro_language(
              ChainedError("trying to parse metric: " + text, ChainedError(field.error().message()))));
        }
        return make_instance(MetricName{std::move(field).value()});
      });
}

PyObject* all_agents(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kw) {
  static const Signature sig{"all_agents", {}};
  return method<SealedParametersView>(self, args, n, kw, sig, Access::Shared,
                                      [](SealedParametersView& p, const Arguments&) -> Outcome {
                                        auto sealed = p.handle.read();
                                        return to_py_str_list(sealed->all_agents());
                                      });
}

PyMethodDef kSealedParametersMethods[] = {
    {"metric_to_str", fastcall(metric_to_str), METH_FASTCALL | METH_KEYWORDS, "metric_to_str($self, metric)\n--\n\n"},
    {"str_to_metric", fastcall(str_to_metric), METH_FASTCALL | METH_KEYWORDS, "str_to_metric($self, str)\n--\n\n"},
    {"all_agents", fastcall(all_agents), METH_FASTCALL | METH_KEYWORDS, "all_agents($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<ParametersView>() {
  static const ClassSpec cls{.name = "Parameters",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::Parameters`]",
                              .methods = kParametersMethods};
  return cls;
}

template <>
const ClassSpec& class_spec<SealedParametersView>() {
  static const ClassSpec cls{.name = "SealedParameters",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::SealedParameters`]",
                              .methods = kSealedParametersMethods};
  return cls;
}

}  // namespace dva::py
