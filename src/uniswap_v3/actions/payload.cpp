/*
 * Turns a JSON payload into one of the two pool-action payload objects, and names the recorded
 * call an action replays. Reading goes in stages, and the first failure ends it: the schema check,
 * the typed read of the raw-or-user choice and, for the user form alone, a check of its numbers.
 * The compiled schema is built once and shared, and each error of the reading carries the
 * payload's text.
 */
#include "uniswap_v3/actions/payload.hpp"

#include <mutex>
#include <variant>

#include "core/refused_text.hpp"
#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"
#include "serial/serial.hpp"
#include "uniswap_v3/actions/conversion.hpp"

namespace dva::uv3 {

namespace {

const serial::CompiledSchema& compiled_action_schema() {
  // The document never changes: compiled once, shared by every payload.
  static const serial::CompiledSchema compiled = [] {
    // No payload could be checked without this schema, so a failure to compile stops the program
    // here instead of going back as an error about the payload.
    auto c = serial::CompiledSchema::compile(action_schema_document());
    if (!c.ok()) dva::stop("the pool action schema does not compile: " + c.error().chain_text());
    return std::move(c).value();
  }();
  return compiled;
}

ChainedError with_payload(ChainedError e, const serial::Value& payload) {
  return std::move(e).context("value: " + serial::shown_json(payload));
}

// An argument's number or text as the payload holds it; nothing for
// another kind of value.
std::optional<std::string> written_argument(const serial::Value& payload, std::string_view argument) {
  // Each step down gives null when the level above is no object or lacks the key, so a payload of
  // another shape ends as nothing.
  const serial::Value* args = payload.kind() == serial::Kind::Object ? payload.find("args") : nullptr;
  const serial::Value* v = args != nullptr && args->kind() == serial::Kind::Object ? args->find(argument) : nullptr;
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case serial::Kind::String:
      return v->text();
    case serial::Kind::Int:
    case serial::Kind::UInt:
    case serial::Kind::Float:
      return serial::to_json_text(*v);
    default:
      return std::nullopt;
  }
}

const serial::ReadContext kBuffered{serial::Source::Buffered, {}, serial::NullText::UnitValue};

}  // namespace

std::string RawPoolAction::debug_text() const { return serial::debug_text(action); }

std::optional<engine::RecordedCall> RawPoolAction::recorded_call() const noexcept {
  if (!recorded_at) return std::nullopt;
  // One overload for each action type: a type added to the variant does not compile here until it
  // has its name.
  struct CallName {
    std::string_view operator()(const RawMint&) const { return "Mint"; }
    std::string_view operator()(const RawBurn&) const { return "Burn"; }
    std::string_view operator()(const RawSwap&) const { return "Swap"; }
    std::string_view operator()(const RawCollect&) const { return "Collect"; }
  };
  return engine::RecordedCall{std::visit(CallName{}, action), recorded_at->block, recorded_at->trace_index};
}

std::string UserPoolAction::debug_text() const { return serial::debug_text(action); }

serial::Value action_schema_document() {
  serial::Value doc = serial::SchemaGenerator::root_schema<UserOrRaw>();
  serial::object_set(doc, "title",
                     serial::Value::string(serial::generic_schema_name(
                         "UserOrRaw", {RawPoolAction::kKindName, UserPoolAction::kKindName})));
  return doc;
}

Result<engine::PayloadBox, ChainedError> parse_pool_action(const serial::Value& payload) {
  // Kept per thread so its storage serves call after call without a lock. Nothing here clears it,
  // so validate must replace what the last payload left.
  thread_local serial::ValidationOutcome outcome;
  compiled_action_schema().validate(payload, outcome);
  if (!outcome.fault.empty()) return err(with_payload(ChainedError(outcome.fault), payload));
  if (!outcome.valid()) return err(with_payload(ChainedError(serial::validation_report(outcome)), payload));

  // The choice's failure names the argument that did not read, after the
  // fixed text.
  UserOrRaw action;
  serial::Status read = serial::Codec<UserOrRaw>::read(serial::Decoder(payload, kBuffered), action);
  if (!read)
    return err(with_payload(
        ChainedError("Invalid JSON after validation", ChainedError(message_with_refused_place(read.error()))), payload));
  // A raw action returns before the check of user values. It gets no recorded_at, so recorded_call
  // gives none for an action read from JSON.
  if (auto* raw = std::get_if<RawUniswapV3Action>(&action))
    return engine::PayloadBox(std::make_unique<RawPoolAction>(std::move(*raw)));
  auto checked = check_user_values(std::get<PyUniswapV3Action>(action), [&payload](std::string_view argument) {
    return written_argument(payload, argument);
  });
  if (!checked.ok()) return err(with_payload(ChainedError(checked.error().message()), payload));
  return engine::PayloadBox(std::make_unique<UserPoolAction>(std::move(std::get<PyUniswapV3Action>(action))));
}

void register_pool_action_kinds() {
  static std::once_flag once;
  // Concurrent callers wait here until both kinds are registered.
  std::call_once(once, [] {
    engine::register_payload_kind<RawPoolAction>();
    engine::register_payload_kind<UserPoolAction>();
  });
}

}  // namespace dva::uv3
