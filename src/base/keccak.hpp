// Keccak-256 with the original padding (0x01 ... 0x80), the hash Ethereum
// uses for addresses, ABI selectors and event topics. It is not SHA3-256,
// whose padding differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dva {

using Keccak256Digest = std::array<std::uint8_t, 32>;

Keccak256Digest keccak256(const void* data, std::size_t len);

inline Keccak256Digest keccak256(std::string_view text) { return keccak256(text.data(), text.size()); }

}  // namespace dva
