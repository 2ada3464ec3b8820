// The twelve built-in scalar functions, looked up by name (byte for byte) and
// number of arguments, and their element-wise application to vectors.
//
//   min max abs sqrt exp ln pow log10 log erf normal_cdf @uniswap_v3_tick_to_spot
//
// A NaN argument gives NaN; domain errors and overflow give NaN; no function
// fails. erf is the Abramowitz-Stegun approximation 7.1.28 (absolute error
// below 3e-7) in decimal arithmetic; where its 16th power leaves the decimal
// range (|a| above about 9.39) it gives its limit, +-1, and normal_cdf then 0
// or 1.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/decimal.hpp"

namespace dva::microlang {

struct ScalarFunction {
  DecimalValue (*function)(std::span<const DecimalValue> args) = nullptr;
  std::size_t arity = 0;

  // Stops when the number of arguments is not the arity.
  DecimalValue call(std::span<const DecimalValue> args) const;
};

// The function of that name and arity, or nullptr.
const ScalarFunction* find_scalar_function(std::string_view name, std::size_t arity) noexcept;

// The function, or "Undefined scalar function '<name>' (with <n> arguments)".
Result<ScalarFunction, std::string> eval_scalar_function_lookup(std::string_view name, std::size_t arity);

// Element i of the result is the function applied to element i of every
// argument vector, in argument order. Stops when the number of vectors is not
// the arity, or with "All vec args don't have the same length".
std::vector<DecimalValue> apply_vector_function(const ScalarFunction& f,
                                                std::span<const std::vector<DecimalValue>> args);

// erf and the normal distribution function on their own (also used by tests).
DecimalValue decimal_erf(DecimalValue a) noexcept;
DecimalValue decimal_normal_cdf(DecimalValue a) noexcept;

}  // namespace dva::microlang
