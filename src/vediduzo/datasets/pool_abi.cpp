/*
 * Fixed tables of the pool contract's events and functions, and the two steps that turn an entry
 * into its canonical signature text and that text's Keccak-256 hash. The entries only view the
 * arrays above them, and callers receive views in turn, so all of it has static storage. Type
 * names are hashed byte for byte: "uint" in place of "uint256" would silently give another hash.
 */
#include "vediduzo/datasets/pool_abi.hpp"

namespace dva::vediduzo {

namespace {

using T = std::string_view;
// Event inputs list indexed and plain parameters alike, because the signature covers both without
// telling them apart.
constexpr T kBurn[] = {"address", "int24", "int24", "uint128", "uint256", "uint256"};
constexpr T kCollect[] = {"address", "address", "int24", "int24", "uint128", "uint128"};
constexpr T kCollectProtocol[] = {"address", "address", "uint128", "uint128"};
constexpr T kFlash[] = {"address", "address", "uint256", "uint256", "uint256", "uint256"};
constexpr T kIncreaseCardinality[] = {"uint16", "uint16"};
constexpr T kInitialize[] = {"uint160", "int24"};
constexpr T kMint[] = {"address", "address", "int24", "int24", "uint128", "uint256", "uint256"};
constexpr T kSetFeeProtocol[] = {"uint8", "uint8", "uint8", "uint8"};
constexpr T kSwap[] = {"address", "address", "int256", "int256", "uint160", "uint128", "int24"};

constexpr PoolAbiEntry kEvents[] = {
    {"Burn", kBurn},
    {"Collect", kCollect},
    {"CollectProtocol", kCollectProtocol},
    {"Flash", kFlash},
    {"IncreaseObservationCardinalityNext", kIncreaseCardinality},
    {"Initialize", kInitialize},
    {"Mint", kMint},
    {"SetFeeProtocol", kSetFeeProtocol},
    {"Swap", kSwap},
};

constexpr T kFnBurn[] = {"int24", "int24", "uint128"};
constexpr T kFnCollect[] = {"address", "int24", "int24", "uint128", "uint128"};
constexpr T kFnCollectProtocol[] = {"address", "uint128", "uint128"};
constexpr T kFnFlash[] = {"address", "uint256", "uint256", "bytes"};
constexpr T kFnIncreaseCardinality[] = {"uint16"};
constexpr T kFnInitialize[] = {"uint160"};
constexpr T kFnMint[] = {"address", "int24", "int24", "uint128", "bytes"};
// Lists named after their type belong to getters with a single lookup key: this one serves
// observations, kFnBytes32 positions, kFnInt16 tickBitmap and kFnInt24 ticks.
constexpr T kFnUint256[] = {"uint256"};
constexpr T kFnObserve[] = {"uint32[]"};
constexpr T kFnBytes32[] = {"bytes32"};
constexpr T kFnSetFeeProtocol[] = {"uint8", "uint8"};
constexpr T kFnTicks2[] = {"int24", "int24"};
constexpr T kFnSwap[] = {"address", "bool", "int256", "uint160", "bytes"};
constexpr T kFnInt16[] = {"int16"};
constexpr T kFnInt24[] = {"int24"};

// An empty list is a function without inputs, whose signature still carries the parentheses, as in
// "fee()". The call decoder finds its four functions here by exact name and keeps pointers to
// these entries.
const PoolAbiEntry kFunctions[] = {
    {"burn", kFnBurn},
    {"collect", kFnCollect},
    {"collectProtocol", kFnCollectProtocol},
    {"factory", {}},
    {"fee", {}},
    {"feeGrowthGlobal0X128", {}},
    {"feeGrowthGlobal1X128", {}},
    {"flash", kFnFlash},
    {"increaseObservationCardinalityNext", kFnIncreaseCardinality},
    {"initialize", kFnInitialize},
    {"liquidity", {}},
    {"maxLiquidityPerTick", {}},
    {"mint", kFnMint},
    {"observations", kFnUint256},
    {"observe", kFnObserve},
    {"positions", kFnBytes32},
    {"protocolFees", {}},
    {"setFeeProtocol", kFnSetFeeProtocol},
    {"slot0", {}},
    {"snapshotCumulativesInside", kFnTicks2},
    {"swap", kFnSwap},
    {"tickBitmap", kFnInt16},
    {"tickSpacing", {}},
    {"ticks", kFnInt24},
    {"token0", {}},
    {"token1", {}},
};

}  // namespace

std::span<const PoolAbiEntry> uniswap_v3_pool_events() noexcept { return kEvents; }
std::span<const PoolAbiEntry> uniswap_v3_pool_functions() noexcept { return kFunctions; }

std::string canonical_signature(const PoolAbiEntry& entry) {
  std::string out(entry.name);
  out += '(';
  // A comma goes before each type but the first, with no spaces, since a space would change the
  // hash: burn gives "burn(int24,int24,uint128)".
  for (std::size_t i = 0; i < entry.inputs.size(); ++i) {
    if (i != 0) out += ',';
    out += entry.inputs[i];
  }
  out += ')';
  return out;
}

Keccak256Digest signature_hash(const PoolAbiEntry& entry) { return keccak256(canonical_signature(entry)); }

}  // namespace dva::vediduzo
