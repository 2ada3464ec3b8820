/*
 * Reads and writes the user form's numbers, keeping those the decimal cannot hold, and lays out
 * the keys of both action forms. A number goes through read_user_number, which tries an exact or
 * cut decimal first, then the ordinary decimal codec, and last a float kept in `beyond`;
 * write_user_number and text() turn that float back into a text the reader accepts. The describe
 * functions build on one another: the action enums name the action records, which flatten the tick
 * and amount descriptions into their own keys. UserOrRaw stands on top and chooses between the two
 * forms.
 */
#include "uniswap_v3/actions/action_types.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/codecs.hpp"
#include "core/number_codecs.hpp"

using namespace dva::uv3;
using dva::serial::Enum;
using dva::serial::Record;
using dva::serial::Kind;
using dva::serial::Value;

namespace {
// Shared by all eight action records, so that `from` is explained in the same words in both forms.
constexpr const char* kFromDoc =
    "override address of sender, useful with agents. if the wallet does not exist it has infinite liquidity";
constexpr const char* kTokenIdDoc = "the label of the position, used to query the position in uniswap_v3_agent_metrics";
constexpr const char* kCollectDoc = "if the burn should auto collect";
}  // namespace

namespace {

// A finite float whose magnitude is 2^96 or more, or an infinity: the
// number beyond the decimal's range. Nothing for any other value.
std::optional<double> beyond_decimal(double f) {
  // NaN needs its own test: it compares false with everything, so it would pass the magnitude
  // check and come back as a number beyond the decimal. The bound 2^96 is exact as a double:
  // 7.9e28 stays below it and gives nothing, 8e28 is returned.
  if (std::isnan(f) || std::fabs(f) < std::ldexp(1.0, 96)) return std::nullopt;
  return f;
}

// A text in plain or scientific notation ("_" anywhere), or an infinity
// ("inf", "infinity", ".inf" in any case, with a sign), as a float; digits
// beyond any float give the infinity of their sign.
std::optional<double> float_of_text(std::string_view text) {
  // from_chars knows no "_", and the words below are compared in lower case: "1_000E3" becomes
  // "1000e3".
  std::string digits;
  for (char c : text) {
    if (c == '_') continue;
    digits += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view body = digits;
  // The sign is taken off here and put back on the result, because from_chars refuses a leading
  // "+", and so that "+inf" and "-.inf" meet the same three words.
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (body == "inf" || body == "infinity" || body == ".inf")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // from_chars would also read words such as "nan"; this filter turns them away, and with them any
  // byte outside ASCII.
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) return std::nullopt;
  double f = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), f, std::chars_format::general);
  // The whole text must be used up: "1.5.2" stops at the second point and is no number. The test
  // can stand before the error code because from_chars reports where the number ended even when it
  // is out of range.
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: only the large ones are beyond the
    // decimal (a tiny one reads as the decimal it is, or not at all).
    const auto e = body.find('e');
    // Tells the two range errors apart by the sign of the exponent: "1e-400" gives nothing, while
    // "1e400" goes on to become an infinity.
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    if (tiny) return std::nullopt;
    // from_chars leaves f untouched on a range error, so it would still be 0 without this line.
    f = std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    // An empty text or a lone sign ends here: the body is empty, so the end pointer matched above
    // although no digit was read.
    return std::nullopt;
  }
  return negative ? -f : f;
}

// A number written with more digits than the decimal holds (more than 28
// places, or 30 and more significant digits with a fraction), its extra
// digits cut, toward 0: the decimal would round them, and an amount one
// smallest unit above the one written asks for more than the user has.
// Nothing for a text the decimal holds as written, or that is no plain or
// scientific number ("_" anywhere).
std::optional<dva::Decimal> cut_to_decimal(std::string_view text) {
  constexpr long kMaxPlaces = 28;
  constexpr std::string_view kLimit = "79228162514264337593543950336";  // 2^96, the first mantissa too large
  std::string digits;  // significant digits, without leading zeros
  long places = 0;     // digits after the point
  bool negative = false, any = false, point = false;
  std::size_t i = 0;
  // Needed only before the sign; the digit loops pass over "_" themselves.
  auto skip = [&] {
    while (i < text.size() && text[i] == '_') ++i;
  };
  skip();
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') continue;
    // A second point is not taken here: it falls to the break below and is then refused as
    // leftover text.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    any = true;
    // Zeros after the point count as places even when they are not kept as digits: "0.05" gives
    // digits "5" and places 2, which is still 5 * 10^-2.
    if (point) ++places;
    if (!digits.empty() || c != '0') digits.push_back(c);
  }
  // Asks for a digit seen, not a digit kept, since "0.00" is a number that leaves `digits` empty.
  // "inf" and "." stop here.
  if (!any) return std::nullopt;
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    bool edigits = false;
    for (; i < text.size(); ++i) {
      if (text[i] == '_') continue;
      // The bound is checked before each further digit, so the exponent cannot pass 1000009 and
      // the arithmetic on long stays far from overflow, however many digits are written.
      if (text[i] < '0' || text[i] > '9' || exponent > 100000) return std::nullopt;
      exponent = exponent * 10 + (text[i] - '0');
      edigits = true;
    }
    // "1e" and "1e+" have no exponent digits and are no numbers.
    if (!edigits) return std::nullopt;
    if (eneg) exponent = -exponent;
  }
  // Anything left over, such as a unit or a trailing space, makes the text no number.
  if (i != text.size()) return std::nullopt;
  // value = digits * 10^-scale; cut digits while the scale is above 28 or the
  // mantissa is 2^96 or more and a fraction is left to cut.
  long scale = places - exponent;
  // With equal lengths and no leading zeros, comparing the texts gives the same order as comparing
  // the numbers, so no wide integer is needed.
  auto too_large = [&] {
    return digits.size() > kLimit.size() || (digits.size() == kLimit.size() && digits >= kLimit);
  };
  const bool held = scale <= kMaxPlaces && !too_large();
  // A whole number has no fraction to cut, and dropping its digits would change its size: "1e30"
  // has digits "1" and scale -30 and is left to the caller's other readings. A plain zero has no
  // digits and also goes the ordinary way.
  if (held || scale <= 0 || digits.empty()) return std::nullopt;
  // Each step drops the last digit and one place, which cuts toward 0 for either sign.
  // "12345678901.1234567890123456789" has 30 digits at scale 19; one step leaves 29 digits at
  // scale 18, below the limit because they begin with 1. The loop stops at scale 0, so digits
  // before the point are not touched.
  while (scale > 0 && !digits.empty() && (scale > kMaxPlaces || too_large())) {
    digits.pop_back();
    --scale;
  }
  // A number smaller than the last place loses every digit: "1e-30" becomes "0e-29".
  if (digits.empty()) digits = "0";
  std::string cut;
  if (negative) cut.push_back('-');
  cut += digits;
  cut.push_back('e');
  cut += std::to_string(-scale);
  // Written as an integer with an exponent, so the parser has no surplus digits to round. If the
  // whole part alone is too large, the cut ends at scale 0 with a mantissa still over the limit; a
  // refusal here sends the caller on to the float.
  auto d = dva::Decimal::parse_plain_or_scientific(cut);
  if (!d) return std::nullopt;
  return d.value();
}

// A decimal's text or, beyond it, the float's ("inf" for an infinity).
std::string beyond_text(double beyond) {
  if (std::isinf(beyond)) return beyond < 0 ? "-inf" : "inf";
  return dva::json_float_text(beyond);
}

}  // namespace

namespace dva::uv3 {

// Zero can serve as the mark for "not beyond", because a number is stored in `beyond` only when
// its magnitude is at least 2^96.
template <class Form>
std::string UserNumber<Form>::text() const {
  return beyond != 0.0 ? beyond_text(beyond) : value.to_string();
}

// The name before the bracket is taken from the debug text of a default Form, so
// "Amount(Normal(...))" yields "Amount" and one body serves both forms.
template <class Form>
std::string UserNumber<Form>::debug() const {
  if (beyond != 0.0) {
    const std::string form = Form{}.debug();
    return form.substr(0, form.find('(')) + "(Beyond(" + beyond_text(beyond) + "))";
  }
  return Form{value}.debug();
}

}  // namespace dva::uv3

// The bodies of text() and debug() are visible only in this file, so each Form in use must be
// instantiated here; a new one without its line would fail to link.
template struct dva::uv3::UserNumber<dva::Amount>;
template struct dva::uv3::UserNumber<dva::AmountRatio>;

// Fills exactly one of the two outputs: an ordinary number goes to `value` with `beyond` at 0, a
// number past the decimal to `beyond` with `value` at NaN. `beyond` is cleared first, so an object
// that is read into again keeps no earlier number.
dva::serial::Status dva::uv3::read_user_number(const serial::Decoder& d, Decimal& value, double& beyond) {
  beyond = 0.0;
  DVA_CHECK(d.pending());
  const Value resolved = d.resolved();
  std::optional<double> far;
  if (resolved.kind() == Kind::Float) {
    // Digits kept as written (an integer beyond 64 bits, a Python Decimal)
    // are read exactly when the decimal holds them; a float is beyond it or
    // read as an Amount is.
    if (resolved.flags() & Value::kNumberText) {
      // The cut must come before the exact parse: once the decimal has rounded, the surplus digits
      // can no longer be cut toward 0.
      if (auto cut = cut_to_decimal(resolved.text())) {
        value = *cut;
        return {};
      }
      if (auto exact = Decimal::parse_plain_or_scientific(resolved.text())) {
        value = exact.value();
        return {};
      }
      far = float_of_text(resolved.text());
      // A text that reads as a float below 2^96 clears `far` again and goes to the decimal codec
      // below.
      if (far) far = beyond_decimal(*far);
    } else {
      far = beyond_decimal(resolved.as_float());
    }
  }
  // Texts are cut before the codec sees them, for the same reason as number texts above. One with
  // bad UTF-8 is left to the codec, so that the codec's own error is reported.
  if (!far && resolved.kind() == Kind::String && !(resolved.flags() & Value::kBadUtf8)) {
    if (auto cut = cut_to_decimal(resolved.text())) {
      value = *cut;
      return {};
    }
  }
  if (!far) {
    // Within the decimal's range, and for every value it refuses, a number
    // reads as an Amount does.
    serial::Status st = serial::Codec<Decimal>::read(d, value);
    // Success ends here, and so does the failure of anything but a text. A text gets one more try,
    // as the codec refuses "1e30" though it is a valid amount.
    if (st || resolved.kind() != Kind::String) return st;
    far = float_of_text(resolved.text());
    if (far) far = beyond_decimal(*far);
    // A text that is no large number, such as "abc", keeps the codec's error.
    if (!far) return st;
  }
  // With `beyond` set, `value` holds no usable number; code must look at `beyond` first, as
  // to_f64() and text() do.
  value = Decimal::nan();
  beyond = *far;
  return {};
}

// A number beyond the decimal is written as a text because JSON has no infinity. It survives a
// round trip: "1e+30" and "-inf" come back through the text branch of read_user_number to the same
// float.
void dva::uv3::write_user_number(serial::Encoder& e, const Decimal& value, double beyond) {
  if (beyond != 0.0)
    e.string(beyond_text(beyond));
  else
    serial::Codec<Decimal>::write(e, value);
}

// Like the other descriptions below, it is built once, on the first call, and every later call
// returns the same object. The strings are the keys of the payload, so renaming one changes what
// callers must send.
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
  // token_id is not marked skip_if_none here, unlike in UserMint. The ticks are flattened, so
  // tick_lower and tick_upper stand beside `amount` and there is no "tick" key.
  static const Record<RawMint> r = Record<RawMint>("RawMint")
                                       .field("from", &RawMint::from, kFromDoc)
                                       .skip_if_none()
                                       .flatten("tick", &RawMint::tick)
                                       .field("amount", &RawMint::amount)
                                       .field("token_id", &RawMint::token_id, kTokenIdDoc);
  return r;
}

const Record<RawBurn>& dva::serial::Codec<RawBurn>::describe() {
  // `collect` may be left out and is then false. The default in the schema is stated separately
  // from the initializer in RawBurn, so the two must be changed together.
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
  // The only action record that flattens nothing, and the only one marked map_only.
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
  // Two flattened records share one level here, so their keys must stay distinct: tick_lower and
  // tick_upper beside amount_0_requested and amount_1_requested.
  static const Record<RawCollect> r = Record<RawCollect>("RawCollect")
                                          .field("from", &RawCollect::from, kFromDoc)
                                          .skip_if_none()
                                          .flatten("tick", &RawCollect::tick)
                                          .flatten("amount_requested", &RawCollect::amount_requested);
  return r;
}

const Enum<RawUniswapV3Action>& dva::serial::Codec<RawUniswapV3Action>::describe() {
  // The variant calls name no type, so they match the alternatives of the std::variant by
  // position: a reordering there must be repeated here, or a tag would read the wrong record.
  // own_name repeats the name the record gives itself.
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
  // A second flattening: the action flattens this choice, and the choice flattens its PrefixTick,
  // so the keys reach the level of "args" unwrapped.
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
  // Without a tag the keys alone decide, ticks before prices: args that hold both pairs are read
  // as ticks, and the prices do not count.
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

// The four amount records differ only in their key, and the key is what selects the alternative in
// the untagged choices below. Two records with the same key would make the later one unreachable.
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
  // `amount` is tried first, so args with both `amount` and `amount0` mean liquidity. A mint has
  // no ratio, as a share needs a position to be a share of.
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
  // The mint's choices in the same order, with the ratio added last: `amount0` given together with
  // `amount_ratio` wins over it.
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
  // Both amounts are plain fields, not optional ones, so a collect from one side still names the
  // other, for instance with 0.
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
  // The keys of the two alternatives do not overlap. If args hold both pairs, the amounts are
  // taken, being listed first.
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
  // All four are optional, so this description also fits args with none of them or with several;
  // it does not itself settle which one counts.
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
  // `tick` and `amount` are both untagged choices over the same leftover keys, so a key added to
  // one must not be a key of the other.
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
  // Has no `collect` key, unlike the raw burn.
  static const Record<UserBurn> r = Record<UserBurn>("Burn")
                                        .field("from", &UserBurn::from, kFromDoc)
                                        .skip_if_none()
                                        .flatten("tick", &UserBurn::tick)
                                        .flatten("amount", &UserBurn::amount);
  return r;
}

const Record<UserSwap>& dva::serial::Codec<UserSwap>::describe() {
  // The limit may come as a price or as the pool's own square root form; both are optional and
  // kept apart as two fields, with no choice made while reading.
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
  // These tags lack the "raw_" prefix of the raw form. That difference is what lets UserOrRaw tell
  // the forms apart, so no tag may appear in both enums.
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
  // The raw form is tried first: "raw_mint" is settled there, while "mint" matches none of its
  // tags and falls to the user form. The order follows the alternatives of the std::variant.
  static const Enum<UserOrRaw> e =
      Enum<UserOrRaw>("UserOrRaw").untagged().variant("RawUniswapV3Action").variant("PyUniswapV3Action");
  return e;
}
