// Address: the 20-byte address of transaction senders, wallets and the
// configuration. Shown in the mixed-case checksum form, stored as "0x" and 40
// lower-case digits; read from 40 hexadecimal digits with an optional "0x".
// Its debug and schema name stays "EthAddr": those texts are part of the
// stored and shown forms. The text as the user wrote it is WrittenAddress.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/written_address.hpp"

namespace dva::rev {
class FoldHasher;
}

namespace dva {

class Address {
 public:
  constexpr Address() noexcept = default;
  explicit constexpr Address(const Address20& bytes) noexcept : bytes_(bytes) {}
  // Exactly 20 bytes; any other length is "could not convert slice to array".
  static Result<Address, std::string> from_slice(std::span<const std::uint8_t> bytes);
  // The address reader's text rules: odd length is "odd number of digits"; a
  // leading "0x" is dropped; then exactly 40 characters ("invalid string
  // length"), each a hexadecimal digit ("invalid character 'g' at position 3",
  // counted after the prefix).
  static Result<Address, std::string> parse_hex(std::string_view text);
  // The whole text as an address, failing with "field `0` parse failed.".
  static Result<Address, std::string> from_text(std::string_view text);
  static Address from_written(const WrittenAddress& a) { return Address(a.bytes()); }

  const Address20& bytes() const noexcept { return bytes_; }
  // "0x" and 40 digits in the mixed-case checksum form.
  std::string checksum_text() const;
  // "0x" and 40 lower-case digits (the stored form).
  std::string lower_text() const;
  std::string debug() const { return "EthAddr(" + checksum_text() + ")"; }
  WrittenAddress to_written() const;

  friend bool operator==(const Address& a, const Address& b) noexcept { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const Address& a, const Address& b) noexcept {
    return a.bytes_ <=> b.bytes_;
  }
  // The 20 bytes, then their count.
  void hash_into(SipHasher13& h) const noexcept;
  std::uint64_t hash() const noexcept;
  // As a key of the revertible hash map: the 20 bytes, their count mixed in
  // last. A template only so that this header needs no hasher definition.
  template <std::same_as<rev::FoldHasher> H>
  friend void hash_append(H& h, const Address& a) noexcept {
    h.write(a.bytes_.data(), a.bytes_.size());
  }

 private:
  Address20 bytes_{};
};

// The address texts of data-service rows: "0x" (lower-case x) and exactly 40
// hexadecimal digits of either case, decoded by the same decoder as Address
// with messages of their own, checked in this order:
//   no "0x" prefix (or fewer than 2 characters)  "input string has an invalid prefix"
//   an odd digit count, or one other than 40     "input string has an invalid number of bytes"
//   a digit that is not hexadecimal               "Invalid byte g at position 39"
// Positions count bytes from the first after "0x"; a byte outside ASCII is
// shown as the character whose code is the byte's value.
struct HexAddressError {
  enum class Kind : std::uint8_t { OddLength, InvalidLength, InvalidPrefix, InvalidHexCharacter } kind;
  std::uint8_t byte = 0;      // InvalidHexCharacter
  std::size_t position = 0;   // InvalidHexCharacter

  std::string message() const;
};

Result<Address20, HexAddressError> parse_hex_address(std::string_view text);

}  // namespace dva

template <>
struct std::hash<dva::Address> {
  std::size_t operator()(const dva::Address& a) const noexcept { return a.hash(); }
};
