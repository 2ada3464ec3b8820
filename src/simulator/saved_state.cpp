#include "simulator/saved_state.hpp"

#include <mutex>

#include "clock/stored_forms.hpp"
#include "core/codecs.hpp"
#include "engine/address_book.hpp"
#include "engine/stored_forms.hpp"
#include "engine/tx_request.hpp"
#include "fields/field.hpp"
#include "microlang/parameters.hpp"
#include "revertible/map_codec.hpp"
#include "serial/json.hpp"
#include "serial/serial.hpp"
#include "simulator/core_observables.hpp"
#include "spot/stored_forms.hpp"

namespace dva::serial {

using AggregationList = std::vector<std::pair<fields::SimulationField, std::vector<fields::SimulationField>>>;

Status Codec<simulator::Aggregations>::read(const Decoder& d, simulator::Aggregations& out) {
  DVA_TRY(AggregationList list, parse_value<AggregationList>(d));
  out.clear_unrecorded();
  for (auto& [output, inputs] : list) out.insert_unrecorded(std::move(output), std::move(inputs));
  return {};
}

void Codec<simulator::Aggregations>::write(Encoder& e, const simulator::Aggregations& v) {
  e.begin_array(v.size());
  for (const auto& entry : v) {
    e.begin_array(2);
    Codec<fields::SimulationField>::write(e, entry.key);
    Codec<std::vector<fields::SimulationField>>::write(e, entry.value);
    e.end_array();
  }
  e.end_array();
}

const TypeInfo& Codec<simulator::Aggregations>::type() { return Codec<AggregationList>::type(); }

const Enum<simulator::ObservableSource::Variant>& Codec<simulator::ObservableSource::Variant>::describe() {
  static const Enum<simulator::ObservableSource::Variant> e =
      Enum<simulator::ObservableSource::Variant>("ObservableSource").variant("BaseField").variant("Protocol").variant("Generator");
  return e;
}

const Record<engine::SharedState>& Codec<engine::SharedState>::describe() {
  static const Record<engine::SharedState> r = Record<engine::SharedState>("SharedState")
                                                   .field("address_book", &engine::SharedState::address_book)
                                                   .field("protocol_states", &engine::SharedState::protocol_states)
                                                   .field("protocols", &engine::SharedState::protocols)
                                                   .field("runtime", &engine::SharedState::runtime)
                                                   .field("vediduzo_client", &engine::SharedState::vediduzo_client)
                                                   .field("parameters", &engine::SharedState::parameters)
                                                   .field("spot_oracle", &engine::SharedState::spot_oracle);
  return r;
}

const Record<simulator::Simulator>& Codec<simulator::Simulator>::describe() {
  using simulator::Simulator;
  static const Record<Simulator> r = Record<Simulator>("Simulator")
                                         .field("observe_all_interval", &Simulator::observe_all_interval)
                                         .field("collect_all_observables", &Simulator::collect_all_observables)
                                         .field("time", &Simulator::time)
                                         .field("generators", &Simulator::generators)
                                         .field("mem_pool", &Simulator::mem_pool)
                                         .field("observable_mapping", &Simulator::observable_mapping)
                                         .field("shared_state", &Simulator::shared_state)
                                         .field("current_block", &Simulator::current_block)
                                         .field("aggregations", &Simulator::aggregations);
  return r;
}

}  // namespace dva::serial

namespace dva::simulator {

namespace {

Result<std::unique_ptr<engine::TxGenerator>, serial::Error> read_core_observables(const serial::Decoder& d) {
  auto out = std::make_unique<CoreObservables>();
  DVA_CHECK(serial::Codec<CoreObservables>::read(d, *out));
  return std::unique_ptr<engine::TxGenerator>(std::move(out));
}

}  // namespace

void register_simulator_types() {
  static std::once_flag once;
  std::call_once(once, [] { serial::register_type<engine::TxGenerator>(CoreObservables::kTypeName, &read_core_observables); });
}

std::string simulator_to_json(const Simulator& sim) { return serial::to_json_text(sim); }

Result<Simulator, serial::Error> simulator_from_json(std::string_view text) {
  register_simulator_types();
  return serial::from_json<Simulator>(text);
}

}  // namespace dva::simulator
