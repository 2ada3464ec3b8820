#include "uniswap_v3/actions/payload.hpp"

#include <mutex>

#include "serial/schema/generator.hpp"
#include "serial/schema/validator.hpp"
#include "serial/serial.hpp"

namespace dva::uv3 {

namespace {

const serial::CompiledSchema& compiled_action_schema() {
  // The document never changes: compiled once, shared by every payload.
  static const serial::CompiledSchema compiled = [] {
    auto c = serial::CompiledSchema::compile(action_schema_document());
    if (!c.ok()) dva::stop("the pool action schema does not compile: " + c.error().chain_text());
    return std::move(c).value();
  }();
  return compiled;
}

ChainedError with_payload(ChainedError e, const serial::Value& payload) {
  return std::move(e).context("value: " + serial::to_json_text(payload));
}

const serial::ReadContext kBuffered{serial::Source::Buffered, {}, serial::NullText::UnitValue};

}  // namespace

std::string RawPoolAction::debug_text() const { return serial::debug_text(action); }
std::string UserPoolAction::debug_text() const { return serial::debug_text(action); }

serial::Value action_schema_document() {
  serial::Value doc = serial::SchemaGenerator::root_schema<UserOrRaw>();
  serial::object_set(doc, "title",
                     serial::Value::string(serial::generic_schema_name(
                         "UserOrRaw", {RawPoolAction::kKindName, UserPoolAction::kKindName})));
  return doc;
}

Result<engine::PayloadBox, ChainedError> parse_pool_action(const serial::Value& payload) {
  thread_local serial::ValidationOutcome outcome;
  compiled_action_schema().validate(payload, outcome);
  if (!outcome.fault.empty()) return err(with_payload(ChainedError(outcome.fault), payload));
  if (!outcome.valid()) return err(with_payload(ChainedError(serial::validation_report(outcome)), payload));

  const serial::Decoder d(payload, kBuffered);
  {
    auto raw = std::make_unique<RawPoolAction>();
    if (serial::Codec<RawUniswapV3Action>::read(d, raw->action).ok()) return engine::PayloadBox(std::move(raw));
  }
  {
    auto user = std::make_unique<UserPoolAction>();
    if (serial::Codec<PyUniswapV3Action>::read(d, user->action).ok()) return engine::PayloadBox(std::move(user));
  }
  return err(with_payload(
      ChainedError("Invalid JSON after validation",
                   ChainedError(serial::msg_untagged(serial::Codec<UserOrRaw>::describe().name))),
      payload));
}

void register_pool_action_kinds() {
  static std::once_flag once;
  std::call_once(once, [] {
    engine::register_payload_kind<RawPoolAction>();
    engine::register_payload_kind<UserPoolAction>();
  });
}

}  // namespace dva::uv3
