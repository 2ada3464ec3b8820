// What an observable declares of itself: the protocols it answers for, the
// fields others may sum into, and which of its metrics feed such sums.
#pragma once

#include <vector>

#include "core/identifier.hpp"
#include "fields/field.hpp"

namespace dva::fields {

// A protocol metric (agent false) or the same metric of every agent.
struct AggregationField {
  bool agent = false;
  IdentifierOrAddress protocol = Identifier::literal("_");
  DynField field;
};

enum class AggregationOp : unsigned char { Sum };

struct AggregationTargetInfo {
  AggregationField field;
  AggregationOp op = AggregationOp::Sum;
};

struct AggregationOutputInfo {
  AggregationField from;
  AggregationField to;
};

class ObservableDescription {
 public:
  std::vector<IdentifierOrAddress> protocol_ids;
  std::vector<AggregationTargetInfo> aggregation_targets;
  std::vector<AggregationOutputInfo> aggregation_outputs;
};

}  // namespace dva::fields
