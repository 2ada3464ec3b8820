/*
 * Describes the common section to the serial layer and turns a section once read into what the
 * rest of the program needs. Reading goes through the record descriptions, with the gas fee's own
 * reader keeping the text of a number that came out as NaN. From the filled CommonConfig come the
 * clock's bounds, the JSON object for the protocol factories and the note on the gas fee. Writing
 * a CommonConfig goes through that same JSON object, not through the records, so the key names
 * here stand in two places and must change together.
 */
#include "config/common.hpp"

#include <cmath>
#include <string>

#include "base/cut_short.hpp"
#include "serial/encode.hpp"
#include "serial/serial.hpp"

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;

namespace {
constexpr const char* kCommonId = "simulator::config::v1::common::CommonConfig";
}

// Each describe() in this file builds its description in a function-local static: it is made once,
// on the first call, and the returned reference stays valid for later callers.
const Record<cfg::CommonConfigParams>& dva::serial::Codec<cfg::CommonConfigParams>::describe() {
  using P = cfg::CommonConfigParams;
  // Unknown keys are refused, so a key that common_config_json writes and this list lacks could
  // not be read back.
  static const Record<P> r =
      Record<P>("CommonConfigParams")
          .field("numeraire", &P::numeraire,
                 "Numeraire serves as a common reference point or unit of measurement in financial markets, allowing "
                 "traders, researchers, and investors to quantify and compare the value, performance, and risk of "
                 "assets and portfolios.")
          .field("block_step_metrics", &P::block_step_metrics,
                 "This is the number of blocks between two collections of metrics. For example, if set to 1, we "
                 "collect metrics at every block (granular), but if it is set at 1000, we collect metrics every 1000 "
                 "blocks (less granular). If set to 0, it will output nothing")
          .field("collect_all_observables", &P::collect_all_observables,
                 "Configure step output of all observables for all available observables If set to false, each step "
                 "will only export selected observables (the default value is true)")
          .field("use_arbitrageur", &P::use_arbitrageur, "If the Arbitrageur should be used")
          .defaults()
          .field("arbitrage_block_frequency", &P::arbitrage_block_frequency,
                 "This is the frequency at which arbitrage opportunities occur within a blockchain or cryptocurrency "
                 "ecosystem. if it has not been set or is set to 0 then the arbitrage is not simulated")
          .defaults()
          .field("mandatory_tokens", &P::mandatory_tokens,
                 "This refers to tokens that are essential or compulsory for specific activities, strategies, or "
                 "protocols within the simulation. These tokens play a critical role in facilitating trading, "
                 "liquidity provision, collateralization, governance, and cross-chain transactions.")
          .defaults()
          .field("plot_output", &P::plot_output,
                 "This is the visual representation or plotting of output data related to arbitrage opportunities "
                 "or trading strategies, in order to gain insights, make informed decisions, and monitor performance "
                 "in the cryptocurrency markets.")
          .defaults()
          .field("save_metrics", &P::save_metrics,
                 "This involves the saving or storing of trading-related metrics, data, or outputs related to trading "
                 "strategies. This preservation of metrics and data is to track performance, inform decision-making, "
                 "and meet compliance requirements in the cryptocurrency trading environment.")
          .defaults()
          .field("gas_fee_ccy", &P::gas_fee_ccy, "gas fee currency (usually ETH).")
          .keyword("default", dva::serial::Value::null())
          .field("gas_fee", &P::gas_fee, "Gas fee amount")
          .defaults()
          .deny_unknown_fields()
          .schema_id("simulator::config::v1::common::CommonConfigParams");
  return r;
}

const Record<cfg::CommonByTimestamp>& dva::serial::Codec<cfg::CommonByTimestamp>::describe() {
  using T = cfg::CommonByTimestamp;
  // The shared parameters are flattened: their keys stand beside the two timestamps in the
  // document, not under a "common" key, just as common_config_json writes them.
  static const Record<T> r =
      Record<T>("Timestamp")
          .field("timestamp_start", &T::timestamp_start, "The starting timestamp (seconds since epoch) of a simulation.")
          .field("timestamp_end", &T::timestamp_end, "The timestamp (seconds since epoch) at which a simulation ends.")
          .flatten("common", &T::common)
          .deny_unknown_fields();
  return r;
}

const Record<cfg::CommonByBlockNumber>& dva::serial::Codec<cfg::CommonByBlockNumber>::describe() {
  using T = cfg::CommonByBlockNumber;
  static const Record<T> r = Record<T>("BlockNumber")
                                 .field("block_number_start", &T::block_number_start,
                                        "The starting block number of a simulation.")
                                 .field("block_number_end", &T::block_number_end,
                                        "The block number at which a simulation ends.")
                                 .flatten("common", &T::common)
                                 .deny_unknown_fields();
  return r;
}

const Enum<cfg::CommonForm>& dva::serial::Codec<cfg::CommonForm>::describe() {
  // The variants stand in the order of CommonForm's alternatives, and as there is no tag, that
  // order decides which form is tried first. The name is CommonConfig because that type's codec
  // hands its reading and its type() to this one.
  static const Enum<cfg::CommonForm> e = Enum<cfg::CommonForm>("CommonConfig")
                                             .variant("Timestamp")
                                             .inline_schema()
                                             .variant("BlockNumber")
                                             .inline_schema()
                                             .untagged()
                                             .schema_id(kCommonId);
  return e;
}

void dva::serial::Codec<cfg::CommonConfig>::write(Encoder& e, const cfg::CommonConfig& v) {
  encode_value(e, cfg::common_config_json(v));
}

namespace dva::config {

const CommonConfigParams& CommonConfig::params() const {
  // The return type must be spelt out: a plain lambda would return the parameters by value, and
  // the reference handed to the caller would dangle. It stays valid only as long as this
  // CommonConfig keeps its form.
  return std::visit([](const auto& f) -> const CommonConfigParams& { return f.common; }, form);
}

Result<clock::SimulationBounds, std::string> CommonConfig::bounds() const {
  // Block numbers need no conversion, so this form cannot fail. Start and end are passed on as
  // written, without being compared here.
  if (const auto* b = std::get_if<CommonByBlockNumber>(&form))
    return clock::SimulationBounds{clock::BlockBounds{b->block_number_start.value, b->block_number_end.value}};
  const auto& t = std::get<CommonByTimestamp>(form);
  auto start = t.timestamp_start.time();
  // The start is converted first, so when both timestamps name no instant the error is the
  // start's.
  if (!start) return err(std::string(time_error_text(start.error())));
  auto end = t.timestamp_end.time();
  if (!end) return err(std::string(time_error_text(end.error())));
  return clock::SimulationBounds{clock::TimeBounds{start.value(), end.value()}};
}

std::string gas_fee_note(const CommonConfig& c) {
  const GasFee& fee = c.params().gas_fee;
  // Both tests are needed: a fee spelt as NaN has no kept text, and a fee that is a number needs
  // no note. The second one also guards the dereference below.
  if (!fee.value.is_nan() || !fee.written_beyond_digits) return {};
  return "common.gas_fee is written as " + cut_short(*fee.written_beyond_digits) +
         ", beyond the 28 digits a decimal holds, and reads as NaN";
}

serial::Value common_config_json(const CommonConfig& c) {
  using serial::Value;
  Value o = Value::object();
  if (const auto* b = std::get_if<CommonByBlockNumber>(&c.form)) {
    o.insert("block_number_start", Value::uinteger(b->block_number_start.value));
    o.insert("block_number_end", Value::uinteger(b->block_number_end.value));
  } else {
    const auto& t = std::get<CommonByTimestamp>(c.form);
    // The raw seconds are written, without going through time(), so a timestamp that bounds()
    // refuses can still be written.
    o.insert("timestamp_start", Value::json_integer(t.timestamp_start.seconds));
    o.insert("timestamp_end", Value::json_integer(t.timestamp_end.seconds));
  }
  const CommonConfigParams& p = c.params();
  o.insert("numeraire", Value::string(std::string(p.numeraire.as_str())));
  // The two optionals are tested for being set, not for their value: a block_step_metrics of 0 is
  // written as 0 and a collect_all_observables of false as false. Dropping that false would lose
  // the setting, since an absent key stands for true.
  if (p.block_step_metrics) o.insert("block_step_metrics", Value::uinteger(p.block_step_metrics->value));
  if (p.collect_all_observables) o.insert("collect_all_observables", Value::boolean(*p.collect_all_observables));
  if (p.use_arbitrageur) o.insert("use_arbitrageur", Value::boolean(true));
  // Unlike block_step_metrics, this count is no optional: 0 and absent both mean that arbitrage is
  // not simulated, so 0 leaves no key.
  if (p.arbitrage_block_frequency.value != 0)
    o.insert("arbitrage_block_frequency", Value::uinteger(p.arbitrage_block_frequency.value));
  if (!p.mandatory_tokens.empty()) {
    Value list = Value::array();
    // Tokens keep their order, and a repeated one is written again.
    for (const auto& t : p.mandatory_tokens) list.push(Value::string(std::string(t.as_str())));
    o.insert("mandatory_tokens", std::move(list));
  }
  if (p.plot_output) o.insert("plot_output", Value::boolean(true));
  if (p.save_metrics) o.insert("save_metrics", Value::boolean(true));
  // An unset currency is written as an explicit null, where the other unset parameters leave no
  // key.
  o.insert("gas_fee_ccy", p.gas_fee_ccy ? Value::string(std::string(p.gas_fee_ccy->as_str())) : Value::null());
  // NaN is not zero, so a fee that could not be held is still handed to the factories, whose
  // refusal gas_fee_note then explains.
  if (!p.gas_fee.value.is_zero()) o.insert("gas_fee", serial::to_value(p.gas_fee));
  return o;
}

}  // namespace dva::config

dva::serial::Status dva::serial::Codec<dva::config::GasFee>::read(const Decoder& d, dva::config::GasFee& out) {
  const Value& written = d.value();
  DVA_CHECK(Codec<dva::Amount>::read(d, out));
  // Cleared before the early return below, so an object that is read into again keeps no text from
  // an earlier fee.
  out.written_beyond_digits.reset();
  if (!out.value.is_nan()) return {};
  // A NaN spelt as such is what it says; a number is kept as written.
  if (written.kind() == Kind::Float && std::isfinite(written.as_float())) {
    // A float has no text of its own, so it is rendered as JSON. One that is not finite was never
    // a number too long for the decimal and is left without a text.
    out.written_beyond_digits = to_json_text(written);
  } else if (written.kind() == Kind::String && written.text().find_first_of("nN") == std::string::npos) {
    // The letter n marks words such as "NaN" or "inf", which are left out; a string of digits like
    // "1e30" has none and is kept exactly as written.
    out.written_beyond_digits = written.text();
  }
  return {};
}
