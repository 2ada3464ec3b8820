// The mixed-case checksum text of a 20-byte Ethereum address: "0x" and 40
// hexadecimal digits, where a letter digit is upper case when the matching
// nibble of the Keccak-256 hash of the lower-case hex text is 8 or more.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace dva {

// The 42 characters, without a terminator.
std::array<char, 42> eip55_chars(std::span<const std::uint8_t, 20> address);

std::string eip55_text(std::span<const std::uint8_t, 20> address);

}  // namespace dva
