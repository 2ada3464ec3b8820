// The spot section: one price process per token pair (white noise, geometric
// Brownian motion, Ornstein-Uhlenbeck, a custom path or historical rates),
// recognised by which kind key an entry holds, and the correlation matrix.
//
// An entry that names no price kind (no kind key, none of a kind's own keys,
// nothing that reads as one of them but for case or a plural) is a
// historical entry, its other keys skipped. An entry that names one is read
// as that kind alone, and refused, naming the pair and the key (the error's
// path), when it does not read: "the entry of WETH/USDC names the price kind
// custom but does not read as it: <the reader's message>". It is refused
// too when it names two kinds ("names two price kinds, gbm and ou: give it
// one"), a kind under a key that is not its own ("names the price kind gbm
// as Gbm, which is not its key: write gbm or GBM") or a kind's key outside of
// the kind ("holds s0 outside of its price kind: s0 is a key of wgn, gbm and
// ou, written under one of them"). An entry whose name does not read fails
// as before: "data did not match any variant of untagged enum Spot".
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "serial/debug.hpp"
#include "serial/record.hpp"

namespace dva::config {

// What a pair member holds until it is read.
inline TokenSymbolPair kPlaceholderPair() { return {TokenSymbol::literal("_"), TokenSymbol::literal("__")}; }

struct SpotMuProps {
  ProcessAmount s0;
  ProcessAmount mu;
  ProcessAmount vol;
};

struct SpotMeanProps {
  ProcessAmount s0;
  ProcessAmount mean;
  ProcessAmount vol;
};

struct Calibrated {
  bool calibrate = false;
};

// Written without a tag: the calibrated form is tried first.
using WhiteGaussianNoise = std::variant<Calibrated, SpotMeanProps>;

struct CustomSpot {
  std::vector<Timestamp> timestamps;
  std::vector<ProcessAmount> path;
};

struct HistoricalSpot {
  std::optional<Timestamp> process_start_timestamp;
};

struct WgnSpot {
  TokenSymbolPair name = kPlaceholderPair();
  WhiteGaussianNoise wgn;
};
struct GbmSpot {
  TokenSymbolPair name = kPlaceholderPair();
  SpotMuProps gbm;
};
struct OuSpot {
  TokenSymbolPair name = kPlaceholderPair();
  SpotMeanProps ou;
};
struct CustomSpotEntry {
  TokenSymbolPair name = kPlaceholderPair();
  CustomSpot custom;
};
struct HistoricalSpotEntry {
  TokenSymbolPair name = kPlaceholderPair();
  std::optional<HistoricalSpot> historical;
};

// One entry of the spot list, tried as each kind in this order.
using Spot = std::variant<WgnSpot, GbmSpot, OuSpot, CustomSpotEntry, HistoricalSpotEntry>;

struct SpotList {
  std::vector<Spot> spot_list;
  std::vector<std::vector<Amount>> correlation;
};

}  // namespace dva::config

DVA_SERIAL_RECORD(dva::config::SpotMuProps);
DVA_SERIAL_RECORD(dva::config::SpotMeanProps);
DVA_SERIAL_RECORD(dva::config::Calibrated);
DVA_SERIAL_ENUM(dva::config::WhiteGaussianNoise);
DVA_SERIAL_RECORD(dva::config::CustomSpot);
DVA_SERIAL_RECORD(dva::config::HistoricalSpot);
DVA_SERIAL_RECORD(dva::config::WgnSpot);
DVA_SERIAL_RECORD(dva::config::GbmSpot);
DVA_SERIAL_RECORD(dva::config::OuSpot);
DVA_SERIAL_RECORD(dva::config::CustomSpotEntry);
DVA_SERIAL_RECORD(dva::config::HistoricalSpotEntry);
// Read by the kind its keys name (spot.cpp): an entry naming no kind is a
// historical one, an entry naming one is read as that kind alone.
template <>
struct dva::serial::Codec<dva::config::Spot> : dva::serial::EnumCodec<dva::config::Spot> {
  static const dva::serial::Enum<dva::config::Spot>& describe();
  static Status read(const Decoder& d, dva::config::Spot& out);
};
DVA_SERIAL_RECORD(dva::config::SpotList);

// An entry shows as its kind's record ("Gbm { name: .., gbm: .. }"); the
// calibrated form of wgn as its record, the other form as Props(..).
template <>
struct dva::serial::Debug<dva::config::Spot> {
  static void append(std::string& out, const dva::config::Spot& v) {
    std::visit([&](const auto& entry) { append_debug(out, entry); }, v);
  }
};
template <>
struct dva::serial::Debug<dva::config::WhiteGaussianNoise> {
  static void append(std::string& out, const dva::config::WhiteGaussianNoise& v) {
    if (const auto* c = std::get_if<dva::config::Calibrated>(&v)) return append_debug(out, *c);
    out += "Props(";
    append_debug(out, std::get<dva::config::SpotMeanProps>(v));
    out += ')';
  }
};
