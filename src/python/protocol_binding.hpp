// ProtocolBinding: a Python object acting as an engine protocol, and
// TxGeneratorBinding: one acting as a transaction generator. Each is recognised
// by the methods it offers (calls.hpp, tables), reads its identifier once
// when it is made, and keeps what its observable methods "register" and
// "describe" answered at the build (the registrations made through the
// Parameters view, registrations.hpp, and the description's texts); copies
// share the Python object. Every operation takes the interpreter lock, lends the engine values
// of its call in argument order, calls the Python method by name and ends the
// loans in reverse order before it answers; a Python exception or an answer
// of the wrong shape reaches the engine as its error with the binding error's
// text.
//
// Stored forms (the record names are the engine's type names):
//   {"ProtocolBinding": {"inner": [<dill pickle bytes>], "id": "pool", "is_observable": true,
//                        "registered": [<registration>, ...],
//                        "described": {"protocol_ids": [...], "aggregation_targets": [...],
//                                      "aggregation_outputs": [...]},
//                        "described_for_sums": {...}}}
//   {"TxGeneratorBinding": {"inner": [...], "id": "gen", "is_observable": false,
//                           "is_observable_consumer": true}}
// where, inside a simulator's saved state, "inner" is the object's place in
// the state's list of Python objects (payload.hpp, PyObjectPlaces), and
// "registered" and "described" are written once the observable has
// answered them (states of earlier modules have neither), and
// "described_for_sums" only where describe's second answer at the build
// differed from its first.
// Reading one back calls no Python method: the flags, the identifier and the
// answers are the stored ones, and a restore makes the registry and the
// observable mapping again from the answers (register_as_built,
// describe_as_built). What a build could not have made is refused: answers
// kept beside "is_observable": false, and an object lacking a method its
// kind or flags need, looked up without calling any of its code
// (attr_lacked_without_calls, calls.hpp):
//   "is_observable is false, but registered is given: only an observable
//    keeps what it registered and described"
//   "inner, an object of class Poker, has no attribute next, which a generator offers"
//   "inner, an object of class Poker, has next, which is not callable: a generator calls it"
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/identifier.hpp"
#include "engine/interfaces.hpp"
#include "python/errors.hpp"
#include "python/payload.hpp"
#include "python/registrations.hpp"
#include "python/views.hpp"
#include "core/codecs.hpp"
#include "serial/record.hpp"

namespace dva::py {

// A description a Python-defined observable answered at the build, answering
// describe as it did then (resolved against the parameters); registering
// and observing are never asked of it.
class DescribedAsBuilt final : public engine::Observable {
 public:
  PyObservableDescription texts;

  Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const override;
  Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const override;
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter,
                                                       const clock::SimulationTime& time, std::uint64_t block,
                                                       const engine::SharedStateRef& state) const override;
};

// What a Python-defined observable registered and described at the build,
// answering as it did then: register_parameters makes the registrations
// again, describe resolves the texts the mapping was made from, and
// as_built_for_sums answers with those the sums were made from (describe's
// second answer, kept only where it differed from the first). Observing is
// never asked of it.
class BuildAnswers final : public engine::Observable {
 public:
  std::optional<std::vector<Registration>> registered;
  std::optional<PyObservableDescription> described;
  std::optional<DescribedAsBuilt> described_for_sums;

  bool complete() const { return registered.has_value() && described.has_value(); }

  Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const override;
  Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const override;
  const engine::Observable* as_built_for_sums() const override;
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter,
                                                       const clock::SimulationTime& time, std::uint64_t block,
                                                       const engine::SharedStateRef& state) const override;
};

// The observable operations of a Python-defined kind (Kind: ProtocolBinding
// or TxGeneratorBinding), alike for both: each calls the Python method of its
// name on the kind's `inner` inside a TRACE span on the kind's kTraceTarget;
// "register" and "describe" keep their answers in the kind's `answers`,
// which a restore asks in their place (as_built).
template <class Kind>
class ObservableBinding : public engine::Observable {
 public:
  Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const override;
  Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const override;
  Result<engine::ObservationMap, ChainedError> observe(const engine::FieldSet* filter,
                                                       const clock::SimulationTime& time, std::uint64_t block,
                                                       const engine::SharedStateRef& state) const override;
  const engine::Observable* as_built() const override;
  const engine::Observable* as_built_for_sums() const override;
  std::optional<std::string> answer_missing() const override;

 private:
  const Kind& kind() const { return static_cast<const Kind&>(*this); }
};

class ProtocolBinding final : public engine::Protocol, public ObservableBinding<ProtocolBinding>, public HoldsPyObject {
 public:
  static constexpr std::string_view kTypeName = "ProtocolBinding";
  static constexpr std::string_view kTraceTarget = "dur_avivez::object_binding::protocol_binding";
  // The object's kind in messages ("the protocol pool").
  static constexpr std::string_view kKindName = "protocol";

  // Checks the protocol methods (Binding, AttrNotCallable), reads "id"
  // through str() as an identifier or address (SimulatorBuild with the parse
  // error), then the observable methods (their failure only clears the flag).
  static Result<std::unique_ptr<engine::Protocol>, BindingError> make(PyObject* obj);

  AnyPyObject inner;
  IdentifierOrAddress id_ = Identifier::literal("_");
  bool is_observable = false;
  // Taken while the engine asks "register" and "describe".
  mutable BuildAnswers answers;

  PyObject* py_object() const override { return inner.get(); }

  std::unique_ptr<engine::Protocol> clone_box() const override { return std::make_unique<ProtocolBinding>(*this); }
  const engine::Observable* as_observable() const override { return is_observable ? this : nullptr; }
  engine::Observable* as_observable() override { return is_observable ? this : nullptr; }
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  // The stored identifier (Python is not asked again), in the TRACE span "id".
  IdentifierOrAddress id() const override;
  std::unique_ptr<engine::ProtocolState> state() const override { return std::make_unique<engine::EmptyState>(); }
  bool runs_host_code() const override { return true; }
  Result<engine::TxRequest, ChainedError> make_action(const ArcStr& source, const Address& sender,
                                                      const serial::Value& payload) const override;
  Result<void, ChainedError> execute(const clock::SimulationClock& clock, engine::SharedStateCtx& ctx,
                                     engine::TxRequest request) const override;
  std::string_view type_name() const override { return kTypeName; }
  int visit_held_refs(const engine::HeldRefVisitor& visit) const override { return visit.visit(inner.get()); }
};

class TxGeneratorBinding final : public engine::TxGenerator,
                                 public ObservableBinding<TxGeneratorBinding>,
                                 public engine::ObservableConsumer {
 public:
  static constexpr std::string_view kTypeName = "TxGeneratorBinding";
  static constexpr std::string_view kTraceTarget = "dur_avivez::object_binding::tx_generator_binding";
  static constexpr std::string_view kKindName = "generator";

  // Checks "next" and "id", reads "id" through str() as an identifier
  // (SimulatorBuild), then the observable and consumer methods (flags only).
  static Result<std::unique_ptr<engine::TxGenerator>, BindingError> make(PyObject* obj);

  AnyPyObject inner;
  Identifier id_ = Identifier::literal("_");
  bool is_observable = false;
  bool is_observable_consumer = false;
  mutable BuildAnswers answers;

  std::unique_ptr<engine::TxGenerator> clone_box() const override {
    return std::make_unique<TxGeneratorBinding>(*this);
  }
  const engine::Observable* as_observable() const override { return is_observable ? this : nullptr; }
  engine::Observable* as_observable() override { return is_observable ? this : nullptr; }
  const engine::ObservableConsumer* as_observable_consumer() const override {
    return is_observable_consumer ? this : nullptr;
  }
  engine::ObservableConsumer* as_observable_consumer() override { return is_observable_consumer ? this : nullptr; }
  std::string debug() const override;
  void serialize(serial::Encoder& e) const override;
  // The stored identifier (Python is not asked again), in the TRACE span "id".
  Identifier id() const override;
  // The requests in the order Python returned them; the pending pool is
  // not used.
  Result<engine::GeneratedRequests, ChainedError> next(const clock::SimulationClock& clock, std::uint64_t block,
                                                       engine::SharedState& state,
                                                       engine::LegacySimulatorMemPool& pending,
                                                       const engine::ObserverOutputs& observations) override;
  std::string_view type_name() const override { return kTypeName; }
  int visit_held_refs(const engine::HeldRefVisitor& visit) const override { return visit.visit(inner.get()); }

  Result<void, ChainedError> initialize(const microlang::SealedParameters& parameters) override;
  Result<engine::RequiredObservables, ChainedError> required_observables(const microlang::SealedParameters& parameters,
                                                                          const clock::SimulationTime& time,
                                                                          std::uint64_t block) override;
};

// Registers both stored forms with the engine (once; the module does it on
// import).
void register_binding_types();

}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::PyObservableDescription);

// Stored as its texts.
template <>
struct dva::serial::Codec<dva::py::DescribedAsBuilt> {
  static Status read(const Decoder& d, dva::py::DescribedAsBuilt& out) {
    return Codec<dva::py::PyObservableDescription>::read(d, out.texts);
  }
  static void write(Encoder& e, const dva::py::DescribedAsBuilt& v) {
    Codec<dva::py::PyObservableDescription>::write(e, v.texts);
  }
  static const TypeInfo& type() { return Codec<dva::py::PyObservableDescription>::type(); }
};
DVA_SERIAL_RECORD(dva::py::BuildAnswers);
DVA_SERIAL_RECORD(dva::py::ProtocolBinding);
DVA_SERIAL_RECORD(dva::py::TxGeneratorBinding);
