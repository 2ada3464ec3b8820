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

DVA_SERIAL_RECORD(dva::engine::GenericPayload);
DVA_SERIAL_RECORD(dva::engine::BasicTxRequest<std::unique_ptr<dva::engine::TxRequestPayload>>);
DVA_SERIAL_RECORD(dva::engine::LegacySimulatorMemPool);
DVA_SERIAL_RECORD(dva::engine::AddressBook);
