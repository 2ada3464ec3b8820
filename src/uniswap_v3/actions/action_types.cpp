#include "uniswap_v3/actions/action_types.hpp"

#include <charconv>
#include <cmath>

#include "core/codecs.hpp"
#include "core/number_codecs.hpp"

using namespace dva::uv3;
using dva::serial::Enum;
using dva::serial::Record;
using dva::serial::Value;

namespace {
constexpr const char* kFromDoc =
    "override address of sender, useful with agents. if the wallet does not exist it has infinite liquidity";
constexpr const char* kTokenIdDoc = "the label of the position, used to query the position in uniswap_v3_agent_metrics";
constexpr const char* kCollectDoc = "if the burn should auto collect";
}  // namespace

namespace {

// A number beyond the decimal's range: a finite float whose magnitude is 2^96
// or more. Nothing for any other value.
std::optional<double> beyond_decimal(double f) {
  if (!std::isfinite(f) || std::fabs(f) < std::ldexp(1.0, 96)) return std::nullopt;
  return f;
}

// A text in plain or scientific notation ("_" anywhere) as a float.
std::optional<double> float_of_text(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == '_') continue;
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    digits += c;
  }
  const char* begin = digits.data();
  if (!digits.empty() && digits[0] == '+') ++begin;
  double f = 0;
  auto r = std::from_chars(begin, digits.data() + digits.size(), f, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return f;
}

}  // namespace

std::string UserAmount::debug() const {
  if (beyond != 0.0) return "Amount(Beyond(" + dva::json_float_text(beyond) + "))";
  return "Amount(" + value.debug() + ")";
}

dva::serial::Status dva::serial::Codec<UserAmount>::read(const Decoder& d, UserAmount& out) {
  // Within the decimal's range, and for every value it refuses, an amount
  // reads as an Amount does.
  Status st = Codec<Decimal>::read(d, out.value);
  out.beyond = 0.0;
  if (st && !out.value.is_nan()) return st;
  const Value resolved = d.resolved();
  std::optional<double> beyond;
  if (resolved.kind() == Kind::Float && st && out.value.is_nan())
    beyond = beyond_decimal(resolved.as_float());
  else if (resolved.kind() == Kind::String && !st)
    if (auto f = float_of_text(resolved.text())) beyond = beyond_decimal(*f);
  if (!beyond) return st;
  out.value = Decimal::nan();
  out.beyond = *beyond;
  return {};
}

void dva::serial::Codec<UserAmount>::write(Encoder& e, const UserAmount& v) {
  if (v.beyond != 0.0)
    e.string(dva::json_float_text(v.beyond));
  else
    Codec<Decimal>::write(e, v.value);
}

const Record<PrefixTick>& dva::serial::Codec<PrefixTick>::describe() {
  static const Record<PrefixTick> r = Record<PrefixTick>("PrefixTick")
                                          .field("tick_lower", &PrefixTick::tick_lower)
                                          .field("tick_upper", &PrefixTick::tick_upper);
  return r;
}

const Record<AmountRequested>& dva::serial::Codec<AmountRequested>::describe() {
  static const Record<AmountRequested> r = Record<AmountRequested>("AmountRequested")
                                               .field("amount_0_requested", &AmountRequested::amount_0_requested)
                                               .field("amount_1_requested", &AmountRequested::amount_1_requested);
  return r;
}

// ---- raw form -------------------------------------------------------------------

const Record<RawMint>& dva::serial::Codec<RawMint>::describe() {
  static const Record<RawMint> r = Record<RawMint>("RawMint")
                                       .field("from", &RawMint::from, kFromDoc)
                                       .skip_if_none()
                                       .flatten("tick", &RawMint::tick)
                                       .field("amount", &RawMint::amount)
                                       .field("token_id", &RawMint::token_id, kTokenIdDoc);
  return r;
}

const Record<RawBurn>& dva::serial::Codec<RawBurn>::describe() {
  static const Record<RawBurn> r = Record<RawBurn>("RawBurn")
                                       .field("from", &RawBurn::from, kFromDoc)
                                       .skip_if_none()
                                       .flatten("tick", &RawBurn::tick)
                                       .field("amount", &RawBurn::amount)
                                       .field("collect", &RawBurn::collect, kCollectDoc)
                                       .defaults()
                                       .keyword("default", Value::boolean(false));
  return r;
}

const Record<RawSwap>& dva::serial::Codec<RawSwap>::describe() {
  static const Record<RawSwap> r = Record<RawSwap>("RawSwap")
                                       .field("from", &RawSwap::from, kFromDoc)
                                       .skip_if_none()
                                       .field("zero_for_one", &RawSwap::zero_for_one)
                                       .field("amount_specified", &RawSwap::amount_specified)
                                       .field("sqrt_price_limit_x96", &RawSwap::sqrt_price_limit_x96)
                                       .skip_if_none()
                                       .map_only();
  return r;
}

const Record<RawCollect>& dva::serial::Codec<RawCollect>::describe() {
  static const Record<RawCollect> r = Record<RawCollect>("RawCollect")
                                          .field("from", &RawCollect::from, kFromDoc)
                                          .skip_if_none()
                                          .flatten("tick", &RawCollect::tick)
                                          .flatten("amount_requested", &RawCollect::amount_requested);
  return r;
}

const Enum<RawUniswapV3Action>& dva::serial::Codec<RawUniswapV3Action>::describe() {
  static const Enum<RawUniswapV3Action> e = Enum<RawUniswapV3Action>("RawUniswapV3Action")
                                                .adjacently_tagged("name", "args")
                                                .variant("raw_mint")
                                                .own_name("RawMint")
                                                .inline_schema()
                                                .variant("raw_burn")
                                                .own_name("RawBurn")
                                                .inline_schema()
                                                .variant("raw_swap")
                                                .own_name("RawSwap")
                                                .inline_schema()
                                                .variant("raw_collect")
                                                .own_name("RawCollect")
                                                .inline_schema();
  return e;
}

// ---- user form ------------------------------------------------------------------

const Record<RangeByTicks>& dva::serial::Codec<RangeByTicks>::describe() {
  static const Record<RangeByTicks> r = Record<RangeByTicks>("Tick").flatten("tick", &RangeByTicks::tick);
  return r;
}

const Record<RangeByPrices>& dva::serial::Codec<RangeByPrices>::describe() {
  static const Record<RangeByPrices> r = Record<RangeByPrices>("Price")
                                             .field("price_lower", &RangeByPrices::price_lower)
                                             .field("price_upper", &RangeByPrices::price_upper);
  return r;
}

const Enum<PyUniswapV3Ticks>& dva::serial::Codec<PyUniswapV3Ticks>::describe() {
  static const Enum<PyUniswapV3Ticks> e = Enum<PyUniswapV3Ticks>("PyUniswapV3Ticks")
                                              .untagged()
                                              .variant("Tick")
                                              .own_name("Tick")
                                              .inline_schema()
                                              .variant("Price")
                                              .own_name("Price")
                                              .inline_schema();
  return e;
}

const Record<ByLiquidity>& dva::serial::Codec<ByLiquidity>::describe() {
  static const Record<ByLiquidity> r = Record<ByLiquidity>("Amount").field("amount", &ByLiquidity::amount);
  return r;
}
const Record<ByAmount0>& dva::serial::Codec<ByAmount0>::describe() {
  static const Record<ByAmount0> r = Record<ByAmount0>("Amount0").field("amount0", &ByAmount0::amount0);
  return r;
}
const Record<ByAmount1>& dva::serial::Codec<ByAmount1>::describe() {
  static const Record<ByAmount1> r = Record<ByAmount1>("Amount1").field("amount1", &ByAmount1::amount1);
  return r;
}
const Record<ByRatio>& dva::serial::Codec<ByRatio>::describe() {
  static const Record<ByRatio> r = Record<ByRatio>("AmountRatio").field("amount_ratio", &ByRatio::amount_ratio);
  return r;
}

const Enum<PyUniswapV3MintAmount>& dva::serial::Codec<PyUniswapV3MintAmount>::describe() {
  static const Enum<PyUniswapV3MintAmount> e = Enum<PyUniswapV3MintAmount>("PyUniswapV3MintAmount")
                                                   .untagged()
                                                   .variant("Amount")
                                                   .own_name("Amount")
                                                   .inline_schema()
                                                   .variant("Amount0")
                                                   .own_name("Amount0")
                                                   .inline_schema()
                                                   .variant("Amount1")
                                                   .own_name("Amount1")
                                                   .inline_schema();
  return e;
}

const Enum<PyUniswapV3BurnAmount>& dva::serial::Codec<PyUniswapV3BurnAmount>::describe() {
  static const Enum<PyUniswapV3BurnAmount> e = Enum<PyUniswapV3BurnAmount>("PyUniswapV3BurnAmount")
                                                   .untagged()
                                                   .variant("Amount")
                                                   .own_name("Amount")
                                                   .inline_schema()
                                                   .variant("Amount0")
                                                   .own_name("Amount0")
                                                   .inline_schema()
                                                   .variant("Amount1")
                                                   .own_name("Amount1")
                                                   .inline_schema()
                                                   .variant("AmountRatio")
                                                   .own_name("AmountRatio")
                                                   .inline_schema();
  return e;
}

const Record<CollectAmounts>& dva::serial::Codec<CollectAmounts>::describe() {
  static const Record<CollectAmounts> r = Record<CollectAmounts>("Normal")
                                              .field("amount0", &CollectAmounts::amount0)
                                              .field("amount1", &CollectAmounts::amount1);
  return r;
}
const Record<CollectRatios>& dva::serial::Codec<CollectRatios>::describe() {
  static const Record<CollectRatios> r = Record<CollectRatios>("Ratio")
                                             .field("amount_ratio_0", &CollectRatios::amount_ratio_0)
                                             .field("amount_ratio_1", &CollectRatios::amount_ratio_1);
  return r;
}

const Enum<PyUniswapV3CollectAmount>& dva::serial::Codec<PyUniswapV3CollectAmount>::describe() {
  static const Enum<PyUniswapV3CollectAmount> e = Enum<PyUniswapV3CollectAmount>("PyUniswapV3CollectAmount")
                                                      .untagged()
                                                      .variant("Normal")
                                                      .own_name("Normal")
                                                      .inline_schema()
                                                      .variant("Ratio")
                                                      .own_name("Ratio")
                                                      .inline_schema();
  return e;
}

const Record<PyUniswapV3SwapAmount>& dva::serial::Codec<PyUniswapV3SwapAmount>::describe() {
  static const Record<PyUniswapV3SwapAmount> r = Record<PyUniswapV3SwapAmount>("PyUniswapV3SwapAmount")
                                                     .field("amount0_in", &PyUniswapV3SwapAmount::amount0_in)
                                                     .skip_if_none()
                                                     .field("amount1_in", &PyUniswapV3SwapAmount::amount1_in)
                                                     .skip_if_none()
                                                     .field("amount0_out", &PyUniswapV3SwapAmount::amount0_out)
                                                     .skip_if_none()
                                                     .field("amount1_out", &PyUniswapV3SwapAmount::amount1_out)
                                                     .skip_if_none();
  return r;
}

const Record<UserMint>& dva::serial::Codec<UserMint>::describe() {
  static const Record<UserMint> r = Record<UserMint>("Mint")
                                        .field("from", &UserMint::from, kFromDoc)
                                        .skip_if_none()
                                        .flatten("tick", &UserMint::tick)
                                        .flatten("amount", &UserMint::amount)
                                        .field("token_id", &UserMint::token_id, kTokenIdDoc)
                                        .skip_if_none();
  return r;
}

const Record<UserBurn>& dva::serial::Codec<UserBurn>::describe() {
  static const Record<UserBurn> r = Record<UserBurn>("Burn")
                                        .field("from", &UserBurn::from, kFromDoc)
                                        .skip_if_none()
                                        .flatten("tick", &UserBurn::tick)
                                        .flatten("amount", &UserBurn::amount);
  return r;
}

const Record<UserSwap>& dva::serial::Codec<UserSwap>::describe() {
  static const Record<UserSwap> r = Record<UserSwap>("Swap")
                                        .field("from", &UserSwap::from, kFromDoc)
                                        .skip_if_none()
                                        .field("price_limit", &UserSwap::price_limit)
                                        .skip_if_none()
                                        .field("sqrt_price_limit_x96", &UserSwap::sqrt_price_limit_x96)
                                        .skip_if_none()
                                        .flatten("amount", &UserSwap::amount);
  return r;
}

const Record<UserCollect>& dva::serial::Codec<UserCollect>::describe() {
  static const Record<UserCollect> r = Record<UserCollect>("Collect")
                                           .field("from", &UserCollect::from, kFromDoc)
                                           .skip_if_none()
                                           .flatten("tick", &UserCollect::tick)
                                           .flatten("amount", &UserCollect::amount);
  return r;
}

const Enum<PyUniswapV3Action>& dva::serial::Codec<PyUniswapV3Action>::describe() {
  static const Enum<PyUniswapV3Action> e = Enum<PyUniswapV3Action>("PyUniswapV3Action")
                                               .adjacently_tagged("name", "args")
                                               .variant("mint")
                                               .own_name("Mint")
                                               .inline_schema()
                                               .variant("burn")
                                               .own_name("Burn")
                                               .inline_schema()
                                               .variant("swap")
                                               .own_name("Swap")
                                               .inline_schema()
                                               .variant("collect")
                                               .own_name("Collect")
                                               .inline_schema();
  return e;
}

const Enum<UserOrRaw>& dva::serial::Codec<UserOrRaw>::describe() {
  static const Enum<UserOrRaw> e =
      Enum<UserOrRaw>("UserOrRaw").untagged().variant("RawUniswapV3Action").variant("PyUniswapV3Action");
  return e;
}
