// The published interface of the Uniswap V3 pool contract, as far as the
// data sets read it: each event and function by name with its canonical
// input types, in place of the contract's ABI JSON. Events stand in the
// order of the ABI's event table (names in ascending byte order); their
// topic 0 and the functions' selectors are the Keccak-256 of the canonical
// signature "Name(type,type,...)".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/keccak.hpp"

namespace dva::vediduzo {

struct PoolAbiEntry {
  std::string_view name;
  std::span<const std::string_view> inputs;  // canonical type names, in declaration order
};

// Burn, Collect, CollectProtocol, Flash, IncreaseObservationCardinalityNext,
// Initialize, Mint, SetFeeProtocol, Swap.
std::span<const PoolAbiEntry> uniswap_v3_pool_events() noexcept;
// The pool's 26 functions, in name order.
std::span<const PoolAbiEntry> uniswap_v3_pool_functions() noexcept;

// "Swap(address,address,int256,int256,uint160,uint128,int24)".
std::string canonical_signature(const PoolAbiEntry& entry);
// Keccak-256 of the canonical signature: an event's topic 0; its first four
// bytes are a function's selector.
Keccak256Digest signature_hash(const PoolAbiEntry& entry);

}  // namespace dva::vediduzo
