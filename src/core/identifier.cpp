/*
 * Reads a name as an address or an identifier, and prints, hashes and validates the result. The
 * first two characters alone pick the reading in parse, and the choice is then kept as the
 * variant's index: 0 for an address, 1 for an identifier. The accessors, the error texts and the
 * hash test alternative 0 and otherwise take alternative 1, so reordering the alternatives of
 * either variant breaks them.
 */
#include "core/identifier.hpp"

#include "base/fault.hpp"
#include "base/siphash.hpp"

namespace dva {

// The ranges are compared on unsigned character codes, so locale plays no part and a byte above
// 127 is refused. "_a1" passes, "1a" fails on its head and "a-b" fails in the loop.
bool is_identifier_text(std::string_view text) noexcept {
  if (text.empty()) return false;
  auto head = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!head(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

void validate_identifier(const Identifier& id, const ValidationPath& path, ValidationReport& report) {
  validate_text(id, path, report);
}

std::string IdentifierOrAddressParseError::message() const {
  if (const auto* a = std::get_if<0>(&v)) return a->message();
  return std::get<1>(v).text();
}

std::string IdentifierOrAddressParseError::debug() const {
  if (const auto* a = std::get_if<0>(&v)) return "InvalidAddress(" + a->debug() + ")";
  return "InvalidIdentifier(" + std::get<1>(v).debug() + ")";
}

Result<IdentifierOrAddress, IdentifierOrAddressParseError> IdentifierOrAddress::parse(std::string_view text) {
  // Only a lower-case x selects the address reading: "0X12" goes to the identifier branch, where a
  // leading digit is not allowed.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') {
    auto a = WrittenAddress::parse(text);
    if (!a) return err(IdentifierOrAddressParseError{std::move(a).error()});
    return IdentifierOrAddress(std::move(a).value());
  }
  auto i = Identifier::parse(text);
  if (!i) return err(IdentifierOrAddressParseError{std::move(i).error()});
  return IdentifierOrAddress(std::move(i).value());
}

std::string_view IdentifierOrAddress::as_str() const noexcept { return text().as_str(); }

const ArcStr& IdentifierOrAddress::text() const noexcept {
  if (const auto* a = std::get_if<0>(&v_)) return a->text();
  return std::get<1>(v_).text();
}

std::string IdentifierOrAddress::debug() const {
  if (const auto* a = std::get_if<0>(&v_)) return "Address(" + a->debug() + ")";
  return "Identifier(" + std::get<1>(v_).debug() + ")";
}

void IdentifierOrAddress::hash_into(SipHasher13& h) const {
  h.write_usize(v_.index());
  if (const auto* a = std::get_if<0>(&v_))
    a->hash_into(h);
  else
    std::get<1>(v_).hash_into(h);
}

std::uint64_t IdentifierOrAddress::hash() const {
  SipHasher13 h;
  hash_into(h);
  return h.finish();
}

void validate_identifier_or_address(const IdentifierOrAddress& v, const ValidationPath& path,
                                    ValidationReport& report) {
  // The held value is reported as element 0 below the path, whichever alternative it is.
  auto inner = path.index(0);
  if (const auto* a = v.address())
    validate_written_address(*a, inner, report);
  else
    validate_identifier(*v.identifier(), inner, report);
}

}  // namespace dva
