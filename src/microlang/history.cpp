/*
 * Reads recorded metrics for evaluation, converts folds to and from their stored bits, and does
 * the arithmetic of the daily grid. The single-value read looks only at a list's last record,
 * while the series read walks the list in order and stamps each record with its block's time. Grid
 * times and counts are both measured from the first record's time, so an index means the same day
 * in either.
 */
#include "microlang/history.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "timeseries/resample.hpp"

namespace dva::microlang {

std::string field_display_name(const EvalContext& ctx, const SimulationField& f) {
  auto name = ctx.parameters.metric_to_str(f);
  return cut_short(name ? name.value() : f.debug());
}

Result<DecimalValue, ChainedError> metric_value_at_block(const EvalContext& ctx, const SimulationField& f) {
  // Block 0 has no predecessor, and the unsigned subtraction would wrap to the largest block
  // number.
  const std::uint64_t previous = ctx.block == 0 ? 0 : ctx.block - 1;
  const MetricHistory& values = ctx.latest != nullptr ? *ctx.latest : ctx.history;
  auto it = values.find(f);
  if (it == values.end() || it->second.empty())
    return err(ChainedError("Metric name " + field_display_name(ctx, f) + " does not exist in simulation"));
  const MetricRecord& last = it->second.back();
  // Evaluating block 10 needs a last record for block 9: one for block 8 is an error, and so is
  // one already appended for block 10.
  if (last.block != previous)
    return err(ChainedError("No metric " + field_display_name(ctx, f) + " available in block BlockNumber(" +
                            std::to_string(previous) + "), last available in block BlockNumber(" +
                            std::to_string(last.block) + ")"));
  return last.value;
}

Result<timeseries::SingleTimeseries, ChainedError> metric_timeseries(const EvalContext& ctx, const SimulationField& f) {
  auto it = ctx.history.find(f);
  if (it == ctx.history.end())
    return err(ChainedError("Metric name " + field_display_name(ctx, f) + " does not exist in simulation"));
  const MetricRecords& records = it->second;
  std::vector<UtcTime> times;
  std::vector<double> values;
  times.reserve(records.size());
  values.reserve(records.size());
  for (const MetricRecord& r : records) {
    auto t = record_time(ctx.time, r);
    // One record the clock cannot place fails the whole read; no partial series is returned.
    if (!t) return err(ChainedError::carrying(t.error(), t.error().message()));
    times.push_back(t.value());
    values.push_back(r.value.to_f64());
  }
  return timeseries::SingleTimeseries::make(std::move(times), std::move(values), std::nullopt);
}

FoldedRecords FoldedRecords::of(SimulationField f, std::uint64_t through, const WindowFold& fold,
                                std::optional<std::uint64_t> from, std::optional<std::int64_t> until) {
  using Bits = std::uint64_t;
  // The values follow the member order of FoldedRecords; as most are 64-bit integers, reordering
  // the members there would mix them up without a type error. The closing nullopt leaves daily
  // unset.
  return FoldedRecords{std::move(f),
                       through,
                       fold.count,
                       std::bit_cast<Bits>(fold.sum),
                       std::bit_cast<Bits>(fold.min),
                       std::bit_cast<Bits>(fold.max),
                       std::bit_cast<Bits>(fold.first),
                       std::bit_cast<Bits>(fold.last),
                       from,
                       until,
                       std::nullopt};
}

// The field, from, until and daily stay as they are, so the entry goes on serving the same windows
// with a longer fold.
void FoldedRecords::set(std::uint64_t through_block, const WindowFold& fold) {
  using Bits = std::uint64_t;
  through = through_block;
  count = fold.count;
  sum = std::bit_cast<Bits>(fold.sum);
  min = std::bit_cast<Bits>(fold.min);
  max = std::bit_cast<Bits>(fold.max);
  first = std::bit_cast<Bits>(fold.first);
  last = std::bit_cast<Bits>(fold.last);
}

WindowFold FoldedRecords::fold() const {
  WindowFold w;
  w.count = static_cast<std::size_t>(count);
  w.sum = std::bit_cast<double>(sum);
  w.min = std::bit_cast<double>(min);
  w.max = std::bit_cast<double>(max);
  w.first = std::bit_cast<double>(first);
  w.last = std::bit_cast<double>(last);
  return w;
}

// Value i stands i whole days after the first: with a first time of 06:30 on 1 March, i = 3 gives
// 06:30 on 4 March.
UtcTime daily_grid_time(UtcTime first, std::size_t i) {
  if (i == 0) return first;
  Duration offset;
  // An offset too large for a Duration stops here instead of giving a wrong grid time.
  if (!Duration::days(1).checked_mul(static_cast<std::int64_t>(i), offset))
    stop("date-time out of range: grid offset overflows");
  return timeseries::moved_by(first, offset);
}

std::size_t daily_grid_count(UtcTime first, UtcTime last) {
  const auto nanos = [](Duration d) {
    // Widened before multiplying, as 64 bits of nanoseconds run out after about 292 years.
    return static_cast<__int128>(d.secs()) * Duration::kNanosPerSec + d.subsec_nanos();
  };
  // Needed ahead of the division, which truncates toward zero: a last time half a day before the
  // first would otherwise count as 1.
  if (last < first) return 0;
  // The first time itself counts, hence the 1 added: a span of 2.5 days gives 2 + 1 = 3 grid
  // times, and a span of zero gives 1.
  return static_cast<std::size_t>(nanos(last.since(first)) / nanos(Duration::days(1))) + 1;
}

double daily_value(UtcTime before_time, double before, UtcTime at_time, double at, UtcTime g) {
  return timeseries::interpolate({before_time, before}, {at_time, at}, g);
}

const FoldedRecords* folded_records(const FoldedHistory* folded, const SimulationField& f) {
  if (folded == nullptr) return nullptr;
  // Entries with from or until are passed over, since they cover only part of the records a window
  // from the first record needs.
  for (const FoldedRecords& r : *folded)
    if (r.field == f && !r.from && !r.until) return &r;
  return nullptr;
}

bool has_window_folds(const FoldedHistory* folded, const SimulationField& f) {
  if (folded == nullptr) return false;
  return std::any_of(folded->begin(), folded->end(),
                     [&](const FoldedRecords& r) { return r.field == f && (r.from || r.until); });
}

}  // namespace dva::microlang
