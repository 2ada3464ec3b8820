// The parameter set of one simulation (start date, custom functions, field
// registry) and its sealed form, which carries the signature that checked
// conditions record.
//
// Stored forms: {"start_date": RFC 3339, "custom_functions": {...},
// "registry": {...}} (or the array of the three), and {"internal": ...,
// "signature": <u64>} (or the array of the two). A stored signature is kept
// as read, never recomputed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "microlang/custom_function.hpp"
#include "microlang/field.hpp"
#include "microlang/field_errors.hpp"
#include "serial/record.hpp"

namespace dva::microlang {

struct Parameters {
  UtcTime start_date;
  CustomFunctions custom_functions;
  SimulatorRegistry registry;

  // The field named by a composed metric name: InvalidIdentifier when the text
  // is not a composed name, BadIdentifier when the registry refuses it.
  Result<SimulationField, FieldParseError> parse_simulation_field(std::string_view text) const;
  // Parameters { start_date: ..., custom_functions: {...}, registry: ... }
  std::string debug() const;
};

// The start date, no custom functions, the registry every simulation starts from.
Parameters new_default_field_registry(UtcTime start_date);

// Adds the tokens to the whitelists of the registry's first
// AgentAnyProtocolFieldParser and CommonFieldParser ("<Type> cannot be
// missing, big bug happened" without one; the first keeps what it got).
Result<void, ChainedError> add_whitelist_tokens(Parameters& p, const std::vector<std::string>& tokens);
Result<void, ChainedError> add_whitelist_tokens(Parameters& p, const std::vector<TokenSymbol>& tokens);

// "Invalid parameter signature; parameters could be corrupted"
inline constexpr std::string_view kInvalidSignature = "Invalid parameter signature; parameters could be corrupted";

struct SealedParameters {
  Parameters internal;
  Signature signature;

  const CustomFunctions& custom_functions() const noexcept { return internal.custom_functions; }
  const SimulatorRegistry& registry() const noexcept { return internal.registry; }
  Result<SimulationField, FieldParseError> parse_simulation_field(std::string_view text) const {
    return internal.parse_simulation_field(text);
  }
  // The field's composed name, or the registry's refusal.
  Result<std::string, ChainedError> metric_to_str(const SimulationField& f) const;
  // The registry's agents, in the registry's order.
  std::vector<std::string> all_agents() const;
  std::string debug() const;
};

SealedParameters seal_parameters(Parameters p);

// Nothing when the recorded signature is the sealed set's, else kInvalidSignature.
Result<void, ChainedError> check_parameter_signature(const SealedParameters& p, Signature recorded);

}  // namespace dva::microlang

DVA_SERIAL_RECORD(dva::microlang::Parameters);
DVA_SERIAL_RECORD(dva::microlang::SealedParameters);
