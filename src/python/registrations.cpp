/*
 * Replays recorded registrations into a parameter set and describes the form in which they are
 * stored. apply_registration dispatches on the record's kind: the Uniswap, Compound and common
 * kinds go straight to their adders, while a configured one has its text read first and then joins
 * apply_configured, the entry for callers that already hold the read configuration. Refusals by
 * the adders pass through done and so differ in kind from text that does not read. The describe
 * functions build each table on first use and hand out the same one afterwards.
 */
#include "python/registrations.hpp"

#include "serial/serial.hpp"

namespace dva::py {

namespace {

Result<void, BindingError> done(Result<void, ChainedError> r) {
  if (!r.ok()) return err(BindingError::parameters(r.error()));
  return {};
}

}  // namespace

// The primary template has no body, so each ConfigText value needs its own specialization here.
// Only the reader's message is carried into the binding error.
template <>
Result<fields::ProtocolParserConfig, BindingError> read_protocol_config<ConfigText::Yaml>(const std::string& text) {
  return fields::protocol_config_from_yaml(text).map_err(
      [](const serial::Error& e) { return BindingError::yaml(e.message); });
}

template <>
Result<fields::ProtocolParserConfig, BindingError> read_protocol_config<ConfigText::Json>(const std::string& text) {
  return fields::protocol_config_from_json(text).map_err(
      [](const serial::Error& e) { return BindingError::json(e.message); });
}

template <ConfigText Format>
Result<void, BindingError> apply_configured(const ConfiguredRegistration<Format>& r,
                                            fields::ProtocolParserConfig config, microlang::Parameters& parameters) {
  // The configuration is consumed, but the record is const, so the caller can still keep it after
  // a success.
  return done(fields::add_protocol_field_parser(parameters.registry, std::move(config), r.name, r.params));
}
// The template's body is visible only in this source file; other files link against these two
// instantiations, and a further format would need its own.
template Result<void, BindingError> apply_configured(const YamlRegistration&, fields::ProtocolParserConfig,
                                                     microlang::Parameters&);
template Result<void, BindingError> apply_configured(const JsonRegistration&, fields::ProtocolParserConfig,
                                                     microlang::Parameters&);

namespace {

// The overloads must cover every alternative of Registration, or the std::visit below does not
// compile.
struct Apply {
  microlang::Parameters& p;
  Result<void, BindingError> operator()(const UniswapV3Registration& u) const {
    return done(fields::add_uniswap_v3_protocol(p.registry, u.name, u.token0, u.token1));
  }
  Result<void, BindingError> operator()(const CompoundV2Registration& c) const {
    return done(fields::add_compound_v2_protocol(p.registry, c.tokens));
  }
  template <ConfigText Format>
  Result<void, BindingError> operator()(const ConfiguredRegistration<Format>& c) const {
    // Returns before the parameters are touched, so unreadable YAML text ends as the Yaml error
    // and never reaches done.
    DVA_TRY(fields::ProtocolParserConfig config, read_protocol_config<Format>(c.config));
    return apply_configured(c, std::move(config), p);
  }
  Result<void, BindingError> operator()(const CommonRegistration& c) const {
    return done(microlang::add_whitelist_tokens(p, c.tokens));
  }
};

}  // namespace

Result<void, BindingError> apply_registration(const Registration& r, microlang::Parameters& parameters) {
  return std::visit(Apply{parameters}, r);
}

}  // namespace dva::py

namespace {

// The static is separate for each T, so name counts only on the first call for that type.
template <class T>
const dva::serial::Record<T>& configured_record(const char* name) {
  static const dva::serial::Record<T> r =
      dva::serial::Record<T>(name).field("config", &T::config).field("name", &T::name).field("params", &T::params);
  return r;
}

}  // namespace

const dva::serial::Record<dva::py::UniswapV3Registration>&
dva::serial::Codec<dva::py::UniswapV3Registration>::describe() {
  using T = py::UniswapV3Registration;
  static const Record<T> r =
      Record<T>("UniswapV3Registration").field("name", &T::name).field("token0", &T::token0).field("token1", &T::token1);
  return r;
}

const dva::serial::Record<dva::py::CompoundV2Registration>&
dva::serial::Codec<dva::py::CompoundV2Registration>::describe() {
  using T = py::CompoundV2Registration;
  static const Record<T> r = Record<T>("CompoundV2Registration").field("tokens", &T::tokens);
  return r;
}

const dva::serial::Record<dva::py::YamlRegistration>& dva::serial::Codec<dva::py::YamlRegistration>::describe() {
  return configured_record<py::YamlRegistration>("YamlRegistration");
}

const dva::serial::Record<dva::py::JsonRegistration>& dva::serial::Codec<dva::py::JsonRegistration>::describe() {
  return configured_record<py::JsonRegistration>("JsonRegistration");
}

const dva::serial::Record<dva::py::CommonRegistration>& dva::serial::Codec<dva::py::CommonRegistration>::describe() {
  using T = py::CommonRegistration;
  static const Record<T> r = Record<T>("CommonRegistration").field("tokens", &T::tokens);
  return r;
}

// The names carry no types and follow the order of Registration's alternatives: the third,
// add_yaml_protocol, stands for YamlRegistration. Keep both lists in step.
const dva::serial::Enum<dva::py::Registration>& dva::serial::Codec<dva::py::Registration>::describe() {
  static const Enum<py::Registration> e = Enum<py::Registration>("Registration")
                                              .variant("add_uniswap_v3_protocol")
                                              .variant("add_compound_v2_protocol")
                                              .variant("add_yaml_protocol")
                                              .variant("add_json_protocol")
                                              .variant("add_common");
  return e;
}
