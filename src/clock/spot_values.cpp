/*
 * Answers a list of moments with one fetch and a binary search per moment. The fetched rows are
 * split into two parallel lists, times and rates, which must keep the same length and order, since
 * an index found in one is used in the other. The search needs ascending times, so rows that
 * arrive out of order are sorted before the first lookup.
 */
#include "clock/spot_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace dva::clock {

namespace {

constexpr Duration kWindowTail = Duration::seconds(100);

DataAccessError generic_error(std::string text) {
  return DataAccessError(DataAccessError::Generic{ChainedError(std::move(text))});
}

}  // namespace

Result<std::vector<double>, DataAccessError> spot_values_at_timestamps(const DataSource& source, const Address& pool,
                                                                       std::span<const UtcTime> timestamps) {
  // This must come before minmax_element, which returns the end iterator for an empty list, and
  // that may not be dereferenced.
  if (timestamps.empty()) return std::vector<double>();
  const auto [earliest, latest] = std::minmax_element(timestamps.begin(), timestamps.end());
  auto window_end = latest->plus(kWindowTail);
  if (!window_end) return err(generic_error("The spot value window ends beyond the time range"));
  DVA_TRY(std::optional<ExchangeRateRows> series,
          source.uniswap_v3_pool_exchange_rate(pool, BlockNumberOrTimestamp::timestamp(*earliest),
                                               BlockNumberOrTimestamp::timestamp(window_end.value()), std::nullopt,
                                               std::nullopt));
  // A missing series is an error, while a series with no rows passes here and gives NaN for each
  // moment below.
  if (!series) return err(generic_error("No data available for the given pool address"));

  std::vector<UtcTime> times;
  std::vector<double> rates;
  times.reserve(series->size());
  rates.reserve(series->size());
  for (const auto& row : *series) {
    times.push_back(row.timestamp);
    rates.push_back(row.exchange_rate);
  }
  if (!std::is_sorted(times.begin(), times.end())) {
    // Sort the row positions, equal times in the order received, then move
    // each list once.
    std::vector<std::size_t> order(times.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // For times 30, 10, 10 the order becomes 1, 2, 0: the two equal rows stay as received.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    std::vector<UtcTime> sorted_times;
    std::vector<double> sorted_rates;
    sorted_times.reserve(order.size());
    sorted_rates.reserve(order.size());
    for (std::size_t i : order) {
      sorted_times.push_back(times[i]);
      sorted_rates.push_back(rates[i]);
    }
    times = std::move(sorted_times);
    rates = std::move(sorted_rates);
  }

  std::vector<double> values;
  values.reserve(timestamps.size());
  for (const UtcTime& moment : timestamps) {
    if (times.empty()) {
      values.push_back(std::numeric_limits<double>::quiet_NaN());
      continue;
    }
    // The last row at or before the moment, or the first row.
    const auto after = std::upper_bound(times.begin(), times.end(), moment);
    // For times 10, 20, 20, 30 and moment 20, upper_bound stops at index 3 and i is 2, the later
    // of the equal rows. For moment 5 it stops at the beginning, where subtracting 1 would wrap,
    // so index 0 is used.
    const std::size_t i = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
    values.push_back(rates[i]);
  }
  return values;
}

}  // namespace dva::clock
