/*
 * Parses field names, seals a parameter set and describes both forms for storage. Name parsing,
 * whitelisting and agent listing lean on the registry. Sealing computes the signature once from
 * the start date and custom functions; checking later compares that kept value and recomputes
 * nothing.
 */
#include "microlang/parameters.hpp"

#include "core/composed_identifier.hpp"
#include "serial/debug.hpp"
#include "serial/common_codecs.hpp"

namespace dva::microlang {

Result<SimulationField, FieldParseError> Parameters::parse_simulation_field(std::string_view text) const {
  // Syntax is settled before the registry is asked, so the error kind tells which stage refused
  // the text.
  auto id = parse_composed_identifier(text);
  if (!id) return err(FieldParseError::invalid_identifier(std::move(id).error()));
  auto field = registry.parse_field(id.value());
  if (!field) return err(FieldParseError::bad_identifier(std::move(field).error()));
  return std::move(field).value();
}

Parameters new_default_field_registry(UtcTime start_date) {
  return Parameters{start_date, {}, SimulatorRegistry::with_defaults()};
}

Result<void, ChainedError> add_whitelist_tokens(Parameters& p, const std::vector<std::string>& tokens) {
  return p.registry.extend_token_whitelists(tokens);
}

Result<void, ChainedError> add_whitelist_tokens(Parameters& p, const std::vector<TokenSymbol>& tokens) {
  return p.registry.extend_token_whitelists(tokens);
}

std::string Parameters::debug() const { return serial::debug_text(*this); }

std::string SealedParameters::debug() const { return serial::debug_text(*this); }

Result<std::string, ChainedError> SealedParameters::metric_to_str(const SimulationField& f) const {
  return internal.registry.field_to_string(f);
}

std::vector<std::string> SealedParameters::all_agents() const {
  std::vector<std::string> out;
  // Copies each key's text, so the list does not depend on the registry's lifetime.
  for (const auto& entry : internal.registry.agents()) out.emplace_back(entry.key.as_str());
  return out;
}

SealedParameters seal_parameters(Parameters p) {
  // Must come before the move on the next line, which gives p's contents away. The registry takes
  // no part, so tokens whitelisted before sealing leave the signature unchanged.
  Signature s = compute_signature(p.start_date, p.custom_functions);
  return SealedParameters{std::move(p), s};
}

Result<void, ChainedError> check_parameter_signature(const SealedParameters& p, Signature recorded) {
  if (p.signature != recorded) return err(ChainedError(std::string(kInvalidSignature)));
  return {};
}

}  // namespace dva::microlang

namespace dva::serial {

const Record<microlang::Parameters>& Codec<microlang::Parameters>::describe() {
  using microlang::Parameters;
  // Built on the first call and shared afterwards. The strings are the stored keys and their order
  // is that of the array form, so changing either breaks reading of existing data.
  static const Record<Parameters> r = Record<Parameters>("Parameters")
                                          .field("start_date", &Parameters::start_date)
                                          .field("custom_functions", &Parameters::custom_functions)
                                          .field("registry", &Parameters::registry);
  return r;
}

const Record<microlang::SealedParameters>& Codec<microlang::SealedParameters>::describe() {
  using microlang::SealedParameters;
  static const Record<SealedParameters> r = Record<SealedParameters>("SealedParameters")
                                                .field("internal", &SealedParameters::internal)
                                                .field("signature", &SealedParameters::signature);
  return r;
}

}  // namespace dva::serial
