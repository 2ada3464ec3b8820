// ProtocolFactoryBinding: a Python object acting as a protocol factory. It
// offers "id", "simulation_schema", "backtest_schema", "common_schema" and
// "build" (checked in that order when it is made); its identifier is read
// once, as a str holding an identifier.
//
// The schemas are asked of Python on every request, as JSON text read as a
// root schema ("$defs" read as "definitions"). A schema method that raises,
// answers something other than a str, or text that is no root schema gives
// the empty schema (everything is accepted) and one WARN naming the factory,
// the method and the failure, so that a broken schema does not pass unseen.
//
// Building checks the common section first (the section's schema is not
// asked for when it fails), then the section against the back-test or the
// simulation schema (the other is never asked for), then calls Python's
// build(time, builder_state, common, backtest, section) with the
// SimulationTime and MutBuilderSharedState views lent until the new
// protocols' and generators' "id" calls are done. Its answer must be a tuple
// of two sequences (FactoryError otherwise): the protocol objects, then the
// generator objects, bound in order; the first that fails ends the build.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "core/identifier.hpp"
#include "engine/protocol_factory.hpp"
#include "engine/shared_state.hpp"
#include "python/calls.hpp"
#include "python/errors.hpp"
#include "python/payload.hpp"

namespace dva::py {

class ProtocolFactoryBinding final : public engine::ProtocolFactory {
 public:
  // Binding or AttrNotCallable from the method check, StackBinding from
  // "id", ProtocolFactory when "id" answers no str ("TypeError: ...") or a
  // str that is no identifier ("ValueError: " and the validation text).
  static Result<std::shared_ptr<const engine::ProtocolFactory>, BindingError> make(PyObject* obj);

  ProtocolFactoryBinding(AnyPyObject inner, Identifier id) : inner_(std::move(inner)), id_(std::move(id)) {}

  // A handle for a new holder (the interpreter lock held): a Python-defined
  // factory is bound again to the same object through a reference of the
  // holder's own, so that each holder reports the reference it holds to the
  // cycle collector; any other factory is shared.
  static std::shared_ptr<const engine::ProtocolFactory> for_new_holder(
      const std::shared_ptr<const engine::ProtocolFactory>& factory);

  // ProtocolFactoryBinding { inner: AnyPyClass { object: 0x... }, id: Identifier("...") }
  std::string debug() const override;
  Identifier id() const override { return id_; }
  serial::Value simulation_schema() const override;
  serial::Value backtest_schema() const override;
  serial::Value common_schema() const override;
  int visit_held_refs(const engine::HeldRefVisitor& visit) const override { return visit.visit(inner_.get()); }

  Result<engine::ProtocolBuild, ChainedError> create_from_json(const clock::SimulationTime& time,
                                                               const engine::SharedState& state, serial::Value common,
                                                               bool backtest, serial::Value section) const override;
  Result<engine::ProtocolBuild, ChainedError> create_for_builder(const clock::SimulationTime& time,
                                                                 engine::BuilderSharedState& builder,
                                                                 const engine::SharedState& state,
                                                                 serial::Value common, bool backtest,
                                                                 serial::Value section) const override;
  // Without a builder at hand, Python gets a builder state made from the
  // shared state's parts (no spot-oracle settings).
  Result<engine::ProtocolBuild, ChainedError> build(const clock::SimulationTime& time, const engine::SharedState& state,
                                                    serial::Value common, bool backtest,
                                                    serial::Value section) const override;
  Result<engine::ProtocolBuild, ChainedError> build_with(const clock::SimulationTime& time,
                                                         engine::BuilderSharedState& builder, serial::Value common,
                                                         bool backtest, serial::Value section) const;

 private:
  // The method's answer read as a root schema; the empty schema (and one
  // WARN) when it cannot be had.
  serial::Value schema_of(const InternedName& method) const;

  AnyPyObject inner_;
  Identifier id_;
};

}  // namespace dva::py
