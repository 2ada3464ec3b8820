// The 20-byte address of transaction senders and of the address book.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/eip55.hpp"
#include "core/eth_address.hpp"

namespace dva::engine {

// Stand-in until the core library's EthAddr lands; same surface.
class EthAddr {
 public:
  constexpr EthAddr() noexcept = default;
  explicit constexpr EthAddr(const Address20& bytes) noexcept : bytes_(bytes) {}
  static EthAddr from_bytes(const Address20& bytes) noexcept { return EthAddr(bytes); }

  const Address20& bytes() const noexcept { return bytes_; }
  // "0x" and 40 digits in the mixed-case checksum form.
  std::string checksum_text() const { return eip55_text(bytes_); }
  // "0x" and 40 lower-case digits (the stored form).
  std::string lower_text() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "0x";
    for (std::uint8_t b : bytes_) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  }
  std::string debug() const { return "EthAddr(" + checksum_text() + ")"; }

  friend bool operator==(const EthAddr& a, const EthAddr& b) noexcept { return a.bytes_ == b.bytes_; }

 private:
  Address20 bytes_{};
};

}  // namespace dva::engine
