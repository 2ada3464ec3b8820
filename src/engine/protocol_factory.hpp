// The interface through which the simulator builder creates protocols from
// the configuration: one factory per protocol kind, keyed by its identifier.
// A factory publishes the JSON schemas of the sections it understands; the
// shared create_from_json checks the common section and the protocol section
// against them and then calls the factory's build. Python-defined factories
// implement the same interface.
//
// Each schema is compiled once per factory object, on first use, and reused;
// validation with the compiled form gives what validating afresh would.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/identifier.hpp"
#include "engine/forward.hpp"
#include "engine/interfaces.hpp"
#include "serial/schema/validator.hpp"
#include "serial/value.hpp"

namespace dva::engine {

struct SharedState;
struct BuilderSharedState;

// What a factory creates, in creation order.
struct ProtocolBuild {
  std::vector<std::unique_ptr<Protocol>> protocols;
  std::vector<std::unique_ptr<TxGenerator>> generators;
};

class ProtocolFactory {
 public:
  virtual ~ProtocolFactory() = default;

  // The debug form.
  virtual std::string debug() const = 0;
  virtual Identifier id() const = 0;
  // Root schemas (draft-07) of the simulation section, the back-test section
  // and the common section, generated afresh on every call.
  virtual serial::Value simulation_schema() const = 0;
  virtual serial::Value backtest_schema() const = 0;
  virtual serial::Value common_schema() const = 0;
  // The host objects the factory holds (engine/held_refs.hpp).
  virtual int visit_held_refs(const HeldRefVisitor&) const { return 0; }

  // Checks the common section against the common schema and the protocol
  // section against the back-test or simulation schema, then builds. A
  // section that fails is "Protocol provided an invalid config for <id>"
  // with the validator's report as its cause; the protocol section is not
  // looked at when the common section fails.
  virtual Result<ProtocolBuild, ChainedError> create_from_json(const clock::SimulationTime& time,
                                                               const SharedState& state, serial::Value common,
                                                               bool backtest, serial::Value section) const;

  // What the simulator's assembly calls: `builder` is the builder's own
  // state, lent for the build, and `state` the shared state made from a copy
  // of it. The built-in pool's factory and Python-defined factories override
  // this to work on the builder's state itself; the default builds against
  // `state` (create_from_json).
  virtual Result<ProtocolBuild, ChainedError> create_for_builder(const clock::SimulationTime& time,
                                                                 BuilderSharedState& builder, const SharedState& state,
                                                                 serial::Value common, bool backtest,
                                                                 serial::Value section) const {
    (void)builder;
    return create_from_json(time, state, std::move(common), backtest, std::move(section));
  }

  // Reads both sections, checks their rules and creates the protocols.
  virtual Result<ProtocolBuild, ChainedError> build(const clock::SimulationTime& time, const SharedState& state,
                                                    serial::Value common, bool backtest,
                                                    serial::Value section) const = 0;

 protected:
  // The two sections checked against this factory's compiled schemas (the
  // back-test or simulation one by `backtest`), as create_from_json checks
  // them before it builds.
  Result<std::pair<serial::Value, serial::Value>, ChainedError> checked(serial::Value common, bool backtest,
                                                                        serial::Value section) const;

  using SchemaSource = std::function<Result<serial::CompiledSchema, ChainedError>()>;
  // The two sections checked against the schemas their sources give, the
  // common one first (the section's source is not asked when the common
  // section fails): both sections unchanged, or "Protocol provided an
  // invalid config for <id>" with the validator's report as its cause.
  Result<std::pair<serial::Value, serial::Value>, ChainedError> checked_sections(
      serial::Value common, serial::Value section, const SchemaSource& common_schema,
      const SchemaSource& section_schema) const;

 private:
  // The compiled schemas, made on first use (a schema that does not compile
  // is reported every time, as validating afresh would).
  struct Compiled {
    std::once_flag once;
    std::optional<Result<serial::CompiledSchema, ChainedError>> schema;
  };
  const Result<serial::CompiledSchema, ChainedError>& compiled(Compiled& slot, serial::Value (ProtocolFactory::*make)()
                                                                                   const) const;
  mutable Compiled common_;
  mutable Compiled simulation_;
  mutable Compiled backtest_;
};

}  // namespace dva::engine
