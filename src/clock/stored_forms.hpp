// Stored forms of the clock's records, each described once (stored_forms.cpp):
//
//   {"start_block": 1, "stop_block": null,
//    "block_provider": {"Vediduzo": {"cache": [[100, "2015-07-30T15:26:13Z"], ...]}}}
//   {"start_block": 1, "stop_block": 9, "block_provider": {"Simulation": null}}
//
// A simulation time is also read from an array of its three fields, a
// provider from an array of its one field. Both providers are newtype
// variants: a bare "Simulation" is refused. A cache is read as rows of a
// block number and an RFC 3339 text and put in block order; a block listed
// twice ("block <n> is listed twice") and times that go back ("block times
// are not in ascending order at block <n>") fail the read.
//
// Debug texts come from the same descriptions, e.g. "SimulationTime {
// start_block: BlockNumber(1), stop_block: None, block_provider:
// Simulation(SimulationBlockProvider) }".
//
// A data-source handle is stored as the text "VediduzoDataSource"; any text
// reads as a new handle on the process-wide source (its failure to be made is
// the read's error). A HistoricalFetcher is {"data_source": ..., "pool_address":
// "0x..."} or the array of the two.
#pragma once

#include "clock/data_source.hpp"
#include "clock/historical_fetcher.hpp"
#include "clock/simulation_time.hpp"
#include "serial/codec.hpp"
#include "serial/record.hpp"

DVA_SERIAL_RECORD(dva::clock::BlockNumber);
DVA_SERIAL_RECORD(dva::clock::SimulationBlockProvider);
DVA_SERIAL_RECORD(dva::clock::VediduzoBlockProvider);
DVA_SERIAL_ENUM(dva::clock::BlockProvider);
DVA_SERIAL_RECORD(dva::clock::SimulationTime);
DVA_SERIAL_RECORD(dva::clock::HistoricalFetcher);

template <>
struct dva::serial::Codec<dva::clock::BlockCache> {
  static Status read(const Decoder& d, dva::clock::BlockCache& out);
  static void write(Encoder& e, const dva::clock::BlockCache& v);
  static const TypeInfo& type();
};

// "[(100, 2015-07-30T15:26:13Z), ...]": each row as a pair of its block and
// its time in RFC 3339.
template <>
struct dva::serial::Debug<dva::clock::BlockCache> {
  static void append(std::string& out, const dva::clock::BlockCache& v);
};

template <>
struct dva::serial::Codec<dva::clock::DataSourceHandle> {
  static Status read(const Decoder& d, dva::clock::DataSourceHandle& out);
  static void write(Encoder& e, const dva::clock::DataSourceHandle&) { e.string("VediduzoDataSource"); }
  static const TypeInfo& type();
};

// "VediduzoDataSource", as stored.
template <>
struct dva::serial::Debug<dva::clock::DataSourceHandle> {
  static void append(std::string& out, const dva::clock::DataSourceHandle&) { out += "VediduzoDataSource"; }
};
