/*
 * Resolves the texts of an observable description against a SimulatorRegistry into protocol names,
 * aggregation targets and aggregation outputs. Each aggregation text is first split into a
 * composed identifier, or into two for a mapping; aggregation_field then checks the number of
 * parts, finds the protocol and lets one of its two parsers read the metric. The first failure
 * ends the whole resolution.
 */
#include "fields/observable_description.hpp"

#include <string>

#include "base/cut_short.hpp"
#include "core/refused_text.hpp"
#include "serial/debug.hpp"

namespace dva::fields {

namespace {

// For a text that splits into parts but has the wrong number or kind of them. A text that does not
// split at all gets the separately worded message in parse_aggregation_field.
ChainedError not_an_aggregation_field(const ComposedIdentifier& side) {
  return ChainedError(cut_short(side.text()) +
                      " is not a valid aggregation field: should be (*.)?<protocol>.<metric>(:{<options>})?");
}

constexpr std::string_view kFieldShape = "(*.)?<protocol>.<metric>(:{<options>})?";

}  // namespace

std::string AggregationField::debug() const {
  return std::string("AggregationField { agent: ") + (agent ? "true" : "false") + ", protocol: " + protocol.debug() +
         ", field: " + field.debug() + " }";
}

// The operation is printed as fixed text, matching Sum, the one value
// resolve_observable_description sets.
std::string AggregationTargetInfo::debug() const { return "AggregationTargetInfo { field: " + field.debug() + ", op: Sum }"; }

std::string AggregationOutputInfo::debug() const {
  return "AggregationOutputInfo { from: " + from.debug() + ", to: " + to.debug() + " }";
}

std::string ObservableDescription::debug() const {
  return "ObservableDescription { protocol_ids: " + serial::debug_text(protocol_ids) +
         ", aggregation_targets: " + serial::debug_text(aggregation_targets) +
         ", aggregation_outputs: " + serial::debug_text(aggregation_outputs) + " }";
}

Result<AggregationField, ChainedError> aggregation_field(const ComposedIdentifier& side,
                                                         const SimulatorRegistry& registry) {
  const auto& c = side.components;
  const bool plain = c.size() == 2;
  // `pool.price` has two parts and goes to the protocol parser; `*.pool.price` has three and goes
  // to the agent parser. `bob.pool.price` is refused, because a single agent cannot be named here.
  const bool every_agent = c.size() == 3 && c[0] == "*";
  if (!plain && !every_agent) return err(not_an_aggregation_field(side));
  const std::string_view protocol = plain ? c[0] : c[1];
  auto entry = registry.get_protocol(protocol);
  if (!entry) return err(entry.error().into_error());
  const ProtocolRegistryEntry& parsers = *entry.value().second;
  const FieldParser& parser = plain ? *parsers.protocol : *parsers.agent;
  // The parser gets the last part as the metric's name and the whole side as well, because the
  // options are read from there.
  DVA_TRY(DynField field, parser.parse_field(c.back(), side));
  // The protocol's name is taken from the registry's entry, not from the text.
  return AggregationField{every_agent, *entry.value().first, std::move(field)};
}

Result<AggregationField, ChainedError> parse_aggregation_field(std::string_view text,
                                                               const SimulatorRegistry& registry) {
  auto side = parse_composed_identifier_with_star(text);
  if (!side) {
    return err(ChainedError(cut_short(text) + " is not a valid aggregation field, should be " +
                            std::string(kFieldShape)));
  }
  return aggregation_field(side.value(), registry);
}

Result<std::pair<AggregationField, AggregationField>, ChainedError> parse_aggregation_mapping(
    std::string_view text, const SimulatorRegistry& registry) {
  auto mapping = parse_composed_identifier_mapping(text);
  if (!mapping) {
    return err(ChainedError(cut_short(text) + " is not a valid aggregation field mapping, should be " +
                            std::string(kFieldShape) + " -> " + std::string(kFieldShape)));
  }
  // The source is resolved first, so when both sides are wrong the source's error is the one
  // reported.
  DVA_TRY(AggregationField source, aggregation_field(mapping.value().source, registry));
  auto target = aggregation_field(mapping.value().target, registry);
  if (!target) return err(std::move(target).error());
  return std::pair{std::move(source), std::move(target).value()};
}

Result<ObservableDescription, ChainedError> resolve_observable_description(
    std::span<const std::string> protocol_ids, std::span<const std::string> aggregation_targets,
    std::span<const std::string> aggregation_outputs, const SimulatorRegistry& registry) {
  ObservableDescription out;
  for (std::size_t i = 0; i < protocol_ids.size(); ++i) {
    // These names are only parsed, not looked up in the registry, so an unregistered protocol
    // passes here, while one in an aggregation text fails. The index in the message counts from
    // zero: a bad third name is reported as protocol_ids[2].
    auto id = IdentifierOrAddress::parse(protocol_ids[i]);
    if (!id) {
      return err(ChainedError(refused_text(id.error(), protocol_ids[i]) + " (protocol_ids[" + std::to_string(i) +
                              "] of the description)"));
    }
    out.protocol_ids.push_back(std::move(id).value());
  }
  for (const std::string& text : aggregation_targets) {
    DVA_TRY(AggregationField field, parse_aggregation_field(text, registry));
    out.aggregation_targets.push_back(AggregationTargetInfo{std::move(field), AggregationOp::Sum});
  }
  for (const std::string& text : aggregation_outputs) {
    DVA_TRY(auto sides, parse_aggregation_mapping(text, registry));
    out.aggregation_outputs.push_back(AggregationOutputInfo{std::move(sides.first), std::move(sides.second)});
  }
  return out;
}

}  // namespace dva::fields
