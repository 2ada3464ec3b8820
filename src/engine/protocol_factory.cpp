/*
 * Checks a protocol's two configuration sections against the factory's own schemas before handing
 * them to its build. create_from_json calls checked, which wraps the cached schemas as sources and
 * passes them to checked_sections; the sources call compiled only when a section is about to be
 * validated. The compiled schemas are the state shared between calls, and each slot is filled
 * under its own once_flag, so concurrent calls on one factory compile a schema once.
 */
#include "engine/protocol_factory.hpp"

namespace dva::engine {

const Result<serial::CompiledSchema, ChainedError>& ProtocolFactory::compiled(
    Compiled& slot, serial::Value (ProtocolFactory::*make)() const) const {
  // make points to a virtual method, so the derived factory's schema is the one compiled. A
  // compile error is kept in the slot like a success; an exception leaves the flag unset, and the
  // next call tries again.
  std::call_once(slot.once, [&] { slot.schema.emplace(serial::CompiledSchema::compile((this->*make)())); });
  return *slot.schema;
}

Result<std::pair<serial::Value, serial::Value>, ChainedError> ProtocolFactory::checked_sections(
    serial::Value common, serial::Value section, const SchemaSource& common_schema,
    const SchemaSource& section_schema) const {
  auto invalid = [&](ChainedError cause) {
    return ChainedError("Protocol provided an invalid config for " + std::string(id().as_str()), std::move(cause));
  };
  auto check = [&](const SchemaSource& source, serial::Value doc) -> Result<serial::Value, ChainedError> {
    DVA_TRY(serial::CompiledSchema schema, source());
    return serial::validate_json_with_schema(std::move(doc), schema);
  };
  auto c = check(common_schema, std::move(common));
  if (!c) return err(invalid(std::move(c).error()));
  auto s = check(section_schema, std::move(section));
  if (!s) return err(invalid(std::move(s).error()));
  return std::pair{std::move(c).value(), std::move(s).value()};
}

Result<std::pair<serial::Value, serial::Value>, ChainedError> ProtocolFactory::checked(serial::Value common,
                                                                                       bool backtest,
                                                                                       serial::Value section) const {
  auto cached = [this](Compiled& slot, serial::Value (ProtocolFactory::*make)() const) {
    // The slot is captured by reference, which outlives this call because it is a member of the
    // factory.
    return [this, &slot, make] { return compiled(slot, make); };
  };
  return checked_sections(std::move(common), std::move(section), cached(common_, &ProtocolFactory::common_schema),
                          backtest ? cached(backtest_, &ProtocolFactory::backtest_schema)
                                   : cached(simulation_, &ProtocolFactory::simulation_schema));
}

Result<ProtocolBuild, ChainedError> ProtocolFactory::create_from_json(const clock::SimulationTime& time,
                                                                      const SharedState& state, serial::Value common,
                                                                      bool backtest, serial::Value section) const {
  DVA_TRY(auto sections, checked(std::move(common), backtest, std::move(section)));
  return build(time, state, std::move(sections.first), backtest, std::move(sections.second));
}

}  // namespace dva::engine
