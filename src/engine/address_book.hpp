// The address book: agent names to addresses, addresses to wallets. Filled
// while the simulation is built (create_wallet); changed inside transactions
// only through a RevertibleRef, whose records undo every step.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/xoshiro.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "engine/keys.hpp"
#include "revertible/revertible.hpp"
#include "serial/error.hpp"
#include "wallet/wallet.hpp"

namespace dva::engine {

inline constexpr std::string_view kAddressBookTarget = "simulator::address_book";

// The address an agent's name stands for (deterministic: the same name gives
// the same address in every run).
inline Address agent_address(std::string_view name) noexcept {
  return Address(address_bytes_from_name(name));
}

template <class W>
struct AddressBookChange;

template <class W>
struct BasicAddressBook {
  using Change = AddressBookChange<W>;
  using AgentAddrs = rev::HashMap<Identifier, Address, IdentifierKeyHash>;
  using Wallets = rev::HashMap<Address, W, AddressKeyHash>;

  AgentAddrs agent_addrs;
  Wallets wallets;

  // Registers the agent's wallet at the address its name stands for and
  // returns that address. A name already present keeps its address and its
  // wallet is replaced. Records nothing: it is used while the simulation is
  // built, outside any transaction.
  //
  // Two different names that stand for the same address (names that agree
  // in their first 32 bytes) are refused: the second agent would silently
  // take over the first one's wallet.
  Result<Address, ChainedError> create_wallet(const Identifier& name, W wallet) {
    Address address;
    if (const Address* known = agent_addrs.get(name)) {
      address = *known;
    } else {
      address = agent_address(name.as_str());
      if (wallets.contains(address)) {
        for (const auto& [other, other_address] : agent_addrs) {
          if (other_address == address) {
            return err(ChainedError("Agents " + std::string(other.as_str()) + " and " +
                                    std::string(name.as_str()) + " would share the address " +
                                    address.checksum_text() +
                                    ": agent names must differ within their first 32 bytes"));
          }
        }
      }
      agent_addrs.insert_unrecorded(name, address);
    }
    wallets.insert_unrecorded(address, std::move(wallet));
    if (log::level_enabled(log::Level::Info)) {
      const std::string line = "create wallet: agent: " + std::string(name.as_str()) +
                               " address: " + address.checksum_text();
      DVA_INFO(kAddressBookTarget, {"message", line});
    }
    return address;
  }

  // The address of an agent by name; nullptr when it has none.
  const Address* agent_addr(const Identifier& name) const { return agent_addrs.get(name); }
  const W* wallet(const Address& address) const { return wallets.get(address); }

  friend bool operator==(const BasicAddressBook& a, const BasicAddressBook& b) {
    return a.agent_addrs == b.agent_addrs && a.wallets == b.wallets;
  }
};

// One change of the address book: the whole book, then for each map a change
// of one entry (a wallet's own changes arrive as entry updates) and the map
// replaced as a whole.
template <class W>
struct AddressBookChange
    : rev::RecordChange<BasicAddressBook<W>, rev::Nested<&BasicAddressBook<W>::agent_addrs>,
                        rev::Prev<&BasicAddressBook<W>::agent_addrs>, rev::Nested<&BasicAddressBook<W>::wallets>,
                        rev::Prev<&BasicAddressBook<W>::wallets>> {
  using AddressBookChange::RecordChange::RecordChange;
};

using AddressBook = BasicAddressBook<wallet::Wallet>;

// AddressBook { agent_addrs: {Identifier("a"): EthAddr(0x..), ..}, wallets: {EthAddr(0x..): Wallet { .. }, ..} }
std::string address_book_debug(const AddressBook& book);

// Stored form (JSON): {"agent_addrs": {name: "0x<lower hex>"}, "wallets":
// {"0x<lower hex>": wallet}}, read from that object or a two-element array.
Result<AddressBook, serial::Error> address_book_from_json(std::string_view text);
std::string address_book_to_json(const AddressBook& book);

}  // namespace dva::engine
