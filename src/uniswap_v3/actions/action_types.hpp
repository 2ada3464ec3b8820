// The pool's actions in their two forms, each described once: the raw form
// (ticks, liquidity and amounts as the pool takes them) and the user form
// (prices or ticks, whole-token amounts, liquidity in human units, ratios).
// The descriptions give the readers, the written form and the JSON schema.
//
// Both forms are adjacently tagged by "name" and "args"; the tick pair, the
// requested amounts, the swap amounts and the untagged choices of the user
// form stand flattened among the other keys of "args". A choice tries its
// alternatives in declaration order on the keys the record left over, and
// two choices of one record see the same keys.
//
// Every action carries an optional `from`, which may name any address, not
// only the request's sender: a replayed recorded call acts for the address
// that made it. Positions, ratios and wallets are those of the acting
// address, `from` where given, else the sender.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "core/arc_str.hpp"
#include "core/address.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "serial/record.hpp"

namespace dva::uv3 {

struct PrefixTick {
  SimInt<24> tick_lower;
  SimInt<24> tick_upper;
  friend bool operator==(const PrefixTick&, const PrefixTick&) = default;
};

struct AmountRequested {
  SimUint<128> amount_0_requested;
  SimUint<128> amount_1_requested;
  friend bool operator==(const AmountRequested&, const AmountRequested&) = default;
};

// ---- raw form -------------------------------------------------------------------

struct RawMint {
  std::optional<Address> from;
  PrefixTick tick;
  SimUint<128> amount;  // liquidity
  std::optional<ArcStr> token_id;
  friend bool operator==(const RawMint&, const RawMint&) = default;
};

struct RawBurn {
  std::optional<Address> from;
  PrefixTick tick;
  SimUint<128> amount;  // liquidity
  bool collect = false;
  friend bool operator==(const RawBurn&, const RawBurn&) = default;
};

struct RawSwap {
  std::optional<Address> from;
  bool zero_for_one = false;
  SimInt<256> amount_specified;
  std::optional<SimUint<160>> sqrt_price_limit_x96;
  friend bool operator==(const RawSwap&, const RawSwap&) = default;
};

struct RawCollect {
  std::optional<Address> from;
  PrefixTick tick;
  AmountRequested amount_requested;
  friend bool operator==(const RawCollect&, const RawCollect&) = default;
};

using RawUniswapV3Action = std::variant<RawMint, RawBurn, RawSwap, RawCollect>;

// ---- user form ------------------------------------------------------------------

// A number of the user form (a token amount, a price, a ratio), read as
// `Form` (Amount or AmountRatio) is: a decimal (digits written beyond what it
// holds cut toward 0, not rounded), or, for a number beyond the
// decimal's range (magnitude 2^96 and above, given as a number or as a text),
// that number as a float. Such an amount asks for as much as the
// conversion's saturation gives: a collect of 1e30 asks for everything owed,
// a swap of 1e30 for the most the pool takes. An infinity (".inf", "inf", or
// digits beyond any float such as 10^400) is read as the infinite float and
// NaN as the decimal NaN, so that the check of a read action
// (check_user_values) refuses them naming the argument.
template <class Form>
struct UserNumber {
  Decimal value = Decimal::zero();
  double beyond = 0.0;  // nonzero: the number beyond the decimal's range (value is then NaN)
  double to_f64() const noexcept { return beyond != 0.0 ? beyond : value.to_f64(); }
  bool is_nan() const noexcept { return beyond == 0.0 && value.is_nan(); }
  bool is_infinite() const noexcept { return std::isinf(beyond); }
  // Below 0 (negative zero is 0).
  bool is_negative() const noexcept { return beyond != 0.0 ? beyond < 0.0 : value.is_negative() && !value.is_zero(); }
  // The number as it was written, for messages: "-5", "1e+30", "inf", "NaN".
  std::string text() const;
  // "Amount(Normal(1.5))", "Amount(NaN)", "Amount(Beyond(1e30))".
  std::string debug() const;
  friend bool operator==(const UserNumber& a, const UserNumber& b) noexcept {
    return a.beyond == b.beyond && a.value == b.value;
  }
};
using UserAmount = UserNumber<Amount>;
using UserRatio = UserNumber<AmountRatio>;

// PyUniswapV3Ticks: the ticks themselves ("Tick") or two prices ("Price").
struct RangeByTicks {
  PrefixTick tick;
  friend bool operator==(const RangeByTicks&, const RangeByTicks&) = default;
};
struct RangeByPrices {
  UserAmount price_lower;
  UserAmount price_upper;
  friend bool operator==(const RangeByPrices&, const RangeByPrices&) = default;
};
using PyUniswapV3Ticks = std::variant<RangeByTicks, RangeByPrices>;

// Amount alternatives: liquidity in human units ("Amount"), whole tokens of
// token0 or token1, a share of the position ("AmountRatio").
struct ByLiquidity {
  UserAmount amount;
  friend bool operator==(const ByLiquidity&, const ByLiquidity&) = default;
};
struct ByAmount0 {
  UserAmount amount0;
  friend bool operator==(const ByAmount0&, const ByAmount0&) = default;
};
struct ByAmount1 {
  UserAmount amount1;
  friend bool operator==(const ByAmount1&, const ByAmount1&) = default;
};
struct ByRatio {
  UserRatio amount_ratio;
  friend bool operator==(const ByRatio&, const ByRatio&) = default;
};
using PyUniswapV3MintAmount = std::variant<ByLiquidity, ByAmount0, ByAmount1>;
using PyUniswapV3BurnAmount = std::variant<ByLiquidity, ByAmount0, ByAmount1, ByRatio>;

// PyUniswapV3CollectAmount: both amounts ("Normal") or both shares ("Ratio").
struct CollectAmounts {
  UserAmount amount0;
  UserAmount amount1;
  friend bool operator==(const CollectAmounts&, const CollectAmounts&) = default;
};
struct CollectRatios {
  UserRatio amount_ratio_0;
  UserRatio amount_ratio_1;
  friend bool operator==(const CollectRatios&, const CollectRatios&) = default;
};
using PyUniswapV3CollectAmount = std::variant<CollectAmounts, CollectRatios>;

struct PyUniswapV3SwapAmount {
  std::optional<UserAmount> amount0_in;
  std::optional<UserAmount> amount1_in;
  std::optional<UserAmount> amount0_out;
  std::optional<UserAmount> amount1_out;
  friend bool operator==(const PyUniswapV3SwapAmount&, const PyUniswapV3SwapAmount&) = default;
};

struct UserMint {
  std::optional<Address> from;
  PyUniswapV3Ticks tick;
  PyUniswapV3MintAmount amount;
  std::optional<ArcStr> token_id;
  friend bool operator==(const UserMint&, const UserMint&) = default;
};

struct UserBurn {
  std::optional<Address> from;
  PyUniswapV3Ticks tick;
  PyUniswapV3BurnAmount amount;
  friend bool operator==(const UserBurn&, const UserBurn&) = default;
};

struct UserSwap {
  std::optional<Address> from;
  std::optional<UserAmount> price_limit;
  std::optional<SimUint<160>> sqrt_price_limit_x96;
  PyUniswapV3SwapAmount amount;
  friend bool operator==(const UserSwap&, const UserSwap&) = default;
};

struct UserCollect {
  std::optional<Address> from;
  PyUniswapV3Ticks tick;
  PyUniswapV3CollectAmount amount;
  friend bool operator==(const UserCollect&, const UserCollect&) = default;
};

using PyUniswapV3Action = std::variant<UserMint, UserBurn, UserSwap, UserCollect>;

// The decoded payload: the raw form, tried first, or the user form.
using UserOrRaw = std::variant<RawUniswapV3Action, PyUniswapV3Action>;

}  // namespace dva::uv3

namespace dva::uv3 {
serial::Status read_user_number(const serial::Decoder& d, Decimal& value, double& beyond);
void write_user_number(serial::Encoder& e, const Decimal& value, double beyond);
}  // namespace dva::uv3

template <class Form>
struct dva::serial::Codec<dva::uv3::UserNumber<Form>> {
  static Status read(const Decoder& d, dva::uv3::UserNumber<Form>& out) {
    return dva::uv3::read_user_number(d, out.value, out.beyond);
  }
  static void write(Encoder& e, const dva::uv3::UserNumber<Form>& v) {
    dva::uv3::write_user_number(e, v.value, v.beyond);
  }
  static const TypeInfo& type() { return Codec<Form>::type(); }
};

DVA_SERIAL_RECORD(dva::uv3::PrefixTick);
DVA_SERIAL_RECORD(dva::uv3::AmountRequested);
DVA_SERIAL_RECORD(dva::uv3::RawMint);
DVA_SERIAL_RECORD(dva::uv3::RawBurn);
DVA_SERIAL_RECORD(dva::uv3::RawSwap);
DVA_SERIAL_RECORD(dva::uv3::RawCollect);
DVA_SERIAL_ENUM(dva::uv3::RawUniswapV3Action);
DVA_SERIAL_RECORD(dva::uv3::RangeByTicks);
DVA_SERIAL_RECORD(dva::uv3::RangeByPrices);
DVA_SERIAL_ENUM(dva::uv3::PyUniswapV3Ticks);
DVA_SERIAL_RECORD(dva::uv3::ByLiquidity);
DVA_SERIAL_RECORD(dva::uv3::ByAmount0);
DVA_SERIAL_RECORD(dva::uv3::ByAmount1);
DVA_SERIAL_RECORD(dva::uv3::ByRatio);
DVA_SERIAL_ENUM(dva::uv3::PyUniswapV3MintAmount);
DVA_SERIAL_ENUM(dva::uv3::PyUniswapV3BurnAmount);
DVA_SERIAL_RECORD(dva::uv3::CollectAmounts);
DVA_SERIAL_RECORD(dva::uv3::CollectRatios);
DVA_SERIAL_ENUM(dva::uv3::PyUniswapV3CollectAmount);
DVA_SERIAL_RECORD(dva::uv3::PyUniswapV3SwapAmount);
DVA_SERIAL_RECORD(dva::uv3::UserMint);
DVA_SERIAL_RECORD(dva::uv3::UserBurn);
DVA_SERIAL_RECORD(dva::uv3::UserSwap);
DVA_SERIAL_RECORD(dva::uv3::UserCollect);
DVA_SERIAL_ENUM(dva::uv3::PyUniswapV3Action);
DVA_SERIAL_ENUM(dva::uv3::UserOrRaw);
