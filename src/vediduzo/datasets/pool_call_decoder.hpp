// Recorded pool calls as the analytical database holds them (a selector and
// ABI words) decoded into the call's kind and a JSON object of its named
// arguments. Four functions are read, and only their static leading words
// (the trailing `bytes data` of mint and swap never is):
//
//   mint     recipient, tickLower, tickUpper, amount                  132 bytes
//   burn     tickLower, tickUpper, amount                             100 bytes
//   swap     recipient, zeroForOne, amountSpecified, sqrtPriceLimitX96 132 bytes
//   collect  recipient, tickLower, tickUpper, amount0Requested,
//            amount1Requested                                         164 bytes
//
// Every number is a decimal text (128-, 160- and 256-bit values arrive
// intact); an address is "0x" and 40 lower-case digits of the word's last
// 20 bytes; a bool is true when any byte of its word is not zero. Padding
// bytes are not checked. Failures, each the whole message:
//   "Cannot match function selector 0x<8 lower-case digits>"
//   "Function <name> not supported"          (another function of the pool)
//   "input of <n> bytes too short for <name>" (fewer bytes than the words read;
//                                              "a function selector" below 4)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

enum class PoolCallKind : std::uint8_t { Mint, Burn, Swap, Collect };

// "mint", "burn", "swap", "collect".
std::string_view pool_call_kind_name(PoolCallKind kind) noexcept;
// The row's call name: "Mint", "Burn", "Swap", "Collect".
std::string_view pool_call_name(PoolCallKind kind) noexcept;

// The selectors of the four functions in the interface's (name) order, as
// the raw-calls template compares them: "A34123A7", "4F1EB3D8", "3C8A7D8D",
// "128ACB08" (burn, collect, mint, swap).
const std::vector<std::string>& pool_call_selection();

struct DecodedPoolCall {
  PoolCallKind kind;
  JsonValueMap data;
};

Result<DecodedPoolCall, QueryError> decode_pool_call(std::span<const std::uint8_t> input);

}  // namespace dva::vediduzo
