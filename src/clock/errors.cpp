/*
 * Turns a DataAccessError into its two texts and wraps it as a ChainedError. message() and debug()
 * each visit the variant with one compile-time branch per alternative, so a new alternative needs
 * a branch in both. into_error() uses message() as the wrapper's text and asks reported_cause()
 * which nested error, if any, to attach as the cause. Alternatives that nest errors also fold the
 * nested text into their own message, whether or not they report a cause.
 */
#include "clock/errors.hpp"

#include <type_traits>

#include "core/debug_text.hpp"

namespace dva::clock {

namespace {

// Tests only for NotPresent, so a kind added to the enum would get the unicode text until it has
// its own case.
std::string_view env_source_text(EnvVarErrorKind k) {
  return k == EnvVarErrorKind::NotPresent ? "environment variable not found"
                                          : "environment variable was not valid unicode";
}

std::string_view env_source_debug(EnvVarErrorKind k) {
  return k == EnvVarErrorKind::NotPresent ? "NotPresent" : "NotUnicode";
}

}  // namespace

// The separator goes before each element but the first: no errors give "[]", and two with debug
// texts a and b give "[a, b]".
std::string errors_debug(const std::vector<ChainedError>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += errors[i].debug_text();
  }
  out += "]";
  return out;
}

std::string DataAccessError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EnvironmentVariable>) {
          std::string out = "Environment variable ";
          out += e.name;
          out += ": ";
          out += env_source_text(e.source);
          return out;
        } else if constexpr (std::is_same_v<T, UnderRangeBlockRetrieve>) {
          return "Cannot retrieve block info before first known block";
        } else if constexpr (std::is_same_v<T, PoolNotFound>) {
          // The place is appended with no separator, so it must bring its own leading space; left
          // empty, the message ends after the asset.
          return "Pool not found: " + e.asset_debug + e.where;
        } else if constexpr (std::is_same_v<T, IO>) {
          return "IO: " + e.text;
        } else if constexpr (std::is_same_v<T, Async>) {
          return "Async: " + e.text;
        } else if constexpr (std::is_same_v<T, Connection>) {
          return "Connection error: " + e.error.message();
        } else if constexpr (std::is_same_v<T, Generic>) {
          return "Generic error: " + e.error.message();
        } else if constexpr (std::is_same_v<T, Generics>) {
          // The list appears in debug form even in the display text, through the same helper that
          // debug() uses.
          return "Generic errors: " + errors_debug(e.errors);
        } else if constexpr (std::is_same_v<T, Vediduzo>) {
          return "Vediduzo error: " + e.error.message();
        } else if constexpr (std::is_same_v<T, UnvalidatedField>) {
          return "Unvalidated field in report: " + e.report.debug();
        } else if constexpr (std::is_same_v<T, Proxy>) {
          return "Proxy error";
        } else if constexpr (std::is_same_v<T, JsonCodec>) {
          // The flag changes only the title; the text after it is the same for both forms.
          return (e.msgpack ? "MessagePack codec error: " : "JSON codec error: ") + e.text;
        } else if constexpr (std::is_same_v<T, Spot>) {
          return "Spot error: " + e.error.message();
        } else if constexpr (std::is_same_v<T, UnknownAgent>) {
          return "Unknown agent: " + std::string(e.name.as_str());
        } else {
          // Stops the build when an alternative has no branch above, instead of letting it be
          // treated as a timestamp.
          static_assert(std::is_same_v<T, InvalidTimeStamp>);
          return "Invalid timestamp: " + std::to_string(e.timestamp);
        }
      },
      v_);
}

// Plain strings go through debug_quoted, while nested errors supply their own debug_text.
std::string DataAccessError::debug() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, EnvironmentVariable>) {
          return "EnvironmentVariable { source: " + std::string(env_source_debug(e.source)) +
                 ", name: " + debug_quoted(e.name) + " }";
        } else if constexpr (std::is_same_v<T, UnderRangeBlockRetrieve>) {
          return "UnderRangeBlockRetrieve";
        } else if constexpr (std::is_same_v<T, PoolNotFound>) {
          // The place is left out here; only message() shows it.
          return "PoolNotFound(" + e.asset_debug + ")";
        } else if constexpr (std::is_same_v<T, IO>) {
          return "IO(" + debug_quoted(e.text) + ")";
        } else if constexpr (std::is_same_v<T, Async>) {
          return "Async(" + debug_quoted(e.text) + ")";
        } else if constexpr (std::is_same_v<T, Connection>) {
          return "Connection(" + e.error.debug_text() + ")";
        } else if constexpr (std::is_same_v<T, Generic>) {
          return "Generic(" + e.error.debug_text() + ")";
        } else if constexpr (std::is_same_v<T, Generics>) {
          return "Generics(" + errors_debug(e.errors) + ")";
        } else if constexpr (std::is_same_v<T, Vediduzo>) {
          return "Vediduzo(" + e.error.debug_text() + ")";
        } else if constexpr (std::is_same_v<T, UnvalidatedField>) {
          return "UnvalidatedField(" + e.report.debug() + ")";
        } else if constexpr (std::is_same_v<T, Proxy>) {
          return "Proxy";
        } else if constexpr (std::is_same_v<T, JsonCodec>) {
          // Data read from MessagePack has this name too, so the flag can be told only from
          // message().
          return "JsonCodec(" + debug_quoted(e.text) + ")";
        } else if constexpr (std::is_same_v<T, Spot>) {
          return "Spot(" + e.error.debug_text() + ")";
        } else if constexpr (std::is_same_v<T, UnknownAgent>) {
          // The agent name stands unquoted: UnknownAgent(ArcStr(alice)).
          return "UnknownAgent(ArcStr(" + std::string(e.name.as_str()) + "))";
        } else {
          static_assert(std::is_same_v<T, InvalidTimeStamp>);
          return "InvalidTimeStamp(" + std::to_string(e.timestamp) + ")";
        }
      },
      v_);
}

namespace {
// The error a variant reports as its cause: the one inside Generic and Spot.
const ChainedError* reported_cause(const DataAccessError& e) {
  // Connection, Vediduzo and Generics hold errors as well but report no cause. The pointer
  // returned refers to storage inside e, so it must not be used once e is moved from or destroyed.
  if (const auto* g = e.get_if<DataAccessError::Generic>()) return &g->error;
  if (const auto* s = e.get_if<DataAccessError::Spot>()) return &s->error;
  return nullptr;
}
}  // namespace

ChainedError DataAccessError::into_error() const& {
  std::string text = message();
  if (const ChainedError* cause = reported_cause(*this)) return ChainedError::carrying(*this, std::move(text), *cause);
  return ChainedError::carrying(*this, std::move(text));
}

ChainedError DataAccessError::into_error() && {
  // Built before the move below, which may leave the variant's strings and nested errors empty.
  std::string text = message();
  if (const ChainedError* cause = reported_cause(*this)) {
    // The cause lives inside this object, so it is copied out first; the call below moves the
    // object, and the pointer must not be read after that.
    ChainedError c = *cause;
    return ChainedError::carrying(std::move(*this), std::move(text), std::move(c));
  }
  return ChainedError::carrying(std::move(*this), std::move(text));
}

}  // namespace dva::clock
