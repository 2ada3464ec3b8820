// The common section: the simulated interval (two timestamps or two block
// numbers, told apart by which pair of keys is present) and the run-wide
// parameters, with its JSON writer and the bounds the clock builds the run's
// time from.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "clock/time_builder.hpp"
#include "core/codecs.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "serial/debug.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"

namespace dva::config {

// The gas fee: an Amount in every stored form and in the schema, which
// keeps the number as written where it is beyond the decimal's digits and
// reads as NaN, for the messages that refuse it.
struct GasFee : Amount {
  std::optional<std::string> written_beyond_digits;
};

struct CommonConfigParams {
  TokenSymbol numeraire = TokenSymbol::literal("_");
  std::optional<UIntAmount> block_step_metrics;
  std::optional<bool> collect_all_observables;
  bool use_arbitrageur = false;
  UIntAmount arbitrage_block_frequency;
  std::vector<TokenSymbol> mandatory_tokens;
  bool plot_output = false;
  bool save_metrics = false;
  std::optional<TokenSymbol> gas_fee_ccy;
  GasFee gas_fee;
};

struct CommonByTimestamp {
  Timestamp timestamp_start;
  Timestamp timestamp_end;
  CommonConfigParams common;
};

struct CommonByBlockNumber {
  UIntAmount block_number_start;
  UIntAmount block_number_end;
  CommonConfigParams common;
};

// Written without a tag; the timestamp form is tried first.
using CommonForm = std::variant<CommonByTimestamp, CommonByBlockNumber>;

struct CommonConfig {
  CommonForm form;

  const CommonConfigParams& params() const;
  // The interval as the clock takes it; a timestamp that names no instant is
  // the clock's time error text.
  Result<clock::SimulationBounds, std::string> bounds() const;
};

// The section as the protocol factories receive it: the bounds, then the
// parameters that are set (numeraire and gas_fee_ccy always, gas_fee unless
// zero, the flags only when true, counts only when not 0, mandatory_tokens
// only when not empty).
serial::Value common_config_json(const CommonConfig& c);

// Where the gas fee was written beyond the decimal's digits, what a refusal
// of the section says of it: "common.gas_fee is written as 1e30, beyond the
// 28 digits a decimal holds, and reads as NaN"; otherwise "".
std::string gas_fee_note(const CommonConfig& c);

}  // namespace dva::config

template <>
struct dva::serial::Codec<dva::config::GasFee> {
  static Status read(const Decoder& d, dva::config::GasFee& out);
  static void write(Encoder& e, const dva::config::GasFee& v) { Codec<dva::Amount>::write(e, v); }
  static const TypeInfo& type() { return Codec<dva::Amount>::type(); }
};
DVA_SERIAL_RECORD(dva::config::CommonConfigParams);
DVA_SERIAL_RECORD(dva::config::CommonByTimestamp);
DVA_SERIAL_RECORD(dva::config::CommonByBlockNumber);
DVA_SERIAL_ENUM(dva::config::CommonForm);

template <>
struct dva::serial::Codec<dva::config::CommonConfig> {
  static Status read(const Decoder& d, dva::config::CommonConfig& out) {
    return Codec<dva::config::CommonForm>::read(d, out.form);
  }
  static void write(Encoder& e, const dva::config::CommonConfig& v);
  static const TypeInfo& type() { return Codec<dva::config::CommonForm>::type(); }
};

// The form's record: Timestamp { timestamp_start: .., timestamp_end: ..,
// common: CommonConfigParams { .. } } or BlockNumber { .. }.
template <>
struct dva::serial::Debug<dva::config::CommonConfig> {
  static void append(std::string& out, const dva::config::CommonConfig& v) {
    std::visit([&](const auto& form) { append_debug(out, form); }, v.form);
  }
};
