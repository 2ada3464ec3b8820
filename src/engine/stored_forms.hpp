// Stored forms of the engine's records (address book, transaction requests,
// generic payloads and the pending pool), each described once in the .cpp
// beside its type. Kept apart from the types so that only the files that read
// or write these records see the record machinery.
#pragma once

#include <memory>

#include "core/codecs.hpp"
#include "engine/address_book.hpp"
#include "engine/tx_request.hpp"
#include "revertible/map_codec.hpp"
#include "serial/record.hpp"

// A generic payload: {"name": ..., "args": {...}}, and "exact_numbers" where
// an argument holds a number kept as its digits with a fraction or an
// exponent (a Python Decimal), which a JSON reader would take through a
// double, or beyond a double's range (an integer of over 308 digits too),
// which it would refuse: [[<path>, "<digits>"], ...], the path of each such
// number from its argument's name down (member names as texts, array places
// as integers),
// the number itself still written in its place (digits beyond a double's
// range as the largest double of their sign). A form without the member
// reads as it is. Reading refuses an entry that names no number of the
// arguments or whose digits are no decimal number:
//   "exact_numbers entry <e>: <path> is not a number of the payload's arguments"
//   "exact_numbers entry <e>: \"<digits>\" is not a decimal number"
//   "exact_numbers entry <e>: \"<digits>\" is not the number <n> at <path>"
//     (the number written in its place, of which the digits are another)
//   "exact_numbers entry <e> is not a pair of a path and the number's digits"
template <>
struct dva::serial::Codec<dva::engine::GenericPayload> : dva::serial::RecordCodec<dva::engine::GenericPayload> {
  static const dva::serial::Record<dva::engine::GenericPayload>& describe();
  static Status read(const Decoder& d, dva::engine::GenericPayload& out);
  static Status read_json(JsonReader& reader, dva::engine::GenericPayload& out);
  static bool msgpack_direct_ready() { return false; }
  static void write(Encoder& e, const dva::engine::GenericPayload& v);
};
DVA_SERIAL_RECORD(dva::engine::BasicTxRequest<std::unique_ptr<dva::engine::TxRequestPayload>>);
DVA_SERIAL_RECORD(dva::engine::LegacySimulatorMemPool);
DVA_SERIAL_RECORD(dva::engine::AddressBook);
