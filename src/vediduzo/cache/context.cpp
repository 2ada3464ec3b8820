/*
 * Builds the data-provider context and keeps one outcome of that for the process.
 * data_provider_context and data_provider_context_for_path share a single once flag, so whichever
 * runs first fills g_context and the other's source is not consulted. A direct call of
 * init_data_provider_config leaves the stored outcome alone and builds a separate context.
 */
#include "vediduzo/cache/context.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clock/errors.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

namespace {

using Stored = Result<DataProviderContextHandle, QueryError>;

// g_context is written only under this flag and read only after call_once returns, so the reads
// need no lock.
std::once_flag g_once;
std::optional<Stored> g_context;

// What to do without a usable VEDIDUZO_CONFIG. The first use fixes the
// context for the process, so setting the variable later helps only a new
// process.
constexpr std::string_view kConfigRemedy =
    "; set VEDIDUZO_CONFIG to the path of a connection file before the process's first data call (README.md, "
    "section \"The connection file\")";

Stored from_environment() {
  const char* raw = std::getenv("VEDIDUZO_CONFIG");
  if (raw == nullptr || !serial::utf8_valid(raw)) {
    clock::DataAccessError e = clock::DataAccessError::EnvironmentVariable{
        raw == nullptr ? clock::EnvVarErrorKind::NotPresent : clock::EnvVarErrorKind::NotUnicode, "VEDIDUZO_CONFIG"};
    // The message is taken before e is moved into the chained error.
    std::string text = e.message();
    text += kConfigRemedy;
    return err(ChainedError::carrying(std::move(e), std::move(text)));
  }
  return init_data_provider_config(raw);
}

// A new error with the stored failure's display text as its message.
Stored handed_out(const Stored& s) {
  // The stored error is left in place for later callers; the new one is made from its message
  // alone, without the carried DataAccessError.
  if (s) return s.value();
  return err(QueryError(s.error().message()));
}

}  // namespace

Result<DataProviderContextHandle, QueryError> init_data_provider_config(const std::string& path) {
  auto descriptor = load_connection_config(path);
  if (!descriptor) return err(clock::DataAccessError(clock::DataAccessError::Vediduzo{descriptor.error()}).into_error());
  auto ctx = std::make_shared<DataProviderContext>();
  ctx->descriptor = std::move(descriptor).value();
  auto settings = load_cache_logger_settings();
  if (!settings) return err(clock::DataAccessError(clock::DataAccessError::Vediduzo{settings.error()}).into_error());
  ctx->settings = std::move(settings).value();
  return DataProviderContextHandle(std::move(ctx));
}

Result<DataProviderContextHandle, QueryError> data_provider_context() {
  // A returned error counts as done and is kept, whereas an exception leaves the flag unset and
  // the next use builds again.
  std::call_once(g_once, [] { g_context = from_environment(); });
  return handed_out(*g_context);
}

Result<DataProviderContextHandle, QueryError> data_provider_context_for_path(const std::string& path) {
  std::call_once(g_once, [&path] { g_context = init_data_provider_config(path); });
  return handed_out(*g_context);
}

}  // namespace dva::vediduzo
