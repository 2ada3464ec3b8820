// The engine's mutable world and the views through which it is lent:
// SharedStateRef (read), SharedStateCtx (one transaction request, every
// change recorded) and BuilderSharedState (while the simulator is built).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/fault.hpp"
#include "clock/data_source.hpp"
#include "clock/runtime.hpp"
#include "core/identifier.hpp"
#include "engine/address_book.hpp"
#include "engine/forward.hpp"
#include "engine/interfaces.hpp"
#include "engine/keys.hpp"
#include "engine/known_tokens.hpp"
#include "revertible/revertible.hpp"

namespace dva::engine {

using ProtocolStates = rev::HashMap<IdentifierOrAddress, std::unique_ptr<ProtocolState>, IdOrAddrKeyHash>;
using Protocols = rev::HashMap<IdentifierOrAddress, std::unique_ptr<Protocol>, IdOrAddrKeyHash>;
using ProtocolStateChange = ProtocolStates::Change;
using AddressBookChangeRecord = AddressBook::Change;

inline constexpr std::string_view kMissingProtocolState =
    "protocols should always exist in shared state if they exist in the simulator";

// A shared handle on the process-wide runtime of data queries. Every handle
// in the process refers to the same runtime.
struct StateRuntime {
  clock::RuntimeHandle handle;

  // A new handle on the process-wide runtime, or its kept failure ("Failed
  // to init async runtime").
  static Result<StateRuntime, ChainedError> instance() {
    DVA_TRY(clock::RuntimeHandle h, clock::runtime_instance());
    return StateRuntime{std::move(h)};
  }
  std::string debug() const { return "StateRuntime(..)"; }
};

// The data-library client: a shared handle on the process-wide data source.
using VediduzoClientHandle = clock::DataSourceHandle;

namespace detail {
// The state under id as S, or a stop when it is missing or of another type.
template <class S>
const S& protocol_state_as(const ProtocolStates& states, const IdentifierOrAddress& id) {
  const std::unique_ptr<ProtocolState>* boxed = states.empty() ? nullptr : states.get(id);
  if (boxed == nullptr || *boxed == nullptr) dva::stop(std::string(kMissingProtocolState));
  const S* typed = dynamic_cast<const S*>(boxed->get());
  if (typed == nullptr || typeid(**boxed) != typeid(S)) dva::stop(std::string(kMissingProtocolState));
  return *typed;
}
}  // namespace detail

// The engine's mutable world, fields in their stored order. The parameter
// set and the spot oracle are owned here but made by their own libraries.
struct SharedState {
  AddressBook address_book;
  ProtocolStates protocol_states;
  Protocols protocols;
  StateRuntime runtime;
  std::optional<VediduzoClientHandle> vediduzo_client;
  Opaque<microlang::SealedParameters> parameters;
  Opaque<spot::SpotOracle> spot_oracle;

  // While the run loop's generators make a block's requests: the recorder of
  // the address-book changes made through the generators' mutable view (a
  // Python generator's insert_wallet), which the loop undoes when a generator
  // fails, before that generator is asked again. Records nothing (is not valid) at
  // any other time, and is not part of the stored form.
  rev::ChangeRecorder<AddressBookChangeRecord> generators_book_recorder{};

  // The metadata the simulation gives a wallet coming back into the engine
  // (KnownTokens); shared by copies, and not part of the stored form.
  std::shared_ptr<KnownTokens> known_tokens = std::make_shared<KnownTokens>();

  SharedStateRef view() const;

  // Gives a wallet about to be put into the address book the metadata the
  // simulation knows of the tokens it holds without any.
  void give_known_metadata(wallet::Wallet& w) const { known_tokens->give_metadata(w, protocols); }
  // The same for every wallet of the address book, unrecorded (a state read
  // from its stored form).
  void give_wallets_known_metadata() {
    for (std::size_t i = 0; i < address_book.wallets.size(); ++i) {
      give_known_metadata(address_book.wallets.value_at_unrecorded(i));
    }
  }

  // The protocol under id, or nullptr (an empty map is not hashed).
  const Protocol* find_protocol(const IdentifierOrAddress& id) const {
    if (protocols.empty()) return nullptr;
    const auto* p = protocols.get(id);
    return p == nullptr ? nullptr : p->get();
  }
};

// Read view: one shared reference per field of SharedState.
struct SharedStateRef {
  const AddressBook& address_book;
  const ProtocolStates& protocol_states;
  const Protocols& protocols;
  const StateRuntime& runtime;
  const std::optional<VediduzoClientHandle>& vediduzo_client;
  const microlang::SealedParameters* parameters;
  const spot::SpotOracle* spot_oracle;

  template <class S>
  const S& get_protocol_state(const IdentifierOrAddress& id) const {
    return detail::protocol_state_as<S>(protocol_states, id);
  }
};

inline SharedStateRef SharedState::view() const {
  return SharedStateRef{address_book, protocol_states, protocols,        runtime,
                        vediduzo_client, parameters.get(), spot_oracle.get()};
}

// Execution view for one request: the address book and the protocol states
// only through recording handles, everything else read-only. While it exists
// nothing else reaches those two fields.
class SharedStateCtx {
 public:
  SharedStateCtx(SharedState& state, rev::ChangeRecorder<AddressBookChangeRecord> book_recorder,
                 rev::ChangeRecorder<ProtocolStateChange> states_recorder)
      : address_book(state.address_book, std::move(book_recorder)),
        protocol_states(state.protocol_states, std::move(states_recorder)),
        protocols(state.protocols),
        runtime(state.runtime),
        vediduzo_client(state.vediduzo_client),
        parameters(state.parameters.get()),
        spot_oracle(state.spot_oracle.get()),
        known_tokens(*state.known_tokens) {}

  rev::RevertibleRef<AddressBook> address_book;
  rev::RevertibleRef<ProtocolStates> protocol_states;
  const Protocols& protocols;
  const StateRuntime& runtime;
  const std::optional<VediduzoClientHandle>& vediduzo_client;
  const microlang::SealedParameters* parameters;
  const spot::SpotOracle* spot_oracle;
  KnownTokens& known_tokens;

  // Gives a wallet about to be put into the address book the metadata the
  // simulation knows of the tokens it holds without any.
  void give_known_metadata(wallet::Wallet& w) const { known_tokens.give_metadata(w, protocols); }

  // Handles on the two maps of the address book.
  rev::RevertibleRef<AddressBook::Wallets> wallets() const {
    return address_book.template member<&AddressBook::wallets>();
  }
  rev::RevertibleRef<AddressBook::AgentAddrs> agent_addrs() const {
    return address_book.template member<&AddressBook::agent_addrs>();
  }

  template <class S>
  const S& get_protocol_state(const IdentifierOrAddress& id) const {
    return detail::protocol_state_as<S>(protocol_states.get(), id);
  }

  // A recording handle on the asking protocol's state as S: each change of
  // the state is recorded as an Update of the map under the protocol's
  // identifier. A missing state, or one of another type, stops. Like every
  // map-entry handle it is valid until the next insertion into or removal
  // from protocol_states.
  template <class S>
  rev::RevertibleRef<S> get_protocol_state_mut(const Protocol& protocol) const {
    return get_protocol_state_mut<S>(protocol.id());
  }
  // The same under the protocol's id, for a protocol that keeps its id and
  // lends it here without a copy.
  template <class S>
  rev::RevertibleRef<S> get_protocol_state_mut(const IdentifierOrAddress& id) const {
    auto boxed = protocol_states.get().empty() ? std::nullopt : protocol_states.get_mut(id);
    if (!boxed || boxed->get() == nullptr) dva::stop(std::string(kMissingProtocolState));
    if (typeid(*boxed->get()) != typeid(S)) dva::stop(std::string(kMissingProtocolState));
    auto typed = rev::downcast<S>(*boxed);
    if (!typed) dva::stop(std::string(kMissingProtocolState));
    return std::move(*typed);
  }
};

// The shared state while the simulator is built: the spot oracle's builder
// instead of the oracle, and no parameter set yet. Copies copy the maps entry
// by entry (objects through clone_box) and share the runtime and client.
struct BuilderSharedState {
  AddressBook address_book;
  StateRuntime runtime;
  ProtocolStates protocol_states;
  Protocols protocols;
  Opaque<spot::SpotOracleBuilder> spot_oracle_builder;
  std::optional<VediduzoClientHandle> vediduzo_client;

  BuilderSharedState() = default;
  BuilderSharedState(BuilderSharedState&&) noexcept = default;
  BuilderSharedState& operator=(BuilderSharedState&&) noexcept = default;
  BuilderSharedState(const BuilderSharedState& o);
  BuilderSharedState& operator=(const BuilderSharedState& o) {
    if (this != &o) *this = BuilderSharedState(o);
    return *this;
  }
};

ProtocolStates clone_states(const ProtocolStates& states);
Protocols clone_protocols(const Protocols& protocols);

}  // namespace dva::engine
