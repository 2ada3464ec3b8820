#include "microlang/eval.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "microlang/history_cache.hpp"
#include "microlang/metric_functions.hpp"
#include "microlang/scalar_functions.hpp"
#include "timeseries/resample.hpp"

namespace dva::microlang {
namespace {

constexpr double kMillisPerYear = 31536000000.0;

using NumResult = Result<DecimalValue, ChainedError>;

ChainedError message(std::string text) { return ChainedError(std::move(text)); }
ChainedError out_of_range() { return message("Time bound out of the date-time range"); }

// One evaluation: the context and how deep custom functions are nested.
class Evaluator {
 public:
  Evaluator(const EvalContext& ctx, std::size_t depth) : ctx_(ctx), depth_(depth) {}

  NumResult num(const NumExpr& e, LocalVariables& locals) {
    switch (e.v.index()) {
      case NumExpr::kLiteral: return std::get<NumExpr::kLiteral>(e.v);
      case NumExpr::kIdentifier: return identifier(std::get<NumExpr::kIdentifier>(e.v), locals);
      case NumExpr::kCall: return call(std::get<NumExpr::kCall>(e.v), locals);
      case NumExpr::kAggregation: return aggregation(std::get<NumExpr::kAggregation>(e.v));
      default: {
        // Both operands always, the left first; arithmetic failures are NaN.
        const auto& [l, r] = e.operands();
        DVA_TRY(DecimalValue a, num(*l, locals));
        DVA_TRY(DecimalValue b, num(*r, locals));
        switch (e.v.index()) {
          case NumExpr::kAdd: return a + b;
          case NumExpr::kSub: return a - b;
          case NumExpr::kMul: return a * b;
          case NumExpr::kDiv: return a / b;
          default: return a.pow(b);
        }
      }
    }
  }

  Result<bool, ChainedError> boolean(const BoolExpr& e, LocalVariables& locals) {
    if (e.is_comparison()) {
      const auto& [l, r] = e.comparison();
      DVA_TRY(DecimalValue a, num(*l, locals));
      DVA_TRY(DecimalValue b, num(*r, locals));
      if (a.is_nan() || b.is_nan()) return e.v.index() == BoolExpr::kNe;
      std::partial_ordering o = compare(a, b);
      switch (e.v.index()) {
        case BoolExpr::kEq: return o == 0;
        case BoolExpr::kNe: return o != 0;
        case BoolExpr::kLt: return o < 0;
        case BoolExpr::kLe: return o <= 0;
        case BoolExpr::kGt: return o > 0;
        default: return o >= 0;
      }
    }
    switch (e.v.index()) {
      case BoolExpr::kAnd: {
        DVA_TRY(bool left, boolean(*std::get<0>(e.logic_operands()), locals));
        if (!left) return false;
        return boolean(*std::get<1>(e.logic_operands()), locals);
      }
      case BoolExpr::kOr: {
        DVA_TRY(bool left, boolean(*std::get<0>(e.logic_operands()), locals));
        if (left) return true;
        return boolean(*std::get<1>(e.logic_operands()), locals);
      }
      case BoolExpr::kNot: {
        DVA_TRY(bool inner, boolean(*std::get<BoolExpr::kNot>(e.v), locals));
        return !inner;
      }
      default: return std::get<BoolExpr::kLiteral>(e.v);
    }
  }

  Result<StatementFlow, ChainedError> statement(const Statement& s, LocalVariables& locals) {
    switch (s.v.index()) {
      case Statement::kAssign: {
        const auto& [name, e] = std::get<Statement::kAssign>(s.v);
        DVA_TRY(DecimalValue v, num(*e, locals));
        locals.bind(name, v);
        return StatementFlow{};
      }
      case Statement::kIfElse: {
        const auto& [cond, then_list, else_list] = std::get<Statement::kIfElse>(s.v);
        DVA_TRY(bool c, boolean(*cond, locals));
        for (const Statement& inner : c ? then_list : else_list) {
          DVA_TRY(StatementFlow flow, statement(inner, locals));
          if (flow.returned) return flow;
        }
        return StatementFlow{};
      }
      default: {
        DVA_TRY(DecimalValue v, num(*std::get<Statement::kReturn>(s.v), locals));
        return StatementFlow{true, v};
      }
    }
  }

  NumResult custom(const CustomFunction& f, std::span<const DecimalValue> args) {
    if (args.size() != f.args.size())
      return err(message("Invalid number of parameter for `" + f.name + "`; found " + std::to_string(args.size()) +
                         ", expected " + std::to_string(f.args.size())));
    if (depth_ >= kMaxCallDepth)
      return err(message("Custom function calls nested deeper than " + std::to_string(kMaxCallDepth)));
    LocalVariables locals;
    for (std::size_t i = 0; i < args.size(); ++i) locals.bind(f.args[i], args[i]);
    Evaluator inner(ctx_, depth_ + 1);
    for (const Statement& s : f.statements) {
      DVA_TRY(StatementFlow flow, inner.statement(s, locals));
      if (flow.returned) return flow.value;
    }
    return err(message("No return on path"));
  }

 private:
  NumResult identifier(const Identifier& id, LocalVariables& locals) {
    switch (id.v.index()) {
      case Identifier::kField: return field(std::get<Identifier::kField>(id.v));
      case Identifier::kLocal: {
        const std::string& name = std::get<Identifier::kLocal>(id.v);
        if (const DecimalValue* v = locals.find(name)) return *v;
        return err(message("Undefined local variable '" + name));
      }
      default: return err(unchecked(id));
    }
  }

  static ChainedError unchecked(const Identifier& id) {
    return message("Unchecked identifier '" + std::get<Identifier::kUnchecked>(id.v).value.name +
                   "' cannot be evaluated");
  }

  NumResult field(const SimulationField& f) {
    if (field_is_global(f)) {
      DVA_TRY(double years, elapsed_years(ctx_));
      return Decimal::from_f64(years);
    }
    return metric_value_at_block(ctx_, f);
  }

  NumResult call(const NumExpr::Call& c, LocalVariables& locals) {
    const auto& [name, args] = c;
    std::array<DecimalValue, kInlineArgs> inline_values;
    std::vector<DecimalValue> spilled;
    std::span<DecimalValue> values;
    if (args.size() <= kInlineArgs) {
      values = std::span<DecimalValue>(inline_values.data(), args.size());
    } else {
      spilled.resize(args.size());
      values = spilled;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      DVA_TRY(DecimalValue v, num(args[i], locals));
      values[i] = v;
    }
    if (const ScalarFunction* f = find_scalar_function(name, args.size())) return f->call(values);
    if (const CustomFunction* f = custom_function_or_null(ctx_.parameters.custom_functions(), name, args.size()))
      return custom(*f, values);
    return err(message("Undefined function " + name + " (with " + std::to_string(args.size()) + " arguments)"));
  }

  NumResult aggregation(const NumExpr::Aggregation& a) {
    const auto& [name, series_expr, window] = a;
    DVA_TRY(MetricFunction fn, eval_metric_function_lookup(name).map_err([](std::string s) { return message(s); }));
    const SimulationField* field = series_expr.v.index() == VecExpr::kIdentifier &&
                                           series_expr.identifier().v.index() == Identifier::kField
                                       ? &std::get<Identifier::kField>(series_expr.identifier().v)
                                       : nullptr;
    if (fn.kind == MetricFunction::Kind::Plain && field != nullptr &&
        (has_window_folds(ctx_.folded, *field) || folded_records(ctx_.folded, *field) != nullptr)) {
      if (std::optional<NumResult> r = plain_after_window_fold(fn, *field, window)) return std::move(*r);
    }
    if (field != nullptr && ctx_.cache != nullptr) {
      if (std::optional<NumResult> r = from_cache(fn, *field, window)) return std::move(*r);
    }
    if (fn.kind == MetricFunction::Kind::Plain && field != nullptr) {
      if (const FoldedRecords* folded = folded_records(ctx_.folded, *field)) {
        if (std::optional<NumResult> r = plain_after_folded(fn, *field, *folded, window)) return std::move(*r);
      }
      if (std::optional<NumResult> r = plain_on_synthetic_chain(fn, *field, window)) return std::move(*r);
    }
    DVA_TRY(timeseries::SingleTimeseries series, series_of(series_expr));
    if (fn.kind == MetricFunction::Kind::DailySeries) {
      DVA_TRY(auto daily, timeseries::resample_timeseries(series, Duration::days(1)));
      series = std::move(daily);
      // The daily values of dropped records come from their fold; the later
      // ones do not depend on them.
      const FoldedRecords* folded = field == nullptr ? nullptr : folded_records(ctx_.folded, *field);
      if (folded != nullptr && folded->daily && folded->daily->size() <= series.values.size()) {
        for (std::size_t i = 0; i < folded->daily->size(); ++i)
          series.values[i] = std::bit_cast<double>((*folded->daily)[i]);
      }
    }
    DVA_TRY(WindowTimes times, eval_window(window, ctx_, fn.kind == MetricFunction::Kind::DailySeries));
    DVA_TRY(timeseries::SingleTimeseries cut, window_series(series, times.begin, times.end));
    DVA_TRY(double result, fn.apply(cut).map_err([](std::string s) { return message(s); }));
    return Decimal::from_f64(result);
  }

  // The aggregation from what the cache keeps of the field's records, with
  // the result and the errors of the records read afresh. Nothing when the
  // records must be read to decide (a field without a list, records the
  // cache cannot place, a daily grid too long: reading them reports it).
  std::optional<NumResult> from_cache(const MetricFunction& fn, const SimulationField& f, const Window& window) {
    auto it = ctx_.history.find(f);
    if (it == ctx_.history.end()) return std::nullopt;
    CachedSeries* series = ctx_.cache->sync(ctx_.time, f, it->second, folded_records(ctx_.folded, f));
    if (series == nullptr) return std::nullopt;
    const timeseries::SingleTimeseries* daily = nullptr;
    if (fn.kind == MetricFunction::Kind::DailySeries && (daily = series->daily()) == nullptr) return std::nullopt;
    auto times = eval_window(window, ctx_, fn.kind == MetricFunction::Kind::DailySeries);
    if (!times) return NumResult(err(std::move(times).error()));
    const auto [begin, end] = times.value();
    if (fn.kind == MetricFunction::Kind::Plain) {
      const std::size_t from = window.begin.v.index();
      const bool slides = from == BoundExpr::kCurrentTime || from == BoundExpr::kDelayedCurrentTime ||
                          from == BoundExpr::kLastUpdate;
      return NumResult(Decimal::from_f64(fn.folded(series->fold(begin, end, fn.reads, slides))));
    }
    auto cut = window_series(*daily, begin, end);
    if (!cut) return NumResult(err(std::move(cut).error()));
    auto result = fn.apply(cut.value());
    if (!result) return NumResult(err(message(std::move(result).error())));
    return NumResult(Decimal::from_f64(*result));
  }

  // A plain function over a window from the first record of a list whose
  // dropped records were folded: that fold extended by the list's records
  // from the second on, up to the window's end. Nothing when the window
  // starts later (it reads only records still held) or a record's time
  // cannot be read (reading the records reports it).
  std::optional<NumResult> plain_after_folded(const MetricFunction& fn, const SimulationField& f,
                                              const FoldedRecords& folded, const Window& window) {
    auto it = ctx_.history.find(f);
    if (it == ctx_.history.end() || it->second.empty()) return std::nullopt;
    const MetricRecords& records = it->second;
    auto first = record_time(ctx_.time, records.front());
    if (!first) return std::nullopt;
    auto times = eval_window(window, ctx_);
    if (!times) return NumResult(err(std::move(times).error()));
    const auto [begin, end] = times.value();
    if (begin > end || begin > first.value()) return std::nullopt;
    std::optional<WindowFold> whole = held_up_to(folded.fold(), records, end);
    if (!whole) return std::nullopt;
    return NumResult(Decimal::from_f64(fn.folded(*whole)));
  }

  // A plain function over a window from a fixed time after the run's start,
  // or to a fixed time, when its records were dropped: their fold (from the
  // first record at or after the window's start, or from the first record;
  // to the window's end, or to `t`), extended by the list's records from
  // the second on, up to the window's end, kept in the cache when there is
  // one. This comes before the cache's other folds, which know nothing of
  // such a fold. Nothing when no such fold stands for the window (it reads
  // only records still held, or the fold from the first record), or a
  // record's time cannot be read (reading the records reports it).
  std::optional<NumResult> plain_after_window_fold(const MetricFunction& fn, const SimulationField& f,
                                                   const Window& window) {
    if (window.begin.v.index() != BoundExpr::kExactTime) return std::nullopt;
    std::optional<std::int64_t> until;
    if (window.end.v.index() == BoundExpr::kExactTime) {
      const Decimal& years = std::get<BoundExpr::kExactTime>(window.end.v);
      until = millis_after_start(years.is_nan() ? 0.0 : years.to_f64());
    }
    auto it = ctx_.history.find(f);
    if (it == ctx_.history.end() || it->second.empty()) return std::nullopt;
    const MetricRecords& records = it->second;
    auto first = record_time(ctx_.time, records.front());
    if (!first) return std::nullopt;
    auto times = eval_window(window, ctx_);
    if (!times) return NumResult(err(std::move(times).error()));
    const auto [begin, end] = times.value();
    if (begin > end) return std::nullopt;
    // A window that holds the first record reads the fold from it.
    const bool from_first = !(first.value() < begin);
    if (from_first && !until) return std::nullopt;
    // The fold to the window's end from its start: from the first record,
    // or the earliest fold from the window's start on.
    const FoldedRecords* folded = nullptr;
    for (const FoldedRecords& r : *ctx_.folded) {
      if (r.field != f || r.until != until || r.from.has_value() == from_first) continue;
      if (from_first) {
        folded = &r;
        break;
      }
      if (folded != nullptr && *r.from >= *folded->from) continue;
      auto from = record_time(ctx_.time, MetricRecord{*r.from, {}});
      if (!from) return std::nullopt;
      if (!(from.value() < begin)) folded = &r;
    }
    // A window from the first record to a time before the second one has
    // no fold of its own (nothing it reads was dropped), but the fold from
    // the first record to `t` is no stand-in for it.
    if (folded == nullptr && from_first) {
      WindowFold fold;
      // A window that ends before the first record holds nothing.
      if (first.value() > end) return NumResult(Decimal::from_f64(fn.folded(fold)));
      fold.add(records.front().value.to_f64());
      std::optional<WindowFold> whole = held_up_to(fold, records, end);
      if (!whole) return std::nullopt;
      return NumResult(Decimal::from_f64(fn.folded(*whole)));
    }
    if (folded == nullptr) return std::nullopt;
    auto through = record_time(ctx_.time, MetricRecord{folded->through, {}});
    if (!through || through.value() > end) return std::nullopt;
    if (ctx_.cache != nullptr) {
      if (CachedSeries* series = ctx_.cache->sync(ctx_.time, f, records, folded_records(ctx_.folded, f)))
        return NumResult(Decimal::from_f64(fn.folded(series->fold_after(*folded, end))));
    }
    std::optional<WindowFold> whole = held_up_to(folded->fold(), records, end);
    if (!whole) return std::nullopt;
    return NumResult(Decimal::from_f64(fn.folded(*whole)));
  }

  // The fold extended by the list's records from the second on, up to
  // `end`; nothing when a record's time cannot be read.
  std::optional<WindowFold> held_up_to(WindowFold fold, const MetricRecords& records, UtcTime end) const {
    for (auto r = records.begin() + 1; r != records.end(); ++r) {
      auto t = record_time(ctx_.time, *r);
      if (!t) return std::nullopt;
      if (t.value() > end) break;
      fold.add(r->value.to_f64());
    }
    return fold;
  }

  // A plain function over a window on the 12-second chain, where block times
  // rise with the blocks: the window is found by bisection and only its
  // values are read, with the result the whole series would give. Nothing
  // when another path must decide (another chain, records out of order, a
  // block beyond the time range: the whole series reports those).
  std::optional<NumResult> plain_on_synthetic_chain(const MetricFunction& fn, const SimulationField& f,
                                                    const Window& window) {
    using clock::SimulationBlockProvider;
    if (!std::holds_alternative<SimulationBlockProvider>(ctx_.time.block_provider)) return std::nullopt;
    auto it = ctx_.history.find(f);
    if (it == ctx_.history.end()) return std::nullopt;
    const MetricRecords& records = it->second;
    // Walked by iterator: indexing a deque divides at every step.
    const auto falls = std::adjacent_find(records.begin(), records.end(), [](const MetricRecord& a, const MetricRecord& b) {
      return b.block <= a.block;
    });
    if (falls != records.end()) return std::nullopt;
    if (!records.empty() && !SimulationBlockProvider::time_of_block(records.back().block)) return std::nullopt;
    auto times = eval_window(window, ctx_);
    if (!times) return NumResult(err(std::move(times).error()));
    const auto [begin, end] = times.value();
    auto time_of = [](const MetricRecord& r) { return SimulationBlockProvider::time_of_block(r.block).value(); };
    auto lo = std::partition_point(records.begin(), records.end(),
                                   [&](const MetricRecord& r) { return time_of(r) < begin; });
    auto hi = begin > end ? lo : std::partition_point(lo, records.end(), [&](const MetricRecord& r) {
      return time_of(r) <= end;
    });
    // Reused between evaluations on this thread: a window allocates once.
    thread_local std::vector<double> values;
    values.clear();
    for (auto r = lo; r != hi; ++r) values.push_back(r->value.to_f64());
    auto result = fn.plain(values);
    if (!result) return NumResult(err(message(std::move(result).error())));
    return NumResult(Decimal::from_f64(*result));
  }

  Result<timeseries::SingleTimeseries, ChainedError> series_of(const VecExpr& v) {
    const Identifier& id = v.identifier();
    if (id.v.index() == Identifier::kUnchecked) return err(unchecked(id));
    if (id.v.index() == Identifier::kLocal)
      return err(message("Local variable '" + std::get<Identifier::kLocal>(id.v) + "' cannot be aggregated"));
    const SimulationField& f = std::get<Identifier::kField>(id.v);
    if (v.v.index() == VecExpr::kIdentifier) return metric_timeseries(ctx_, f);
    const std::string& fname = std::get<0>(std::get<VecExpr::kCall1>(v.v));
    DVA_TRY(ScalarFunction fn, eval_scalar_function_lookup(fname, 1).map_err([](std::string s) { return message(s); }));
    DVA_TRY(timeseries::SingleTimeseries s, metric_timeseries(ctx_, f));
    std::vector<std::vector<DecimalValue>> input(1);
    input[0].reserve(s.values.size());
    for (double x : s.values) input[0].push_back(Decimal::from_f64(x));
    std::vector<DecimalValue> applied = apply_vector_function(fn, input);
    std::vector<double> values;
    values.reserve(applied.size());
    for (const DecimalValue& d : applied) values.push_back(d.to_f64());
    return timeseries::SingleTimeseries::make(std::move(s.timestamps), std::move(values), s.sampling);
  }

  const EvalContext& ctx_;
  std::size_t depth_;
};

}  // namespace

void LocalVariables::bind(const std::string& name, DecimalValue v) {
  for (auto& [n, value] : vars_)
    if (n == name) {
      value = v;
      return;
    }
  vars_.emplace_back(name, v);
}

const DecimalValue* LocalVariables::find(std::string_view name) const noexcept {
  for (const auto& [n, value] : vars_)
    if (n == name) return &value;
  return nullptr;
}

Result<DecimalValue, ChainedError> eval_num_expr(const NumExpr& e, const EvalContext& ctx, LocalVariables& locals) {
  return Evaluator(ctx, 0).num(e, locals);
}

Result<bool, ChainedError> eval_bool_expr(const BoolExpr& e, const EvalContext& ctx, LocalVariables& locals) {
  return Evaluator(ctx, 0).boolean(e, locals);
}

Result<StatementFlow, ChainedError> exec_statement(const Statement& s, const EvalContext& ctx, LocalVariables& locals) {
  return Evaluator(ctx, 0).statement(s, locals);
}

Result<DecimalValue, ChainedError> call_custom_function(const CustomFunction& f, std::span<const DecimalValue> args,
                                                        const EvalContext& ctx) {
  return Evaluator(ctx, 0).custom(f, args);
}

namespace {
// The evaluated block's and the start block's times: a block before the
// first cached row reads that row's time, as everywhere else in the run.
Result<UtcTime, ChainedError> block_time(const EvalContext& ctx, std::uint64_t block) {
  auto t = ctx.time.try_timestamp_at_block_or_first(block);
  if (!t) return err(ChainedError::carrying(t.error(), t.error().message()));
  return t.value();
}
}  // namespace

Result<double, ChainedError> elapsed_years(const EvalContext& ctx) {
  DVA_TRY(UtcTime now, block_time(ctx, ctx.block));
  DVA_TRY(UtcTime start, block_time(ctx, ctx.time.start_block.value));
  return static_cast<double>(now.since(start).whole_millis()) / kMillisPerYear;
}

Result<UtcTime, ChainedError> time_after_start(const EvalContext& ctx, double years) {
  return time_after_start(ctx.time, years);
}

std::int64_t millis_after_start(double years) {
  double m = years * kMillisPerYear;
  std::int64_t millis = 0;
  if (std::isnan(m))
    millis = 0;
  else if (m >= 9223372036854775807.0)
    millis = std::numeric_limits<std::int64_t>::max();
  else if (m <= -9223372036854775808.0)
    millis = std::numeric_limits<std::int64_t>::min();
  else
    millis = static_cast<std::int64_t>(m);  // truncation toward zero
  return millis;
}

Result<UtcTime, ChainedError> time_after_start(const clock::SimulationTime& time, double years) {
  const std::int64_t millis = millis_after_start(years);
  auto start = time.try_timestamp_at_block_or_first(time.start_block.value);
  if (!start) return err(ChainedError::carrying(start.error(), start.error().message()));
  auto t = start.value().plus(Duration::millis(millis));
  if (!t) return err(out_of_range());
  return t.value();
}

Result<UtcTime, ChainedError> eval_bound(const BoundExpr& b, const EvalContext& ctx) {
  switch (b.v.index()) {
    case BoundExpr::kLastUpdate:
    case BoundExpr::kCurrentTime: return block_time(ctx, ctx.block);
    case BoundExpr::kDelayedCurrentTime: {
      // Whole milliseconds, not years: a bound on a record's time keeps it.
      const std::optional<std::int64_t> delay = std::get<BoundExpr::kDelayedCurrentTime>(b.v).millis();
      DVA_TRY(UtcTime now, block_time(ctx, ctx.block));
      if (!delay) return err(out_of_range());
      auto t = now.plus(-Duration::millis(*delay));
      if (!t) return err(out_of_range());
      return t.value();
    }
    default: {
      const Decimal x = std::get<BoundExpr::kExactTime>(b.v);
      return time_after_start(ctx, x.is_nan() ? 0.0 : x.to_f64());
    }
  }
}

Result<WindowTimes, ChainedError> eval_window(const Window& w, const EvalContext& ctx, bool daily) {
  DVA_TRY(UtcTime begin, eval_bound(w.begin, ctx));
  DVA_TRY(UtcTime end, eval_bound(w.end, ctx));
  DVA_TRY(UtcTime start, block_time(ctx, ctx.time.start_block.value));
  static const UtcTime earliest = UtcTime::from_civil(CivilTime{UtcTime::kMinYear}).value();
  // The daily grid starts at the starting value, stamped a block before the
  // start, so a k-day window whose start moves with t holds k daily values
  // as it stands: stretched back to the starting value from anywhere
  // between it and the start, it would hold k + 1.
  const bool on_grid = daily && begin <= start && w.begin.v.index() == BoundExpr::kDelayedCurrentTime;
  // A window that begins after its end stays empty.
  if (begin <= start && begin <= end && !on_grid) begin = earliest;
  return WindowTimes{begin, end};
}

Result<timeseries::SingleTimeseries, ChainedError> window_series(const timeseries::SingleTimeseries& s, UtcTime begin,
                                                                 UtcTime end) {
  // The timestamps of a series only increase: the window is one slice.
  const std::size_t n = std::min(s.timestamps.size(), s.values.size());
  auto first = std::lower_bound(s.timestamps.begin(), s.timestamps.begin() + static_cast<std::ptrdiff_t>(n), begin);
  auto last = std::upper_bound(first, s.timestamps.begin() + static_cast<std::ptrdiff_t>(n), end);
  if (begin > end) last = first;
  const auto from = static_cast<std::size_t>(first - s.timestamps.begin());
  const auto count = static_cast<std::size_t>(last - first);
  return timeseries::SingleTimeseries::from_slices(std::span<const UtcTime>(s.timestamps).subspan(from, count),
                                                   std::span<const double>(s.values).subspan(from, count), s.sampling);
}

}  // namespace dva::microlang
