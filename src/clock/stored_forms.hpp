// Stored forms of the clock's records, each described once (stored_forms.cpp):
//
//   {"start_block": 1, "stop_block": null,
//    "block_provider": {"Vediduzo": {"cache": [[100, "2015-07-30T15:26:13Z"], ...]}}}
//   {"start_block": 1, "stop_block": 9, "block_provider": {"Simulation": null}}
//
// A simulation time is also read from an array of its three fields, a
// provider from an array of its one field. Both providers are newtype
// variants: a bare "Simulation" is refused. A cache is read as rows of a
// block number and an RFC 3339 text and put in block order; times that go
// back fail the read.
#pragma once

#include "clock/simulation_time.hpp"
#include "serial/codec.hpp"
#include "serial/record.hpp"

DVA_SERIAL_RECORD(dva::clock::BlockNumber);
DVA_SERIAL_RECORD(dva::clock::SimulationBlockProvider);
DVA_SERIAL_RECORD(dva::clock::VediduzoBlockProvider);
DVA_SERIAL_ENUM(dva::clock::BlockProvider);
DVA_SERIAL_RECORD(dva::clock::SimulationTime);

template <>
struct dva::serial::Codec<dva::clock::BlockCache> {
  static Status read(const Decoder& d, dva::clock::BlockCache& out);
  static void write(Encoder& e, const dva::clock::BlockCache& v);
  static const TypeInfo& type();
};
