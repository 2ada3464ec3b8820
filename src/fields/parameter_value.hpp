// Typed metric options: the twelve declared kinds of an option (six that
// require a value, each followed by its "Option<...>" twin) and the nine kinds
// of value an option's text converts to. With a whitelist, token texts become
// whitelist positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/written_address.hpp"
#include "core/identifier.hpp"
#include "core/token_symbol.hpp"
#include "fields/field.hpp"
#include "fields/whitelist.hpp"
#include "serial/record.hpp"

namespace dva::fields {

// Stored as "Token", "Option<Token>", "TokenPair", ... (the even kinds
// require a value).
enum class ConfigFieldParameterType : std::uint8_t {
  Token,
  OptionalToken,
  TokenPair,
  OptionalTokenPair,
  Identifier,
  OptionalIdentifier,
  IdentifierOrAddress,
  OptionalIdentifierOrAddress,
  Address,
  OptionalAddress,
  String,
  OptionalString,
};

constexpr bool is_required(ConfigFieldParameterType t) { return static_cast<int>(t) % 2 == 0; }
// "Option<Token>"
std::string_view stored_name(ConfigFieldParameterType t);
// "OptionalToken"
std::string_view variant_name(ConfigFieldParameterType t);

class ConfigFieldParameterValue {
 public:
  enum class Kind : std::uint8_t { Token, TokenId, TokenPair, TokenIdPair, Identifier, IdentifierOrAddress, Address, String, None };
  using Variant = std::variant<TokenSymbol, WhitelistIndex, TokenSymbolPair, TokenIdPair, dva::Identifier,
                               dva::IdentifierOrAddress, WrittenAddress, ArcStr, Unit>;

  ConfigFieldParameterValue() : v_(std::in_place_index<8>) {}
  template <class T>
  explicit ConfigFieldParameterValue(T value) : v_(std::move(value)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  const Variant& value() const noexcept { return v_; }
  bool is_none() const noexcept { return kind() == Kind::None; }

  // TokenId(WhitelistIndex(1, PhantomData<TokenSymbol>)), None, ...
  std::string debug() const;
  // The variant's position, then its payload (texts + 0xFF, positions as
  // u64, addresses as 20 and their bytes).
  void hash_feed(FieldHasher& h) const;
  friend bool operator==(const ConfigFieldParameterValue&, const ConfigFieldParameterValue&) = default;

 private:
  Variant v_;
};

// The value of an option of the kind from its text (none: the option was left
// out), token texts looked up in the whitelist when there is one. Failures
// carry the reader's or the whitelist's text; a required kind without text is
// "Required configuration value not provided for <Kind>: expected <Type> type, got None".
Result<ConfigFieldParameterValue, ChainedError> parse_parameter_value(ConfigFieldParameterType type,
                                                                      std::optional<std::string_view> text,
                                                                      const Whitelist* whitelist);

}  // namespace dva::fields

DVA_SERIAL_UNIT_ENUM(dva::fields::ConfigFieldParameterType);

// Externally tagged: {"Token": "USDC"}, {"TokenId": [1,null]}, "None", ...
template <>
struct dva::serial::Codec<dva::fields::ConfigFieldParameterValue> {
  static Status read(const Decoder& d, dva::fields::ConfigFieldParameterValue& out);
  static void write(Encoder& e, const dva::fields::ConfigFieldParameterValue& v);
  static const TypeInfo& type();
};
