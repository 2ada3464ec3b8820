/*
 * Converts 20-byte addresses from and to text and feeds them to a hasher. Two readers share one
 * decoder: the address reader takes an optional "0x" and answers with a plain message, while the
 * reader of row texts requires the prefix and answers with a typed error. Both decode first and
 * search for the offending character only after a refusal, so valid text is scanned once.
 */
#include "core/address.hpp"

#include "base/eip55.hpp"
#include "base/fault.hpp"
#include "base/siphash.hpp"

namespace dva {

Result<Address, std::string> Address::from_slice(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 20) return err(std::string("could not convert slice to array"));
  Address20 a{};
  for (std::size_t i = 0; i < 20; ++i) a[i] = bytes[i];
  return Address(a);
}

Result<Address, std::string> Address::parse_hex(std::string_view text) {
  // The prefix is two characters, so testing the parity before dropping it gives the same answer:
  // "0x123" is odd either way.
  if (text.size() % 2 != 0) return err(std::string("odd number of digits"));
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') text.remove_prefix(2);
  if (text.size() != 40) return err(std::string("invalid string length"));
  Address20 a{};
  if (!decode_hex40(text.data(), a)) {
    for (std::size_t i = 0; i < 40; ++i) {
      char c = text[i];
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex) {
        // The offending character whole, even when it is not ASCII.
        std::size_t len = 1;
        auto b = static_cast<unsigned char>(c);
        if (b >= 0xF0) len = 4;
        else if (b >= 0xE0) len = 3;
        else if (b >= 0xC0) len = 2;
        // A character begun near the end must not reach past the text: a two-byte lead at position
        // 39 gives 39 + 2 > 40, so one byte is shown.
        if (i + len > text.size()) len = text.size() - i;
        return err("invalid character '" + std::string(text.substr(i, len)) + "' at position " + std::to_string(i));
      }
    }
    // Reached only if the decoder and the loop above disagree about what a digit is.
    dva::stop("the hexadecimal decoder refused forty valid digits");
  }
  return Address(a);
}

Result<Address, std::string> Address::from_text(std::string_view text) {
  auto r = parse_hex(text);
  // The detailed reason from parse_hex is dropped; callers see this one message.
  if (!r) return err(std::string("field `0` parse failed."));
  return r.value();
}

std::string HexAddressError::message() const {
  switch (kind) {
    case Kind::InvalidPrefix:
      return "input string has an invalid prefix";
    case Kind::OddLength:
    case Kind::InvalidLength:
      return "input string has an invalid number of bytes";
    case Kind::InvalidHexCharacter:
      break;
  }
  std::string shown;
  if (byte < 0x80) {
    shown += static_cast<char>(byte);
  } else {
    // Two-byte UTF-8 for codes 0x80 to 0xFF: byte 0xE9 becomes 0xC3 0xA9.
    shown += static_cast<char>(0xC0 | (byte >> 6));
    shown += static_cast<char>(0x80 | (byte & 0x3F));
  }
  return "Invalid byte " + shown + " at position " + std::to_string(position);
}

Result<Address20, HexAddressError> parse_hex_address(std::string_view text) {
  using Kind = HexAddressError::Kind;
  if (text.size() < 2 || text[0] != '0' || text[1] != 'x') return err(HexAddressError{Kind::InvalidPrefix});
  text.remove_prefix(2);
  if (text.size() % 2 != 0) return err(HexAddressError{Kind::OddLength});
  if (text.size() != 40) return err(HexAddressError{Kind::InvalidLength});
  Address20 a{};
  if (decode_hex40(text.data(), a)) return a;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // The cast keeps a byte above 0x7F positive, as message() compares it with 0x80.
    if (!hex) return err(HexAddressError{Kind::InvalidHexCharacter, static_cast<std::uint8_t>(c), i});
  }
  dva::stop("the hexadecimal decoder refused forty valid digits");
}

std::string Address::checksum_text() const { return eip55_text(bytes_); }

std::string Address::lower_text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  out.reserve(42);
  for (std::uint8_t b : bytes_) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

WrittenAddress Address::to_written() const { return WrittenAddress::parse(lower_text()).value(); }

// Equal addresses must feed the same bytes in the same order; changing it changes every hash.
void Address::hash_into(SipHasher13& h) const noexcept {
  h.write(bytes_.data(), bytes_.size());
  h.write_usize(bytes_.size());
}

std::uint64_t Address::hash() const noexcept {
  SipHasher13 h;
  hash_into(h);
  return h.finish();
}

}  // namespace dva
