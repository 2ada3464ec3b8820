// The pool's metric names: FieldUniswapV3 (the pool's own metrics, under
// "<pool>.<symbol>") and FieldAgentUniswapV3 (an agent's share, under
// "<agent>.<pool>.<symbol>"), with the parsers a pool registers under its
// identifier, UniswapV3Parser and AgentUniswapV3Parser, each holding the
// whitelist [token0, token1].
//
// Parsing checks, in order: the symbol (exact bytes), the token (by name or
// first positional value: both is DuplicateParameter; TokenAmount,
// TotalVolume and TotalHoldings need it; it must be a whitelisted symbol,
// else "Error in option token:" with the lookup's error), the position (by
// name only; Liquidity, LowerBoundPrice and UpperBoundPrice need it), then
// the named options left (smallest name first) and the positional ones left.
// Printing writes the symbol and the set options sorted by key:
// token_amount:{position="p1", token="WETH"}.
//
// Stored forms: externally tagged enums ("DexSpot", {"TotalVolume":
// {"token": [0, null]}}, {"NetPosition": {"position": null}}), read by name
// or variant index; parsers as {"whitelist": ["USDC", "WETH"]}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/arc_str.hpp"
#include "fields/field.hpp"
#include "fields/field_parser.hpp"
#include "fields/whitelist.hpp"
#include "serial/record.hpp"

namespace dva::uv3 {

struct FieldUniswapV3 {
  enum class Variant : std::uint8_t {
    DexSpot,
    Liquidity,
    TotalVolumeNumeraire,
    TotalVolume,
    TotalHoldings,
    TotalFees,
    TotalValueLocked,
    CurrentTick,
  };
  static constexpr std::string_view kRegisteredName = "FieldUniswapV3";
  Variant variant = Variant::DexSpot;
  // TotalVolume and TotalHoldings: always; TotalFees: absent for the total in
  // the numeraire; the others: never.
  std::optional<fields::WhitelistIndex> token;

  std::string_view symbol() const noexcept;
  // "DexSpot", "TotalFees { token: None }", ...
  std::string debug() const;
  void hash_feed(fields::FieldHasher& h) const;
  friend bool operator==(const FieldUniswapV3&, const FieldUniswapV3&) = default;
};

struct FieldAgentUniswapV3 {
  enum class Variant : std::uint8_t {
    ActiveLiquidity,
    Liquidity,
    TokenAmount,
    NetPosition,
    TotalFees,
    FeesNotCollected,
    FeesCollected,
    AbsImpermanentLoss,
    PercImpermanentLoss,
    StaticPtfValue,
    PermanentLoss,
    LossVersusRebalancing,
    TotalFeesRelativeToLvr,
    LowerBoundPrice,
    UpperBoundPrice,
  };
  static constexpr std::string_view kRegisteredName = "FieldAgentUniswapV3";
  Variant variant = Variant::ActiveLiquidity;
  // TokenAmount: always; FeesNotCollected, FeesCollected: optional; else never.
  std::optional<fields::WhitelistIndex> token;
  // Liquidity, LowerBoundPrice, UpperBoundPrice: always; else optional. An
  // empty text is a present, empty label.
  std::optional<ArcStr> position;

  std::string_view symbol() const noexcept;
  // "TokenAmount { token: WhitelistIndex(0, ...), position: None }", ...
  std::string debug() const;
  void hash_feed(fields::FieldHasher& h) const;
  friend bool operator==(const FieldAgentUniswapV3&, const FieldAgentUniswapV3&) = default;
};

class UniswapV3Parser final : public fields::ParserBase<UniswapV3Parser> {
 public:
  static constexpr std::string_view kRegisteredName = "UniswapV3Parser";
  fields::Whitelist whitelist;

  UniswapV3Parser() = default;
  explicit UniswapV3Parser(fields::Whitelist w) : whitelist(std::move(w)) {}
  std::string debug() const override;
  Result<fields::DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  // A field of another type: "Parser was switched during runtime".
  Result<void, ChainedError> write_field(std::string& out, const fields::DynField& field) const override;
};

class AgentUniswapV3Parser final : public fields::ParserBase<AgentUniswapV3Parser> {
 public:
  static constexpr std::string_view kRegisteredName = "AgentUniswapV3Parser";
  fields::Whitelist whitelist;

  AgentUniswapV3Parser() = default;
  explicit AgentUniswapV3Parser(fields::Whitelist w) : whitelist(std::move(w)) {}
  std::string debug() const override;
  Result<fields::DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  Result<void, ChainedError> write_field(std::string& out, const fields::DynField& field) const override;
};

// Registers the two field types and the two parsers under their names (once).
void register_metric_field_types();

}  // namespace dva::uv3

template <>
struct dva::serial::Codec<dva::uv3::FieldUniswapV3> {
  static Status read(const Decoder& d, dva::uv3::FieldUniswapV3& out);
  static void write(Encoder& e, const dva::uv3::FieldUniswapV3& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Codec<dva::uv3::FieldAgentUniswapV3> {
  static Status read(const Decoder& d, dva::uv3::FieldAgentUniswapV3& out);
  static void write(Encoder& e, const dva::uv3::FieldAgentUniswapV3& v);
  static const TypeInfo& type();
};
DVA_SERIAL_RECORD(dva::uv3::UniswapV3Parser);
DVA_SERIAL_RECORD(dva::uv3::AgentUniswapV3Parser);
