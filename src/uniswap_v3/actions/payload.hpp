// The pool's actions as transaction payloads: the two payload kinds
// ("RawUniswapV3Action", "PyUniswapV3Action"), the reading of a JSON payload
// (validated against the action schema, then read as the raw form, else the
// user form) and the schema document itself.
//
// A stored payload of either kind is read back by its own reader, without
// the schema, and reports the reader's own messages.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/tx_request.hpp"
#include "serial/value.hpp"
#include "uniswap_v3/actions/action_types.hpp"

namespace dva::uv3 {

// Where a recorded call stood on the chain: its block and its index among
// the block's traces.
struct ChainPlace {
  std::uint64_t block = 0;
  std::uint32_t trace_index = 0;
};

class RawPoolAction final : public engine::PayloadKind<RawPoolAction> {
 public:
  static constexpr std::string_view kKindName = "RawUniswapV3Action";
  RawPoolAction() = default;
  explicit RawPoolAction(RawUniswapV3Action a, std::optional<ChainPlace> at = std::nullopt)
      : action(std::move(a)), recorded_at(at) {}
  RawUniswapV3Action action;
  // The place of the recorded call the action replays, if it replays one.
  // Copied with the action, but neither stored, shown nor compared: it names
  // the call when it fails, and a payload is the same action wherever it
  // came from.
  std::optional<ChainPlace> recorded_at;
  std::string debug_text() const;
  // The call as the action's kind names it ("Mint", "Burn", "Swap",
  // "Collect") at recorded_at; none without a place.
  std::optional<engine::RecordedCall> recorded_call() const noexcept override;
  friend bool operator==(const RawPoolAction& a, const RawPoolAction& b) { return a.action == b.action; }
};

class UserPoolAction final : public engine::PayloadKind<UserPoolAction> {
 public:
  static constexpr std::string_view kKindName = "PyUniswapV3Action";
  UserPoolAction() = default;
  explicit UserPoolAction(PyUniswapV3Action a) : action(std::move(a)) {}
  PyUniswapV3Action action;
  std::string debug_text() const;
  friend bool operator==(const UserPoolAction& a, const UserPoolAction& b) { return a.action == b.action; }
};

// The schema document of a payload: "UserOrRaw_for_RawUniswapV3Action_and_
// PyUniswapV3Action", the raw form listed first.
serial::Value action_schema_document();

// Reads one payload without copying it: the schema check (its report as the
// error), then the raw form, then the user form ("Invalid JSON after
// validation" caused by "data did not match any variant of untagged enum
// UserOrRaw (as <form>: <what failed in it>)" when neither reads), then the
// numbers of a user action that are no amounts (check_user_values, its text).
// Errors carry the context "value: " and the payload as JSON text, its long
// texts and numbers cut short (serial::shown_json).
Result<engine::PayloadBox, ChainedError> parse_pool_action(const serial::Value& payload);

// Registers both payload kinds with the engine (once; later calls do
// nothing).
void register_pool_action_kinds();

}  // namespace dva::uv3

template <>
struct dva::serial::Codec<dva::uv3::RawPoolAction> {
  static Status read(const Decoder& d, dva::uv3::RawPoolAction& out) {
    return Codec<dva::uv3::RawUniswapV3Action>::read(d, out.action);
  }
  static void write(Encoder& e, const dva::uv3::RawPoolAction& v) {
    Codec<dva::uv3::RawUniswapV3Action>::write(e, v.action);
  }
  static const TypeInfo& type() { return Codec<dva::uv3::RawUniswapV3Action>::type(); }
};

template <>
struct dva::serial::Codec<dva::uv3::UserPoolAction> {
  static Status read(const Decoder& d, dva::uv3::UserPoolAction& out) {
    return Codec<dva::uv3::PyUniswapV3Action>::read(d, out.action);
  }
  static void write(Encoder& e, const dva::uv3::UserPoolAction& v) {
    Codec<dva::uv3::PyUniswapV3Action>::write(e, v.action);
  }
  static const TypeInfo& type() { return Codec<dva::uv3::PyUniswapV3Action>::type(); }
};
