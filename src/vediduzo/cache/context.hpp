// The data-provider context: the connection descriptor and the cache and
// call-log settings, built once per process and shared read-only. The first
// use wins, whether it names a path (Python) or reads VEDIDUZO_CONFIG (the
// engine); a failure is kept and every later use reports its display text
// again. The settings are read only after the connection file loaded.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "vediduzo/cache/settings.hpp"
#include "vediduzo/config/connection_config.hpp"

namespace dva::vediduzo {

struct DataProviderContext {
  ConnectionDescriptor descriptor;
  CacheLoggerSettings settings;
  // A failure of the source names its call ("Error in <call>: <why>") where
  // the caller does not: the engine's calls, which no method of the library
  // names.
  bool names_calls = false;
};
using DataProviderContextHandle = std::shared_ptr<const DataProviderContext>;

// Loads the connection file at `path`, then the settings ("Vediduzo error:
// <its failure>" when either cannot be used).
Result<DataProviderContextHandle, QueryError> init_data_provider_config(const std::string& path);

// The process's context, built on first use from VEDIDUZO_CONFIG ("Environment
// variable VEDIDUZO_CONFIG: environment variable not found" / "... was not
// valid unicode" when it cannot be read, followed by "; set VEDIDUZO_CONFIG to
// the path of a connection file before the process's first data call
// (README.md, section "The connection file")").
Result<DataProviderContextHandle, QueryError> data_provider_context();
// The same, a first use building it from `path` (ignored afterwards).
Result<DataProviderContextHandle, QueryError> data_provider_context_for_path(const std::string& path);

}  // namespace dva::vediduzo
