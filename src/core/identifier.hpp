// Identifier: a name of ASCII letters, digits and "_" not starting with a
// digit, checked once when made; IdentifierOrAddress: a name given either as
// an identifier or as an address ("0x..." texts).
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/written_address.hpp"
#include "core/validated_text.hpp"
#include "core/validation.hpp"

namespace dva {

bool is_identifier_text(std::string_view text) noexcept;

struct IdentifierRule {
  static constexpr std::string_view kName = "Identifier";
  static constexpr std::string_view kPattern = kIdentifierPattern;
  static constexpr std::string_view kWhat = "identifier";
  static bool accepts(std::string_view text) noexcept { return is_identifier_text(text); }
};

using Identifier = ValidatedText<IdentifierRule>;

void validate_identifier(const Identifier& id, const ValidationPath& path, ValidationReport& report);

struct IdentifierOrAddressParseError {
  enum class Kind { InvalidAddress, InvalidIdentifier };
  std::variant<WrittenAddressError, ValidationReport> v;

  Kind kind() const noexcept { return v.index() == 0 ? Kind::InvalidAddress : Kind::InvalidIdentifier; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const IdentifierOrAddressParseError&, const IdentifierOrAddressParseError&) = default;
};

class IdentifierOrAddress {
 public:
  IdentifierOrAddress(WrittenAddress a) : v_(std::move(a)) {}
  IdentifierOrAddress(Identifier i) : v_(std::move(i)) {}

  // Texts beginning with "0x" are addresses, all others identifiers; there is
  // no second attempt with the other reading.
  static Result<IdentifierOrAddress, IdentifierOrAddressParseError> parse(std::string_view text);

  bool is_address() const noexcept { return v_.index() == 0; }
  bool is_identifier() const noexcept { return v_.index() == 1; }
  const WrittenAddress* address() const noexcept { return std::get_if<0>(&v_); }
  const Identifier* identifier() const noexcept { return std::get_if<1>(&v_); }

  // The held text as stored (identifier text, or the address as written).
  std::string_view as_str() const noexcept;
  const ArcStr& text() const noexcept;
  std::string debug() const;

  friend bool operator==(const IdentifierOrAddress& a, const IdentifierOrAddress& b) noexcept {
    return a.v_ == b.v_;
  }
  // The variant number, then the identifier's text or the address's 20 bytes.
  void hash_into(SipHasher13& h) const;
  std::uint64_t hash() const;

 private:
  std::variant<WrittenAddress, Identifier> v_;
};

void validate_identifier_or_address(const IdentifierOrAddress& v, const ValidationPath& path,
                                    ValidationReport& report);

struct IdentifierHash {
  std::size_t operator()(const Identifier& i) const noexcept { return i.hash(); }
};
struct IdentifierOrAddressHash {
  std::size_t operator()(const IdentifierOrAddress& i) const { return i.hash(); }
};

}  // namespace dva

template <>
struct std::hash<dva::Identifier> {
  std::size_t operator()(const dva::Identifier& i) const noexcept { return i.hash(); }
};
template <>
struct std::hash<dva::IdentifierOrAddress> {
  std::size_t operator()(const dva::IdentifierOrAddress& i) const { return i.hash(); }
};
