#include "core/written_address.hpp"

#include <array>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "base/siphash.hpp"

namespace dva {
namespace {

// A digit's value, or 0xFF for a byte that is none: a table, because every
// address of a recorded call goes through here, forty digits at a time.
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    t['a' + c] = static_cast<std::uint8_t>(10 + c);
    t['A' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return t;
}();

inline unsigned hex_value(char c) noexcept { return kHexValues[static_cast<unsigned char>(c)]; }

}  // namespace

std::string WrittenAddressError::message() const {
  std::string out = "The address ";
  out += cut_short(text.as_str());
  out += " should be a valid crypto address (^0x[0-9a-fA-F]{40}$)";
  return out;
}

std::string WrittenAddressError::debug() const { return "EthAddrParseError(" + text.debug() + ")"; }

// On a refusal `out` holds nothing of use: callers that name the bad digit
// find it with a scan of their own.
bool decode_hex40(const char* digits, Address20& out) noexcept {
  // One test at the end: a byte that is no digit sets bits above the low four.
  unsigned seen = 0;
  for (int i = 0; i < 20; ++i) {
    const unsigned hi = hex_value(digits[2 * i]);
    const unsigned lo = hex_value(digits[2 * i + 1]);
    seen |= hi | lo;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return seen < 16;
}

bool is_written_address_text(std::string_view text) noexcept {
  if (text.size() != 42 || text[0] != '0' || text[1] != 'x') return false;
  for (std::size_t i = 2; i < 42; ++i)
    if (hex_value(text[i]) > 15) return false;
  return true;
}

Result<WrittenAddress, WrittenAddressError> WrittenAddress::parse(std::string_view text) {
  if (!is_written_address_text(text)) return err(WrittenAddressError{ArcStr(text)});
  return WrittenAddress(ArcStr(text));
}

Result<WrittenAddress, WrittenAddressError> WrittenAddress::parse(const ArcStr& text) {
  if (!is_written_address_text(text.as_str())) return err(WrittenAddressError{text});
  return WrittenAddress(text);
}

Address20 WrittenAddress::bytes() const {
  Address20 out{};
  std::string_view t = text_.as_str();
  if (t.size() != 42 || !decode_hex40(t.data() + 2, out)) stop("EthAddress holds a malformed text");
  return out;
}

bool operator==(const WrittenAddress& a, const WrittenAddress& b) noexcept {
  if (a.text_.ptr_eq(b.text_)) return true;
  const char* x = a.text_.data();
  const char* y = b.text_.data();
  // Both texts are "0x" and 40 hexadecimal digits; setting bit 0x20 folds the
  // letters to lower case and leaves the digits as they are.
  for (int i = 2; i < 42; ++i)
    if ((x[i] | 0x20) != (y[i] | 0x20)) return false;
  return true;
}

void WrittenAddress::hash_into(SipHasher13& h) const {
  Address20 b = bytes();
  h.write(b.data(), b.size());
}

void validate_written_address(const WrittenAddress& a, const ValidationPath& path, ValidationReport& report) {
  if (!is_written_address_text(a.as_str())) report.add_pattern_mismatch(path.index(0), kWrittenAddressPattern);
}

}  // namespace dva
