/*
 * Recognises ten Compound V2 market calls and converts them between the database's name and
 * parameter object and a typed variant. One table, kCalls, supplies the names, the signatures that
 * are hashed into selectors, and the variant names of the codec. Decoding wraps the parameters in
 * a tagged object and lets the serial codecs check and read it; encoding writes such an object and
 * takes it apart again. The table, the kind enum and the variant must therefore list the calls in
 * the same order.
 */
#include "vediduzo/datasets/compound_v2_call.hpp"

#include <cstddef>
#include <vector>

#include "base/keccak.hpp"
#include "serial/serial.hpp"

namespace dva::vediduzo {

namespace {

// Both views point at string literals, so an entry owns nothing and the table can be constexpr.
struct CallEntry {
  std::string_view name;
  std::string_view signature;
};

// Indexed by the numeric value of CompoundV2MarketCallKind, so moving an entry here without moving
// its enumerator gives calls the wrong name and selector. The signatures are hashed byte for byte:
// a space or a parameter name inside one would change its selector.
constexpr std::array<CallEntry, kCompoundV2CallCount> kCalls = {{
    {"MintCerc20", "mint(uint256)"},
    {"RedeemCerc20", "redeem(uint256)"},
    {"RedeemUnderlyingCerc20", "redeemUnderlying(uint256)"},
    {"BorrowCerc20", "borrow(uint256)"},
    {"RepayBorrowCerc20", "repayBorrow(uint256)"},
    {"RepayBorrowBehalfCerc20", "repayBorrowBehalf(address,uint256)"},
    {"LiquidateBorrowCerc20", "liquidateBorrow(address,uint256,address)"},
    {"MintCeth", "mint()"},
    {"LiquidateBorrowCeth", "liquidateBorrow(address,address)"},
    {"RepayBorrowBehalfCeth", "repayBorrowBehalf(address)"},
}};

// Prefixes the cause so that each decoding failure reads alike, whether it was found here or by
// the codec.
QueryError data_decode_error(std::string_view cause) {
  return QueryError("error occurred while decoding column data: " + std::string(cause));
}

QueryError encode_error(std::string_view cause) {
  return QueryError("error occurred while encoding a value: " + std::string(cause));
}

// Takes the member `key` out of an object, if it has one.
std::optional<serial::Value> take_member(serial::Value& object, std::string_view key) {
  // Children lie flat as key, value, key, value, hence the step of 2. Taking "name" out of [name,
  // X, data, Y] returns X and leaves [data, Y]. Only the first match is removed, so a repeated key
  // has to be merged beforehand.
  auto& c = object.children();
  for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i].kind() == serial::Kind::String && c[i].text() == key) {
      // The value is moved out before the erase, which would otherwise destroy it.
      serial::Value v = std::move(c[i + 1]);
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(i), c.begin() + static_cast<std::ptrdiff_t>(i + 2));
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

// The kind is used as an index without a range check, so it must be one of the ten enumerators.
std::string_view compound_v2_call_name(CompoundV2MarketCallKind kind) noexcept {
  return kCalls[static_cast<std::size_t>(kind)].name;
}

std::string_view compound_v2_call_signature(CompoundV2MarketCallKind kind) noexcept {
  return kCalls[static_cast<std::size_t>(kind)].signature;
}

const std::array<std::string, kCompoundV2CallCount>& compound_v2_call_selectors() {
  // Hashed once, on the first call, and kept for the life of the program; callers may hold on to
  // the reference.
  static const std::array<std::string, kCompoundV2CallCount> selectors = [] {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<std::string, kCompoundV2CallCount> out;
    for (std::size_t i = 0; i < kCalls.size(); ++i) {
      const Keccak256Digest h = keccak256(kCalls[i].signature);
      for (std::size_t b = 0; b < 4; ++b) {
        // High half of the byte first, then the low half: 0xa0 gives "a" and then "0". Four bytes
        // make eight digits, with no "0x" in front.
        out[i] += kDigits[h[b] >> 4];
        out[i] += kDigits[h[b] & 0xF];
      }
    }
    return out;
  }();
  return selectors;
}

std::optional<CompoundV2MarketCallKind> compound_v2_call_kind_of_selector(std::string_view selector) noexcept {
  const auto& selectors = compound_v2_call_selectors();
  // The position found is the kind, because the selectors are built in table order. A text
  // beginning with "0x" matches nothing.
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    if (selectors[i] == selector) return static_cast<CompoundV2MarketCallKind>(i);
  }
  return std::nullopt;
}

// Checks only that the parameters form an object; the name, the required parameters and their
// values are judged by the codec when it reads the wrapped object.
Result<CompoundV2MarketCall, QueryError> decode_market_call(std::string_view name, serial::Value params) {
  if (params.kind() != serial::Kind::Object) return err(data_decode_error("data field is not a JSON object"));
  // A free JSON object: a key given twice keeps its last value.
  serial::canonicalize_object(params, false);
  (void)take_member(params, "data");
  // Builds {"name": ..., "data": {...}}, the form that the enum codec below reads. The caller's
  // parameters become the inner "data", so a member of that name dropped above is not the one
  // inserted here.
  serial::Value call = serial::Value::object();
  call.insert("name", serial::Value::string(std::string(name)));
  call.insert("data", std::move(params));
  auto read = serial::from_value<CompoundV2MarketCall>(call, serial::NullText::Null);
  if (!read) return err(data_decode_error(read.error().text()));
  return std::move(read).value();
}

// The reverse of decode_market_call: the call is written in its tagged form, and the two members
// are then taken out by name, so their order in the written object does not matter.
Result<EncodedMarketCall, QueryError> encode_market_call(const CompoundV2MarketCall& call) {
  serial::Value written = serial::to_value(call);
  if (written.kind() != serial::Kind::Object) return err(encode_error("Cannot re-encode data"));
  std::optional<serial::Value> name = take_member(written, "name");
  if (!name || name->kind() != serial::Kind::String) return err(encode_error("Cannot extract name from encoded object"));
  std::optional<serial::Value> data = take_member(written, "data");
  if (!data || data->kind() != serial::Kind::Object) return err(encode_error("Cannot extract data from encoded object"));
  // Moves the text out of name, which is not used after this.
  EncodedMarketCall out{std::move(name->text()), {}};
  auto& members = data->children();
  // Keys and values are moved into the map pair by pair. MintCeth has no parameters and leaves the
  // map empty.
  for (std::size_t i = 0; i + 1 < members.size(); i += 2) {
    out.data.insert_or_assign(std::move(members[i].text()), std::move(members[i + 1]));
  }
  return out;
}

}  // namespace dva::vediduzo

namespace cv2 = dva::vediduzo::compound_v2;
using dva::serial::Enum;
using dva::serial::Record;

// The field text is the contract's parameter name and so the key looked up in the database's
// object; the C++ member name plays no part in the match. The same holds for the records that
// follow.
const Record<cv2::MintCerc20>& dva::serial::Codec<cv2::MintCerc20>::describe() {
  static const Record<cv2::MintCerc20> r =
      Record<cv2::MintCerc20>("MintCerc20").field("mintAmount", &cv2::MintCerc20::mint_amount);
  return r;
}

// Counts cTokens, where RedeemUnderlyingCerc20 counts the underlying asset. Both are plain U256
// values, so only the key, redeemTokens or redeemAmount, tells them apart.
const Record<cv2::RedeemCerc20>& dva::serial::Codec<cv2::RedeemCerc20>::describe() {
  static const Record<cv2::RedeemCerc20> r =
      Record<cv2::RedeemCerc20>("RedeemCerc20").field("redeemTokens", &cv2::RedeemCerc20::redeem_tokens);
  return r;
}

const Record<cv2::RedeemUnderlyingCerc20>& dva::serial::Codec<cv2::RedeemUnderlyingCerc20>::describe() {
  static const Record<cv2::RedeemUnderlyingCerc20> r =
      Record<cv2::RedeemUnderlyingCerc20>("RedeemUnderlyingCerc20")
          .field("redeemAmount", &cv2::RedeemUnderlyingCerc20::redeem_amount);
  return r;
}

const Record<cv2::BorrowCerc20>& dva::serial::Codec<cv2::BorrowCerc20>::describe() {
  static const Record<cv2::BorrowCerc20> r =
      Record<cv2::BorrowCerc20>("BorrowCerc20").field("borrowAmount", &cv2::BorrowCerc20::borrow_amount);
  return r;
}

const Record<cv2::RepayBorrowCerc20>& dva::serial::Codec<cv2::RepayBorrowCerc20>::describe() {
  static const Record<cv2::RepayBorrowCerc20> r =
      Record<cv2::RepayBorrowCerc20>("RepayBorrowCerc20").field("repayAmount", &cv2::RepayBorrowCerc20::repay_amount);
  return r;
}

const Record<cv2::RepayBorrowBehalfCerc20>& dva::serial::Codec<cv2::RepayBorrowBehalfCerc20>::describe() {
  static const Record<cv2::RepayBorrowBehalfCerc20> r =
      Record<cv2::RepayBorrowBehalfCerc20>("RepayBorrowBehalfCerc20")
          .field("borrower", &cv2::RepayBorrowBehalfCerc20::borrower)
          .field("repayAmount", &cv2::RepayBorrowBehalfCerc20::repay_amount);
  return r;
}

// The contract function takes borrower, repayAmount, cTokenCollateral. The different order here
// does no harm because parameters are matched by key, but these fields must not be used to decode
// raw call data by position.
const Record<cv2::LiquidateBorrowCerc20>& dva::serial::Codec<cv2::LiquidateBorrowCerc20>::describe() {
  static const Record<cv2::LiquidateBorrowCerc20> r =
      Record<cv2::LiquidateBorrowCerc20>("LiquidateBorrowCerc20")
          .field("borrower", &cv2::LiquidateBorrowCerc20::borrower)
          .field("cTokenCollateral", &cv2::LiquidateBorrowCerc20::c_token_collateral)
          .field("repayAmount", &cv2::LiquidateBorrowCerc20::repay_amount);
  return r;
}

// No fields, because the amount minted from is the Ether sent with the call and not a parameter.
const Record<cv2::MintCeth>& dva::serial::Codec<cv2::MintCeth>::describe() {
  static const Record<cv2::MintCeth> r = Record<cv2::MintCeth>("MintCeth");
  return r;
}

// As with MintCeth, the amount repaid travels as Ether, so only the two addresses are recorded.
const Record<cv2::LiquidateBorrowCeth>& dva::serial::Codec<cv2::LiquidateBorrowCeth>::describe() {
  static const Record<cv2::LiquidateBorrowCeth> r =
      Record<cv2::LiquidateBorrowCeth>("LiquidateBorrowCeth")
          .field("borrower", &cv2::LiquidateBorrowCeth::borrower)
          .field("cTokenCollateral", &cv2::LiquidateBorrowCeth::c_token_collateral);
  return r;
}

const Record<cv2::RepayBorrowBehalfCeth>& dva::serial::Codec<cv2::RepayBorrowBehalfCeth>::describe() {
  static const Record<cv2::RepayBorrowBehalfCeth> r =
      Record<cv2::RepayBorrowBehalfCeth>("RepayBorrowBehalfCeth").field("borrower", &cv2::RepayBorrowBehalfCeth::borrower);
  return r;
}

// Variants are added in table order, which has to agree with the alternatives of the std::variant;
// a mismatch would tie a name to another call's parameters.
const Enum<dva::vediduzo::CompoundV2MarketCall>& dva::serial::Codec<dva::vediduzo::CompoundV2MarketCall>::describe() {
  static const Enum<dva::vediduzo::CompoundV2MarketCall> e = [] {
    Enum<dva::vediduzo::CompoundV2MarketCall> en("CompoundV2MarketCall");
    en.adjacently_tagged("name", "data");
    for (const auto& c : dva::vediduzo::kCalls) en.variant(std::string(c.name));
    return en;
  }();
  return e;
}
