// The run's environment: a simulation (seed, token details, the protocol
// sections to simulate) or a back-test (token addresses, the protocol
// sections to replay). Every map keeps the document order of its keys, so
// protocols are created, and seeded runs unfold, the same way every time.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/codecs.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "core/number_codecs.hpp"
#include "core/number_forms.hpp"
#include "core/token_symbol.hpp"
#include "serial/ordered_map.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"

namespace dva::config {

struct TokenDetail {
  UIntAmount decimals;
};

// A protocol's own section, handed to its factory as it was written.
using ProtocolSections = serial::OrderedMap<Identifier, serial::Value>;

struct SimulationEnv {
  std::uint64_t seed = 0;
  serial::OrderedMap<std::string, TokenDetail> tokens_info;
  ProtocolSections protocols_to_simulate;
};

struct BackTestEnv {
  serial::OrderedMap<TokenSymbol, Address> token_addresses;
  ProtocolSections protocols_to_replay;
};

// Keyed at the document's root by "simulation_environment" or
// "backtest_environment".
using SimulationOrBacktestEnvironment = std::variant<SimulationEnv, BackTestEnv>;

inline bool is_backtest(const SimulationOrBacktestEnvironment& env) { return env.index() == 1; }

}  // namespace dva::config

DVA_SERIAL_RECORD(dva::config::TokenDetail);
DVA_SERIAL_RECORD(dva::config::SimulationEnv);
DVA_SERIAL_RECORD(dva::config::BackTestEnv);
DVA_SERIAL_ENUM(dva::config::SimulationOrBacktestEnvironment);
