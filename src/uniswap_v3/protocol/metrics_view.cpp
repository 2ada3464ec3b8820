// The pool's metrics view: the Observable operations of UniswapV3.
#include <cstddef>
#include <memory>
#include <string>

#include "engine/shared_state.hpp"
#include "fields/observable_description.hpp"
#include "microlang/parameters.hpp"
#include "uniswap_v3/metrics/error.hpp"
#include "uniswap_v3/metrics/evaluation.hpp"
#include "uniswap_v3/metrics/metric_fields.hpp"
#include "uniswap_v3/protocol/protocol.hpp"

namespace dva::uv3 {

Result<void, ChainedError> UniswapV3::register_parameters(microlang::Parameters& parameters) const {
  // Both parsers are built from this one list of the pool's two tokens, so the pool's own fields
  // and its agent fields accept the same symbols.
  const fields::Whitelist whitelist({record_.token.token0, record_.token.token1});
  auto added = parameters.registry.add_protocol(record_.id.text().as_str(), std::make_unique<UniswapV3Parser>(whitelist),
                                                std::make_unique<AgentUniswapV3Parser>(whitelist));
  // The registry's error is carried inside the chained one, with its own message reused as the
  // text.
  if (!added.ok()) return err(ChainedError::carrying(added.error(), added.error().message()));
  return {};
}

Result<fields::ObservableDescription, ChainedError> UniswapV3::describe(
    const microlang::SealedParameters& parameters) const {
  fields::ObservableDescription d;
  d.protocol_ids.push_back(record_.id);
  const std::string id(record_.id.text().as_str());
  // For a pool with the id "p1" the first rule reads "*.p1.total_fees -> *.all.total_fees". The
  // first rule that fails to parse ends the call, and no description is returned.
  for (const std::string& rule : {"*." + id + ".total_fees -> *.all.total_fees",
                                  "*." + id + ".net_position -> *.all.total_holding"}) {
    DVA_TRY(auto mapping, fields::parse_aggregation_mapping(rule, parameters.registry()));
    d.aggregation_outputs.push_back(fields::AggregationOutputInfo{std::move(mapping.first), std::move(mapping.second)});
  }
  return d;
}

Result<engine::ObservationMap, ChainedError> UniswapV3::observe(const engine::FieldSet* filter,
                                                                const clock::SimulationTime& time, std::uint64_t block,
                                                                const engine::SharedStateRef& state) const {
  const UniswapV3StateObject& object = state.get_protocol_state<UniswapV3StateObject>(record_.id);
  MetricEvaluation evaluation(object.state.metrics_collector, time, block, state.address_book, state.spot_oracle,
                              &object.walks);
  // Null means no filter at all. A filter that is present but empty asks for nothing: the loop
  // below then runs zero times and no metric is evaluated.
  if (filter == nullptr) {
    DVA_CHECK(evaluation.evaluate_all());
    return evaluation.publish(record_.id);
  }
  for (const auto& entry : *filter) {
    const fields::SimulationField& f = entry.key;
    // Only this pool's own fields: another pool's would be published under
    // this pool's name.
    if (f.protocol() == nullptr || !(*f.protocol() == record_.id)) continue;
    MetricKey key;
    // The kind says whether an agent is part of the key, and the typed lookup then says whether
    // the field is this protocol's. Both must hold, else the entry is passed over without an
    // error.
    if (f.kind() == fields::SimulationField::Kind::ProtocolField) {
      const FieldUniswapV3* field = f.field().as<FieldUniswapV3>();
      if (field == nullptr) continue;
      key.v = *field;
    } else if (f.kind() == fields::SimulationField::Kind::AgentProtocolField) {
      const FieldAgentUniswapV3* field = f.field().as<FieldAgentUniswapV3>();
      if (field == nullptr) continue;
      // The agent belongs to the key, so two agents asking for the same metric get separate
      // values.
      key.v = AgentMetricKey{*field, f.agent()};
    } else {
      continue;
    }
    auto value = evaluation.evaluate(key);
    // A UniswapV3MetricsError found in the error's chain costs only this one field, and the loop
    // goes on to the next. An error without one ends the observation, and nothing is published.
    if (!value.ok() && value.error().find<UniswapV3MetricsError>() == nullptr) return err(std::move(value).error());
  }
  return evaluation.publish(record_.id);
}

}  // namespace dva::uv3
