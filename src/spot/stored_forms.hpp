// The stored form of the spot oracle inside the simulator's saved state
// (JSON only): records as objects of their fields in declaration order (also
// read from arrays of the fields; unknown keys skipped; every field
// required), the per-pair oracles, pool information and processes as
// one-key objects {"Stochastic": {...}}, ExecutionMode and CalibrationParam as
// their variant name, token pairs as "BASE/QUOTE" (also as map keys; a key
// given twice keeps the later entry), runtime handles as "StateRuntime".
//
//   {"numeraire":"USDC","execution_mode":"Simulation","tokens":["USDC","WETH"],
//    "processes":{"WETH/USDC":{"Stochastic":{"info":{"Historical":{...}},"runtime":"StateRuntime",
//      "process":{"Gbm":{"rng":{"state":1234...,"increment":5678...},"config":{"pair":"WETH/USDC",
//      "s0":2000.0,"mean":0.05,"vol":0.6},"current_timestamp":1438269973}},
//      "normal_process":{"rng":{...},"config":{"mean":0.0,"std":1.0},"use_antithetic_variates":true}}}},
//    "paths":{}}
//
// Generator words are bare decimal integers of up to 39 digits (a minus, a
// fraction or a value beyond 2^128 - 1 refused). Floats that are not finite
// are written null and read back as NaN (the infinities come back as NaN),
// so that every saved state reads back; a custom path's price and a
// process's `mean` and `vol` are no such float but numbers a document could
// give (check_saved_process_number), and a custom path's times rise
// (custom_path_fault), as the document that made them had them. A process's
// level (`s0`, Codec<ProcessLevel>), which a run may take to an infinity or
// NaN, is written as the text of such a value ("inf", "-inf", "NaN") and read
// back as it. A fee tier is written as the decimal text it was read as, and
// read from a text or a number.
#pragma once

#include "base/float_text.hpp"
#include "clock/stored_forms.hpp"
#include "core/codecs.hpp"
#include "engine/runtime_codec.hpp"
#include "serial/codec.hpp"
#include "serial/debug.hpp"
#include "serial/record.hpp"
#include "spot/builder.hpp"
#include "spot/oracle.hpp"

namespace dva::spot {
// A saved price-process number (a custom path's price, a process's `s0`,
// `mean` or `vol`), refused as a document's is (Codec<ProcessAmount>) but
// kept as the float saved, the float of the largest decimal (2^96) too. A
// `level` (`s0`, which the run moves) may be any finite float: a run takes
// it below the 28th place and past 2^96, and goes on from there; null is
// refused (a level past the largest float is saved as its text,
// Codec<ProcessLevel>).
serial::Status check_saved_process_number(const serial::Decoder& d, bool level);
// The rule of Codec<ProcessConfig<K>> (stored_forms.cpp).
serial::Status check_process_parameters(const serial::Decoder& d, ProcessKind kind, double mean, double vol);
}  // namespace dva::spot

template <>
struct dva::serial::Codec<dva::spot::Word128> {
  static Status read(const Decoder& d, dva::spot::Word128& out);
  static void write(Encoder& e, const dva::spot::Word128& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::Pcg64> {
  static Status read(const Decoder& d, dva::Pcg64& out);
  static void write(Encoder& e, const dva::Pcg64& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::spot::FeeTier> {
  static Status read(const Decoder& d, dva::spot::FeeTier& out);
  static void write(Encoder& e, const dva::spot::FeeTier& v) { e.string(v.text()); }
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::spot::SpotPoints> {
  static Status read(const Decoder& d, dva::spot::SpotPoints& out);
  static void write(Encoder& e, const dva::spot::SpotPoints& v);
  static const TypeInfo& type();
};

template <class V>
struct dva::serial::Codec<dva::spot::PairMap<V>> {
  static Status read(const Decoder& d, dva::spot::PairMap<V>& out) {
    const Value& v = d.value();
    if (v.is_error()) return fault(v);
    if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
    out = dva::spot::PairMap<V>();
    const auto& c = v.children();
    for (std::size_t i = 0; i < c.size(); i += 2) {
      if (c[i].is_error()) return fault(c[i]);
      auto key = Codec<dva::TokenSymbolPair>::parse(d.at(c[i]));
      if (!key) return err(std::move(key).error());
      V x{};
      Status st = Codec<V>::read(d.at(c[i + 1]), x);
      if (!st) return err(within_key(place_after(d, c[i + 1], '}', std::move(st).error()), key.value().text()));
      out.insert_or_assign(std::move(key).value(), std::move(x));
    }
    return {};
  }
  static void write(Encoder& e, const dva::spot::PairMap<V>& m) {
    e.begin_map(m.size());
    for (const auto& entry : m) {
      e.key(entry.key.text());
      Codec<V>::write(e, entry.value);
    }
    e.end_map();
  }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::Map;
      i.name = "Map";
      i.elements = {&Codec<dva::TokenSymbolPair>::type, &Codec<V>::type};
      return i;
    }();
    return t;
  }
};

// A process's level: a finite one as any float is written, an infinity and
// NaN as their texts "inf", "-inf" and "NaN" (float_display), which JSON
// holds as no number. Read from a number a saved level may hold
// (check_saved_process_number) or one of those three texts; null, which
// could stand for any of the three, is refused ("null is no number: a price
// process takes the numbers a decimal holds"), and any other text too
// ("invalid type: string \"Infinity\", expected a float, or \"inf\",
// \"-inf\" or \"NaN\"").
template <>
struct dva::serial::Codec<dva::spot::ProcessLevel> {
  static Status read(const Decoder& d, dva::spot::ProcessLevel& out);
  static void write(Encoder& e, dva::spot::ProcessLevel v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Debug<dva::spot::ProcessLevel> {
  static void append(std::string& out, dva::spot::ProcessLevel v) { append_float_debug(out, v.value); }
};

DVA_SERIAL_RECORD(dva::spot::RngState);
// A process's parameters as its document gave them: `s0`, `mean` and `vol`
// numbers a document could give (check_saved_process_number), `vol` 0 or
// more, and for wgn and gbm `mean` 0 or more; refused naming the member
// ("vol -0.5 is below 0, which no document gives a price process", "null is
// no number: a price process takes the numbers a decimal holds ... (in
// ....config.mean)"). `s0` is the level, which a run moves (Codec<ProcessLevel>).
template <dva::spot::ProcessKind K>
struct dva::serial::Codec<dva::spot::ProcessConfig<K>> : dva::serial::RecordCodec<dva::spot::ProcessConfig<K>> {
  static const dva::serial::Record<dva::spot::ProcessConfig<K>>& describe();
  static Status read(const Decoder& d, dva::spot::ProcessConfig<K>& out) {
    DVA_CHECK(dva::serial::RecordCodec<dva::spot::ProcessConfig<K>>::read(d, out));
    return dva::spot::check_process_parameters(d, K, out.mean.value, out.vol.value);
  }
};
DVA_SERIAL_RECORD(dva::spot::WGNProcess);
DVA_SERIAL_RECORD(dva::spot::GBMProcess);
DVA_SERIAL_RECORD(dva::spot::OUProcess);
// A fault within a variant is placed under the variant's name.
template <>
struct dva::serial::Codec<dva::spot::RandomProcess> : dva::serial::EnumCodec<dva::spot::RandomProcess> {
  static const dva::serial::Enum<dva::spot::RandomProcess>& describe();
  static Status read(const Decoder& d, dva::spot::RandomProcess& out);
};
DVA_SERIAL_RECORD(dva::spot::NormalProcessConfig);
DVA_SERIAL_RECORD(dva::spot::NormalProcess);
DVA_SERIAL_RECORD(dva::spot::Pair<dva::Address>);
DVA_SERIAL_RECORD(dva::spot::Pair<std::uint8_t>);
DVA_SERIAL_UNIT_ENUM(dva::spot::CalibrationParam);
DVA_SERIAL_RECORD(dva::spot::HistoricalPoolInfo);
DVA_SERIAL_RECORD(dva::spot::CustomPoolInfo);
DVA_SERIAL_ENUM(dva::spot::PoolInfo);
DVA_SERIAL_RECORD(dva::spot::ExchangeRates);
DVA_SERIAL_RECORD(dva::spot::HistoricalSpotOracle);
DVA_SERIAL_RECORD(dva::spot::CustomSpotOracle);
DVA_SERIAL_RECORD(dva::spot::StochasticSpotOracle);
// A fault within a variant is placed under the variant's name.
template <>
struct dva::serial::Codec<dva::spot::PairSpotOracle> : dva::serial::EnumCodec<dva::spot::PairSpotOracle> {
  static const dva::serial::Enum<dva::spot::PairSpotOracle>& describe();
  static Status read(const Decoder& d, dva::spot::PairSpotOracle& out);
};
DVA_SERIAL_UNIT_ENUM(dva::spot::ExecutionMode);
// Read with its tokens and paths derived again from its numeraire and
// pairs (derive_tokens_and_paths) and each pair's key from its process; a
// pair priced twice, a custom path without a point and a graph the builder
// refuses are refused, named by the member.
template <>
struct dva::serial::Codec<dva::spot::SpotOracle> : dva::serial::RecordCodec<dva::spot::SpotOracle> {
  static const dva::serial::Record<dva::spot::SpotOracle>& describe();
  static Status read(const Decoder& d, dva::spot::SpotOracle& out);
};

namespace dva::spot {

// The oracle's JSON text, and an oracle read from one (the reader's message,
// with its position, on any fault).
std::string write_spot_oracle_json(const SpotOracle& oracle);
Result<SpotOracle, serial::Error> read_spot_oracle_json(std::string_view text);

}  // namespace dva::spot
