/*
 * Times 256-bit integer addition, multiplication, division, multiply-then-divide and decimal
 * printing, one operation per iteration. The add, multiply and divide loops walk a shared table of
 * eight operands, pairing each entry with the one three places on; the others repeat fixed
 * operands. Parsing happens before each timed loop, and DoNotOptimize keeps the unused results
 * from being discarded.
 */
#include <benchmark/benchmark.h>

#include <array>

#include "base/wide_int.hpp"

namespace {

using dva::U256;

// A few operands of mixed sizes, cycled so that branches are not all predicted.
std::array<U256, 8> operands() {
  // The order fixes the pairs: entry 0 meets entry 3, entry 7 wraps round to entry 2. No entry may
  // be zero, since each also serves as a divisor.
  return {U256::parse("115792089237316195423570985008687907853269984665640564039457584007913129639935").value(),
          U256::parse("79228162514264337593543950336").value(),
          U256::parse("1461446703485210103287273052203988822378723970342").value(),
          U256::parse("340282366920938463463374607431768211455").value(),
          U256::parse("1000000000000000000").value(),
          U256::parse("57896044618658097711785492504343953926634992332820282019728792003956564819968").value(),
          U256::parse("4295128739").value(),
          U256::parse("98765432109876543210987654321098765432109876543210").value()};
}

void BM_U256_Add(benchmark::State& state) {
  const auto v = operands();
  unsigned i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i & 7] + v[(i + 3) & 7]);
    ++i;
  }
}
BENCHMARK(BM_U256_Add);

void BM_U256_Mul(benchmark::State& state) {
  const auto v = operands();
  unsigned i = 0;
  for (auto _ : state) {
    // Four of the eight products need more than 256 bits, the first being 2^256-1 times 2^128-1.
    benchmark::DoNotOptimize(v[i & 7] * v[(i + 3) & 7]);
    ++i;
  }
}
BENCHMARK(BM_U256_Mul);

void BM_U256_Div(benchmark::State& state) {
  const auto v = operands();
  unsigned i = 0;
  for (auto _ : state) {
    // Four of the eight pairs have a dividend below the divisor and so a zero quotient; entry 7
    // over entry 2 gives 67.
    benchmark::DoNotOptimize(v[i & 7] / v[(i + 3) & 7]);
    ++i;
  }
}
BENCHMARK(BM_U256_Div);

// Full 512-bit intermediate: both operands large, a 160-bit denominator.
void BM_MulDiv512(benchmark::State& state) {
  const U256 a = U256::parse("115792089237316195423570985008687907853269984665640564039457584007913129630000").value();
  const U256 b = U256::parse("1461446703485210103287273052203988822378723970342").value();
  // One more than b, so the quotient stays below a and fits 256 bits although the product takes
  // 416.
  const U256 d = U256::parse("1461446703485210103287273052203988822378723970343").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dva::mul_div_512(a, b, d));
  }
}
BENCHMARK(BM_MulDiv512);

// The common pool shape: liquidity times a price difference over 2^96.
void BM_MulDiv512_Q96(benchmark::State& state) {
  const U256 a = U256::parse("2000000000000000000").value();
  const U256 b = U256::parse("395155381566576916046061087").value();
  const U256 d = U256::pow2(96);
  for (auto _ : state) {
    // The product here takes only about 150 bits.
    benchmark::DoNotOptimize(dva::mul_div_512_rounding_up(a, b, d));
  }
}
BENCHMARK(BM_MulDiv512_Q96);

// The token0 amount of a step: (liquidity << 96) * (b - a) / b.
void BM_MulDiv512_Amount0(benchmark::State& state) {
  // With this shift the product reaches 246 bits, still within 256.
  const U256 a = U256(2000000000000000000ull) << 96;
  const U256 b = U256::parse("395155381566576916046061087").value();
  const U256 d = U256::parse("79623317895830914510639640423").value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(dva::mul_div_512_rounding_up(a, b, d));
  }
}
BENCHMARK(BM_MulDiv512_Amount0);

void BM_U256_ToDec(benchmark::State& state) {
  const auto v = operands();
  // Entry 0 is 2^256-1, whose 78 digits are the longest text a U256 can have.
  for (auto _ : state) benchmark::DoNotOptimize(v[0].to_dec());
}
BENCHMARK(BM_U256_ToDec);

}  // namespace
