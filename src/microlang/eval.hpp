// Evaluation of checked trees at one block: numbers are decimals (NaN for no
// number), conditions booleans. Overflow, division by zero, domain errors and
// non-finite metric results give NaN, never an error; a comparison with NaN is
// false except Ne, which is true. The first error ends the evaluation.
//
// Identifiers read the history (history.hpp); aggregations cut the metric's
// recorded series (resampled to one value a day for the daily functions) to
// their window and apply a metric function, from what the context's cache
// keeps of the series when it has one (history_cache.hpp; the same bits);
// calls reach the built-in scalar functions first, then the custom functions.
//
// Trees that come from stored state are not trusted: an unchecked identifier
// ("Unchecked identifier '<name>' cannot be evaluated") or a local aggregated
// ("Local variable '<name>' cannot be aggregated") is an error; custom
// functions may call each other up to kMaxCallDepth deep ("Custom function
// calls nested deeper than 64"). A bound whose time leaves the date-time range
// is "Time bound out of the date-time range".
//
// Nothing is allocated for a condition over identifiers, literals and
// built-in calls of up to kInlineArgs arguments; errors allocate their text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "microlang/history.hpp"
#include "microlang/tree.hpp"

namespace dva::microlang {

inline constexpr std::size_t kMaxCallDepth = 64;
inline constexpr std::size_t kInlineArgs = 8;

// Locals of one custom-function call (or of a condition: none). Binding a
// bound name replaces its value.
class LocalVariables {
 public:
  void bind(const std::string& name, DecimalValue v);
  const DecimalValue* find(std::string_view name) const noexcept;

 private:
  std::vector<std::pair<std::string, DecimalValue>> vars_;
};

// What a statement did: went on, or returned a value.
struct StatementFlow {
  bool returned = false;
  DecimalValue value;
};

Result<DecimalValue, ChainedError> eval_num_expr(const NumExpr& e, const EvalContext& ctx, LocalVariables& locals);
Result<bool, ChainedError> eval_bool_expr(const BoolExpr& e, const EvalContext& ctx, LocalVariables& locals);
Result<StatementFlow, ChainedError> exec_statement(const Statement& s, const EvalContext& ctx, LocalVariables& locals);
// "Invalid number of parameter for `<name>`; found <given>, expected <declared>",
// "No return on path", or the body's first error.
Result<DecimalValue, ChainedError> call_custom_function(const CustomFunction& f, std::span<const DecimalValue> args,
                                                        const EvalContext& ctx);

// Years of 365 days from the start block's time to the evaluated block's.
Result<double, ChainedError> elapsed_years(const EvalContext& ctx);
// The start block's time plus `years` (NaN as 0; saturating milliseconds).
Result<UtcTime, ChainedError> time_after_start(const EvalContext& ctx, double years);
Result<UtcTime, ChainedError> time_after_start(const clock::SimulationTime& time, double years);
// The whole milliseconds time_after_start adds to the start block's time.
std::int64_t millis_after_start(double years);
// `t` and `last_update`: the evaluated block's time; `t-<delay>`: that time
// less the delay, exact to the nanosecond; `t=<x>`: time_after_start(x).
// "Time bound out of the date-time range" when the time leaves the range.
Result<UtcTime, ChainedError> eval_bound(const BoundExpr& b, const EvalContext& ctx);

// The times a window holds, both included.
struct WindowTimes {
  UtcTime begin;
  UtcTime end;
};
// The window's bounds, but for a window that begins at or before the start
// block's time and not after its end: it begins at the earliest time there
// is, so that it holds
// the run's starting value, which the start block records as the value of
// the block before it (a block earlier than the start). For the daily
// functions (`daily`), a window whose start moves with t is left as it is:
// it holds as many daily values as its length in days, and reaches the
// starting one by itself once it begins at or before it.
Result<WindowTimes, ChainedError> eval_window(const Window& w, const EvalContext& ctx, bool daily = false);
// The samples with begin <= time <= end, with the series' sampling.
Result<timeseries::SingleTimeseries, ChainedError> window_series(const timeseries::SingleTimeseries& s, UtcTime begin,
                                                                 UtcTime end);

}  // namespace dva::microlang
