/*
 * Turns the pool math's error values into display text or a general error report. Both PoolError
 * conversions dispatch on the held alternative through std::visit, and typed errors take their
 * wording from MathError::message and to_string, so they read the same either way.
 */
#include "uniswap_v3/math/error.hpp"

namespace dva::uv3 {

std::string MathError::message() const {
  switch (kind) {
    case Kind::DivisionByZero:
      return "division by zero";
    case Kind::Zero:
      return "zero";
    case Kind::Overflow:
      return "ovewrflow";
    case Kind::Custom:
      // A null condition leaves only the prefix, since building a std::string from a null pointer
      // is undefined.
      return std::string("failed condition: ") + (condition ? condition : "");
  }
  return "ovewrflow";
}

std::string_view to_string(LiquidityError e) noexcept {
  return e == LiquidityError::Overflow ? "LA" : "LS";
}

// PoolError equality compares this text, so reason("LA") equals a held LiquidityError::Overflow
// although the alternatives differ.
std::string PoolError::message() const {
  struct Visitor {
    std::string operator()(const Static& s) const { return s.text; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const MathError& e) const { return e.message(); }
    std::string operator()(const LiquidityError& e) const { return std::string(to_string(e)); }
    std::string operator()(const ChainedError& e) const { return e.message(); }
  };
  return std::visit(Visitor{}, v_);
}

ChainedError PoolError::into_error() const {
  struct Visitor {
    ChainedError operator()(const Static& s) const { return ChainedError(s.text); }
    ChainedError operator()(const std::string& s) const { return ChainedError(s); }
    ChainedError operator()(const MathError& e) const { return ChainedError::carrying(e, e.message()); }
    ChainedError operator()(const LiquidityError& e) const {
      return ChainedError::carrying(e, std::string(to_string(e)));
    }
    ChainedError operator()(const ChainedError& e) const { return e; }
  };
  return std::visit(Visitor{}, v_);
}

}  // namespace dva::uv3
