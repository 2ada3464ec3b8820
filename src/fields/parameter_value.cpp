/*
 * Converts the text of a metric option into a typed value and gives that value its debug text,
 * hash feed and stored form. The declared type picks the reader, and the reader's result type
 * picks one of the nine alternatives of the value's variant. The order of those alternatives is
 * shared state: kValueNames, the fed hashes, ValueForm and the codec's switch all follow it, so
 * they must change together. Storing goes through ValueForm, a parallel variant that can be
 * default-constructed before decoding, and the codec at the end converts between the two.
 */
#include "fields/parameter_value.hpp"

#include "core/codecs.hpp"

namespace dva::fields {

namespace {

// Indexed by the enumerator's value: a required kind sits at an even index and its optional twin
// right after it, so OptionalAddress, 9, gives "Option<Address>". A new kind has to enter the
// enumeration, this table and kVariantNames at the same place.
constexpr std::string_view kStoredNames[] = {
    "Token",  "Option<Token>",  "TokenPair",           "Option<TokenPair>",           "Identifier", "Option<Identifier>",
    "IdentifierOrAddress", "Option<IdentifierOrAddress>", "Address", "Option<Address>", "String", "Option<String>"};
constexpr std::string_view kVariantNames[] = {
    "Token",  "OptionalToken",  "TokenPair",           "OptionalTokenPair",           "Identifier", "OptionalIdentifier",
    "IdentifierOrAddress", "OptionalIdentifierOrAddress", "Address", "OptionalAddress", "String", "OptionalString"};
// Indexed by the variant's index, not by the declared type; "None" is index 8.
constexpr std::string_view kValueNames[] = {"Token",      "TokenId",             "TokenPair", "TokenIdPair", "Identifier",
                                            "IdentifierOrAddress", "Address", "String",    "None"};
// The type each required kind names when its value is missing.
constexpr std::string_view kExpectedTypes[] = {"TokenSymbol", "TokenSymbolPair", "Identifier", "IdentifierOrAddr",
                                               "EthAddress", "ArcStr"};

// The text is built first because the next statement moves e away.
template <class E>
ChainedError carried(E e) {
  std::string text = error_text(e);
  return ChainedError::carrying(std::move(e), std::move(text));
}

// Brings the differing results of the readers to one type. The value's own type selects the
// variant alternative, and a failure is carried along with its text.
template <class T, class E>
Result<ConfigFieldParameterValue, ChainedError> wrap(Result<T, E> r) {
  if (!r.ok()) return err(carried(std::move(r).error()));
  return ConfigFieldParameterValue(std::move(r).value());
}

}  // namespace

std::string_view stored_name(ConfigFieldParameterType t) { return kStoredNames[static_cast<int>(t)]; }
std::string_view variant_name(ConfigFieldParameterType t) { return kVariantNames[static_cast<int>(t)]; }

std::string ConfigFieldParameterValue::debug() const {
  const std::string_view name = kValueNames[v_.index()];
  std::string inner = std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        // None has no payload; the empty text is dropped below, where the bare name is returned
        // without parentheses.
        if constexpr (std::is_same_v<X, Unit>)
          return {};
        else
          return x.debug();
      },
      v_);
  if (is_none()) return std::string(name);
  return std::string(name) + "(" + inner + ")";
}

void ConfigFieldParameterValue::hash_feed(FieldHasher& h) const {
  // The index goes first so that equal texts of different kinds feed differently: a Token feeds 0
  // and a String feeds 7 before the same characters.
  h.write_u64(v_.index());
  // None matches no branch and feeds only its index. A type newly added to the variant would do
  // the same without a compile error, so it needs its own branch here.
  std::visit(
      [&h](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, TokenSymbol> || std::is_same_v<X, dva::Identifier>) {
          h.write_str(x.as_str());
        } else if constexpr (std::is_same_v<X, ArcStr>) {
          h.write_str(x.as_str());
        } else if constexpr (std::is_same_v<X, TokenSymbolPair>) {
          h.write_str(x.base.as_str());
          h.write_str(x.quote.as_str());
        } else if constexpr (std::is_same_v<X, WhitelistIndex> || std::is_same_v<X, TokenIdPair>) {
          x.hash_feed(h);
        } else if constexpr (std::is_same_v<X, dva::IdentifierOrAddress>) {
          feed_identifier_or_address(h, x);
        } else if constexpr (std::is_same_v<X, WrittenAddress>) {
          // The byte count precedes the raw bytes, which are fed through a character view without
          // being turned into text.
          h.write_u64(20);
          const auto bytes = x.bytes();
          h.write_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
      },
      v_);
}

Result<ConfigFieldParameterValue, ChainedError> parse_parameter_value(ConfigFieldParameterType type,
                                                                      std::optional<std::string_view> text,
                                                                      const Whitelist* whitelist) {
  // Halving joins a required kind and its twin: TokenPair, 2, and OptionalTokenPair, 3, both give
  // 1. Doubling it again yields the required kind's stored name for the message.
  const int kind = static_cast<int>(type) / 2;
  if (!text) {
    // Only a missing text makes an optional kind None; a text that is present, even an empty one,
    // goes on to the conversion.
    if (!is_required(type)) return ConfigFieldParameterValue();
    return err(ChainedError("Required configuration value not provided for " + std::string(kStoredNames[kind * 2]) +
                            ": expected " + std::string(kExpectedTypes[kind]) + " type, got None"));
  }
  const std::string_view t = *text;
  switch (kind) {
    case 0:
      // A null whitelist is allowed and leaves tokens as symbols. Kinds 0 and 1 are the only ones
      // that consult it.
      if (whitelist != nullptr) return wrap(whitelist->parse_index(t));
      return wrap(TokenSymbol::parse(t));
    case 1:
      if (whitelist != nullptr) return wrap(whitelist->parse_pair(t));
      return wrap(TokenSymbolPair::parse(t));
    case 2:
      return wrap(dva::Identifier::parse(t));
    case 3:
      return wrap(dva::IdentifierOrAddress::parse(t));
    case 4:
      return wrap(WrittenAddress::parse(t));
    default:
      // Kind 5, String, takes the text as written, with no reader that could refuse it.
      return ConfigFieldParameterValue(ArcStr(t));
  }
}

}  // namespace dva::fields

// ---- stored forms -------------------------------------------------------------------

namespace {

using dva::fields::ConfigFieldParameterValue;

// Payloads without an empty value, held by the enumeration as newtypes.
template <class T>
struct Held {
  T v;
};
// The default constructor lets a ValueForm exist before anything is decoded, since a variant
// starts out as its first alternative. The "_" is a placeholder that a successful read assigns
// over; the wrappers below follow the same scheme.
struct HeldToken : Held<dva::TokenSymbol> {
  HeldToken() : Held{dva::TokenSymbol::literal("_")} {}
  explicit HeldToken(dva::TokenSymbol s) : Held{std::move(s)} {}
};
struct HeldPair : Held<dva::TokenSymbolPair> {
  HeldPair() : Held{{dva::TokenSymbol::literal("_"), dva::TokenSymbol::literal("_")}} {}
  explicit HeldPair(dva::TokenSymbolPair p) : Held{std::move(p)} {}
};
struct HeldIdentifier : Held<dva::Identifier> {
  HeldIdentifier() : Held{dva::Identifier::literal("_")} {}
  explicit HeldIdentifier(dva::Identifier i) : Held{std::move(i)} {}
};
struct HeldIdOrAddress : Held<dva::IdentifierOrAddress> {
  HeldIdOrAddress() : Held{dva::IdentifierOrAddress(dva::Identifier::literal("_"))} {}
  explicit HeldIdOrAddress(dva::IdentifierOrAddress i) : Held{std::move(i)} {}
};
struct HeldAddress : Held<dva::WrittenAddress> {
  // The placeholder comes from parse and is unwrapped without a check, so the literal must stay
  // one that parse accepts.
  HeldAddress() : Held{dva::WrittenAddress::parse("0x0000000000000000000000000000000000000000").value()} {}
  explicit HeldAddress(dva::WrittenAddress a) : Held{std::move(a)} {}
};

using ValueForm = std::variant<HeldToken, dva::fields::WhitelistIndex, HeldPair, dva::fields::TokenIdPair, HeldIdentifier,
                               HeldIdOrAddress, HeldAddress, dva::ArcStr, dva::Unit>;

}  // namespace

// Reads, writes and describes a wrapper H entirely through the codec of its payload T, so the
// wrapper leaves no trace in the stored form. The use supplies the closing semicolon.
#define DVA_FIELDS_HELD_CODEC(H, T)                                                                   \
  template <>                                                                                       \
  struct dva::serial::Codec<H> {                                                                    \
    static Status read(const Decoder& d, H& out) {                                                  \
      DVA_TRY(out.v, Codec<T>::parse(d));                                                           \
      return {};                                                                                    \
    }                                                                                               \
    static void write(Encoder& e, const H& v) { Codec<T>::write(e, v.v); }                          \
    static const TypeInfo& type() { return Codec<T>::type(); }                                      \
  }
DVA_FIELDS_HELD_CODEC(HeldToken, dva::TokenSymbol);
DVA_FIELDS_HELD_CODEC(HeldPair, dva::TokenSymbolPair);
DVA_FIELDS_HELD_CODEC(HeldIdentifier, dva::Identifier);
DVA_FIELDS_HELD_CODEC(HeldIdOrAddress, dva::IdentifierOrAddress);
DVA_FIELDS_HELD_CODEC(HeldAddress, dva::WrittenAddress);
#undef DVA_FIELDS_HELD_CODEC

DVA_SERIAL_ENUM(ValueForm);

// The names follow the order of ValueForm's alternatives, with Identifier fifth at index 4, and
// repeat those of kValueNames. The static is built once, on the first call.
const dva::serial::Enum<ValueForm>& dva::serial::Codec<ValueForm>::describe() {
  static const Enum<ValueForm> e = Enum<ValueForm>("ConfigFieldParameterValue")
                                       .variant("Token")
                                       .variant("TokenId")
                                       .variant("TokenPair")
                                       .variant("TokenIdPair")
                                       .newtype()
                                       .variant("Identifier")
                                       .variant("IdentifierOrAddress")
                                       .variant("Address")
                                       .variant("String")
                                       .variant("None");
  return e;
}

const dva::serial::UnitEnum<dva::fields::ConfigFieldParameterType>&
dva::serial::Codec<dva::fields::ConfigFieldParameterType>::describe() {
  static const UnitEnum<fields::ConfigFieldParameterType> e = [] {
    UnitEnum<fields::ConfigFieldParameterType> u("ConfigFieldParameterType");
    // The names come from stored_name, so the stored form and the error texts share one table. The
    // bound 12 is the number of enumerators and must grow with them.
    for (int i = 0; i < 12; ++i) u.variant(std::string(fields::stored_name(static_cast<fields::ConfigFieldParameterType>(i))));
    return u;
  }();
  return e;
}

namespace dva::serial {

Status Codec<ConfigFieldParameterValue>::read(const Decoder& d, ConfigFieldParameterValue& out) {
  ValueForm form;
  // A failed read returns here, before out is assigned, so the caller's value stays as it was.
  DVA_CHECK(Codec<ValueForm>::read(d, form));
  // Each case number is an index in ValueForm. Cases 0, 2, 4, 5 and 6 unwrap a held payload, while
  // 1, 3 and 7 hold theirs directly.
  switch (form.index()) {
    case 0: out = ConfigFieldParameterValue(std::move(std::get<0>(form).v)); break;
    case 1: out = ConfigFieldParameterValue(std::get<1>(form)); break;
    case 2: out = ConfigFieldParameterValue(std::move(std::get<2>(form).v)); break;
    case 3: out = ConfigFieldParameterValue(std::get<3>(form)); break;
    case 4: out = ConfigFieldParameterValue(std::move(std::get<4>(form).v)); break;
    case 5: out = ConfigFieldParameterValue(std::move(std::get<5>(form).v)); break;
    case 6: out = ConfigFieldParameterValue(std::move(std::get<6>(form).v)); break;
    case 7: out = ConfigFieldParameterValue(std::move(std::get<7>(form))); break;
    // Index 8, the stored "None", carries nothing to convert.
    default: out = ConfigFieldParameterValue(); break;
  }
  return {};
}

void Codec<ConfigFieldParameterValue>::write(Encoder& e, const ConfigFieldParameterValue& v) {
  // Each alternative is named by index because the wrappers' constructors are explicit, so a plain
  // conversion from the payload would not select them. The payload is copied, as v is const.
  ValueForm form = std::visit(
      [](const auto& x) -> ValueForm {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, TokenSymbol>)
          return ValueForm(std::in_place_index<0>, x);
        else if constexpr (std::is_same_v<X, fields::WhitelistIndex>)
          return ValueForm(std::in_place_index<1>, x);
        else if constexpr (std::is_same_v<X, TokenSymbolPair>)
          return ValueForm(std::in_place_index<2>, x);
        else if constexpr (std::is_same_v<X, fields::TokenIdPair>)
          return ValueForm(std::in_place_index<3>, x);
        else if constexpr (std::is_same_v<X, Identifier>)
          return ValueForm(std::in_place_index<4>, x);
        else if constexpr (std::is_same_v<X, IdentifierOrAddress>)
          return ValueForm(std::in_place_index<5>, x);
        else if constexpr (std::is_same_v<X, WrittenAddress>)
          return ValueForm(std::in_place_index<6>, x);
        else if constexpr (std::is_same_v<X, ArcStr>)
          return ValueForm(std::in_place_index<7>, x);
        else
          return ValueForm(std::in_place_index<8>);
      },
      v.value());
  Codec<ValueForm>::write(e, form);
}

// Describes ValueForm, since that is the form read and write really use.
const TypeInfo& Codec<ConfigFieldParameterValue>::type() { return Codec<ValueForm>::type(); }

}  // namespace dva::serial
