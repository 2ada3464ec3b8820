// How the rolling measures read their argument: as a source of returns, of
// values, or of both (the Calmar ratio). A SingleTimeseries is all three; a
// ReadyReturns lays the returns view over a series that already holds returns,
// so that they are not differenced a second time.
//
// The measures call only the series slot (returns_series or value_series),
// check_integrity and check_sampling. A series lent out by a slot is never
// copied; one built for the call is released with its handle.
#pragma once

#include <concepts>
#include <cstddef>

#include "timeseries/single_timeseries.hpp"

namespace dva::timeseries {

template <class S>
concept SeriesChecks = requires(const S& s, Duration period) {
  { s.len() } -> std::convertible_to<std::size_t>;
  { s.is_empty() } -> std::convertible_to<bool>;
  { s.check_integrity() } -> std::same_as<TsResult<void>>;
  { s.check_sampling(period) } -> std::same_as<TsResult<void>>;
};

template <class S>
concept ReturnsSource = SeriesChecks<S> && requires(const S& s) {
  { s.returns_series() } -> std::same_as<TsResult<SeriesHandle>>;
};

template <class S>
concept ValueSource = SeriesChecks<S> && requires(const S& s) {
  { s.value_series() } -> std::same_as<TsResult<SeriesHandle>>;
};

template <class S>
concept CalmarSource = ReturnsSource<S> && ValueSource<S>;

// A series of returns read as a returns source: its returns are the series
// itself, lent out without a check, a copy or differencing. Lives no longer
// than the series it views.
class ReadyReturns {
 public:
  explicit ReadyReturns(const SingleTimeseries& returns) noexcept : returns_(&returns) {}

  TsResult<SeriesHandle> returns_series() const { return SeriesHandle::borrowed(*returns_); }
  std::size_t len() const noexcept { return returns_->len(); }
  bool is_empty() const noexcept { return returns_->is_empty(); }
  TsResult<void> check_integrity() const { return returns_->check_integrity(); }
  TsResult<void> check_sampling(Duration period) const { return returns_->check_sampling(period); }

 private:
  const SingleTimeseries* returns_;
};

static_assert(CalmarSource<SingleTimeseries>);
static_assert(ReturnsSource<ReadyReturns>);

}  // namespace dva::timeseries
