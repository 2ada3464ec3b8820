// Error values of the pool math. MathError and LiquidityError are small
// copyable values; PoolError is the general error a pool operation returns:
// the revert reason of the published contracts ("T", "R", "LO", ...), a
// computed message, one of the two typed errors, or a general error report
// with its causes (the metrics' failures), always displaying exactly its text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/wide_int.hpp"

namespace dva::uv3 {

struct MathError {
  enum class Kind : std::uint8_t { DivisionByZero, Zero, Overflow, Custom };
  Kind kind;
  // For Custom: the failed condition, a text with static lifetime.
  const char* condition = nullptr;

  static constexpr MathError division_by_zero() noexcept { return {Kind::DivisionByZero}; }
  static constexpr MathError overflow() noexcept { return {Kind::Overflow}; }
  static constexpr MathError custom(const char* condition) noexcept { return {Kind::Custom, condition}; }
  static constexpr MathError from(ArithError e) noexcept {
    return e == ArithError::DivisionByZero ? division_by_zero() : overflow();
  }

  // "division by zero", "zero", "ovewrflow" or "failed condition: <text>".
  std::string message() const;
  friend bool operator==(const MathError& a, const MathError& b) noexcept {
    return a.kind == b.kind && (a.kind != Kind::Custom || std::string_view(a.condition) == b.condition);
  }
};

enum class LiquidityError : std::uint8_t {
  Overflow,   // "LA"
  Underflow,  // "LS"
};
std::string_view to_string(LiquidityError e) noexcept;

class PoolError {
 public:
  // A revert reason or other fixed text; it must outlive the error (a literal).
  static PoolError reason(const char* static_text) noexcept { return PoolError(Static{static_text}); }
  static PoolError text(std::string message) { return PoolError(std::move(message)); }
  PoolError(MathError e) noexcept : v_(e) {}
  PoolError(LiquidityError e) noexcept : v_(e) {}
  PoolError(ChainedError e) noexcept : v_(std::move(e)) {}


  std::string message() const;
  const MathError* math() const noexcept { return std::get_if<MathError>(&v_); }
  const LiquidityError* liquidity() const noexcept { return std::get_if<LiquidityError>(&v_); }
  // As a general error report: a report held is returned as it is; a typed
  // error is carried whole (find<MathError>() / find<LiquidityError>() give
  // it back); a text becomes the message.
  ChainedError into_error() const;

  friend bool operator==(const PoolError& a, const PoolError& b) { return a.message() == b.message(); }

 private:
  struct Static {
    const char* text;
  };
  explicit PoolError(Static s) noexcept : v_(s) {}
  explicit PoolError(std::string s) : v_(std::move(s)) {}
  std::variant<Static, std::string, MathError, LiquidityError, ChainedError> v_;
};

}  // namespace dva::uv3
