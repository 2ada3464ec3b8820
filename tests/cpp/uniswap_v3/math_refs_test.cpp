// Every library-level case recorded from the published contracts, replayed
// against the pool math. Values must match exactly; a revert must be an error
// with the same reason (a bare revert: any math error, or the stop the math
// makes for a result that no price can hold).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "uniswap_v3/math/full_math.hpp"
#include "uniswap_v3/math/sqrt_price_math.hpp"
#include "uniswap_v3/math/swap_math.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace math_refs_test {

using namespace dva;
using namespace dva::uv3;
using json = nlohmann::json;

// The common form in which a call's result is compared with its record. Numbers are kept as
// decimal text, so every integer width and the four-part swap step fit one list; message is filled
// for an error or a stop, and values then stays empty.
struct Outcome {
  enum class Kind { Value, Error, Stop } kind = Kind::Value;
  std::vector<std::string> values;
  std::string message;
};

// Recorded integers are JSON strings, parsed here into the exact type the function takes. Text
// that does not parse throws a runtime_error, which the test's InternalFault handler does not
// catch, so a broken record cannot pass for a revert.
template <class T>
T arg(const json& j) {
  auto r = T::parse(j.get<std::string>());
  if (!r.ok()) throw std::runtime_error("bad argument " + j.dump());
  return r.value();
}

template <class T>
std::string text(const T& v) {
  // Built-in integers have no to_dec(), so the choice must be made at compile time.
  if constexpr (std::is_integral_v<T>) return std::to_string(v);
  else return v.to_dec();
}

// Flattens a Result into an Outcome, as a value or an error but never a stop, since stops arrive
// as exceptions and are caught in the test loop.
template <class T, class E>
Outcome outcome(const Result<T, E>& r) {
  Outcome o;
  if (r.ok()) {
    if constexpr (std::is_same_v<T, SwapStep>) {
      const SwapStep& s = r.value();
      // The order matters: it is compared position by position with the recorded result list.
      o.values = {text(s.sqrt_ratio_next), text(s.amount_in), text(s.amount_out), text(s.fee_amount)};
    } else {
      o.values = {text(r.value())};
    }
  } else {
    o.kind = Outcome::Kind::Error;
    // LiquidityError is a bare enumerator whose text comes from to_string; the other error types
    // carry message().
    if constexpr (std::is_same_v<E, LiquidityError>) o.message = std::string(to_string(r.error()));
    else o.message = r.error().message();
  }
  return o;
}

// For functions that return a plain value and can therefore fail only by stopping.
template <class T>
Outcome value(const T& v) {
  Outcome o;
  o.values = {text(v)};
  return o;
}

using Handler = std::function<Outcome(const json& args)>;

// Maps each recorded function name to a call of its counterpart here. Arguments are taken by
// position, and the type given to arg sets the width and sign they are parsed with. A name without
// an entry is skipped by the test, so a new recorded function is checked only once it is added
// here.
std::map<std::string, Handler> handlers() {
  std::map<std::string, Handler> h;
  h["TickMath.getSqrtRatioAtTick"] = [](const json& a) { return outcome(get_sqrt_ratio_at_tick(arg<I24>(a[0]))); };
  h["TickMath.getTickAtSqrtRatio"] = [](const json& a) { return outcome(get_tick_at_sqrt_ratio(arg<U160>(a[0]))); };
  h["FullMath.mulDiv"] = [](const json& a) {
    return outcome(mul_div(arg<U256>(a[0]), arg<U256>(a[1]), arg<U256>(a[2])));
  };
  h["FullMath.mulDivRoundingUp"] = [](const json& a) {
    return outcome(mul_div_rounding_up(arg<U256>(a[0]), arg<U256>(a[1]), arg<U256>(a[2])));
  };
  h["UnsafeMath.divRoundingUp"] = [](const json& a) {
    return outcome(div_rounding_up(arg<U256>(a[0]), arg<U256>(a[1])));
  };
  h["SqrtPriceMath.getNextSqrtPriceFromInput"] = [](const json& a) {
    // The direction flag is a JSON boolean, unlike the numbers, so it is read without arg.
    return outcome(get_next_sqrt_price_from_input(arg<U160>(a[0]), arg<U128>(a[1]), arg<U256>(a[2]), a[3].get<bool>()));
  };
  h["SqrtPriceMath.getNextSqrtPriceFromOutput"] = [](const json& a) {
    return outcome(
        get_next_sqrt_price_from_output(arg<U160>(a[0]), arg<U128>(a[1]), arg<U256>(a[2]), a[3].get<bool>()));
  };
  h["SqrtPriceMath.getNextSqrtPriceFromAmount0RoundingUp"] = [](const json& a) {
    return outcome(get_next_sqrt_price_from_amount0_rounding_up(arg<U160>(a[0]), arg<U128>(a[1]), arg<U256>(a[2]),
                                                                a[3].get<bool>()));
  };
  h["SqrtPriceMath.getNextSqrtPriceFromAmount1RoundingDown"] = [](const json& a) {
    return outcome(get_next_sqrt_price_from_amount1_rounding_down(arg<U160>(a[0]), arg<U128>(a[1]),
                                                                  arg<U256>(a[2]), a[3].get<bool>()));
  };
  h["SqrtPriceMath.getAmount0Delta"] = [](const json& a) {
    return outcome(get_amount0_delta(arg<U160>(a[0]), arg<U160>(a[1]), arg<U128>(a[2]), a[3].get<bool>()));
  };
  h["SqrtPriceMath.getAmount1Delta"] = [](const json& a) {
    return outcome(get_amount1_delta(arg<U160>(a[0]), arg<U160>(a[1]), arg<U128>(a[2]), a[3].get<bool>()));
  };
  // The signed overload shares its name with the unsigned one, so the record tells them apart by
  // the "(int128)" suffix.
  h["SqrtPriceMath.getAmount0Delta(int128)"] = [](const json& a) {
    return outcome(get_amount0_delta_signed(arg<U160>(a[0]), arg<U160>(a[1]), arg<I128>(a[2])));
  };
  h["SqrtPriceMath.getAmount1Delta(int128)"] = [](const json& a) {
    return outcome(get_amount1_delta_signed(arg<U160>(a[0]), arg<U160>(a[1]), arg<I128>(a[2])));
  };
  h["SwapMath.computeSwapStep"] = [](const json& a) {
    return outcome(compute_swap_step(arg<U160>(a[0]), arg<U160>(a[1]), arg<U128>(a[2]), arg<I256>(a[3]),
                                     arg<U24>(a[4])));
  };
  h["LiquidityMath.addDelta"] = [](const json& a) {
    return outcome(add_liquidity_delta(arg<U128>(a[0]), arg<I128>(a[1])));
  };
  h["BitMath.mostSignificantBit"] = [](const json& a) {
    // The cast sends the bit index through the std::to_string branch of text().
    return value(static_cast<unsigned>(most_significant_bit(arg<U256>(a[0]))));
  };
  h["BitMath.leastSignificantBit"] = [](const json& a) {
    return value(static_cast<unsigned>(least_significant_bit(arg<U256>(a[0]))));
  };
  h["Tick.tickSpacingToMaxLiquidityPerTick"] = [](const json& a) {
    return value(tick_spacing_to_max_liquidity_per_tick(arg<I24>(a[0])));
  };
  return h;
}

// Where this system deliberately answers differently from the contract.
std::optional<Outcome> by_design(const std::string& fn, const json& args) {
  // A rounding-up division by zero is an error here; the EVM's DIV gives 0.
  if (fn == "UnsafeMath.divRoundingUp" && args[1].get<std::string>() == "0") {
    Outcome o;
    o.kind = Outcome::Kind::Error;
    o.message = "division by zero";
    return o;
  }
  // No value means that the recorded answer applies.
  return std::nullopt;
}

// A price beyond 160 bits from the token0 formula, and a bit scan of 0, are
// states the pool never reaches; called directly they stop the program.
bool may_stop(const std::string& fn) {
  // Only these functions may answer a bare revert with a stop; a stop from another function counts
  // as a failure.
  return fn == "SqrtPriceMath.getNextSqrtPriceFromAmount0RoundingUp" ||
         fn == "SqrtPriceMath.getNextSqrtPriceFromOutput" || fn == "BitMath.mostSignificantBit" ||
         fn == "BitMath.leastSignificantBit";
}

// Counts per function, by the way a case was settled. A mismatch adds to none of them, except that
// by_design is raised before its comparison.
struct Tally {
  int values = 0, reasons = 0, bare_errors = 0, bare_stops = 0, by_design = 0;
};

// Replays each recorded case through its handler, reduces the answer to an Outcome and judges it
// by the first rule that applies: a designed difference, a recorded value, a revert with a reason,
// or a bare revert.
TEST(UniswapV3MathRefs, EveryRecordedCase) {
  const std::string path = std::string(DVA_REFS_DIR) + "/uniswap_v3/math.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path;
  const json doc = json::parse(in);
  const auto table = handlers();
  std::map<std::string, Tally> tallies;
  std::map<std::string, int> skipped;
  int failures = 0;
  for (const json& c : doc.at("cases")) {
    const std::string fn = c.at("fn").get<std::string>();
    const json& args = c.at("args");
    const auto it = table.find(fn);
    if (it == table.end()) {
      // An unknown function is reported at the end but does not fail the test.
      ++skipped[fn];
      continue;
    }
    Outcome got;
    try {
      got = it->second(args);
    } catch (const InternalFault& f) {
      got.kind = Outcome::Kind::Stop;
      got.message = f.what();
    }
    Tally& t = tallies[fn];
    const bool reverts = c.value("revert", false);
    std::string problem;
    // Tested before the record's own verdict, because here the recorded answer is one this system
    // is meant not to give.
    if (auto designed = by_design(fn, args)) {
      ++t.by_design;
      if (got.kind != designed->kind || got.message != designed->message || got.values != designed->values)
        problem = "expected the designed difference";
    } else if (!reverts) {
      std::vector<std::string> expected;
      for (const auto& v : c.at("result")) expected.push_back(v.get<std::string>());
      // Comparing whole lists also catches a wrong number of values.
      if (got.kind != Outcome::Kind::Value || got.values != expected) problem = "value differs";
      else ++t.values;
    } else {
      const std::string reason = c.at("reason").get<std::string>();
      if (!reason.empty()) {
        // With a recorded reason only an error with exactly that text will do, so a stop fails
        // even for the functions in may_stop.
        if (got.kind != Outcome::Kind::Error || got.message != reason) problem = "expected reason " + reason;
        else ++t.reasons;
      } else if (got.kind == Outcome::Kind::Error) {
        ++t.bare_errors;
      } else if (got.kind == Outcome::Kind::Stop && got.message.rfind("Uint conversion error", 0) == 0 &&
                 may_stop(fn)) {
        ++t.bare_stops;
      } else {
        problem = "expected an error";
      }
    }
    if (!problem.empty()) {
      std::string detail;
      for (const auto& v : got.values) detail += v + " ";
      ADD_FAILURE() << fn << " " << args.dump() << ": " << problem << "\n  case: " << c.dump()
                    << "\n  got: " << detail << got.message;
      // Gives up at the 26th failure to keep the output readable; the summary below then covers
      // only the cases reached.
      if (++failures > 25) break;
    }
  }
  int total = 0;
  for (const auto& [fn, t] : tallies) {
    // The five counters exclude one another, so their sum counts each case once.
    const int n = t.values + t.reasons + t.bare_errors + t.bare_stops + t.by_design;
    total += n;
    std::cout << "  " << fn << ": " << n << " cases (" << t.values << " values, " << t.reasons
              << " reasons, " << t.bare_errors << " bare reverts as errors, " << t.bare_stops
              << " bare reverts as stops, " << t.by_design << " differing by design)\n";
  }
  for (const auto& [fn, n] : skipped) std::cout << "  skipped " << fn << ": " << n << " cases\n";
  std::cout << "  " << total << " cases checked\n";
  EXPECT_EQ(failures, 0);
}

}  // namespace math_refs_test
