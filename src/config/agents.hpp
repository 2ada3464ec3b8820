// The agents of a configuration document: names, wallets, strategies with
// their timed and continuous events, actions and benchmarks. Every record is
// described once (agents.cpp); the validation of these records is part of
// the validation pass (validation.hpp).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/arc_str.hpp"
#include "core/codecs.hpp"
#include "core/identifier.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "serial/ordered_map.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"

namespace dva::config {

// A condition of the condition language as written; checked by the
// validation pass, parsed when the run is built.
struct RawCondition {
  ArcStr text;
  friend bool operator==(const RawCondition&, const RawCondition&) = default;
};

// A balance: the amount itself in documents. A number too large for the
// decimal reads as a NaN amount, which no range rule refuses, so whether the
// document wrote a number below 0 is kept beside it for the validation pass.
struct WalletBalance {
  Amount amount;
  bool written_below_zero = false;
  // The amount as written where its figure has more digits than the 96 bits
  // of a decimal hold above its scale (empty otherwise): `amount` is then
  // exact to that scale only, and a token of more decimals would count 2^96
  // smallest units or more.
  std::string cut_from;
  friend bool operator==(const WalletBalance&, const WalletBalance&) = default;
};

// A named value of the strategy's own: any JSON value, kept unchanged
// (object members in byte order).
struct CustomVariable {
  std::string name;
  serial::Value value;
  friend bool operator==(const CustomVariable&, const CustomVariable&) = default;
};

enum class BenchmarkStrategy : std::uint8_t { Hodl, LongToken };

struct BenchmarkParams {
  Identifier token = Identifier::literal("_");
};

struct Benchmark {
  BenchmarkStrategy strategy_name = BenchmarkStrategy::Hodl;
  std::optional<BenchmarkParams> params;
};

// The call of an action: every key of the action other than its own four,
// ordered by key bytes, a repeated key keeping its last value.
using CallArgs = serial::SortedMap<std::string, serial::Value>;

struct Action {
  Identifier action_name = Identifier::literal("_");
  std::optional<RawCondition> condition;
  IdentifierOrAddress protocol_id = Identifier::literal("_");
  std::vector<CustomVariable> custom_variables;
  CallArgs call;
};

struct Timed {
  ArcStr name;
  std::vector<Action> actions;
};

// The blocks between two runs of a continuous event: a UIntAmount in every
// stored form and in the schema, whose refusal says what is counted.
struct BlockFrequency : UIntAmount {};

struct Continuous {
  ArcStr name;
  BlockFrequency frequency;
  std::vector<Action> actions;
};

// An event's moment beside its body's keys: a timestamp or a block number.
template <class Body>
struct AtTimestamp {
  Timestamp timestamp;
  Body event;
};
template <class Body>
struct AtBlockNumber {
  UIntAmount block_number;
  Body event;
};
// Written without a tag: the timestamp form is tried first.
template <class Body>
using Event = std::variant<AtTimestamp<Body>, AtBlockNumber<Body>>;

struct Strategy {
  std::vector<Event<Timed>> timed_events;
  std::vector<Event<Continuous>> continuous_events;
  std::vector<CustomVariable> custom_variables;
};

struct Agent {
  Identifier name = Identifier::literal("_");
  serial::OrderedMap<TokenSymbol, WalletBalance> wallet;
  Strategy strategy;
  std::vector<Benchmark> benchmarks;
};

}  // namespace dva::config

DVA_SERIAL_RECORD(dva::config::RawCondition);
template <>
struct dva::serial::Codec<dva::config::BlockFrequency> {
  static Status read(const Decoder& d, dva::config::BlockFrequency& out);
  static void write(Encoder& e, const dva::config::BlockFrequency& v) { Codec<dva::UIntAmount>::write(e, v); }
  static const TypeInfo& type() { return Codec<dva::UIntAmount>::type(); }
};
// The record's reader, noting a number written below 0.
template <>
struct dva::serial::Codec<dva::config::WalletBalance> : dva::serial::RecordCodec<dva::config::WalletBalance> {
  static const dva::serial::Record<dva::config::WalletBalance>& describe();
  static Status read(const Decoder& d, dva::config::WalletBalance& out);
};
DVA_SERIAL_RECORD(dva::config::CustomVariable);
// Written as its name, or as its position: 0 (hodl) or 1 (long_token); any
// other integer is "invalid value: integer `2`, expected variant index
// 0 <= i < 2".
template <>
struct dva::serial::Codec<dva::config::BenchmarkStrategy> : dva::serial::EnumCodec<dva::config::BenchmarkStrategy> {
  static const dva::serial::UnitEnum<dva::config::BenchmarkStrategy>& describe();
  static Status read(const Decoder& d, dva::config::BenchmarkStrategy& out);
};
DVA_SERIAL_RECORD(dva::config::BenchmarkParams);
DVA_SERIAL_RECORD(dva::config::Benchmark);
DVA_SERIAL_RECORD(dva::config::Action);
DVA_SERIAL_RECORD(dva::config::Timed);
DVA_SERIAL_RECORD(dva::config::Continuous);
DVA_SERIAL_RECORD(dva::config::AtTimestamp<dva::config::Timed>);
DVA_SERIAL_RECORD(dva::config::AtBlockNumber<dva::config::Timed>);
DVA_SERIAL_RECORD(dva::config::AtTimestamp<dva::config::Continuous>);
DVA_SERIAL_RECORD(dva::config::AtBlockNumber<dva::config::Continuous>);
DVA_SERIAL_ENUM(dva::config::Event<dva::config::Timed>);
DVA_SERIAL_ENUM(dva::config::Event<dva::config::Continuous>);
DVA_SERIAL_RECORD(dva::config::Strategy);
DVA_SERIAL_RECORD(dva::config::Agent);
