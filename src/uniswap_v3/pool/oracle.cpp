/*
 * Carries a stored reading forward in time and saves the result in a table of slots. Both the ring
 * write and the in-place reading rely on transform, and both skip it when the slot at the index
 * already bears the given time. The index and cardinality belong to the caller, who has to store
 * what write_observation returns, or the next call starts from the old slot.
 */
#include "uniswap_v3/pool/oracle.hpp"

#include "base/fault.hpp"

namespace dva::uv3 {

void initialize_oracle(const rev::RevertibleRef<ObservationArray>& observations, std::uint32_t time) {
  observations.insert(0, Observation{U32(time), I56{}, U160{}, true});
}

Observation transform(const Observation& last, std::uint32_t time, std::int32_t tick, const U128& liquidity) {
  // Unsigned subtraction keeps the gap right across a wrap of the 32-bit clock: from 4294967290 to
  // 10 it gives 16 seconds.
  const std::uint32_t delta = time - u32_of(last.block_timestamp);
  // |tick| <= 887272 and delta < 2^32 keep the product far inside 56 bits.
  const auto product = checked_mul(I56(static_cast<std::int64_t>(tick)), I56(static_cast<std::int64_t>(delta)));
  if (!product) stop("called `Option::unwrap()` on a `None` value");
  // Zero liquidity counts as 1, so the division below is defined.
  const U160 divisor = liquidity.is_zero() ? U160(1u) : wrapping_cast<U160>(liquidity);
  // As delta is below 2^32, the shifted value still fits 160 bits.
  const U160 spl_step = (U160(delta) << 128) / divisor;
  return Observation{U32(time), last.tick_cumulative + *product,
                     last.seconds_per_liquidity_cumulative_x128 + spl_step, true};
}

Result<OracleSize, PoolError> write_observation(const rev::RevertibleRef<ObservationArray>& observations,
                                                std::uint16_t index, std::uint32_t time, std::int32_t tick,
                                                const U128& liquidity, std::uint16_t cardinality,
                                                std::uint16_t cardinality_next) {
  const Observation* stored = observations->get(index);
  const Observation last = stored != nullptr ? *stored : Observation{};
  if (u32_of(last.block_timestamp) == time) return OracleSize{index, cardinality};

  // The ring grows only from its last slot: with cardinality 1, next 3 and index 0, grown is 3 and
  // the write lands in slot 1 instead of wrapping to 0.
  const std::uint16_t grown =
      cardinality_next > cardinality && index == static_cast<std::uint16_t>(cardinality - 1) ? cardinality_next
                                                                                            : cardinality;
  if (grown == 0) return err(PoolError::reason("Divisor is zero"));
  const auto next_index = static_cast<std::uint16_t>(static_cast<std::uint16_t>(index + 1) % grown);
  observations.insert(next_index, transform(last, time, tick, liquidity));
  return OracleSize{next_index, grown};
}

Cumulatives observe_now(const rev::RevertibleRef<ObservationArray>& observations, std::uint32_t time,
                        std::int32_t tick, std::uint16_t index, const U128& liquidity) {
  if (!observations->contains(index)) observations.insert(index, Observation{});
  const Observation& entry = *observations->get(index);
  if (u32_of(entry.block_timestamp) != time) observations.insert(index, transform(entry, time, tick, liquidity));
  // Looked up afresh, since the insert may have replaced what entry refers to.
  const Observation& now = *observations->get(index);
  return Cumulatives{now.tick_cumulative, now.seconds_per_liquidity_cumulative_x128};
}

}  // namespace dva::uv3
