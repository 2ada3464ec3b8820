// The data provider `ViriraveZiriVuziride` as its methods see it: the
// process's data-provider context and runtime, the cached call run by
// blocking on that runtime with the interpreter lock let go of, and its
// failures as ZadadezeZeziDedidudiDeduz.
// The data sets' methods are declared in python/datasets/ (see
// python/data_set_method.hpp); the provider's own (the constructor and the
// spot values) are in data_provider.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "clock/errors.hpp"
#include "clock/runtime.hpp"
#include "python/class_layer.hpp"
#include "python/interrupts.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/datasets/route.hpp"

namespace dva::py {

// The provider's own process-wide runtime, separate from the engine's: made
// by the first construction and kept, or its failure ("<kProviderRuntimeFailure>
// <reason>"), for the process.
inline constexpr std::string_view kProviderRuntimeFailure =
    "ViriraveZiriVuziride error: Failed to create the async runtime: ";
Result<clock::RuntimeHandle, ChainedError> provider_runtime();

// The one-time cell behind provider_runtime(): the maker runs at most once,
// its runtime or its failure is kept, and a failure reads
// "<kProviderRuntimeFailure><the maker's error or what it threw>".
class ProviderRuntimeCell {
 public:
  explicit ProviderRuntimeCell(clock::RuntimeSlot::Maker maker);
  ProviderRuntimeCell(const ProviderRuntimeCell&) = delete;
  ProviderRuntimeCell& operator=(const ProviderRuntimeCell&) = delete;
  Result<clock::RuntimeHandle, ChainedError> get();

 private:
  std::string failure_;
  clock::RuntimeSlot slot_;
};

struct DataProvider {
  vediduzo::DataProviderContextHandle context;
  clock::RuntimeHandle runtime;
};

// One `BlockNumberOrTimestamp`, made only by the class's two static methods.
struct BlockBound {
  clock::BlockNumberOrTimestamp bound;
};

// How a datetime in a zone other than UTC is refused: ValueError "expected
// datetime.timezone.utc" (the data sets' and the clock's methods), or as an
// argument error naming the argument (TypeError "argument '<name>': expected
// datetime.timezone.utc"; get_spot_values_at_timestamps).
enum class OtherZone : std::uint8_t { ArgumentError, ValueError };

// A datetime whose tzinfo equals datetime.timezone.utc, as that UTC time
// (its microseconds kept). Not a datetime, or a naive one: TypeError naming
// the argument; another zone, even at offset 0: as `other_zone` says.
UtcTime utc_time_arg(const Arguments& a, std::size_t i, OtherZone other_zone = OtherZone::ValueError);
// The same for `obj`, an item of argument i (the errors name the argument).
UtcTime utc_time_of(PyObject* obj, const Arguments& a, std::size_t i, OtherZone other_zone = OtherZone::ValueError);
// An optional BlockNumberOrTimestamp argument: absent or None is none.
std::optional<clock::BlockNumberOrTimestamp> bound_arg(const Arguments& a, std::size_t i);

// ZadadezeZeziDedidudiDeduz with "ViriraveZiriVuziride error: <text>".
BindingError provider_error(std::string text);

// A data-access failure with its whole chain: its display text, then ": "
// and each cause of the error it wraps ("Generic error: Failed to send
// request: no data for 120000 ms").
std::string data_error_text(const clock::DataAccessError& e);

// Runs a data-library task on the provider's runtime with the interpreter
// lock let go of (interrupts.hpp), so that other Python threads run while it
// waits; the task touches no Python object.
template <class F>
auto block_on_released(const DataProvider& p, F&& task) {
  InterpreterReleased released;
  return p.runtime->block_on(std::forward<F>(task));
}

// Runs a data set's cached call on the provider's runtime.
template <class S>
Result<typename S::Result, ChainedError> run_cached(const DataProvider& p, const typename S::Args& args) {
  return block_on_released(p, [&] { return vediduzo::cached<S>(*p.context, args); });
}

}  // namespace dva::py
