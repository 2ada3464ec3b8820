#include "engine/protocol_factory.hpp"

namespace dva::engine {

const Result<serial::CompiledSchema, ChainedError>& ProtocolFactory::compiled(
    Compiled& slot, serial::Value (ProtocolFactory::*make)() const) const {
  std::call_once(slot.once, [&] { slot.schema.emplace(serial::CompiledSchema::compile((this->*make)())); });
  return *slot.schema;
}

Result<ProtocolBuild, ChainedError> ProtocolFactory::create_from_json(const clock::SimulationTime& time,
                                                                      const SharedState& state, serial::Value common,
                                                                      bool backtest, serial::Value section) const {
  auto invalid = [&](ChainedError cause) {
    return ChainedError("Protocol provided an invalid config for " + std::string(id().as_str()), std::move(cause));
  };
  auto check = [&](const Result<serial::CompiledSchema, ChainedError>& schema,
                   serial::Value doc) -> Result<serial::Value, ChainedError> {
    if (!schema) return err(schema.error());
    return serial::validate_json_with_schema(std::move(doc), schema.value());
  };
  auto c = check(compiled(common_, &ProtocolFactory::common_schema), std::move(common));
  if (!c) return err(invalid(std::move(c).error()));
  auto s = check(backtest ? compiled(backtest_, &ProtocolFactory::backtest_schema)
                          : compiled(simulation_, &ProtocolFactory::simulation_schema),
                 std::move(section));
  if (!s) return err(invalid(std::move(s).error()));
  return build(time, state, std::move(c).value(), backtest, std::move(s).value());
}

}  // namespace dva::engine
