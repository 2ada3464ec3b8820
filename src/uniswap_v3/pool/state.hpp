// The pool state: slot0, active liquidity, fee growth, protocol fees and the
// four tables (positions, ticks, tick bitmap, observations), laid out like the
// published pool's storage. Every change during an action goes through a
// rev::RevertibleRef<UniswapV3State> and writes one UniswapV3StateChange, so a
// failed transaction can be undone record by record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_int.hpp"
#include "core/address.hpp"
#include "revertible/revertible.hpp"
#include "uniswap_v3/pool/collector.hpp"
#include "uniswap_v3/pool/pair_and_range.hpp"

namespace dva::uv3 {

struct Slot0Change;
struct Slot0 {
  using Change = Slot0Change;
  U160 sqrt_price_x96;
  I24 tick;
  U16 observation_index;
  U16 observation_cardinality;
  U16 observation_cardinality_next;
  U8 fee_protocol;
  bool unlocked = false;
  friend bool operator==(const Slot0&, const Slot0&) = default;
};
struct Slot0Change
    : rev::RecordChange<Slot0, rev::Prev<&Slot0::sqrt_price_x96>, rev::Prev<&Slot0::tick>,
                        rev::Prev<&Slot0::observation_index>, rev::Prev<&Slot0::observation_cardinality>,
                        rev::Prev<&Slot0::observation_cardinality_next>, rev::Prev<&Slot0::fee_protocol>,
                        rev::Prev<&Slot0::unlocked>> {
  using RecordChange::RecordChange;
};

struct Tick {
  U128 liquidity_gross;
  I128 liquidity_net;
  Pair<U256> fee_growth_outside_x128;
  I56 tick_cumulative_outside;
  U160 seconds_per_liquidity_outside_x128;
  U32 seconds_outside;
  bool initialized = false;
  friend bool operator==(const Tick&, const Tick&) = default;
};

struct Observation {
  U32 block_timestamp;
  I56 tick_cumulative;
  U160 seconds_per_liquidity_cumulative_x128;
  bool initialized = false;
  friend bool operator==(const Observation&, const Observation&) = default;
};

struct Position {
  U128 liquidity;
  Pair<U256> fee_growth_inside_last_x128;
  Pair<U128> tokens_owed;
  friend bool operator==(const Position&, const Position&) = default;
};

// Tick index -> record; an absent tick reads as an all-zero Tick.
using TicksMap = rev::HashMap<std::int32_t, Tick>;
// Word position -> 256-bit word; an absent word reads as 0.
using TickBitmap = rev::HashMap<std::int16_t, U256>;
// Slot index -> observation; an absent slot reads as an all-zero observation.
using ObservationArray = rev::HashMap<std::uint16_t, Observation>;
using OwnerPositions = rev::HashMap<TickRange, Position>;
using Positions = rev::HashMap<Address, OwnerPositions>;

struct UniswapV3StateChange;
struct UniswapV3State {
  using Change = UniswapV3StateChange;
  U128 liquidity;
  Pair<U256> fee_growth_global_x128;
  Pair<U128> protocol_fees;
  Positions positions;
  TicksMap ticks;
  TickBitmap tick_bitmap;
  ObservationArray observations;
  Slot0 slot0;
  UniswapV3MetricsCollector metrics_collector;
  friend bool operator==(const UniswapV3State&, const UniswapV3State&) = default;
};

// The whole state, then per member its own change and its whole previous
// value (plain members: the previous value only); the collector's whole value
// is boxed so that every record stays small.
struct UniswapV3StateChange
    : rev::RecordChange<UniswapV3State, rev::Prev<&UniswapV3State::liquidity>,
                        rev::Prev<&UniswapV3State::fee_growth_global_x128>,
                        rev::Prev<&UniswapV3State::protocol_fees>, rev::Nested<&UniswapV3State::positions>,
                        rev::Prev<&UniswapV3State::positions>, rev::Nested<&UniswapV3State::ticks>,
                        rev::Prev<&UniswapV3State::ticks>, rev::Nested<&UniswapV3State::tick_bitmap>,
                        rev::Prev<&UniswapV3State::tick_bitmap>, rev::Nested<&UniswapV3State::observations>,
                        rev::Prev<&UniswapV3State::observations>, rev::Nested<&UniswapV3State::slot0>,
                        rev::Prev<&UniswapV3State::slot0>, rev::Nested<&UniswapV3State::metrics_collector>,
                        rev::PrevBoxed<&UniswapV3State::metrics_collector>> {
  using RecordChange::RecordChange;
  static constexpr std::string_view type_name = "UniswapV3StateChange";
};

// A tick of a real pool's recorded state: what chain data gives of it.
struct HistoricalTick {
  std::int32_t tick;
  U128 liquidity_gross;
  I128 liquidity_net;
  Pair<U256> fee_growth_outside_x128;
};

// The ticks table of recorded ticks, in list order (a later entry for the
// same tick replaces an earlier one); the oracle values outside start at 0.
TicksMap ticks_map_from_list(std::vector<HistoricalTick> ticks);

// Debug forms for diagnostics: the record's name and its fields by name in
// declared order, integers in decimal ("Slot0 { sqrt_price_x96: ..., ... }");
// a pair is "Pair(<token0>, <token1>)".
std::string debug(const Pair<U128>& pair);
std::string debug(const Pair<U256>& pair);
std::string debug(const Slot0& slot0);
std::string debug(const Tick& tick);
std::string debug(const Observation& observation);
std::string debug(const Position& position);

using StateRef = rev::RevertibleRef<UniswapV3State>;
using StateLog = rev::ChangeLog<UniswapV3StateChange>;

}  // namespace dva::uv3
