#include "engine/address_book.hpp"

#include <string>

#include "serial/serial.hpp"
#include "wallet/stored_forms.hpp"

namespace dva::engine {

std::string address_book_debug(const AddressBook& book) {
  std::string out = "AddressBook { agent_addrs: {";
  bool first = true;
  for (const auto& [name, address] : book.agent_addrs) {
    if (!first) out += ", ";
    first = false;
    out += name.debug() + ": " + address.debug();
  }
  out += "}, wallets: {";
  first = true;
  for (const auto& [address, w] : book.wallets) {
    if (!first) out += ", ";
    first = false;
    out += address.debug() + ": " + w.debug();
  }
  out += "} }";
  return out;
}

Result<AddressBook, serial::Error> address_book_from_json(std::string_view text) {
  return serial::from_json<AddressBook>(text);
}

std::string address_book_to_json(const AddressBook& book) { return serial::to_json_text(book); }

}  // namespace dva::engine

namespace dva::serial {

using engine::AddressBook;

Status Codec<AddressBook::AgentAddrs>::read(const Decoder& d, AddressBook::AgentAddrs& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
  out.clear_unrecorded();
  for (std::size_t i = 0; i < v.size(); ++i) {
    DVA_TRY(Identifier name, Codec<Identifier>::parse(d.at(v.key(i))));
    EthAddr address;
    DVA_CHECK(Codec<EthAddr>::read(d.at(v.member(i)), address));
    out.insert_unrecorded(std::move(name), address);
  }
  return {};
}

void Codec<AddressBook::AgentAddrs>::write(Encoder& e, const AddressBook::AgentAddrs& v) {
  e.begin_map(v.size());
  for (const auto& [name, address] : v) {
    e.key(name.as_str());
    Codec<EthAddr>::write(e, address);
  }
  e.end_map();
}

const TypeInfo& Codec<AddressBook::AgentAddrs>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Map;
    i.name = "Map";
    i.elements = {&Codec<Identifier>::type, &Codec<EthAddr>::type};
    return i;
  }();
  return t;
}

Status Codec<AddressBook::Wallets>::read(const Decoder& d, AddressBook::Wallets& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
  out.clear_unrecorded();
  for (std::size_t i = 0; i < v.size(); ++i) {
    EthAddr address;
    DVA_CHECK(Codec<EthAddr>::read(d.at(v.key(i)), address));
    wallet::Wallet w;
    DVA_CHECK(Codec<wallet::Wallet>::read(d.at(v.member(i)), w));
    out.insert_unrecorded(address, std::move(w));
  }
  return {};
}

void Codec<AddressBook::Wallets>::write(Encoder& e, const AddressBook::Wallets& v) {
  e.begin_map(v.size());
  for (const auto& [address, w] : v) {
    e.key(address.lower_text());
    Codec<wallet::Wallet>::write(e, w);
  }
  e.end_map();
}

const TypeInfo& Codec<AddressBook::Wallets>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Map;
    i.name = "Map";
    i.elements = {&Codec<EthAddr>::type, &Codec<wallet::Wallet>::type};
    return i;
  }();
  return t;
}

const Record<AddressBook>& Codec<AddressBook>::describe() {
  static const Record<AddressBook> r = Record<AddressBook>("AddressBook")
                                           .field("agent_addrs", &AddressBook::agent_addrs)
                                           .field("wallets", &AddressBook::wallets);
  return r;
}

}  // namespace dva::serial
