// DataAccessError: how data access, the spot oracle and the block's
// generators describe their failures. It travels inside the general error
// value (ChainedError) with its display text as the message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "core/arc_str.hpp"
#include "core/validation.hpp"

namespace dva::clock {

// Why an environment variable could not be used. The variable's raw value is
// deliberately not kept: it may hold a secret, and this error ends up in logs
// and exception messages.
enum class EnvVarErrorKind : std::uint8_t { NotPresent, NotUnicode };

class DataAccessError {
 public:
  struct EnvironmentVariable {
    EnvVarErrorKind source;
    std::string name;
  };
  struct UnderRangeBlockRetrieve {};
  // The debug text of the asset looked for ("Asset { address: ... }"), and
  // what the text says after it: where the answer of no pool came from, and
  // for a file what to do with it (" in cache file '<path>'; delete the file
  // ..."), or nothing where the source does not say.
  struct PoolNotFound {
    std::string asset_debug;
    std::string where = {};
  };
  struct IO {
    std::string text;
  };
  struct Async {
    std::string text;
  };
  struct Connection {
    ChainedError error;
  };
  struct Generic {
    ChainedError error;
  };
  struct Generics {
    std::vector<ChainedError> errors;
  };
  struct Vediduzo {
    ChainedError error;
  };
  struct UnvalidatedField {
    ValidationReport report;
  };
  struct Proxy {};
  struct JsonCodec {
    std::string text;
    // Said of data read from MessagePack: titled by that form.
    bool msgpack = false;
  };
  // The spot oracle's error, carried whole.
  struct Spot {
    ChainedError error;
  };
  struct UnknownAgent {
    ArcStr name;
  };
  struct InvalidTimeStamp {
    std::int64_t timestamp;
  };

  using Variant = std::variant<EnvironmentVariable, UnderRangeBlockRetrieve, PoolNotFound, IO, Async,
                               Connection, Generic, Generics, Vediduzo, UnvalidatedField, Proxy, JsonCodec,
                               Spot, UnknownAgent, InvalidTimeStamp>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  DataAccessError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: each variant is the error

  const Variant& variant() const noexcept { return v_; }
  std::size_t index() const noexcept { return v_.index(); }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&v_);
  }

  // The display text, e.g. "Unknown agent: alice".
  std::string message() const;
  // The variant name with its content's debug form.
  std::string debug() const;

  // As a general error value: the display text as message, this error carried
  // whole (ChainedError::find<DataAccessError>() gives it back).
  ChainedError into_error() const&;
  ChainedError into_error() &&;

 private:
  Variant v_;
};

// The debug form of a list of general errors: "[", each error's debug text
// separated by ", ", "]".
std::string errors_debug(const std::vector<ChainedError>& errors);

}  // namespace dva::clock
