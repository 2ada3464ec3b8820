// The variables of the data service's queries over a contract's interval with
// a page of the rows (`uniswapV3PoolExchangeRate`, `uniswapV3PoolCalls`): the
// contract, the bounds' query texts and the page, every member written and
// null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/record.hpp"

namespace dva::vediduzo::graphql {

struct ContractIntervalVariables {
  std::string contract;
  std::string begin;
  std::optional<std::string> end;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
};

}  // namespace dva::vediduzo::graphql

DVA_SERIAL_RECORD(dva::vediduzo::graphql::ContractIntervalVariables);
