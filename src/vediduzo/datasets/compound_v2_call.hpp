// A call made on a Compound V2 market (a cToken): the ten functions the
// market-calls data set recognises, each a record of its named parameters,
// and the normalisation of the parameter object the analytical database
// decodes for a call.
//
//   #  call                     parameters                                 function
//   0  MintCerc20               mintAmount                                 mint(uint256)
//   1  RedeemCerc20             redeemTokens                               redeem(uint256)
//   2  RedeemUnderlyingCerc20   redeemAmount                               redeemUnderlying(uint256)
//   3  BorrowCerc20             borrowAmount                               borrow(uint256)
//   4  RepayBorrowCerc20        repayAmount                                repayBorrow(uint256)
//   5  RepayBorrowBehalfCerc20  borrower, repayAmount                      repayBorrowBehalf(address,uint256)
//   6  LiquidateBorrowCerc20    borrower, cTokenCollateral, repayAmount    liquidateBorrow(address,uint256,address)
//   7  MintCeth                 (none)                                     mint()
//   8  LiquidateBorrowCeth      borrower, cTokenCollateral                 liquidateBorrow(address,address)
//   9  RepayBorrowBehalfCeth    borrower                                   repayBorrowBehalf(address)
//
// Parameters are matched by name (LiquidateBorrowCerc20's order is not its
// function's). The JSON form of a call is {"name": <call>, "data": {<parameters>}}:
// an amount is "0x" and lower-case hexadecimal digits ("0x0" for zero), read
// from a text in base 16 ("0x"/"0X"), 8 ("0o"/"0O"), 2 ("0b"/"0B") or 10,
// underscores skipped and a prefix alone being zero (the empty text holds no
// amount and is refused, as every recorded amount is), or from a JSON integer up to
// 2^64 - 1; an address is "0x" and 40 lower-case digits, read from 40 digits
// of either case after an optional "0x", or from 20 byte values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "base/wide_int.hpp"
#include "core/codecs.hpp"
#include "core/address.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

namespace compound_v2 {

struct MintCerc20 {
  U256 mint_amount;
  friend bool operator==(const MintCerc20&, const MintCerc20&) = default;
};
struct RedeemCerc20 {
  U256 redeem_tokens;
  friend bool operator==(const RedeemCerc20&, const RedeemCerc20&) = default;
};
struct RedeemUnderlyingCerc20 {
  U256 redeem_amount;
  friend bool operator==(const RedeemUnderlyingCerc20&, const RedeemUnderlyingCerc20&) = default;
};
struct BorrowCerc20 {
  U256 borrow_amount;
  friend bool operator==(const BorrowCerc20&, const BorrowCerc20&) = default;
};
struct RepayBorrowCerc20 {
  U256 repay_amount;
  friend bool operator==(const RepayBorrowCerc20&, const RepayBorrowCerc20&) = default;
};
struct RepayBorrowBehalfCerc20 {
  Address borrower;
  U256 repay_amount;
  friend bool operator==(const RepayBorrowBehalfCerc20&, const RepayBorrowBehalfCerc20&) = default;
};
struct LiquidateBorrowCerc20 {
  Address borrower;
  Address c_token_collateral;
  U256 repay_amount;
  friend bool operator==(const LiquidateBorrowCerc20&, const LiquidateBorrowCerc20&) = default;
};
struct MintCeth {
  friend bool operator==(const MintCeth&, const MintCeth&) = default;
};
struct LiquidateBorrowCeth {
  Address borrower;
  Address c_token_collateral;
  friend bool operator==(const LiquidateBorrowCeth&, const LiquidateBorrowCeth&) = default;
};
struct RepayBorrowBehalfCeth {
  Address borrower;
  friend bool operator==(const RepayBorrowBehalfCeth&, const RepayBorrowBehalfCeth&) = default;
};

}  // namespace compound_v2

// In the table's order: a call's index is its kind.
using CompoundV2MarketCall =
    std::variant<compound_v2::MintCerc20, compound_v2::RedeemCerc20, compound_v2::RedeemUnderlyingCerc20,
                 compound_v2::BorrowCerc20, compound_v2::RepayBorrowCerc20, compound_v2::RepayBorrowBehalfCerc20,
                 compound_v2::LiquidateBorrowCerc20, compound_v2::MintCeth, compound_v2::LiquidateBorrowCeth,
                 compound_v2::RepayBorrowBehalfCeth>;

enum class CompoundV2MarketCallKind : std::uint8_t {
  MintCerc20,
  RedeemCerc20,
  RedeemUnderlyingCerc20,
  BorrowCerc20,
  RepayBorrowCerc20,
  RepayBorrowBehalfCerc20,
  LiquidateBorrowCerc20,
  MintCeth,
  LiquidateBorrowCeth,
  RepayBorrowBehalfCeth,
};
inline constexpr std::size_t kCompoundV2CallCount = 10;

// The call's name ("LiquidateBorrowCerc20").
std::string_view compound_v2_call_name(CompoundV2MarketCallKind kind) noexcept;
// The contract function's signature ("liquidateBorrow(address,uint256,address)").
std::string_view compound_v2_call_signature(CompoundV2MarketCallKind kind) noexcept;

// The ten selectors in the table's order, eight lower-case hexadecimal
// digits each: the first four bytes of the Keccak-256 hash of each
// signature. The market-calls template keeps only inputs beginning with one.
const std::array<std::string, kCompoundV2CallCount>& compound_v2_call_selectors();
// The kind of a selector text, compared byte for byte (so "A0712D68" and
// "a0712d6800" are no selector).
std::optional<CompoundV2MarketCallKind> compound_v2_call_kind_of_selector(std::string_view selector) noexcept;

// The call named `name` from the database's parameter object (consumed): a
// member "data" of the object is dropped first, members that are no
// parameter of the call are skipped. Failures read "error occurred while
// decoding column data: " and "data field is not a JSON object" or the
// reader's message ("unknown variant `mintCerc20`, expected one of
// `MintCerc20`, ...", "missing field `cTokenCollateral`", "invalid value:
// string \"12a\", expected an integer of 0 to 2^256-1, as decimal or 0x
// hexadecimal text", "odd number of digits").
Result<CompoundV2MarketCall, QueryError> decode_market_call(std::string_view name, serial::Value params);

struct EncodedMarketCall {
  std::string name;
  JsonValueMap data;
};

// The call's name and its parameter object in the normalised notation.
// Failures ("error occurred while encoding a value: ...") guard the
// writer's form and do not occur for a call of the ten kinds.
Result<EncodedMarketCall, QueryError> encode_market_call(const CompoundV2MarketCall& call);

}  // namespace dva::vediduzo

DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::MintCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::RedeemCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::RedeemUnderlyingCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::BorrowCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::RepayBorrowCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::RepayBorrowBehalfCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::LiquidateBorrowCerc20);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::MintCeth);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::LiquidateBorrowCeth);
DVA_SERIAL_RECORD(dva::vediduzo::compound_v2::RepayBorrowBehalfCeth);
DVA_SERIAL_ENUM(dva::vediduzo::CompoundV2MarketCall);
