// What an observable declares of itself: the protocols it answers for, the
// fields others may sum into, and which of its metrics feed such sums.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/composed_identifier.hpp"
#include "core/identifier.hpp"
#include "fields/field.hpp"
#include "fields/registry.hpp"

namespace dva::fields {

// A protocol metric (agent false) or the same metric of every agent.
struct AggregationField {
  bool agent = false;
  IdentifierOrAddress protocol = Identifier::literal("_");
  DynField field;

  // AggregationField { agent: true, protocol: Identifier(..), field: DynField(..) }
  std::string debug() const;
};

enum class AggregationOp : unsigned char { Sum };

struct AggregationTargetInfo {
  AggregationField field;
  AggregationOp op = AggregationOp::Sum;

  // AggregationTargetInfo { field: .., op: Sum }
  std::string debug() const;
};

struct AggregationOutputInfo {
  AggregationField from;
  AggregationField to;

  // AggregationOutputInfo { from: .., to: .. }
  std::string debug() const;
};

class ObservableDescription {
 public:
  std::vector<IdentifierOrAddress> protocol_ids;
  std::vector<AggregationTargetInfo> aggregation_targets;
  std::vector<AggregationOutputInfo> aggregation_outputs;

  // ObservableDescription { protocol_ids: [..], aggregation_targets: [..],
  // aggregation_outputs: [..] }, shown in the assembly's messages.
  std::string debug() const;
};

// One side of an aggregation rule: "<protocol>.<metric>" read by the entry's
// plain-field parser, or "*.<protocol>.<metric>" by its agent-field parser;
// an unknown entry or a parser's refusal is its error, any other shape
// "<side> is not a valid aggregation field: should be
// (*.)?<protocol>.<metric>(:{<options>})?".
Result<AggregationField, ChainedError> aggregation_field(const ComposedIdentifier& side,
                                                         const SimulatorRegistry& registry);
// A star-form name read as one aggregation field; a text that does not parse
// is "<text> is not a valid aggregation field, should be
// (*.)?<protocol>.<metric>(:{<options>})?".
Result<AggregationField, ChainedError> parse_aggregation_field(std::string_view text,
                                                               const SimulatorRegistry& registry);
// "source -> target": the two fields, source first, or the first error; a
// text that does not parse is "<text> is not a valid aggregation field
// mapping, should be (*.)?<protocol>.<metric>(:{<options>})? ->
// (*.)?<protocol>.<metric>(:{<options>})?".
Result<std::pair<AggregationField, AggregationField>, ChainedError> parse_aggregation_mapping(
    std::string_view text, const SimulatorRegistry& registry);

// The description an observable declares as three lists of texts (what a
// Python-defined observable answers), resolved: protocol ids read as
// identifiers or addresses (a refused one quoted with its rule and its
// place: "\"my pool\" does not match pattern /.../ (protocol_ids[0] of the
// description)"), then targets, then outputs,
// each list in order. The first failure ends the resolution; texts after it
// are not read.
Result<ObservableDescription, ChainedError> resolve_observable_description(
    std::span<const std::string> protocol_ids, std::span<const std::string> aggregation_targets,
    std::span<const std::string> aggregation_outputs, const SimulatorRegistry& registry);

}  // namespace dva::fields
