/*
 * Builds the state a pool starts from at one block: its information, price, current tick, per-tick
 * liquidity and active liquidity. load_historical_pool_data reads the pool's information first,
 * then looks up the block's time and the slot0 in two tasks at once, and asks for the positions
 * last, since that query needs the time and the sums need the slot0's tick. Position rows are
 * checked one by one, scaled from decimal amounts to raw integers and then summed. A failed step
 * ends the load with its error, so no partly filled state is returned.
 */
#include "uniswap_v3/generators/historical_pool_data.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "clock/interrupt.hpp"
#include "spot/error.hpp"
#include "uniswap_v3/generators/decimal_shift.hpp"
#include "uniswap_v3/math/tick_math.hpp"

namespace dva::uv3 {

namespace {

using clock::DataAccessError;

DataAccessError vediduzo(std::string text) { return DataAccessError(DataAccessError::Vediduzo{ChainedError(std::move(text))}); }

// The two lookups of the data block, each filled by its own task; the waiter
// wakes on every arrival. Held by the tasks too, so a lookup left behind
// after the other one failed finishes harmlessly.
struct BlockLookups {
  // Guards both optionals below: the tasks fill them and the waiter reads them only while holding
  // it.
  std::mutex mutex;
  std::condition_variable arrived;
  // Empty until its task has ended; after that it holds either the value or the error, so "not
  // arrived" and "failed" stay distinct.
  std::optional<Result<UtcTime, DataAccessError>> time;
  std::optional<Result<PoolSlot0, DataAccessError>> slot0;
};

// Also the mark by which of_pool tells a failed sum from other Generic errors, so
// liquidity_sum_error must keep it at the start of its text.
constexpr std::string_view kLiquiditySumError = "Liquidity sum error: ";

// A failure of the positions' sums, said of the pool they belong to and
// after the rows' source, if they name one; any other failure (a row's own
// amount) as it is.
DataAccessError of_pool(const Address& pool, std::span<const LiquidityPositionRow> rows, DataAccessError e) {
  const auto* generic = e.get_if<DataAccessError::Generic>();
  if (generic == nullptr || !generic->error.message().starts_with(kLiquiditySumError)) return e;
  std::string text = "Pool " + pool.lower_text() + ": " + generic->error.message();
  // The first row's source speaks for the whole list, because a sum belongs to no single row.
  if (!rows.empty() && !rows.front().source.empty()) text = std::string(rows.front().source.as_str()) + ": " + text;
  return DataAccessError(DataAccessError::Generic{ChainedError(std::move(text))});
}

// Turns an exception into an Async error, so that the task still delivers a result. The waiter
// wakes for good only on a failure or on both results, and a lookup that ended without delivering
// would leave it waiting.
template <class T, class F>
Result<T, DataAccessError> run_lookup(F& lookup) {
  try {
    return lookup();
  } catch (...) {
    return err(DataAccessError(DataAccessError::Async{clock::detail::current_exception_text()}));
  }
}

// A sum of positions' liquidity that the pool's 128-bit fields cannot hold:
// building on its wrapped value would start the pool from a made-up state.
DataAccessError liquidity_sum_error(std::string_view what, std::int32_t tick, const std::string& sum,
                                    const ConversionError& reason) {
  return DataAccessError(DataAccessError::Generic{ChainedError(std::string(kLiquiditySumError) + std::string(what) +
                                                               " at tick " + std::to_string(tick) + " sums to " +
                                                               sum + ": " + reason.message())});
}

// "<source>, row <n>, field `<field>`: <why>", the form of a cache file's
// refusals.
DataAccessError position_refusal(const LiquidityPositionRow& row, std::string rows, std::string_view field,
                                 const std::string& why) {
  // Rows that name no source are called "Liquidity positions" in the message instead.
  std::string text = row.source.empty() ? std::string("Liquidity positions") : std::string(row.source.as_str());
  text += ", " + std::move(rows) + ", field `" + std::string(field) + "`: " + why;
  return DataAccessError(DataAccessError::Generic{ChainedError(std::move(text))});
}

}  // namespace

// Checks the rows in order and stops at the first refusal. Within a row, duplicates come before
// the tick range, the order of the ticks, the spacing and the amount, so a row with several faults
// is reported by the earliest of these.
Result<void, DataAccessError> check_position_rows(std::span<const LiquidityPositionRow> rows,
                                                  const UniswapV3PoolInfo& info) {
  const unsigned k = liquidity_scale_exponent(info);
  // Each token's first row, and each position held on the pool itself by
  // its owner and range (the pool's own key for it), counted from 1.
  std::map<std::uint64_t, std::size_t> holders;
  // Only rows without a token_id enter this map. Two tokens may share an owner and a range, and a
  // token's row does not clash with a direct one.
  std::map<std::tuple<Address, std::int32_t, std::int32_t>, std::size_t> direct;
  // `first` is already counted from 1 while `i` is the loop's index from 0: rows at indexes 0 and
  // 3 are reported as "rows 1 and 4".
  const auto both = [](std::size_t first, std::size_t i) {
    return "rows " + std::to_string(first) + " and " + std::to_string(i + 1);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LiquidityPositionRow& r = rows[i];
    const std::string at = "row " + std::to_string(i + 1);
    if (r.token_id) {
      // emplace leaves an existing entry alone, so on a repeat `first->second` is still the
      // earlier row's number.
      const auto [first, fresh] = holders.emplace(*r.token_id, i + 1);
      if (!fresh) {
        return err(position_refusal(r, both(first->second, i), "token_id",
                                    "two positions hold token " + std::to_string(*r.token_id)));
      }
    } else {
      const auto [first, fresh] = direct.emplace(std::tuple{r.owner, r.tick_lower, r.tick_upper}, i + 1);
      if (!fresh) {
        return err(position_refusal(r, both(first->second, i), "owner",
                                    "two positions without a token_id are held by " + r.owner.lower_text() +
                                        " from tick " + std::to_string(r.tick_lower) + " to tick " +
                                        std::to_string(r.tick_upper) +
                                        ", where the pool holds one position for an owner and a range"));
      }
    }
    for (const auto& [field, tick] : {std::pair{"tick_lower", r.tick_lower}, std::pair{"tick_upper", r.tick_upper}}) {
      if (tick < kMinTick || tick > kMaxTick) {
        return err(position_refusal(r, at, field,
                                    "tick " + std::to_string(tick) + " is beyond the pool's ticks, " +
                                        std::to_string(kMinTick) + " to " + std::to_string(kMaxTick)));
      }
    }
    // Equal ticks are refused too: such a range covers no tick, and its liquidity would count
    // twice in the gross and cancel out in the net of that one tick.
    if (r.tick_lower >= r.tick_upper) {
      return err(position_refusal(r, at, "tick_lower",
                                  "tick_lower " + std::to_string(r.tick_lower) + " is not below tick_upper " +
                                      std::to_string(r.tick_upper)));
    }
    // A spacing the pool cannot take is refused where the pool is made.
    if (info.tick_spacing > 0) {
      for (const auto& [field, tick] :
           {std::pair{"tick_lower", r.tick_lower}, std::pair{"tick_upper", r.tick_upper}}) {
        // Comparing with 0 also works below zero, where the remainder is negative: with a spacing
        // of 60, -120 gives 0 and passes, -90 gives -30 and is refused.
        if (tick % info.tick_spacing != 0) {
          return err(position_refusal(r, at, field,
                                      "tick " + std::to_string(tick) + " is not a multiple of the pool's tick spacing " +
                                          std::to_string(info.tick_spacing)));
        }
      }
    }
    // Converted here only to see whether it can be; the value is dropped and ticks_from_positions
    // computes it again. This way a bad amount is reported with its row and field.
    auto liquidity = raw_liquidity(r, k);
    if (!liquidity) {
      const auto* generic = liquidity.error().get_if<DataAccessError::Generic>();
      return err(position_refusal(r, at, "lp_amount", generic != nullptr ? generic->error.message() : ""));
    }
  }
  return {};
}

unsigned liquidity_scale_exponent(const UniswapV3PoolInfo& info) noexcept {
  // The division rounds down: decimals 6 and 18 give 12, decimals 6 and 9 give 7. Both sums must
  // use this same exponent, or the active liquidity would not match the ticks.
  return (static_cast<unsigned>(info.token0_decimals) + static_cast<unsigned>(info.token1_decimals)) / 2;
}

// The row's amount times 10^k as an unsigned 128-bit integer: 1.5 with k = 12 becomes
// 1500000000000. A negative or too large amount is an error, never a wrapped value.
Result<U128, DataAccessError> raw_liquidity(const LiquidityPositionRow& row, unsigned k) {
  auto scaled = shifted_integer_part(row.lp_amount, static_cast<int>(k));
  // Only a starting value, as a Result must hold something; both branches below replace it.
  Result<U128, ConversionError> liquidity = err(ConversionError{ConversionError::Kind::TooLarge, 128, false});
  if (scaled) {
    liquidity = checked_cast<U128>(scaled.value());
  } else {
    liquidity = err(scaled.error());
  }
  if (!liquidity) {
    ConversionError reason = liquidity.error();
    // The reason names the 128-bit kind whatever width the product reached.
    reason.bits = 128;
    reason.target_signed = false;
    // The target is unsigned, so a value below its range can only be a negative one, and the
    // message says so.
    if (reason.kind == ConversionError::Kind::TooSmall) reason.kind = ConversionError::Kind::Negative;
    // The amount as a position's stored row writes it, cut short.
    const std::string amount = row.lp_amount.to_cut_string(BigDecimal::LargeExponent::Signed);
    return err(DataAccessError(DataAccessError::Generic{ChainedError(
        "Uint conversion error: " + reason.message() + " (lp_amount " + amount + " times 10^" + std::to_string(k) +
        ")")}));
  }
  return liquidity.value();
}

Result<std::vector<HistoricalTick>, DataAccessError> ticks_from_positions(std::span<const LiquidityPositionRow> rows,
                                                                          unsigned k) {
  // Summed in 256 bits, far beyond any number of 128-bit rows, so each
  // tick's total is exact and checked once, whatever the rows' order.
  struct Sums {
    U256 gross;
    I256 net;
  };
  // Ordered by tick, so the list made from it rises by tick with each tick once, however many rows
  // share it.
  std::map<std::int32_t, Sums> by_tick;
  for (const LiquidityPositionRow& row : rows) {
    DVA_TRY(const U128 l, raw_liquidity(row, k));
    const U256 wide = wrapping_cast<U256>(l);
    // Loses nothing: a 128-bit value is far below the sign bit of 256 bits.
    const I256 signed_wide = wrapping_cast<I256>(wide);
    // Crossing upwards, a position's liquidity is added at its lower tick and removed at its upper
    // one. With 100 on [-60, 60) and 40 on [60, 120), tick 60 gets gross 140 and net 40 - 100 =
    // -60.
    Sums& lower = by_tick[row.tick_lower];
    lower.gross += wide;
    lower.net += signed_wide;
    Sums& upper = by_tick[row.tick_upper];
    upper.gross += wide;
    upper.net -= signed_wide;
  }
  std::vector<HistoricalTick> out;
  out.reserve(by_tick.size());
  for (const auto& [tick, sums] : by_tick) {
    auto gross = checked_cast<U128>(sums.gross);
    if (!gross) return err(liquidity_sum_error("liquidity_gross", tick, sums.gross.to_dec(), gross.error()));
    // The net has one bit less for its size than the gross: a single position of 2^127 passes the
    // gross check at its lower tick and fails here.
    auto net = checked_cast<I128>(sums.net);
    if (!net) return err(liquidity_sum_error("liquidity_net", tick, sums.net.to_dec(), net.error()));
    // A tick named by a row is kept even when its net is 0, as where one range ends and an equal
    // amount begins.
    out.push_back(HistoricalTick{tick, gross.value(), net.value(), {}});
  }
  return out;
}

Result<U128, DataAccessError> active_liquidity_at_tick(std::int32_t tick, std::span<const LiquidityPositionRow> rows,
                                                       unsigned k) {
  U256 sum;
  for (const LiquidityPositionRow& row : rows) {
    // The upper tick is outside the range. With 100 on [-60, 60) and 40 on [60, 120), tick 60 has
    // 40 active, the same as the nets up to it: 100 - 60.
    if (!(row.tick_lower <= tick && tick < row.tick_upper)) continue;
    DVA_TRY(const U128 l, raw_liquidity(row, k));
    sum += wrapping_cast<U256>(l);
  }
  auto fits = checked_cast<U128>(sum);
  if (!fits) return err(liquidity_sum_error("the active liquidity", tick, sum.to_dec(), fits.error()));
  return fits.value();
}

namespace {

struct PositionSums {
  std::vector<HistoricalTick> ticks;
  U128 liquidity;
};

// The rows as the pool starts from them: each one the chain could have
// written, and their sums within the pool's fields.
Result<PositionSums, DataAccessError> position_sums(std::span<const LiquidityPositionRow> rows,
                                                    const UniswapV3PoolInfo& info, const Address& pool,
                                                    std::int32_t tick) {
  // Must come first: the sums take the rows as they are and would count a repeated position twice.
  DVA_CHECK(check_position_rows(rows, info));
  const unsigned k = liquidity_scale_exponent(info);
  auto ticks = ticks_from_positions(rows, k);
  if (!ticks) return err(of_pool(pool, rows, std::move(ticks).error()));
  auto liquidity = active_liquidity_at_tick(tick, rows, k);
  if (!liquidity) return err(of_pool(pool, rows, std::move(liquidity).error()));
  return PositionSums{std::move(ticks).value(), liquidity.value()};
}

}  // namespace

// Asks for an interval that starts and ends at the same block and takes the first row's time; an
// empty answer is an error, not a zero time.
Result<UtcTime, DataAccessError> block_timestamp_from_data(const clock::DataSource& source, std::uint64_t block) {
  const auto at = clock::BlockNumberOrTimestamp::block(block);
  DVA_TRY(std::vector<clock::BlockInfo> rows, source.blocks_from_interval(at, at));
  if (rows.empty()) return err(vediduzo(std::string(kNoBlockForNumber)));
  return rows.front().timestamp;
}

// A source without a row for the block gives an empty optional, which becomes an error naming the
// block.
Result<PoolSlot0, DataAccessError> slot0_at_block(const PoolDataSource& source, const Address& pool,
                                                  std::uint64_t block, const Slot0Reader& read) {
  DVA_TRY(std::optional<PoolSlot0> row, source.slot0_at(pool, clock::BlockNumberOrTimestamp::block(block), read));
  if (!row) return err(vediduzo(std::string(kNoSlot0ForBlock) + std::to_string(block)));
  return std::move(*row);
}

Result<HistoricalPoolData, DataAccessError> load_historical_pool_data(clock::Runtime& runtime,
                                                                      const clock::DataSourceHandle& blocks,
                                                                      const PoolDataSourceHandle& pools,
                                                                      const Address& pool, std::uint64_t block,
                                                                      const PoolStartReaders& read) {
  DVA_TRY(std::optional<UniswapV3PoolInfo> info, pools->pool_info(pool, read.info));
  if (!info) return err(DataAccessError(DataAccessError::PoolNotFound{spot::asset_debug(pool)}));

  // Shared rather than local, because this function can return on one failure while the other task
  // is still running.
  auto lookups = std::make_shared<BlockLookups>();
  auto arrive = [lookups](auto member, auto value) {
    std::lock_guard<std::mutex> lock(lookups->mutex);
    ((*lookups).*member).emplace(std::move(value));
    lookups->arrived.notify_all();
  };
  // Captures copies of the handles and the block, as the task may outlive this call and its
  // parameters. The inner lambda may use references, since it runs only within the task.
  runtime.spawn([arrive, blocks, block] {
    auto lookup = [&] { return block_timestamp_from_data(*blocks, block); };
    arrive(&BlockLookups::time, run_lookup<UtcTime>(lookup));
  });
  runtime.spawn([arrive, pools, pool, block, read_slot0 = read.slot0] {
    auto lookup = [&] { return slot0_at_block(*pools, pool, block, read_slot0); };
    arrive(&BlockLookups::slot0, run_lookup<PoolSlot0>(lookup));
  });
  UtcTime time;
  PoolSlot0 slot0;
  {
    std::unique_lock<std::mutex> lock(lookups->mutex);
    const auto failed = [](const auto& r) { return r.has_value() && !r->ok(); };
    clock::wait_asking_for_interrupts(lookups->arrived, lock, [&] {
      // Ends at the first failure without waiting for the other lookup; otherwise both results
      // must be there.
      return failed(lookups->time) || failed(lookups->slot0) || (lookups->time && lookups->slot0);
    });
    // If both have failed by now, the time's error is the one reported.
    if (failed(lookups->time)) return err(lookups->time->error());
    if (failed(lookups->slot0)) return err(lookups->slot0->error());
    time = lookups->time->value();
    slot0 = lookups->slot0->value();
  }

  // The source runs the reader before it keeps the rows; they are read
  // again here, as a source may keep nothing and run none.
  const PositionRowsReader read_rows = [&](std::span<const LiquidityPositionRow> rows) -> Result<void, DataAccessError> {
    DVA_CHECK(position_sums(rows, *info, pool, slot0.tick));
    return {};
  };
  // The positions are asked for by the block's time, not its number, which is why the time lookup
  // has to finish first.
  DVA_TRY(std::vector<LiquidityPositionRow> rows,
          pools->positions_at(pool, clock::BlockNumberOrTimestamp::timestamp(time), read_rows));
  DVA_TRY(PositionSums sums, position_sums(rows, *info, pool, slot0.tick));
  HistoricalPoolData out;
  out.ticks = std::move(sums.ticks);
  out.liquidity = sums.liquidity;
  // Moved only now, after the last position_sums that reads it.
  out.pool_info = std::move(*info);
  out.sqrt_price_x96 = std::move(slot0.sqrt_price_x96);
  out.tick = slot0.tick;
  out.slot0_source = std::move(slot0.source);
  return out;
}

}  // namespace dva::uv3
