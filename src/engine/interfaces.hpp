// The interfaces through which the engine drives protocols, their states,
// transaction generators and sources of observations, each a fixed table of
// operations (a class with virtual functions), plus EmptyState and the
// interface names under which boxed objects are stored.
//
// as_any and type_id of the original tables are the C++ object model's own:
// dynamic_cast reaches the concrete type and typeid(obj) is its identity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/identifier.hpp"
#include "core/address.hpp"
#include "core/token_symbol.hpp"
#include "engine/forward.hpp"
#include "engine/observation.hpp"
#include "engine/tx_request.hpp"
#include "revertible/revertible.hpp"
#include "serial/boxed.hpp"
#include "serial/codec.hpp"

namespace dva::engine {

struct SharedState;
struct SharedStateRef;
class SharedStateCtx;
class Observable;
class ObservableConsumer;

// ---------------------------------------------------------------------------
// Protocol states

class ProtocolState : public rev::DynRevertible {
 public:
  virtual std::unique_ptr<ProtocolState> clone_box() const = 0;
  const std::type_info& type_id() const noexcept { return typeid(*this); }
  virtual std::string debug() const = 0;
  // The state's own stored form (the registry writes the type name around it).
  virtual void serialize(serial::Encoder& e) const = 0;
  virtual std::string_view type_name() const = 0;
  virtual void hook() const {}
  // The first of the state's own records of a block that lies after
  // `current_block`, which no run of the simulator that holds it can have
  // made, as "<member> <block> is after the current block <current_block>";
  // nothing where there is none (a saved state's reading refuses the rest).
  virtual std::optional<std::string> block_fault(std::uint64_t /*current_block*/) const { return std::nullopt; }
};

// The change type of EmptyState: no value of it is ever made.
struct EmptyStateChange {
  static constexpr std::string_view type_name = "simulator::empty_state::EmptyStateChange";
  EmptyStateChange(EmptyStateChange&&) noexcept = default;

 private:
  EmptyStateChange() = default;
};

// The state of protocols that keep none of their own in the shared state.
class EmptyState final : public ProtocolState {
 public:
  using Change = EmptyStateChange;

  std::unique_ptr<ProtocolState> clone_box() const override { return std::make_unique<EmptyState>(); }
  void revert_dyn(rev::AnyChange change) override { rev::revert_dyn_as(*this, std::move(change)); }
  std::string debug() const override { return "EmptyState"; }
  // A unit struct: null in JSON.
  void serialize(serial::Encoder& e) const override { e.null(); }
  std::string_view type_name() const override { return "EmptyState"; }
  void revert(EmptyStateChange&&) {}

  friend bool operator==(const EmptyState&, const EmptyState&) { return true; }
};

// ---------------------------------------------------------------------------
// Protocols

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::unique_ptr<Protocol> clone_box() const = 0;
  const std::type_info& type_id() const noexcept { return typeid(*this); }
  virtual const Observable* as_observable() const { return nullptr; }
  virtual Observable* as_observable() { return nullptr; }
  virtual std::string debug() const = 0;
  virtual void serialize(serial::Encoder& e) const = 0;
  virtual IdentifierOrAddress id() const = 0;
  // The state the protocol starts with in protocol_states.
  virtual std::unique_ptr<ProtocolState> state() const = 0;
  // A request addressed to this protocol from a JSON payload.
  virtual Result<TxRequest, ChainedError> make_action(const ArcStr& source, const Address& sender,
                                                      const serial::Value& payload) const = 0;
  // Executes one request; every change to the address book and the protocol
  // states goes through ctx, so that a failure can be undone.
  virtual Result<void, ChainedError> execute(const clock::SimulationClock& clock, SharedStateCtx& ctx,
                                             TxRequest request) const = 0;
  virtual std::string_view type_name() const = 0;
  virtual void hook() const {}
  // Whether executing a request runs code of the host (Python) that an
  // interrupt of the host can break off: the run loop then keeps a copy of
  // each request to it, to take the block up again at that request.
  virtual bool runs_host_code() const { return false; }
  // The host objects the protocol holds (engine/held_refs.hpp).
  virtual int visit_held_refs(const HeldRefVisitor&) const { return 0; }
  // The tokens a request to this protocol can write into the wallet it acts
  // for (its sender's unless the payload names another), with their
  // decimals. An agent whose events act on the protocol holds each from the
  // start, at 0 where its wallet names none.
  virtual std::vector<std::pair<TokenSymbol, std::uint8_t>> sender_tokens() const { return {}; }
  // Where those decimals were read from, as messages name it (a cache file
  // or a data-library call); empty when the protocol's document or the
  // token lookup gave them.
  virtual std::string token_decimals_place() const { return {}; }
  // The tokens whose addresses the protocol's data (not its document) gave,
  // each with its symbol and the field of that data that names it; read
  // from the place above.
  struct DataToken {
    std::string_view field;
    TokenSymbol symbol;
    Address address;
  };
  virtual std::vector<DataToken> data_tokens() const { return {}; }
  // A state of this protocol read from a saved state, brought in step with
  // the protocol: what it copies of the protocol's own records is rebuilt
  // from them, and the first fault no run of the protocol can leave is
  // returned naming the state's member (a saved state's reading names the
  // protocol before it); nothing where the state stands as a run leaves it.
  virtual std::optional<std::string> restore_state(ProtocolState& /*state*/) const { return std::nullopt; }
};

// A protocol's failure to read a request payload into its typed action: the
// reader's error under the context line "value: " and the payload as JSON
// text (serial::shown_json: bounded, its long texts and numbers cut short),
// so that the message shows what could not be read.
ChainedError payload_read_error(const serial::Error& error, const serial::Value& payload);

// ---------------------------------------------------------------------------
// Observables

class Observable {
 public:
  virtual ~Observable() = default;
  virtual Result<void, ChainedError> register_parameters(microlang::Parameters& parameters) const = 0;
  virtual Result<fields::ObservableDescription, ChainedError> describe(
      const microlang::SealedParameters& parameters) const = 0;
  // With a filter, only fields of the filter are asked for; nullptr asks for
  // everything.
  virtual Result<ObservationMap, ChainedError> observe(const FieldSet* filter, const clock::SimulationTime& time,
                                                       std::uint64_t block, const SharedStateRef& state) const = 0;

  // What a restore asks in this observable's place to make the registry and
  // the observable mapping again, calling no code of the host language: an
  // observable whose register_parameters and describe answer as they did
  // at the build. One defined here is itself; one defined in Python answers
  // from what it registered and described then, which its saved form keeps,
  // or is nullptr where its state was saved without those (by an earlier
  // module).
  virtual const Observable* as_built() const { return this; }
  // The same for the sums: the build asks describe once for the observable
  // mapping and again for the sums. One defined here answers alike both
  // times; one defined in Python answers the sums as its second answer was
  // where that differed from the first.
  virtual const Observable* as_built_for_sums() const { return as_built(); }
  // Where what it answered at the build is kept in part (one answer saved
  // without the other, which no module writes), the text of what is missing.
  virtual std::optional<std::string> answer_missing() const { return std::nullopt; }
};

struct RequiredObservables;

class ObservableConsumer {
 public:
  virtual ~ObservableConsumer() = default;
  virtual Result<void, ChainedError> initialize(const microlang::SealedParameters& parameters) = 0;
  // The fields needed before the block's transactions, and the block at which
  // the consumer wants to be woken next.
  virtual Result<RequiredObservables, ChainedError> required_observables(
      const microlang::SealedParameters& parameters, const clock::SimulationTime& time, std::uint64_t block) = 0;
};

struct RequiredObservables {
  FieldSet fields;
  std::optional<std::uint64_t> next_block;
  // Fields the consumer keeps a history of: observed before the transactions
  // of every block the loop visits, whatever is due there, and handed to the
  // generators with the others; never part of a block's observation record.
  FieldSet history_fields;
};

// ---------------------------------------------------------------------------
// Transaction generators

struct GeneratedRequests {
  std::optional<std::uint64_t> next_block;
  std::vector<TxRequest> requests;
};

class TxGenerator {
 public:
  virtual ~TxGenerator() = default;
  const std::type_info& type_id() const noexcept { return typeid(*this); }
  virtual std::unique_ptr<TxGenerator> clone_box() const = 0;
  virtual const Observable* as_observable() const { return nullptr; }
  virtual Observable* as_observable() { return nullptr; }
  virtual const ObservableConsumer* as_observable_consumer() const { return nullptr; }
  virtual ObservableConsumer* as_observable_consumer() { return nullptr; }
  virtual std::string debug() const = 0;
  virtual void serialize(serial::Encoder& e) const = 0;
  virtual Identifier id() const = 0;
  virtual Result<GeneratedRequests, ChainedError> next(const clock::SimulationClock& clock, std::uint64_t block,
                                                       SharedState& state, LegacySimulatorMemPool& pending,
                                                       const ObserverOutputs& observations) = 0;
  virtual std::string_view type_name() const = 0;
  virtual void hook() const {}
  // As ProtocolState::block_fault: the first of the generator's own records
  // that a run standing at `current_block` has passed, naming its member.
  virtual std::optional<std::string> block_fault(std::uint64_t /*current_block*/) const { return std::nullopt; }
  // The host objects the generator holds (engine/held_refs.hpp).
  virtual int visit_held_refs(const HeldRefVisitor&) const { return 0; }
};

// ---------------------------------------------------------------------------
// Stored boxed objects: {"<type name>": <own form>}, read back through the
// tables of serial/boxed.hpp ("EmptyState" is always registered with the
// protocol states).

using serial::BoxReader;
using serial::find_type;
using serial::read_boxed;
using serial::register_type;
using serial::write_boxed;

// Reads EmptyState from a unit (JSON null).
Result<std::unique_ptr<ProtocolState>, serial::Error> read_empty_state(const serial::Decoder& d);

}  // namespace dva::engine

template <>
struct dva::serial::BoxedInterface<dva::engine::ProtocolState> {
  static constexpr std::string_view name = "ProtocolState";
  static void register_builtin();
};
template <>
struct dva::serial::BoxedInterface<dva::engine::Protocol> {
  static constexpr std::string_view name = "Protocol";
};
template <>
struct dva::serial::BoxedInterface<dva::engine::TxGenerator> {
  static constexpr std::string_view name = "TxGenerator";
};
