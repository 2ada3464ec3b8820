// EthAddress: an address as the user wrote it ("0x" and 40 hexadecimal digits,
// letter case kept), compared and hashed by the 20 bytes the digits stand for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/validation.hpp"

namespace dva {

using Address20 = std::array<std::uint8_t, 20>;

struct EthAddrParseError {
  ArcStr text;  // the rejected text, as given

  // "The address <text> should be a valid crypto address (^0x[0-9a-fA-F]{40}$)"
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const EthAddrParseError&, const EthAddrParseError&) = default;
};

class EthAddress {
 public:
  static Result<EthAddress, EthAddrParseError> parse(std::string_view text);
  static Result<EthAddress, EthAddrParseError> parse(const ArcStr& text);

  const ArcStr& text() const noexcept { return text_; }
  std::string_view as_str() const noexcept { return text_.as_str(); }
  // The 20-byte value, decoded from the digits again at each call.
  Address20 bytes() const;

  std::string debug() const { return "EthAddress(" + text_.debug() + ")"; }

  // Equal when the 20 bytes are: the digits are compared without letter case.
  friend bool operator==(const EthAddress& a, const EthAddress& b) noexcept;
  void hash_into(SipHasher13& h) const;

 private:
  explicit EthAddress(ArcStr t) noexcept : text_(std::move(t)) {}
  ArcStr text_;
};

// True when the text is "0x" followed by exactly 40 hexadecimal digits.
bool is_eth_address_text(std::string_view text) noexcept;
// Decodes 40 hexadecimal digits (no prefix) into 20 bytes; false on a bad digit.
bool decode_hex40(const char* digits, Address20& out) noexcept;

void validate_eth_address(const EthAddress& a, const ValidationPath& path, ValidationReport& report);

}  // namespace dva
