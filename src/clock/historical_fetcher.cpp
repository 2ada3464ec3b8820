/*
 * Builds a fetcher's debug text: a fixed source name and the pool address.
 */
#include "clock/historical_fetcher.hpp"

namespace dva::clock {

std::string HistoricalFetcher::debug() const {
  return "HistoricalFetcher { data_source: VediduzoDataSource, pool_address: " + pool_address.lower_text() + " }";
}

}  // namespace dva::clock
