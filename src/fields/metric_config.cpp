/*
 * Turns a protocol's metric-name document into two registered field parsers, one for protocol
 * metrics and one for agent metrics. The text is decoded into an unchecked record, tested for
 * repeated symbols, and only then handed to add_protocol_field_parser, which pairs components with
 * parameter values and registers both parsers in one call. The built-in configurations take the
 * same path, with their tokens packed into one array parameter. The descriptions at the end fix
 * the stored names and field order of the records.
 */
#include "fields/metric_config.hpp"

#include <set>

#include "fields/config_parser.hpp"
#include "serial/serial.hpp"

namespace dva::fields {

std::string DuplicateMetricSymbol::message() const {
  return "Encounter metric symbol `" + std::string(symbol.as_str()) + "` multiple times, should be unique";
}

Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_parser_config(ProtocolParserConfigUnchecked c) {
  for (const auto* list : {&c.protocol_metrics, &c.agent_metrics}) {
    // A new set for each list lets one symbol stand in both protocol_metrics and agent_metrics;
    // only a repeat within one list fails. The set holds views into c, so c may be moved only
    // after the loops.
    std::set<std::string_view> seen;
    for (const auto& m : *list) {
      if (!seen.insert(m.symbol.as_str()).second) return err(DuplicateMetricSymbol{m.symbol.text()});
    }
  }
  return ProtocolParserConfig(std::move(c));
}

namespace {

// Joins the two ways a document can fail, decoding and the symbol check, into one serial::Error,
// so callers of the YAML and JSON readers handle a single error type.
Result<ProtocolParserConfig, serial::Error> checked(Result<ProtocolParserConfigUnchecked, serial::Error> read) {
  if (!read.ok()) return err(std::move(read).error());
  auto c = check_protocol_parser_config(std::move(read).value());
  if (!c.ok()) return err(serial::Error{c.error().message(), false});
  return std::move(c).value();
}

// Makes one definition per metric and one option per parameter, both in document order. Only the
// symbol and the parameters are carried over; a metric's name and doc play no part in parsing.
std::vector<ConfigFieldDefinition> definitions(const std::vector<ProtocolParserFieldConfig>& metrics) {
  std::vector<ConfigFieldDefinition> out;
  out.reserve(metrics.size());
  for (const auto& m : metrics) {
    std::vector<ConfigFieldParserOption> options;
    options.reserve(m.parameters.size());
    for (const auto& p : m.parameters) options.push_back(ConfigFieldParserOption{p.type, p.name.text(), p.optional_name});
    out.emplace_back(m.symbol.text(), std::move(options));
  }
  return out;
}

}  // namespace

Result<ProtocolParserConfig, serial::Error> protocol_config_from_yaml(std::string_view text) {
  return checked(serial::from_yaml<ProtocolParserConfigUnchecked>(text));
}

Result<ProtocolParserConfig, serial::Error> protocol_config_from_json(std::string_view text) {
  return checked(serial::from_json<ProtocolParserConfigUnchecked>(text));
}

// The comparison is exact and case-sensitive: "all" is refused, "All" passes.
Result<void, ChainedError> check_reserved_name(std::string_view name, std::string_view description) {
  if (name == "all" || name == "variables" || name == "common") {
    return err(ChainedError("Cannot add " + std::string(description) + " with reserved word '" + std::string(name) + "'"));
  }
  return {};
}

Result<Whitelist, ChainedError> read_token_whitelist(const serial::Value& v) {
  auto read = serial::from_value<Whitelist>(v);
  if (!read.ok()) return err(ChainedError("Expected Token array", ChainedError(read.error().message)));
  // Builds a new Whitelist from the decoded symbols instead of passing on the decoded object.
  return Whitelist(read.value().symbols());
}

Result<void, ChainedError> add_protocol_field_parser(SimulatorRegistry& registry, ProtocolParserConfig config,
                                                     std::string_view name, const std::vector<serial::Value>& params) {
  // A reference into the by-value parameter, so config must stay unmoved until the last use of c
  // below.
  const ProtocolParserConfigUnchecked& c = config.config();
  // The configuration's singleton wins over the caller's name: with singleton `x` and name `y`,
  // the parsers are registered under `x` and `y` is unused.
  const std::string registered = c.singleton ? std::string(c.singleton->as_str()) : std::string(name);
  // Tests the name that will really be registered, so a reserved `name` argument does no harm when
  // a singleton replaces it. Like the whitelist reading below, it runs before add_protocol, so a
  // failure leaves the registry untouched.
  DVA_CHECK(check_reserved_name(registered, std::string(c.name.as_str()) + " protocol"));
  std::vector<ConfigFieldComponent> components;
  // Stops at the shorter list. Two components with one value give one component; one component
  // with three values reads the first and never decodes the others. The component's type is not
  // consulted, since token whitelists are the only kind; a second kind would need a branch here.
  for (std::size_t i = 0; i < c.components.size() && i < params.size(); ++i) {
    DVA_TRY(Whitelist w, read_token_whitelist(params[i]));
    components.push_back(ConfigFieldComponent{std::move(w)});
  }
  auto protocol = std::make_unique<ConfigFieldParser>();
  // Both parsers need the same components: the protocol parser takes a copy here and the agent
  // parser takes the original by move below, so this order must stay.
  protocol->components = components;
  protocol->fields = definitions(c.protocol_metrics);
  auto agent = std::make_unique<ConfigFieldParser>();
  agent->components = std::move(components);
  agent->fields = definitions(c.agent_metrics);
  auto added = registry.add_protocol(registered, std::move(protocol), std::move(agent));
  if (!added.ok()) return err(ChainedError::carrying(added.error(), added.error().message()));
  return {};
}

// The context text wraps only a failure to read or check the YAML. Errors from registration, such
// as a reserved name or a bad whitelist value, are returned without it.
Result<void, ChainedError> load_protocol_metric_config(SimulatorRegistry& registry, std::string_view yaml,
                                                       std::string_view context, std::string_view name,
                                                       const std::vector<serial::Value>& params) {
  auto config = protocol_config_from_yaml(yaml);
  if (!config.ok()) return err(ChainedError(std::string(context), ChainedError(config.error().message)));
  return add_protocol_field_parser(registry, std::move(config).value(), name, params);
}

namespace {

// Copies each view into its own string, so the value does not depend on the caller's texts staying
// alive.
serial::Value text_array(const std::vector<std::string_view>& texts) {
  std::vector<serial::Value> items;
  for (std::string_view t : texts) items.push_back(serial::Value::string(std::string(t)));
  return serial::Value::array(std::move(items));
}

}  // namespace

// The two tokens form one parameter, not two: tokens `A` and `B` become the single value ["A",
// "B"], which fills the configuration's first component.
Result<void, ChainedError> add_uniswap_v3_protocol(SimulatorRegistry& registry, std::string_view name,
                                                   std::string_view token0, std::string_view token1) {
  return load_protocol_metric_config(registry, uniswap_v3_metric_config_text(),
                                     "Failed to parse uniswap_v3 metric name config", name,
                                     {text_array({token0, token1})});
}

Result<void, ChainedError> add_compound_v2_protocol(SimulatorRegistry& registry, const std::vector<std::string>& tokens) {
  // These views point into tokens, which outlives them because text_array copies the texts before
  // the call.
  std::vector<std::string_view> texts(tokens.begin(), tokens.end());
  return load_protocol_metric_config(registry, compound_v2_metric_config_text(),
                                     "Failed to parse compound_v2 metric name config", "compound_v2",
                                     {text_array(texts)});
}

}  // namespace dva::fields

// ---- descriptions -------------------------------------------------------------------

const dva::serial::UnitEnum<dva::fields::ConfigFieldComponentType>&
dva::serial::Codec<dva::fields::ConfigFieldComponentType>::describe() {
  static const UnitEnum<fields::ConfigFieldComponentType> e =
      UnitEnum<fields::ConfigFieldComponentType>("ConfigFieldComponentType").variant("Whitelist<Token>");
  return e;
}

const dva::serial::Record<dva::fields::ProtocolParserFieldParameterConfig>&
dva::serial::Codec<dva::fields::ProtocolParserFieldParameterConfig>::describe() {
  using P = fields::ProtocolParserFieldParameterConfig;
  static const Record<P> r = Record<P>("ProtocolParserFieldParameterConfig")
                                 .field("name", &P::name)
                                 .field("type", &P::type)
                                 .field("optional_name", &P::optional_name)
                                 .defaults();
  return r;
}

const dva::serial::Record<dva::fields::ProtocolParserFieldConfig>&
dva::serial::Codec<dva::fields::ProtocolParserFieldConfig>::describe() {
  using F = fields::ProtocolParserFieldConfig;
  static const Record<F> r = Record<F>("ProtocolParserFieldConfig")
                                 .field("name", &F::name)
                                 .field("doc", &F::doc)
                                 .field("symbol", &F::symbol)
                                 .field("parameters", &F::parameters)
                                 .defaults();
  return r;
}

const dva::serial::Record<dva::fields::ProtocolParserConfigUnchecked>&
dva::serial::Codec<dva::fields::ProtocolParserConfigUnchecked>::describe() {
  using C = fields::ProtocolParserConfigUnchecked;
  // Field order matters beyond layout, because a record may also be read from an array by
  // position. Each defaults() call comes after one field; the only field without one is name.
  static const Record<C> r = Record<C>("ProtocolParserConfigUnchecked")
                                 .field("name", &C::name)
                                 .field("singleton", &C::singleton)
                                 .defaults()
                                 .field("components", &C::components)
                                 .defaults()
                                 .field("protocol_metrics", &C::protocol_metrics)
                                 .defaults()
                                 .field("agent_metrics", &C::agent_metrics)
                                 .defaults();
  return r;
}
