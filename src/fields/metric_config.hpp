// Protocols' metric-name configurations: a document (YAML or JSON) naming a
// protocol, its components, and its protocol and agent metrics with their
// typed options. A checked configuration registers two ConfigFieldParsers
// (protocol metrics, agent metrics) in a SimulatorRegistry. Two
// configurations are built in (Uniswap V3, Compound V2), their YAML texts
// embedded from this folder's .yaml files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/codecs.hpp"
#include "core/identifier.hpp"
#include "fields/parameter_value.hpp"
#include "fields/registry.hpp"
#include "fields/whitelist.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"

namespace dva::fields {

// Stored as "Whitelist<Token>".
enum class ConfigFieldComponentType : std::uint8_t { TokenWhitelist };

struct ProtocolParserFieldParameterConfig {
  Identifier name = Identifier::literal("_");
  ConfigFieldParameterType type = ConfigFieldParameterType::Token;
  bool optional_name = false;
};

struct ProtocolParserFieldConfig {
  std::optional<ArcStr> name;
  std::optional<ArcStr> doc;
  Identifier symbol = Identifier::literal("_");
  std::vector<ProtocolParserFieldParameterConfig> parameters;
};

struct ProtocolParserConfigUnchecked {
  ArcStr name;
  std::optional<IdentifierOrAddress> singleton;
  std::vector<ConfigFieldComponentType> components;
  std::vector<ProtocolParserFieldConfig> protocol_metrics;
  std::vector<ProtocolParserFieldConfig> agent_metrics;
};

// "Encounter metric symbol `<symbol>` multiple times, should be unique"
struct DuplicateMetricSymbol {
  ArcStr symbol;
  std::string message() const;
};

// A configuration whose symbols are unique within each metric list; made
// only by check_protocol_parser_config.
class ProtocolParserConfig {
 public:
  const ProtocolParserConfigUnchecked& config() const noexcept { return c_; }

 private:
  friend Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_parser_config(
      ProtocolParserConfigUnchecked c);
  explicit ProtocolParserConfig(ProtocolParserConfigUnchecked c) : c_(std::move(c)) {}
  ProtocolParserConfigUnchecked c_;
};

// The protocol list's first repeated symbol, else the agent list's.
Result<ProtocolParserConfig, DuplicateMetricSymbol> check_protocol_parser_config(ProtocolParserConfigUnchecked c);

// Read and checked; a failed check is a reading error with its message. In
// YAML an empty list value is an empty list and "~"/"null" for a list is
// refused; in JSON a record may be an array with trailing defaults.
Result<ProtocolParserConfig, serial::Error> protocol_config_from_yaml(std::string_view text);
Result<ProtocolParserConfig, serial::Error> protocol_config_from_json(std::string_view text);

// "Cannot add <description> with reserved word '<name>'" for "all",
// "variables" and "common".
Result<void, ChainedError> check_reserved_name(std::string_view name, std::string_view description);

// One "Whitelist<Token>" value: an array of token-symbol texts, repeats
// dropped; anything else is "Expected Token array" with the reader's error as
// its cause.
Result<Whitelist, ChainedError> read_token_whitelist(const serial::Value& v);

// Registers the configuration's two parsers under its singleton, else under
// name, with one component value per configured component (fewer values:
// fewer components; more: the rest ignored).
Result<void, ChainedError> add_protocol_field_parser(SimulatorRegistry& registry, ProtocolParserConfig config,
                                                     std::string_view name, const std::vector<serial::Value>& params);

// A built-in configuration's YAML text read, checked and registered; a text
// that fails is `context` with the reading error as its cause.
Result<void, ChainedError> load_protocol_metric_config(SimulatorRegistry& registry, std::string_view yaml,
                                                       std::string_view context, std::string_view name,
                                                       const std::vector<serial::Value>& params);

// The built-in configurations' texts.
std::string_view uniswap_v3_metric_config_text();
std::string_view compound_v2_metric_config_text();

// The Uniswap V3 metric names of the pool `name` over its two tokens.
Result<void, ChainedError> add_uniswap_v3_protocol(SimulatorRegistry& registry, std::string_view name,
                                                   std::string_view token0, std::string_view token1);
// The Compound V2 metric names under "compound_v2" over the tokens.
Result<void, ChainedError> add_compound_v2_protocol(SimulatorRegistry& registry, const std::vector<std::string>& tokens);

}  // namespace dva::fields

DVA_SERIAL_UNIT_ENUM(dva::fields::ConfigFieldComponentType);
DVA_SERIAL_RECORD(dva::fields::ProtocolParserFieldParameterConfig);
DVA_SERIAL_RECORD(dva::fields::ProtocolParserFieldConfig);
DVA_SERIAL_RECORD(dva::fields::ProtocolParserConfigUnchecked);
