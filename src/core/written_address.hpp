// WrittenAddress: an address as the user wrote it ("0x" and 40 hexadecimal digits,
// letter case kept), compared and hashed by the 20 bytes the digits stand for.
// Its debug and schema name stays "EthAddress" (a shown form). The 20-byte
// value that wallets and senders carry is Address.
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

struct WrittenAddressError {
  ArcStr text;  // the rejected text, as given

  // "The address <text, cut short when long> should be a valid crypto address
  // (^0x[0-9a-fA-F]{40}$)"
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const WrittenAddressError&, const WrittenAddressError&) = default;
};

class WrittenAddress {
 public:
  static Result<WrittenAddress, WrittenAddressError> parse(std::string_view text);
  static Result<WrittenAddress, WrittenAddressError> parse(const ArcStr& text);

  const ArcStr& text() const noexcept { return text_; }
  std::string_view as_str() const noexcept { return text_.as_str(); }
  // The 20-byte value, decoded from the digits again at each call.
  Address20 bytes() const;

  std::string debug() const { return "EthAddress(" + text_.debug() + ")"; }

  // Equal when the 20 bytes are: the digits are compared without letter case.
  friend bool operator==(const WrittenAddress& a, const WrittenAddress& b) noexcept;
  void hash_into(SipHasher13& h) const;

 private:
  explicit WrittenAddress(ArcStr t) noexcept : text_(std::move(t)) {}
  ArcStr text_;
};

// True when the text is "0x" followed by exactly 40 hexadecimal digits.
bool is_written_address_text(std::string_view text) noexcept;
// Decodes 40 hexadecimal digits (no prefix) into 20 bytes; false on a bad digit.
bool decode_hex40(const char* digits, Address20& out) noexcept;

void validate_written_address(const WrittenAddress& a, const ValidationPath& path, ValidationReport& report);

}  // namespace dva
