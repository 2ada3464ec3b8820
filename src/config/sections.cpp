/*
 * Turns a raw section into a typed struct through gate(), whose stages run from the general to the
 * specific, each relying on the one before. The schema's maker is a template argument, so each
 * schema has its own compiled static.
 */
#include "config/sections.hpp"

#include "config/schemas.hpp"
#include "config/validation.hpp"
#include "core/refused_text.hpp"
#include "serial/schema/validator.hpp"
#include "base/fault.hpp"
#include "serial/serial.hpp"

namespace dva::config {

namespace {

// Compiled once per process: the schemas never change while it runs.
template <serial::Value (*Make)()>
const serial::CompiledSchema& compiled() {
  static const serial::CompiledSchema s = [] {
    auto c = serial::CompiledSchema::compile(Make());
    // The schema comes from the program's own descriptions, not from the document, so a failure
    // here stops the process and is not returned as an error.
    if (!c) dva::stop("a generated section schema does not compile: " + c.error().message());
    return std::move(c).value();
  }();
  return s;
}

// check sees only a value that passed the schema and was read; an empty report means acceptance.
template <class T, serial::Value (*Schema)()>
Result<T, ChainedError> gate(const serial::Value& doc, ValidationReport (*check)(const T&)) {
  auto valid = serial::validate_json_with_schema(doc, compiled<Schema>());
  if (!valid) return err(std::move(valid).error());
  auto read = serial::from_value<T>(doc);
  if (!read) return err(ChainedError("Invalid JSON after validation", ChainedError(message_with_refused_place(read.error()))));
  ValidationReport report = check(read.value());
  if (!report.empty()) return err(ChainedError(document_refusal_text(report)));
  return std::move(read).value();
}

}  // namespace

Result<UniswapV3Sections, ChainedError> read_uniswap_v3_sections(const serial::Value& common, bool backtest,
                                                                  const serial::Value& section) {
  std::variant<UniswapV3Protocol, UniswapV3BacktestSection> protocol;
  if (backtest) {
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    DVA_TRY(protocol, (gate<UniswapV3BacktestSection, &uniswap_v3_backtest_schema>(section, &validate_uniswap_v3_backtest)));
  } else {
    DVA_TRY(protocol, (gate<UniswapV3Protocol, &uniswap_v3_simulation_schema>(section, &validate_uniswap_v3_protocol)));
  }
  DVA_TRY(CommonConfig common_config, (gate<CommonConfig, &common_config_schema>(common, &validate_common)));
  return UniswapV3Sections{std::move(common_config), std::move(protocol)};
}

}  // namespace dva::config
