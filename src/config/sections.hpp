// The built-in pool's two sections read for its factory: each section is
// checked against its schema (the validator's error as it is), read ("Invalid
// JSON after validation", the reader's error as its cause) and checked by its
// rules (each refusal ending with its key path in the section); the protocol
// section first, then the common section the same way. The first failure ends the reading.
#pragma once

#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "config/common.hpp"
#include "config/pools.hpp"
#include "serial/value.hpp"

namespace dva::config {

struct UniswapV3Sections {
  CommonConfig common;
  // The simulation section, or the back-test section's pools.
  std::variant<UniswapV3Protocol, UniswapV3BacktestSection> protocol;
};

Result<UniswapV3Sections, ChainedError> read_uniswap_v3_sections(const serial::Value& common, bool backtest,
                                                                  const serial::Value& section);

}  // namespace dva::config
