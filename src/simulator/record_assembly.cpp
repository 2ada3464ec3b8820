#include "simulator/record_assembly.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dva::simulator {

namespace {

using engine::ObservationMap;
using engine::ObservationValue;
using Schema = ObservationMap::Schema;

std::string value_text(const ObservationValue& v) { return v ? v->to_string() : std::string("NaN"); }

bool identical(const ObservationValue& a, const ObservationValue& b) {
  return a.has_value() == b.has_value() && (!a || a->identical(*b));
}

// The sum of the inputs from 0, as add_to_sum gives it. 0 + x is x itself,
// to the bit, for every x but a zero (a negative zero comes out positive)
// and a NaN, so such a first input is taken as the sum so far: most sums of
// a record have one input or two.
ObservationValue sum_of(const std::vector<std::uint32_t>& inputs, const std::vector<ObservationValue>& values) {
  auto input = inputs.begin();
  ObservationValue total = Decimal::from_i64(0);
  if (input != inputs.end()) {
    const ObservationValue& first = values[*input];
    if (first && !first->is_nan() && !first->is_zero()) {
      total = first;
      ++input;
    }
  }
  for (; input != inputs.end(); ++input) add_to_sum(total, values[*input]);
  return total;
}

bool same_aggregations(const Aggregations& a, const Aggregations& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a.entries()[i];
    const auto& y = b.entries()[i];
    if (!(x.key == y.key) || !(x.value == y.value)) return false;
  }
  return true;
}

}  // namespace

void add_to_sum(ObservationValue& sum, const ObservationValue& value) {
  if (sum && value) {
    const Decimal total = *sum + *value;
    sum = total.is_nan() ? std::nullopt : ObservationValue(total);
  } else {
    sum = std::nullopt;
  }
}

// Immutable once made: a record that diverges from it makes a new one.
struct RecordAssembly::Plan {
  struct Step {
    std::shared_ptr<const Schema> schema;  // nullptr: an empty map
    // The map's entries whose keys are in the record already, in the map's
    // order: (entry, the key's position in the record).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twice;
  };
  struct Sum {
    std::uint32_t at = 0;
    std::vector<std::uint32_t> inputs;
  };

  std::vector<Step> steps;
  // The keys the steps merge, each with its position in the record.
  Schema keys;

  // The sums, made for these aggregations; up to the first input missing
  // from the record, which fails the record.
  std::optional<Aggregations> aggregations;
  std::vector<Sum> sums;
  std::optional<SimulationField> missing;
  std::shared_ptr<const Schema> record;
  std::size_t input_count = 0;  // of all the sums

  // The last inputs of every sum, one after the other, and the sums they
  // gave: most sums' inputs repeat the block before's bit for bit, and such
  // a sum is taken again instead of added up. Only this thread reaches a
  // plan.
  mutable std::vector<ObservationValue> last_inputs;
  mutable std::vector<ObservationValue> last_sums;

  // Merges one more map of these keys.
  void add_step(std::shared_ptr<const Schema> schema) {
    Step step{std::move(schema), {}};
    if (step.schema != nullptr) {
      keys.reserve(keys.size() + step.schema->size());
      std::uint32_t i = 0;
      for (const auto& entry : *step.schema) {
        if (const std::uint32_t* at = keys.empty() ? nullptr : keys.get(entry.key)) {
          step.twice.emplace_back(i, *at);
        } else {
          keys.insert_unrecorded(entry.key, static_cast<std::uint32_t>(keys.size()));
        }
        ++i;
      }
    }
    steps.push_back(std::move(step));
  }

  // The first `n` steps of `from`, then nothing summed yet.
  static std::shared_ptr<Plan> prefix(const Plan* from, std::size_t n) {
    auto plan = std::make_shared<Plan>();
    for (std::size_t k = 0; k < n; ++k) plan->add_step(from->steps[k].schema);
    return plan;
  }

  void add_sums(const Aggregations& with) {
    aggregations = with;
    auto out = std::make_shared<Schema>(keys);
    for (const auto& [output, inputs] : with) {
      Sum sum;
      for (const SimulationField& input : inputs) {
        const std::uint32_t* at = out->empty() ? nullptr : out->get(input);
        if (at == nullptr) {
          missing = input;
          record = std::move(out);
          return;
        }
        sum.inputs.push_back(*at);
      }
      input_count += sum.inputs.size();
      if (const std::uint32_t* at = out->empty() ? nullptr : out->get(output)) {
        sum.at = *at;
      } else {
        sum.at = static_cast<std::uint32_t>(out->size());
        out->insert_unrecorded(output, sum.at);
      }
      sums.push_back(std::move(sum));
    }
    record = std::move(out);
  }
};

namespace {

// This thread's latest plan: the next record most often follows it.
thread_local std::shared_ptr<const RecordAssembly::Plan> latest_plan;

}  // namespace

RecordAssembly::RecordAssembly(const Aggregations& aggregations) : aggregations_(aggregations), plan_(latest_plan) {
  if (plan_ != nullptr && plan_->record != nullptr) values_.reserve(plan_->record->size());
}

RecordAssembly::~RecordAssembly() = default;

Result<void, ChainedError> RecordAssembly::merge(ObservationMap&& map, const MetricName& metric_name) {
  // Compared by address, the map's count left alone: the plan's step holds
  // its schema, so no other schema can stand at that address meanwhile.
  const Schema* schema = map.empty() ? nullptr : map.schema_address();
  if (plan_ == nullptr || merged_ >= plan_->steps.size() || plan_->steps[merged_].schema.get() != schema) {
    std::shared_ptr<Plan> plan = Plan::prefix(plan_.get(), merged_);
    plan->add_step(map.empty() ? nullptr : map.schema());
    plan_ = std::move(plan);
    latest_plan = plan_;
  }
  const Plan::Step& step = plan_->steps[merged_++];
  const std::vector<ObservationValue>& values = map.values();
  if (step.twice.empty()) {
    values_.insert(values_.end(), values.begin(), values.end());
    whole_ = values_.size();
    return {};
  }
  auto twice = step.twice.begin();
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    if (twice == step.twice.end() || twice->first != i) {
      values_.push_back(values[i]);
      continue;
    }
    const ObservationValue& stored = values_[twice->second];
    const ObservationValue& value = values[i];
    if (!(stored && value && !stored->is_nan() && *stored == *value)) {
      // The metric as the user writes it; the key's parts only where it has
      // no name.
      auto name = metric_name(map.key_at(i));
      std::string message = "metric " + (name ? name.value() : map.key_at(i).debug()) +
                            " is defined twice with values " + value_text(stored) + " and " + value_text(value);
      return err(ChainedError(std::move(message)));
    }
    ++twice;
  }
  whole_ = values_.size();
  return {};
}

ObservationMap RecordAssembly::merged() const {
  if (whole_ == 0) return {};
  auto keys = std::make_shared<Schema>();
  keys->reserve(whole_);
  for (std::size_t i = 0; i < whole_; ++i)
    keys->insert_unrecorded(plan_->keys.entries()[i].key, static_cast<std::uint32_t>(i));
  return ObservationMap(std::move(keys), std::vector<ObservationValue>(values_.begin(), values_.begin() + whole_));
}

Result<ObservationMap, ChainedError> RecordAssembly::finish(const MetricName& metric_name) {
  if (plan_ == nullptr || merged_ != plan_->steps.size() || !plan_->aggregations ||
      !same_aggregations(*plan_->aggregations, aggregations_)) {
    std::shared_ptr<Plan> plan = Plan::prefix(plan_.get(), plan_ == nullptr ? 0 : merged_);
    plan->add_sums(aggregations_);
    plan_ = std::move(plan);
    latest_plan = plan_;
  }
  if (plan_->missing) {
    DVA_TRY(std::string name, metric_name(*plan_->missing));
    return err(ChainedError("expected metric " + name + " which does not exist"));
  }
  const Plan& plan = *plan_;
  const bool remembered = plan.last_sums.size() == plan.sums.size();
  plan.last_inputs.resize(plan.input_count);
  plan.last_sums.resize(plan.sums.size());
  std::size_t k = 0;
  for (std::size_t s = 0; s < plan.sums.size(); ++s) {
    const Plan::Sum& sum = plan.sums[s];
    bool same = remembered;
    for (const std::uint32_t input : sum.inputs) {
      ObservationValue& last = plan.last_inputs[k++];
      const ObservationValue& value = values_[input];
      if (same && identical(last, value)) continue;
      same = false;
      last = value;
    }
    if (!same) plan.last_sums[s] = sum_of(sum.inputs, values_);
    const ObservationValue& total = plan.last_sums[s];
    if (sum.at < values_.size()) {
      values_[sum.at] = total;
    } else {
      values_.push_back(total);
    }
  }
  return ObservationMap(plan_->record, std::move(values_));
}

}  // namespace dva::simulator
