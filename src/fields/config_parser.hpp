// The configuration-driven parser: built from a protocol's metric-name
// configuration, it knows each metric's symbol and declared options, parses
// a metric name into a ConfigField (the metric's position and one value per
// declared option) and prints it back with its options in declared order,
// joined by "," (unlike the built-in fields' sorted ", ").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/arc_str.hpp"
#include "core/codecs.hpp"
#include "fields/field.hpp"
#include "fields/field_parser.hpp"
#include "fields/parameter_value.hpp"
#include "fields/whitelist.hpp"
#include "serial/record.hpp"

namespace dva::fields {

struct ConfigFieldParserOption {
  ConfigFieldParameterType type = ConfigFieldParameterType::Token;
  ArcStr name;
  bool positional = false;  // may also be written without its name, at its own position

  std::string debug() const;
  friend bool operator==(const ConfigFieldParserOption&, const ConfigFieldParserOption&) = default;
};

// A metric: its symbol and its declared options. Stored as [symbol, options].
using ConfigFieldDefinition = std::pair<ArcStr, std::vector<ConfigFieldParserOption>>;

// The one component kind: a token whitelist ({"TokenWhitelist": [...]}).
struct ConfigFieldComponent {
  Whitelist token_whitelist;
  friend bool operator==(const ConfigFieldComponent&, const ConfigFieldComponent&) = default;
};

struct ConfigField {
  static constexpr std::string_view kRegisteredName = "ConfigField";
  std::uint64_t index = 0;  // the metric's position in its parser's fields
  std::vector<ConfigFieldParameterValue> options;

  std::string debug() const;
  void hash_feed(FieldHasher& h) const {
    h.write_u64(index);
    h.write_u64(options.size());
    for (const auto& o : options) o.hash_feed(h);
  }
  friend bool operator==(const ConfigField&, const ConfigField&) = default;
};

class ConfigFieldParser final : public ParserBase<ConfigFieldParser> {
 public:
  static constexpr std::string_view kRegisteredName = "ConfigFieldParser";
  // The first component's whitelist is the parser's; none without components.
  std::vector<ConfigFieldComponent> components;
  std::vector<ConfigFieldDefinition> fields;

  const Whitelist* whitelist() const noexcept {
    return components.empty() ? nullptr : &components.front().token_whitelist;
  }

  std::string debug() const override;
  // "Invalid field <symbol>", an option-matching error, or the conversion's.
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  // symbol:{name="text",...} in declared order; a field this parser cannot
  // have made is "Parser swapped during runtime: expected ConfigField".
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

// The printed text of an option's value, or none (None, or a whitelist
// position without whitelist); a position past the whitelist is an error.
Result<std::optional<std::string>, ChainedError> option_value_text(const ConfigFieldParameterValue& v,
                                                                   const Whitelist* whitelist);

}  // namespace dva::fields

DVA_SERIAL_RECORD(dva::fields::ConfigFieldParserOption);
DVA_SERIAL_RECORD(dva::fields::ConfigField);
template <>
struct dva::serial::Codec<dva::fields::ConfigFieldComponent> {
  static Status read(const Decoder& d, dva::fields::ConfigFieldComponent& out);
  static void write(Encoder& e, const dva::fields::ConfigFieldComponent& v);
  static const TypeInfo& type();
};
// {"components": [...], "fields": [...]}, "fields" left out when empty.
template <>
struct dva::serial::Codec<dva::fields::ConfigFieldParser> {
  static Status read(const Decoder& d, dva::fields::ConfigFieldParser& out);
  static void write(Encoder& e, const dva::fields::ConfigFieldParser& v);
  static const TypeInfo& type();
};
