/*
 * Resolves built-in function names against a constant table and applies the entry found to one row
 * of decimals or, row by row, to whole vectors. Table entries run behind a wrapper that answers
 * NaN for a NaN argument, and behind an arity check that lets the plain functions index their
 * arguments unchecked. The two approximations at the end can also be called directly, so they test
 * for NaN themselves.
 */
#include "microlang/scalar_functions.hpp"

#include "base/cut_short.hpp"

#include "base/fault.hpp"

namespace dva::microlang {
namespace {

// The value is mantissa / 10^scale, so dec(705230784, 10) is 0.0705230784. The result is
// dereferenced without a test, so pass only constants that fit a Decimal.
Decimal dec(std::uint64_t mantissa, std::uint32_t scale) { return *Decimal::from_parts(mantissa, scale, false); }

bool any_nan(std::span<const DecimalValue> args) {
  for (const auto& a : args)
    if (a.is_nan()) return true;
  return false;
}

DecimalValue fn_min(std::span<const DecimalValue> a) { return compare(a[0], a[1]) > 0 ? a[1] : a[0]; }
DecimalValue fn_max(std::span<const DecimalValue> a) { return compare(a[0], a[1]) < 0 ? a[1] : a[0]; }
DecimalValue fn_abs(std::span<const DecimalValue> a) { return a[0].abs(); }
DecimalValue fn_sqrt(std::span<const DecimalValue> a) { return a[0].sqrt(); }
DecimalValue fn_exp(std::span<const DecimalValue> a) { return a[0].exp(); }
DecimalValue fn_ln(std::span<const DecimalValue> a) { return a[0].ln(); }
DecimalValue fn_pow(std::span<const DecimalValue> a) { return a[0].pow(a[1]); }
DecimalValue fn_log10(std::span<const DecimalValue> a) { return a[0].log10(); }
// The value comes first and the base second: log(8, 2) is ln 8 / ln 2, about 3.
DecimalValue fn_log(std::span<const DecimalValue> a) { return a[0].ln() / a[1].ln(); }
DecimalValue fn_erf(std::span<const DecimalValue> a) { return decimal_erf(a[0]); }
DecimalValue fn_normal_cdf(std::span<const DecimalValue> a) { return decimal_normal_cdf(a[0]); }
DecimalValue fn_tick_to_spot(std::span<const DecimalValue> a) { return Decimal::from_f64(1.0001).pow(a[0]); }

struct ScalarEntry {
  std::string_view name;
  ScalarFunction f;
};

// NaN arguments are caught before the table's functions run.
template <DecimalValue (*F)(std::span<const DecimalValue>)>
DecimalValue nan_checked(std::span<const DecimalValue> args) {
  return any_nan(args) ? Decimal::nan() : F(args);
}

// Each arity must cover the highest index its function reads, since ScalarFunction::call checks
// the arguments against nothing else.
const ScalarEntry kScalarTable[] = {
    {"min", {&nan_checked<fn_min>, 2}},
    {"max", {&nan_checked<fn_max>, 2}},
    {"abs", {&nan_checked<fn_abs>, 1}},
    {"sqrt", {&nan_checked<fn_sqrt>, 1}},
    {"exp", {&nan_checked<fn_exp>, 1}},
    {"ln", {&nan_checked<fn_ln>, 1}},
    {"pow", {&nan_checked<fn_pow>, 2}},
    {"log10", {&nan_checked<fn_log10>, 1}},
    {"log", {&nan_checked<fn_log>, 2}},
    {"erf", {&nan_checked<fn_erf>, 1}},
    {"normal_cdf", {&nan_checked<fn_normal_cdf>, 1}},
    {"@uniswap_v3_tick_to_spot", {&nan_checked<fn_tick_to_spot>, 1}},
};

}  // namespace

DecimalValue ScalarFunction::call(std::span<const DecimalValue> args) const {
  if (args.size() != arity)
    stop("scalar function called with " + std::to_string(args.size()) + " arguments instead of " +
         std::to_string(arity));
  return function(args);
}

const ScalarFunction* find_scalar_function(std::string_view name, std::size_t arity) noexcept {
  // The first entry with the name settles the search: min with three arguments gives nullptr, and
  // a second entry for min with another arity would not be found.
  for (const auto& e : kScalarTable)
    if (e.name == name) return e.f.arity == arity ? &e.f : nullptr;
  return nullptr;
}

Result<ScalarFunction, std::string> eval_scalar_function_lookup(std::string_view name, std::size_t arity) {
  if (const ScalarFunction* f = find_scalar_function(name, arity)) return *f;
  return err("Undefined scalar function '" + cut_short(name) + "' (with " + std::to_string(arity) + " arguments)");
}

std::vector<DecimalValue> apply_vector_function(const ScalarFunction& f,
                                                std::span<const std::vector<DecimalValue>> args) {
  if (args.size() != f.arity)
    stop("vector function called with " + std::to_string(args.size()) + " vectors instead of " +
         std::to_string(f.arity));
  // With no vectors there is no args[0] to take the length from; this is reached only when the
  // arity is 0.
  if (args.empty()) return {};
  std::size_t n = args[0].size();
  for (const auto& a : args)
    if (a.size() != n) stop("All vec args don't have the same length");
  std::vector<DecimalValue> out;
  out.reserve(n);
  // One buffer serves all rows, as each pass overwrites every slot. For min over {5, 2} and {3, 4}
  // the rows are (5, 3) and (2, 4), giving {3, 2}.
  std::vector<DecimalValue> row(args.size());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < args.size(); ++j) row[j] = args[j][i];
    out.push_back(f.call(row));
  }
  return out;
}

// Evaluates 1 - 1 / sum^16 on |a| and restores the sign at the end, as erf is odd. For a = 1 the
// sum is about 1.12255, its 16th power about 6.357 and the result about 0.8427.
DecimalValue decimal_erf(DecimalValue a) noexcept {
  if (a.is_nan()) return a;
  const bool negative = a.is_negative();
  const Decimal x = a.abs();
  static const Decimal kC[6] = {dec(705230784, 10), dec(422820123, 10), dec(92705272, 10),
                                dec(1520143, 10),   dec(2765672, 10),   dec(430638, 10)};
  Decimal one = Decimal::from_u64(1);
  Decimal sum = one;
  Decimal power = one;
  bool overflow = false;
  // The coefficients are ordered from x^1 to x^6, so power gains one factor of x before each is
  // used.
  for (const Decimal& c : kC) {
    power = power * x;
    Decimal term = c * power;
    sum = sum + term;
    if (power.is_nan() || term.is_nan() || sum.is_nan()) {
      overflow = true;
      break;
    }
  }
  Decimal sixteenth = overflow ? Decimal::nan() : sum.powi(16);
  // Beyond the decimal range the reciprocal is far below the approximation's
  // error: the function is at its limit.
  Decimal r = sixteenth.is_nan() ? one : one - one / sixteenth;
  return negative ? -r : r;
}

DecimalValue decimal_normal_cdf(DecimalValue a) noexcept {
  if (a.is_nan()) return a;
  static const Decimal kSqrt2 = dec(14142135623730951ull, 16);
  Decimal one = Decimal::from_u64(1);
  // Maps erf's range of -1 to 1 onto 0 to 1; a = 0 gives 1/2.
  return (one + decimal_erf(a / kSqrt2)) / Decimal::from_u64(2);
}

}  // namespace dva::microlang
