// Stored forms of the whole simulation: the Simulator record as one JSON
// object of nine members in field order, the shared state inside it as
// seven. Boxed protocols, protocol states and generators are written as
// {"<type name>": <own form>} and read back through their registries; the
// runtime is written "StateRuntime" and the data-library client
// "VediduzoDataSource" (or null), and reading takes fresh handles on the
// process-wide ones. A record that fails to read leaves nothing behind.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fault.hpp"
#include "base/result.hpp"
#include "clock/stored_forms.hpp"
#include "core/codecs.hpp"
#include "engine/runtime_codec.hpp"
#include "engine/shared_state.hpp"
#include "serial/boxed.hpp"
#include "serial/codec.hpp"
#include "serial/error.hpp"
#include "serial/record.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator {

// Registers the generators this library defines ("CoreObservables") with the
// generator registry; simulator_from_json does so before reading.
void register_simulator_types();

// The first place where the parts of a simulator fail to name each other as
// the run loop finds them, or nothing:
//   "protocol <key> is saved with the id <id>"
//   "the state of protocol <key> is missing"
//   "the state of protocol <key> is <type>, where the protocol keeps <type>"
//   "observable source of <key> names protocol <id>, which is missing"
//   "observable source of <key> names generator <i>, which is missing (generators held: <n>)"
//   "aggregation field <field> cannot be named: <the parameters' error>"
std::optional<std::string> simulator_parts_disagreement(const Simulator& sim);

// The parts a simulator derives, made again from what they derive from (a
// saved state holds each fact once): the address book's agent_addrs from
// the agents the core generator carries (each name to its wallet, in their
// order); the registry of metric names as the assembly makes it, from the
// start date, every observable's registration and the oracle's tokens; and
// the observable mapping and the aggregations from the observables'
// descriptions. The observables are asked as they answered at the build
// (engine::Observable::as_built), so that no Python-defined one is
// called; where one cannot answer so (a state an earlier module saved
// without its answers), the saved registry, mapping and aggregations are
// kept, the entries the other observables register checked against that
// registry (check_saved_registrations), the oracle's tokens added to the
// registry's whitelists as a build adds them; where all can, a protocol the
// saved registry names that none of them registers is refused
// ("parameters.internal.registry holds <p>, which no observable
// registers"). The signature must be the one of the start date and the
// custom functions, which conditions checked against the parameters hold:
// "parameters.signature <s> is not <t>, the signature of its start date and
// custom functions". A registration or description refused is the error,
// after the member it makes ("parameters.internal.registry: ...",
// "observable_mapping: ...", "aggregations: ...").
std::optional<std::string> remake_derived_parts(Simulator& sim);

// The mark a simulator carries while the block at current_block has run its
// transactions and its observation failed: the redo observes it again
// without running them twice (BlockStart::executed).
struct ExecutedBlock {
  std::uint64_t block = 0;
  std::optional<std::uint64_t> next_block;
};

// The answers a simulator keeps while a call stopped the block at
// current_block part-way (BlockStart::kept), as stored: the fields and the
// values as lists in their order.
struct StoppedBlock {
  std::uint64_t block = 0;
  KeptAnswers::Stage stage = KeptAnswers::Stage::Consumers;
  std::uint64_t asked = 0;
  std::vector<SimulationField> required;
  std::optional<std::uint64_t> consumers_next;
  std::vector<std::pair<SimulationField, engine::ObservationValue>> observed;
  std::vector<std::uint64_t> made;
  std::optional<std::uint64_t> generators_next;
};

// Where a saved back-test reads again the block times its run has not
// reached: the interval its cache was read for (a block number or a time at
// each end) and the last block whose time the saved state keeps.
struct LaterBlockTimes {
  std::optional<std::uint64_t> begin_block;
  std::optional<UtcTime> begin_time;
  std::optional<std::uint64_t> end_block;
  std::optional<UtcTime> end_time;
  std::uint64_t after = 0;
};

std::string simulator_to_json(const Simulator& sim);
Result<Simulator, serial::Error> simulator_from_json(std::string_view text);

}  // namespace dva::simulator

namespace dva::serial {

// A box behind one of the engine's interfaces.
template <class Base>
struct BoxedCodec {
  static Status read(const Decoder& d, std::unique_ptr<Base>& out) {
    DVA_TRY(out, read_boxed<Base>(d));
    return {};
  }
  static void write(Encoder& e, const std::unique_ptr<Base>& v) {
    if (v == nullptr) dva::stop("an empty box cannot be written");
    write_boxed(e, *v);
  }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::Custom;
      i.name = std::string(BoxedInterface<Base>::name);
      return i;
    }();
    return t;
  }
};

template <>
struct Codec<std::unique_ptr<engine::ProtocolState>> : BoxedCodec<engine::ProtocolState> {};
template <>
struct Codec<std::unique_ptr<engine::Protocol>> : BoxedCodec<engine::Protocol> {};
template <>
struct Codec<std::unique_ptr<engine::TxGenerator>> : BoxedCodec<engine::TxGenerator> {};

// A value the engine owns without seeing its type, stored as the value.
template <class T>
struct Codec<engine::Opaque<T>> {
  static Status read(const Decoder& d, engine::Opaque<T>& out) {
    DVA_TRY(T value, parse_value<T>(d));
    out = engine::Opaque<T>::make(std::move(value));
    return {};
  }
  static void write(Encoder& e, const engine::Opaque<T>& v) {
    if (!v) dva::stop("an empty shared-state member cannot be written");
    Codec<T>::write(e, *v);
  }
  static const TypeInfo& type() { return Codec<T>::type(); }
};

// Aggregations: an array of [output field, [input fields]] pairs.
template <>
struct Codec<simulator::Aggregations> {
  static Status read(const Decoder& d, simulator::Aggregations& out);
  static void write(Encoder& e, const simulator::Aggregations& v);
  static const TypeInfo& type();
};

}  // namespace dva::serial

// A protocol source: the protocol's identifier as text.
template <>
struct dva::serial::Codec<dva::simulator::SourceProtocol> {
  static Status read(const Decoder& d, dva::simulator::SourceProtocol& out) { return Codec<dva::IdentifierOrAddress>::read(d, out.id); }
  static void write(Encoder& e, const dva::simulator::SourceProtocol& v) { Codec<dva::IdentifierOrAddress>::write(e, v.id); }
  static const TypeInfo& type() { return Codec<dva::IdentifierOrAddress>::type(); }
};

DVA_SERIAL_ENUM(dva::simulator::ObservableSource::Variant);

template <>
struct dva::serial::Codec<dva::simulator::ObservableSource> {
  static Status read(const Decoder& d, dva::simulator::ObservableSource& out) {
    return Codec<dva::simulator::ObservableSource::Variant>::read(d, out.v);
  }
  static void write(Encoder& e, const dva::simulator::ObservableSource& v) {
    Codec<dva::simulator::ObservableSource::Variant>::write(e, v.v);
  }
  static const TypeInfo& type() { return Codec<dva::simulator::ObservableSource::Variant>::type(); }
};

DVA_SERIAL_RECORD(dva::engine::SharedState);
DVA_SERIAL_RECORD(dva::simulator::ExecutedBlock);
DVA_SERIAL_RECORD(dva::simulator::StoppedBlock);

template <>
struct dva::serial::Codec<dva::simulator::KeptAnswers::Stage>
    : dva::serial::EnumCodec<dva::simulator::KeptAnswers::Stage> {
  static const dva::serial::UnitEnum<dva::simulator::KeptAnswers::Stage>& describe();
};
DVA_SERIAL_RECORD(dva::simulator::LaterBlockTimes);

// The record's nine members, and after them "past_last_block": true once the
// last block there is (2^64 - 1) has been processed as the stop block, since
// no later current_block can say so, and "executed_block": {"block":
// <current_block>, "next_block": <the next block due, or null>} while that
// block's transactions have run and its observation failed, and
// "interrupted_block" (the same two members) while an interrupt has broken
// that block's transactions off, the requests left in mem_pool, its
// next_block at most the next observation block (one written later is read
// lowered to it, null read as it, as the block taken up again takes it),
// "stopped_block" while a call stopped that block part-way, with the answers
// of the calls made before it: {"block": <current_block>, "stage":
// "consumers", "sources" or "generators", "asked": <the consumer's position
// among the generators, or the observe calls answered>, "required":
// [<field>, ...], "consumers_next", "observed": [[<field>, <value or null>],
// ...], "made": [<requests of each generator answered, in the order asked>,
// ...], "generators_next"} (the last six may be left out, read as none),
// before the block's transactions or, with "executed_block", in its
// observation; the requests the generators answered are in mem_pool; and
// "later_block_times" ({"begin_block" or "begin_time", "end_block" or
// "end_time", "after": <block>}) where the run's block times were read from
// the data library for an interval and some lie after the current block:
// "time" then keeps the rows through the current block, and reading takes
// the rows after `after` from the same read made again (as a back-test reads
// its later chunks of recorded calls), refusing the first kept block that
// read gives another time. Each is written only when it holds,
// and read as absent from states without it (a state without
// "later_block_times" holds all its block times); each is refused when
// written twice ("duplicate field `stopped_block`"), as the nine are. Reading
// refuses a simulator whose parts do not name each other
// (simulator_parts_disagreement) with that text, an executed block other
// than current_block, and what contradicts the current block, each naming
// its member. Requests pending with no mark (a failed generator left them in
// states of older modules, which redid such a block from its start) are
// read as none, and the block runs whole:
//   "time.stop_block is missing or null: a saved run names its stop block"
//   "time.start_block <a> is after time.stop_block <s>"
//   "time.stop_block <s> is after block <m>, the last a document may name (at its latest time, <t> s)"
//     (the block of the last second of the last year a time holds)
//   "current_block <b> is before time.start_block <a>, where the run starts"
//   "current_block <b> is after block <s + 1>, where the run past the stop block <s> ends"
//   "observe_all_interval is 0, so that no block of the run from block <a> to block <s> is observed"
//     (a run whose stop block is fewer than 100 blocks after its start has no interval by default,
//     and keeps it; a document's block_step_metrics is 1 or more)
//   "past_last_block is true, but the current block <b> is not the last block <2^64 - 1>"
//     (or "the stop block <s>" when the last block is not the stop block)
//   "executed_block.next_block <n> is not after the current block <b>"
//   "executed_block.next_block <n> is after the next observation block <o>"
//     (or "is null, where the next observation block is <o>")
//   "executed_block is given, but observe_all_interval is 0: no block is observed"
//   "executed_block is given, but the current block <b> is after the stop block <s>"
//   "executed_block is given, but mem_pool.tx holds <n> requests: a block's requests have all run before its observation"
//   "interrupted_block.block <b> is not the current block <c>[, or the block is also marked executed]"
//   "interrupted_block.next_block <n> is not after the current block <b>"
//   "interrupted_block is given, but mem_pool.tx is empty: an interrupt leaves the requests of its block pending"
//   "stopped_block.block <b> is not the current block <c>[, or the block is also marked interrupted]"
//   "stopped_block.stage is generators, but the block is marked executed: its generators have all answered"
//   "stopped_block.asked <n> names no consumer among the <m> generators"
//   "stopped_block.asked <n> counts more observe calls answered than the <m> the block makes"
//   "stopped_block.made counts <n> generators, where the block has <m> to ask"
//     (the one that stopped the block is among those left)
//   "stopped_block.made counts [more than ]<n> requests, where mem_pool.tx holds <m>"
//   "mem_pool.tx holds <n> requests, where a block stopped before its generators has none"
//   "stopped_block.required holds <field>, which the parameters do not hold: <why>" (or
//     "stopped_block.observed"; why: the registry's refusal to write it, "No field parser registered
//     for protocol <p>", "Parser swapped during runtime: expected ConfigField" for a position past
//     the metrics, or "Unknown agent <a>"; checked once the registry is made again)
//   "agent <a> of the core observables holds the wallet <w> of agent <n> (its agent_name, at the
//     address that name stands for)" (an agent renamed, its wallet keeping the name)
//   "address_book.agent_addrs holds <n>, which is no agent of the core observables" (an agent
//     dropped: the build gives the address book the agents alone), then the same of
//     "parameters.internal.registry.agents", which the build gives the agents alone too
//   "parameters.internal.registry holds <p>, which no observable registers" (the registry is made
//     again from the observables' answers, but names the protocols the build registered: a
//     protocol's registrations emptied or renamed)
//   "later_block_times is given, but the run's block times are not the data library's"
//   "later_block_times names no begin or end" (or both a block and a time for one)
//   "later_block_times.after <a> is not the last block <b> of the saved block times"
//   "later_block_times: <the data library's failure>"
//   "later_block_times: block <a> is at <t> in the data library's block times, where the saved run has <u>"
//     (the first kept block, in block order, whose time differs)
//   "the state of protocol <key>: <its ProtocolState::block_fault>"
//   "the state of protocol <key>: <its protocol's Protocol::restore_state>" (which rebuilds what the
//     state copies of its protocol)
//   "generator <id>: <its TxGenerator::block_fault>"
//   "address_book.wallets.<address>.tokens_metadata.<T>.decimals <d> is not <e>, the decimals of the
//     pool <key>; a wallet and the pools that trade its token must count it in one unit"
//   "history holds two lists for <field>"
//   "history of <field> names protocol <id>, which the state does not hold"
//     (neither a protocol of the shared state nor an owner an observable
//     describes: "all", "common", "variables", a Python observable's own)
//   "history of <field> does not rise block by block: block <b> follows block <a>"
//   "history of <field> holds block <b>, after the current block <c>"
//   "folded: <fault>", "folded entry <e>: <fault>" (what cannot be read)
//   "folded holds two entries for <field>"
//   "folded names <field>, whose history holds no record" (or "only its first record")
//   "folded.through <t> of <field> is before its first record's block <b>"
//     (or "is not before its second record's block <b>")
//   "folded.count <n> of <field> is not between 1 and <m>, the blocks from <b> through <t>"
//   "folded.first_bits <x> of <field> are not the bits <y> of its first record's value <v>"
//   "folded.daily_bits of <field> hold <n> values where its records give <m>, one a day from its
//     first record's time through its second's" (counted from the block times of the saved clock)
//   "the condition of agent <a>, event <e>, action <x>: parameter_signature <s> is not
//     parameters.signature <t>: a condition is checked against the simulation's parameters"
//   "the condition of agent <a>, event <e>, action <x>: tree: <microlang::check_stored_tree's error>"
//     (the tree run through the checks its text met at the build; the
//     condition's fields are made again from it, whatever was saved for them)
//   "expected_data of agent <a>, event <e> lacks <field>, which the condition of action <x> reads"
//     (or "holds <field>, which no condition of the event reads", or "lists <field> twice"; the
//     fields the event's conditions read, in any order)
// where <field> is the agents' history's field named as the saved
// parameters print it.
template <>
struct dva::serial::Codec<dva::simulator::Simulator> : dva::serial::RecordCodec<dva::simulator::Simulator> {
  static const dva::serial::Record<dva::simulator::Simulator>& describe();
  static Status read(const Decoder& d, dva::simulator::Simulator& out);
  static void write(Encoder& e, const dva::simulator::Simulator& v);
};
