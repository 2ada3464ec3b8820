/*
 * Writes a 20-byte address as 0x and 40 hex digits whose letter case carries the EIP-55 checksum.
 */
#include "base/eip55.hpp"

#include "base/keccak.hpp"

namespace dva {

std::array<char, 42> eip55_chars(std::span<const std::uint8_t, 20> address) {
  static constexpr char kLower[] = "0123456789abcdef";
  std::array<char, 42> out;
  out[0] = '0';
  out[1] = 'x';
  char* hex = out.data() + 2;
  for (std::size_t i = 0; i < 20; ++i) {
    hex[2 * i] = kLower[address[i] >> 4];
    hex[2 * i + 1] = kLower[address[i] & 0xf];
  }
  // Hashes the lowercase digits without 0x, and must run before any letter is raised.
  const Keccak256Digest digest = keccak256(hex, 40);
  for (std::size_t i = 0; i < 40; ++i) {
    const unsigned nibble = (i % 2 == 0) ? (digest[i / 2] >> 4) : (digest[i / 2] & 0xf);
    // Decimal digits sort below 'a' and stay unchanged; a letter is raised when its matching hash
    // nibble is 8 or more.
    if (hex[i] >= 'a' && nibble >= 8) hex[i] = static_cast<char>(hex[i] - 'a' + 'A');
  }
  return out;
}

std::string eip55_text(std::span<const std::uint8_t, 20> address) {
  const auto chars = eip55_chars(address);
  return std::string(chars.data(), chars.size());
}

}  // namespace dva
