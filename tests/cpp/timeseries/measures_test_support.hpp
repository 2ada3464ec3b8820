// The six rolling measures behind one signature, for tests that hold for all.
#pragma once

#include <functional>
#include <vector>

#include "timeseries/ratios.hpp"

namespace dva::timeseries::test {

struct NamedMeasure {
  const char* name;
  std::function<TsResult<SingleTimeseries>(const SingleTimeseries&, Duration, Duration)> run;
  // Reads the series' values (one value per window of values) rather than
  // its returns (one value per window of returns).
  bool over_values;
  // Checks the series' integrity and sampling itself.
  bool checks_source;
};

inline std::vector<NamedMeasure> all_measures() {
  return {
      {"annualized_return", [](const auto& s, Duration p, Duration w) { return rolling_annualized_return(s, p, w); },
       false, false},
      {"volatility", [](const auto& s, Duration p, Duration w) { return rolling_volatility(s, p, w); }, false, true},
      {"sharpe_ratio", [](const auto& s, Duration p, Duration w) { return rolling_sharpe_ratio(s, p, w, 0.0); }, false,
       true},
      {"sortino_ratio", [](const auto& s, Duration p, Duration w) { return rolling_sortino_ratio(s, p, w, 0.0); },
       false, true},
      {"calmar_ratio", [](const auto& s, Duration p, Duration w) { return rolling_calmar_ratio(s, p, w, 0.0); }, false,
       true},
      {"max_drawdown", [](const auto& s, Duration p, Duration w) { return rolling_max_drawdown(s, p, w); }, true,
       true},
  };
}

}  // namespace dva::timeseries::test
