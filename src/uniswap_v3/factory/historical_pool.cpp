#include "uniswap_v3/factory/historical_pool.hpp"

#include <string>

#include "base/cut_short.hpp"

#include "uniswap_v3/factory/custom_pool.hpp"
#include "uniswap_v3/generators/decimal_shift.hpp"
#include "uniswap_v3/math/tick_math.hpp"
#include "uniswap_v3/pool/pool.hpp"

namespace dva::uv3 {

namespace {

// Where a refused value of the pool information was read: the pool, and
// the cache file or call that gave it when the source says.
std::string info_of(const IdentifierOrAddress& pool_name, const UniswapV3PoolInfo& info) {
  std::string out = " (pool information of the pool " + std::string(pool_name.as_str());
  if (!info.place.empty()) out += ", " + info.place;
  return out + ")";
}

// A symbol that is no token symbol (one holding "/") is named with the pool
// and where its information was read: the data, not the document, holds it.
Result<TokenSymbol, ChainedError> pool_symbol(const IdentifierOrAddress& pool_name, const UniswapV3PoolInfo& info,
                                              const std::optional<std::string>& symbol, const char* which) {
  if (!symbol) {
    std::string text = "Protocol " + std::string(pool_name.as_str()) + " info has no " + which + " symbol";
    if (!info.place.empty()) text += " (" + info.place + ")";
    return err(ChainedError(std::move(text)));
  }
  auto parsed = TokenSymbol::parse(std::string_view(*symbol));
  if (!parsed) {
    ValidationReport report = std::move(parsed).error();
    std::string text = "Protocol " + std::string(pool_name.as_str()) + ": the " + which + " symbol `" +
                       cut_short(*symbol) + "` of its pool information";
    if (!info.place.empty()) text += " (" + info.place + ")";
    text += " is no token symbol: " + std::string(kNoTokenSymbol);
    return err(ChainedError::carrying(std::move(report), std::move(text)));
  }
  return std::move(parsed).value();
}

// fee_tier is in percent: times 10,000 it is in hundredths of a basis point.
Result<U24, ChainedError> fee_from_percent(const BigDecimal& fee_tier) {
  auto fee = shifted_integer_part(fee_tier, 4);
  std::optional<U24> fits;
  if (fee) {
    auto narrowed = checked_cast<U24>(fee.value());
    if (narrowed) fits = narrowed.value();
  }
  if (!fits) {
    std::string text = "fee tier " + fee_tier.to_cut_string() + " is ";
    if (fee) text += "fee " + fee.value().to_dec() + ", ";
    return err(ChainedError(text + "not a 24-bit fee"));
  }
  return *fits;
}

// What the pool takes of its information.
struct PoolInfoTaken {
  TokenSymbol token0;
  TokenSymbol token1;
  U24 fee;
  I24 tick_spacing;
};

// The information as the pool starts from it: two token symbols, and a fee
// and tick spacing the pool's settings hold (make_pool_config's refusals,
// each value named with where it was read).
Result<PoolInfoTaken, ChainedError> take_pool_info(const IdentifierOrAddress& pool_name,
                                                   const UniswapV3PoolInfo& info) {
  DVA_TRY(TokenSymbol token0, pool_symbol(pool_name, info, info.token0_symbol, "token0"));
  DVA_TRY(TokenSymbol token1, pool_symbol(pool_name, info, info.token1_symbol, "token1"));
  auto fee = fee_from_percent(info.fee_tier);
  if (!fee) return err(ChainedError(fee.error().message() + info_of(pool_name, info)));
  auto spacing = checked_cast<I24>(info.tick_spacing);
  if (!spacing) {
    return err(ChainedError("tick spacing " + std::to_string(info.tick_spacing) + " is not a 24-bit integer" +
                            info_of(pool_name, info)));
  }
  auto settings = make_pool_config(fee.value(), spacing.value());
  if (!settings) return err(ChainedError(settings.error().message() + info_of(pool_name, info)));
  return PoolInfoTaken{std::move(token0), std::move(token1), fee.value(), spacing.value()};
}

// Where a refused slot0 price came from: the pool, and the cache file that
// keeps it when there is one (the user can look at it, or remove it).
std::string slot0_of(const IdentifierOrAddress& pool_name, const std::string& source) {
  std::string out = " (slot0 of the pool " + std::string(pool_name.as_str());
  if (!source.empty()) out += ", kept in the cache file " + source;
  return out + ")";
}

// slot0's price as the pool starts from it.
Result<U160, ChainedError> take_slot0_price(const IdentifierOrAddress& pool_name, const BigUint& sqrt_price_x96,
                                            const std::string& source) {
  // Decided from the bit length, so an over-long price is never written out
  // but in the message, cut short.
  const std::optional<U160> price = sqrt_price_x96.to_uint<160>();
  if (!price) {
    return err(ChainedError("sqrt price " + sqrt_price_x96.to_cut_string() + " is not a 160-bit integer" +
                            slot0_of(pool_name, source)));
  }
  // The pool's own refusal of such a price is the bare "R".
  if (*price < MIN_SQRT_RATIO || *price >= MAX_SQRT_RATIO) {
    return err(ChainedError("R: sqrt price " + price->to_dec() + " is outside the pool's range [" +
                            MIN_SQRT_RATIO.to_dec() + ", " + MAX_SQRT_RATIO.to_dec() + ")" +
                            slot0_of(pool_name, source)));
  }
  return *price;
}

// A refusal of the pool's own reading of a value a source read for it: it
// travels inside the load's error and reaches the build in the pool's words.
struct PoolStartRefusal {};

template <class Value, class Take>
PoolAnswerReader<const Value&> pool_reader(Take take) {
  return [take = std::move(take)](const Value& value) -> Result<void, clock::DataAccessError> {
    auto taken = take(value);
    if (taken) return {};
    ChainedError refused = std::move(taken).error();
    std::string text = refused.message();
    return err(clock::DataAccessError(clock::DataAccessError::Generic{
        ChainedError::carrying(PoolStartRefusal{}, std::move(text), std::move(refused))}));
  };
}

// The factory's readers of the pool information and slot0, which hold the
// pool's name by value: a slot0 lookup may finish after the load has failed.
PoolStartReaders start_readers(const IdentifierOrAddress& pool_name) {
  return PoolStartReaders{
      pool_reader<UniswapV3PoolInfo>([pool_name](const UniswapV3PoolInfo& info) {
        return take_pool_info(pool_name, info);
      }),
      pool_reader<PoolSlot0>([pool_name](const PoolSlot0& slot0) {
        return take_slot0_price(pool_name, slot0.sqrt_price_x96, slot0.source);
      })};
}

// The load's failure as the build's: a refusal of the pool's own reading in
// its words (with what the source added, as what to do with a file).
ChainedError load_failure(clock::DataAccessError e) {
  const auto* generic = e.get_if<clock::DataAccessError::Generic>();
  if (generic != nullptr && generic->error.find<PoolStartRefusal>() != nullptr) return generic->error;
  return std::move(e).into_error();
}

}  // namespace

Result<UniswapV3, ChainedError> pool_from_historical_data(const IdentifierOrAddress& pool_name,
                                                          HistoricalPoolData data, const clock::SimulationTime& time) {
  const UniswapV3PoolInfo& info = data.pool_info;
  // Read again here: a source that keeps nothing may run no reader.
  DVA_TRY(PoolInfoTaken taken, take_pool_info(pool_name, info));
  DVA_TRY(const U160 price, take_slot0_price(pool_name, data.sqrt_price_x96, data.slot0_source));
  U128 liquidity = data.liquidity;
  // A swap down that ends exactly on a tick's price leaves slot0 one tick
  // below the tick of that price, and the active liquidity is slot0's. The
  // pool takes its tick from the price alone, so its active liquidity must be
  // the one at that tick: the net liquidity of every tick at or below it.
  if (auto price_tick = get_tick_at_sqrt_ratio(price); price_tick && price_tick.value() != I24(data.tick)) {
    // Summed exactly: each tick's net fits, but the sum need not.
    I256 sum;
    for (const HistoricalTick& t : data.ticks) {
      if (I24(t.tick) <= price_tick.value()) sum += wrapping_cast<I256>(t.liquidity_net);
    }
    auto fits = checked_cast<U128>(sum);
    if (!fits) {
      return err(ChainedError("Protocol " + std::string(pool_name.as_str()) +
                              " liquidity sum error: the active liquidity at tick " +
                              price_tick.value().to_dec() + " sums to " + sum.to_dec() + ": " +
                              fits.error().message()));
    }
    liquidity = fits.value();
  }
  PoolParams params{
      .id = pool_name,
      .token = Pair<TokenSymbol>{std::move(taken.token0), std::move(taken.token1)},
      .token_decimals = Pair<std::uint8_t>{info.token0_decimals, info.token1_decimals},
      .fee = taken.fee,
      .tick_spacing = taken.tick_spacing,
      .sqrt_price_x96 = price,
      .liquidity = liquidity,
      .ticks = ticks_map_from_list(std::move(data.ticks)),
      .block = time.start_block.value,
      .time = time.start_block_timestamp(),
  };
  auto pool = UniswapV3::make(std::move(params));
  if (!pool) return err(ChainedError(pool.error().message()));
  pool.value().set_token_decimals_place(info.place);
  pool.value().set_token_addresses(Pair<Address>{info.token0, info.token1});
  return std::move(pool).value();
}

Result<UniswapV3, ChainedError> load_historical_pool_info(const IdentifierOrAddress& pool_name, const Address& address,
                                                          const clock::SimulationTime& time,
                                                          const engine::StateRuntime& state_runtime,
                                                          const std::optional<engine::VediduzoClientHandle>& client) {
  const std::optional<PoolDataSourceHandle> pools = client ? pool_data_source_of(*client) : std::nullopt;
  if (!pools) return err(ChainedError(std::string(clock::kDataSourceUnavailable)));
  clock::RuntimeHandle runtime = state_runtime.handle;
  if (runtime == nullptr) {
    DVA_TRY(runtime, clock::runtime_instance());
  }
  const std::uint64_t b = data_block(time);
  const PoolStartReaders read = start_readers(pool_name);
  auto data =
      runtime->block_on([&] { return load_historical_pool_data(*runtime, *client, *pools, address, b, read); });
  if (!data) return err(load_failure(std::move(data).error()));
  return pool_from_historical_data(pool_name, std::move(data).value(), time);
}

}  // namespace dva::uv3
