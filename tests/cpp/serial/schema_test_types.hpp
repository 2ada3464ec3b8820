// Described types for the schema tests: a custom number type with its own
// schema body, records with named, optional and described members, name
// clashes, a recursive record, enumerations of every tagging, flattening.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "serial/schema/generator.hpp"
#include "serial/serial.hpp"

namespace sch {

// An optional minus, then a digit, after which underscores may separate digits; a fraction and an
// exponent are optional. "-1_000.5e-3" matches, while ".5" and "+1" do not. The doubled backslash
// is C++ escaping for a literal dot.
inline constexpr const char* kDecimalPattern = "^-?[0-9][0-9_]*(\\.[0-9][0-9_]*)?((e|E)-?[0-9][0-9_]*)?";

struct Dec {
  std::string text;
};
struct Amount {
  Dec value;
};

struct Bounds {
  Amount low;
  Amount high;
  std::optional<Amount> cap;
  std::optional<bool> flag;
  bool on = false;
};

namespace a {
struct Thing {
  std::uint64_t x = 0;
};
}  // namespace a
namespace b {
struct Thing {
  std::string y;
};
}  // namespace b
struct Both {
  b::Thing second;
  a::Thing first;
  std::vector<b::Thing> more;
};

// Holds a vector of its own, still incomplete type, which std::vector allows since C++17. This is
// what makes the schema recursive.
struct Tree {
  std::string label;
  std::vector<Tree> children;
};

struct Poisson {
  Amount nb;
};
struct Linear {
  Amount nb;
};
using Freq = std::variant<Poisson, Linear>;

// The order of the enumerators must match the variant() calls in the description.
enum class BalanceUnit { Token0, Token1 };

struct Params {
  Dec numeraire;
  std::optional<std::uint64_t> step;
};
struct ByTime {
  std::int64_t start = 0;
  std::int64_t end = 0;
  Params params;
};
struct ByBlock {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  Params params;
};
using Common = std::variant<ByTime, ByBlock>;

// A pool action as payloads carry it: externally tagged, records inside.
struct Swap {
  std::string pool;
  Amount amount;
  bool zero_for_one = false;
  std::optional<std::string> label;
};
struct Mint {
  std::string pool;
  std::int32_t tick_lower = 0;
  std::int32_t tick_upper = 0;
  Amount liquidity;
};
using Action = std::variant<Swap, Mint>;
struct Payload {
  std::string sender;
  Action action;
  BalanceUnit unit = BalanceUnit::Token0;
  std::vector<Amount> weights;
};

// Arguments of a user mint: two flattened choices, ticks or prices, then an
// amount or a ratio.
struct Ratio {
  Dec value;
};
struct Ticks {
  std::string tick_lower;
  std::string tick_upper;
};
struct Prices {
  Amount price_lower;
  Amount price_upper;
};
using TicksOrPrices = std::variant<Ticks, Prices>;
struct ByAmount {
  Amount amount;
};
struct ByRatio {
  Ratio ratio;
};
using AmountOrRatio = std::variant<ByAmount, ByRatio>;
struct MintArgs {
  std::optional<std::string> from;
  TicksOrPrices range;
  AmountOrRatio size;
};

// Generic pool lists: names and identifiers formed from the argument's.
struct HistoricalState {
  std::string address;
};
// T is flattened into the pool's object, so it has to be a described type with keys of its own,
// none of them pool_name.
template <class T>
struct Pool {
  std::string pool_name;
  T state;
};
template <class T>
struct Pools {
  std::vector<Pool<T>> pools;
};

}  // namespace sch

// A partial specialization, since the codec must exist for whatever T is used; as a template, its
// describe() is defined here and not in the .cpp file. Each T gets its own static record. Name and
// identifier are both formed from T's, so pools of different states stay distinct in a schema.
template <class T>
struct dva::serial::Codec<sch::Pool<T>> : dva::serial::RecordCodec<sch::Pool<T>> {
  static const Record<sch::Pool<T>>& describe() {
    static const Record<sch::Pool<T>> r =
        Record<sch::Pool<T>>(generic_schema_name("Pool", {type_of<T>().name}))
            .schema_id("simulator::config::v1::simulation_env::Pool_for_" + schema_identifier(type_of<T>()))
            .field("pool_name", &sch::Pool<T>::pool_name)
            .flatten("state", &sch::Pool<T>::state);
    return r;
  }
};
// Named after T itself, not after Pool<T>. With defaults() the list may be left out, so {} is a
// valid document.
template <class T>
struct dva::serial::Codec<sch::Pools<T>> : dva::serial::RecordCodec<sch::Pools<T>> {
  static const Record<sch::Pools<T>>& describe() {
    static const Record<sch::Pools<T>> r =
        Record<sch::Pools<T>>(generic_schema_name("Pools", {type_of<T>().name}))
            .schema_id("simulator::config::v1::simulation_env::Pools_for_" + schema_identifier(type_of<T>()))
            .field("pools", &sch::Pools<T>::pools)
            .defaults();
    return r;
  }
};

// Reading fills the text without consulting kDecimalPattern, which only the schema applies.
// Writing gives a string, one of the two forms the schema accepts.
template <>
struct dva::serial::Codec<sch::Dec> {
  static Status read(const Decoder& d, sch::Dec& out) { return Codec<std::string>::read(d, out.text); }
  static void write(Encoder& e, const sch::Dec& v) { e.string(v.text); }
  static const TypeInfo& type();
};
// Delegates both ways to Dec, so the wrapper leaves no trace in the data: an Amount holding "1.5"
// is written as "1.5", not as an object with a value key.
template <>
struct dva::serial::Codec<sch::Amount> {
  static Status read(const Decoder& d, sch::Amount& out) { return Codec<sch::Dec>::read(d, out.value); }
  static void write(Encoder& e, const sch::Amount& v) { Codec<sch::Dec>::write(e, v.value); }
  static const TypeInfo& type();
};

// Reads and writes exactly as Amount does; the separate codec exists to give the type its own name
// and identifier.
template <>
struct dva::serial::Codec<sch::Ratio> {
  static Status read(const Decoder& d, sch::Ratio& out) { return Codec<sch::Dec>::read(d, out.value); }
  static void write(Encoder& e, const sch::Ratio& v) { Codec<sch::Dec>::write(e, v.value); }
  static const TypeInfo& type();
};

// The macro must suit the description defined in the .cpp file: a Record, an Enum over a
// std::variant, or a UnitEnum over a C++ enum. These lines come after the types are complete and
// before any use of their codecs, as C++ requires of specializations.
DVA_SERIAL_RECORD(sch::Bounds);
DVA_SERIAL_RECORD(sch::a::Thing);
DVA_SERIAL_RECORD(sch::b::Thing);
DVA_SERIAL_RECORD(sch::Both);
DVA_SERIAL_RECORD(sch::Tree);
DVA_SERIAL_RECORD(sch::Poisson);
DVA_SERIAL_RECORD(sch::Linear);
// Freq is only an alias, so the codec belongs to std::variant<Poisson, Linear> itself. A second
// alias with the same alternatives would be the same type and could not have another codec.
DVA_SERIAL_ENUM(sch::Freq);
DVA_SERIAL_UNIT_ENUM(sch::BalanceUnit);
DVA_SERIAL_RECORD(sch::Params);
DVA_SERIAL_RECORD(sch::ByTime);
DVA_SERIAL_RECORD(sch::ByBlock);
DVA_SERIAL_ENUM(sch::Common);
DVA_SERIAL_RECORD(sch::Swap);
DVA_SERIAL_RECORD(sch::Mint);
DVA_SERIAL_ENUM(sch::Action);
DVA_SERIAL_RECORD(sch::Payload);
DVA_SERIAL_RECORD(sch::HistoricalState);
DVA_SERIAL_RECORD(sch::Ticks);
DVA_SERIAL_RECORD(sch::Prices);
DVA_SERIAL_ENUM(sch::TicksOrPrices);
DVA_SERIAL_RECORD(sch::ByAmount);
DVA_SERIAL_RECORD(sch::ByRatio);
DVA_SERIAL_ENUM(sch::AmountOrRatio);
DVA_SERIAL_RECORD(sch::MintArgs);
