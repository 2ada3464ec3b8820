#include "fields/observable_description.hpp"

#include <string>

namespace dva::fields {

namespace {

ChainedError not_an_aggregation_field(const ComposedIdentifier& side) {
  return ChainedError(side.text() +
                      " is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?");
}

}  // namespace

Result<AggregationField, ChainedError> aggregation_field(const ComposedIdentifier& side,
                                                         const SimulatorRegistry& registry) {
  const auto& c = side.components;
  const bool plain = c.size() == 2;
  const bool every_agent = c.size() == 3 && c[0] == "*";
  if (!plain && !every_agent) return err(not_an_aggregation_field(side));
  const std::string_view protocol = plain ? c[0] : c[1];
  auto entry = registry.get_protocol(protocol);
  if (!entry) return err(entry.error().into_error());
  const ProtocolRegistryEntry& parsers = *entry.value().second;
  const FieldParser& parser = plain ? *parsers.protocol : *parsers.agent;
  DVA_TRY(DynField field, parser.parse_field(c.back(), side));
  return AggregationField{every_agent, *entry.value().first, std::move(field)};
}

Result<AggregationField, ChainedError> parse_aggregation_field(std::string_view text,
                                                               const SimulatorRegistry& registry) {
  auto side = parse_composed_identifier_with_star(text);
  if (!side) return err(ChainedError(side.error().message()));
  return aggregation_field(side.value(), registry);
}

Result<std::pair<AggregationField, AggregationField>, ChainedError> parse_aggregation_mapping(
    std::string_view text, const SimulatorRegistry& registry) {
  auto mapping = parse_composed_identifier_mapping(text);
  if (!mapping) return err(ChainedError(mapping.error().message()));
  DVA_TRY(AggregationField source, aggregation_field(mapping.value().source, registry));
  DVA_TRY(AggregationField target, aggregation_field(mapping.value().target, registry));
  return std::pair{std::move(source), std::move(target)};
}

}  // namespace dva::fields
