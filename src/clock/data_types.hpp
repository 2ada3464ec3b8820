// Values the data sets exchange with the engine: block numbers and bounds,
// block rows, the chain, token descriptors and rows, and exchange-rate rows.
// The data library gives them stored forms and query texts; it makes no
// second types of them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/time.hpp"
#include "core/address.hpp"

namespace dva::clock {

// A block number. Stored as the plain number; debug form "BlockNumber(6)".
struct BlockNumber {
  std::uint64_t value = 0;

  constexpr BlockNumber() noexcept = default;
  constexpr explicit BlockNumber(std::uint64_t v) noexcept : value(v) {}

  std::string debug() const;
  friend constexpr bool operator==(BlockNumber, BlockNumber) = default;
  friend constexpr auto operator<=>(BlockNumber, BlockNumber) = default;
};

// A block number of a stored row (the data library's cache gives it its
// stored form): a bare integer of 0 or more.
struct StoredBlockNumber : BlockNumber {
  using BlockNumber::BlockNumber;
  StoredBlockNumber() = default;
  StoredBlockNumber(BlockNumber b) noexcept : BlockNumber(b) {}  // NOLINT
};

// A bound of a block query: a block number or a UTC time.
class BlockNumberOrTimestamp {
 public:
  static BlockNumberOrTimestamp block(std::uint64_t number) { return BlockNumberOrTimestamp(BlockNumber(number)); }
  static BlockNumberOrTimestamp timestamp(UtcTime t) { return BlockNumberOrTimestamp(t); }

  const BlockNumber* as_block() const noexcept { return std::get_if<BlockNumber>(&v_); }
  const UtcTime* as_timestamp() const noexcept { return std::get_if<UtcTime>(&v_); }

  // "BlockNumber(100)" or "Timestamp(2015-07-30T15:26:13Z)" (RFC 3339 in UTC,
  // a fraction of 3, 6 or 9 digits only when not zero).
  std::string display() const;
  void append_display(std::string& out) const;

  friend bool operator==(const BlockNumberOrTimestamp&, const BlockNumberOrTimestamp&) = default;

 private:
  explicit BlockNumberOrTimestamp(BlockNumber b) : v_(b) {}
  explicit BlockNumberOrTimestamp(UtcTime t) : v_(t) {}
  std::variant<BlockNumber, UtcTime> v_;
};

// One block of the chain and its time.
struct BlockInfo {
  std::uint64_t number = 0;
  UtcTime timestamp;
  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// The chain a data set is asked about; there is one.
enum class Blockchain : std::uint8_t { Ethereum };

// "Ethereum".
std::string_view blockchain_name(Blockchain b) noexcept;
// Exactly "Ethereum"; any other text is "Cannot convert string '<text>' into
// Blockchain id".
Result<Blockchain, std::string> parse_blockchain(std::string_view text);

// The token a token-information query looks for: by contract address or by
// symbol.
class TokenDescriptor {
 public:
  static TokenDescriptor address(Address a) { return TokenDescriptor(a); }
  static TokenDescriptor symbol(std::string s) { return TokenDescriptor(std::move(s)); }

  const Address* as_address() const noexcept { return std::get_if<Address>(&v_); }
  const std::string* as_symbol() const noexcept { return std::get_if<std::string>(&v_); }

  // An address as "0x" and 40 lower-case digits, a symbol as its text.
  std::string display() const;

  friend bool operator==(const TokenDescriptor&, const TokenDescriptor&) = default;

 private:
  explicit TokenDescriptor(Address a) : v_(a) {}
  explicit TokenDescriptor(std::string s) : v_(std::move(s)) {}
  std::variant<Address, std::string> v_;
};

// What the data library knows of a token.
struct TokenInfo {
  Address address;
  std::optional<std::string> name;
  std::optional<std::string> symbol;
  std::uint8_t decimals = 0;
  bool verified = false;
  friend bool operator==(const TokenInfo&, const TokenInfo&) = default;
};

// One row of a pool's exchange-rate series.
struct UniswapV3PoolExchangeRateRowData {
  UtcTime timestamp;
  std::uint64_t block_number = 0;
  double exchange_rate = 0.0;
};

// One pool of a token pair, with the fields of the token-pair pools data set
// that the engine reads.
struct TokenPairPool {
  Address pool_address;
  Address token0_address;
  Address token1_address;
  std::optional<std::string> token0_symbol;
  std::optional<std::string> token1_symbol;
  // May be NaN.
  double total_value_locked_usd = 0.0;
};

// What the engine reads of a pool's static information: its fee tier, as the
// exact decimal text the data set gives.
struct PoolStaticInfo {
  std::string fee_tier;
};

}  // namespace dva::clock
