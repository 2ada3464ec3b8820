// HistoricalFetcher: a data-source handle paired with a pool address, the
// source of the pages of a pool's historical data. Always held behind a
// shared pointer. Its stored form names the source only by a text
// ("VediduzoDataSource"); reading it takes the reading process's own source
// whatever the text says.
#pragma once

#include <memory>
#include <string>

#include "clock/data_source.hpp"
#include "core/address.hpp"

namespace dva::clock {

struct HistoricalFetcher {
  DataSourceHandle data_source;
  Address pool_address;

  // "HistoricalFetcher { data_source: VediduzoDataSource, pool_address: 0x... }"
  std::string debug() const;
};

}  // namespace dva::clock
