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
  Amount gas_fee;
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

}  // namespace dva::config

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
