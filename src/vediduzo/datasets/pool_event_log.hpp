// Decoding one raw log of a Uniswap V3 pool: topic 0 names the event through
// the pool's interface (pool_abi.hpp), then the event's fields are taken in a
// fixed layout from the following topics and the data's 32-byte words, each
// written as text: integers in decimal, addresses as "0x" and 40 lower-case
// digits. Initialize, Swap, Mint, Burn and Collect are decoded; the pool's
// other events are recognised and refused.
//
// Failures, in the order the checks run:
//   "Missing topic 0"
//   "Cannot match event topic0 0x<64 hex digits>"
//   "Event Flash not supported"
//   "Missing topics[2] as recipient" / "Missing word[1] as tick"
//   "type check failed for \"int24\" with data: <64 hex digits>" (validate only)
//   "While decoding event Swap, topics[3..4] has not been consumed"
//   "While decoding event Swap, data[160..192] has not been consumed"
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dva::vediduzo {

using Word32 = std::array<std::uint8_t, 32>;

struct DecodedPoolEvent {
  std::string_view name;
  std::map<std::string, std::string> fields;  // parameter name to text, names in ascending order
};

// With `validate`, a word whose unused high bytes do not fit its type fails;
// without, the value is taken from the low bytes.
Result<DecodedPoolEvent, std::string> decode_pool_event_log(std::span<const Word32> topics,
                                                            std::span<const std::uint8_t> data, bool validate);

}  // namespace dva::vediduzo
