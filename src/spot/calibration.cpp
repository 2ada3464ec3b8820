/*
 * Derives the parameters of a white-noise process from a span of daily values. The values are laid
 * on daily times counted from the genesis time, made into a series, and passed to a rolling
 * volatility whose first result is used. A window that is too long or has too few values stops the
 * program, while failures of the series or the volatility come back as errors.
 */
#include "spot/calibration.hpp"

#include <vector>

#include "base/fault.hpp"
#include "clock/simulation_time.hpp"
#include "timeseries/ratios.hpp"

namespace dva::spot {

namespace {
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::uint64_t kDefaultWindowDays = 30;
}  // namespace

Result<WGNProcessConfigCalibrated, RandomProcessError> calibrate_white_noise_process(const TokenSymbol& base,
                                                                                     const TokenSymbol& quote,
                                                                                     std::span<const double> values,
                                                                                     std::uint64_t n) {
  const std::uint64_t days = n == 0 ? kDefaultWindowDays : n;
  // Keeps the window within 64 bits even when counted in milliseconds: the limit is 106751991167
  // days.
  if (days > static_cast<std::uint64_t>(INT64_MAX / 1000 / kDaySeconds)) dva::stop("TimeDelta::days out of bounds");
  // `days` is at least 1 here, so this also guarantees that values[0] exists.
  if (values.size() < days) dva::stop("calibration needs one value per day of its window");
  const std::int64_t window_seconds = static_cast<std::int64_t>(days) * kDaySeconds;

  std::vector<UtcTime> times;
  times.reserve(days);
  const UtcTime genesis = clock::SimulationBlockProvider::genesis();
  for (std::uint64_t k = 0; k < days; ++k)
    times.push_back(timeseries::moved_by(genesis, Duration::days(static_cast<std::int64_t>(k))));
  // Must come before the next statement, which moves `times` away.
  const std::optional<Duration> sampling = timeseries::computed_sampling(times);
  auto series = timeseries::SingleTimeseries::make(std::move(times),
                                                   std::vector<double>(values.begin(), values.begin() + days), sampling);
  if (!series) return err(RandomProcessError::metrics(series.error()));
  // Three daily values give two daily returns, so for n = 3 the window is 259200 - 86400 = 172800
  // seconds, or two days.
  auto vol = timeseries::rolling_volatility(series.value(), Duration::days(1),
                                            Duration::seconds(window_seconds - kDaySeconds));
  if (!vol) return err(RandomProcessError::metrics(vol.error()));
  if (vol.value().values.empty()) return err(RandomProcessError::calibration("no volatility computed"));
  WGNProcessConfigCalibrated config;
  config.pair = TokenSymbolPair{base, quote};
  config.s0 = values[0];
  config.mean = values[0];
  config.vol = vol.value().values.front();
  return config;
}

}  // namespace dva::spot
