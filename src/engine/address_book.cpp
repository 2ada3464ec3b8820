/*
 * Gives the address book its debug text and its JSON reading and writing through the serial
 * library, for which it describes the book's two maps as a record.
 */
#include "engine/address_book.hpp"

#include <string>

#include "engine/stored_forms.hpp"
#include "revertible/map_codec.hpp"
#include "serial/serial.hpp"
#include "wallet/stored_forms.hpp"

namespace dva::engine {

std::string address_book_debug(const AddressBook& book) { return serial::debug_text(book); }

Result<AddressBook, serial::Error> address_book_from_json(std::string_view text) {
  return serial::from_json<AddressBook>(text);
}

std::string address_book_to_json(const AddressBook& book) { return serial::to_json_text(book); }

}  // namespace dva::engine

namespace dva::serial {

using engine::AddressBook;

const Record<AddressBook>& Codec<AddressBook>::describe() {
  // Built once, on the first call. The field names are keys of the stored JSON, so renaming one
  // changes the stored form.
  static const Record<AddressBook> r = Record<AddressBook>("AddressBook")
                                           .field("agent_addrs", &AddressBook::agent_addrs)
                                           .field("wallets", &AddressBook::wallets);
  return r;
}

}  // namespace dva::serial
