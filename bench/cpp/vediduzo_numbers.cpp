// Numbers of 10^3 to 10^7 decimal digits read and written as a result cache
// holds them: the decimal text of a liquidity position's amount (a point
// among the digits), the integer text of a square-root price, and the
// base-2^32 digits of a price in MessagePack. Each iteration reads or writes
// one number, so the time per iteration is a single conversion's latency;
// items are digits, so the reported rate is digits per second and its
// inverse the time per digit. Baseline: GMP's own mpz_set_str and
// mpz_get_str on the same digits, whose divide-and-conquer conversions the
// texts go through: their time per digit grows by about the square of the
// logarithm (some 2 ns at 10^3 digits, 50 to 120 ns at 10^7), where a
// digit-at-a-time road grows tenfold with every tenfold size.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdint>
#include <string>

#include "core/big_decimal.hpp"
#include "core/big_uint.hpp"
#include "serial/serial.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "wallet/stored_forms.hpp"

namespace {

// n digits of a fixed pseudo-random sequence, no leading zero.
std::string digits(std::int64_t n) {
  std::string out(static_cast<std::size_t>(n), '0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>('0' + x % 10);
  }
  out.front() = '7';
  return out;
}

// An amount with its point six digits from the left, as 150000.000...
std::string amount_text(std::int64_t n) {
  std::string out = digits(n);
  out.insert(6, 1, '.');
  return out;
}

void BM_ReadDecimalText(benchmark::State& state) {
  const std::string text = amount_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(dva::vediduzo::read_decimal(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WriteDecimalText(benchmark::State& state) {
  const dva::BigDecimal value = dva::vediduzo::read_decimal(amount_text(state.range(0))).value();
  for (auto _ : state) benchmark::DoNotOptimize(value.to_string(dva::BigDecimal::LargeExponent::Signed));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadIntegerText(benchmark::State& state) {
  const std::string text = digits(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(dva::BigUint::parse(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WriteIntegerText(benchmark::State& state) {
  const dva::BigUint value = dva::BigUint::parse(digits(state.range(0))).value();
  for (auto _ : state) benchmark::DoNotOptimize(value.to_string());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GmpReadIntegerText(benchmark::State& state) {
  const std::string text = digits(state.range(0));
  mpz_t z;
  mpz_init(z);
  for (auto _ : state) benchmark::DoNotOptimize(mpz_set_str(z, text.c_str(), 10));
  mpz_clear(z);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GmpWriteIntegerText(benchmark::State& state) {
  const std::string text = digits(state.range(0));
  std::string out(text.size() + 2, '\0');
  mpz_t z;
  mpz_init_set_str(z, text.c_str(), 10);
  for (auto _ : state) benchmark::DoNotOptimize(mpz_get_str(out.data(), 10, z));
  mpz_clear(z);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadMsgpackBigInteger(benchmark::State& state) {
  const std::string bytes = dva::serial::to_msgpack(dva::BigUint::parse(digits(state.range(0))).value());
  for (auto _ : state) benchmark::DoNotOptimize(dva::serial::from_msgpack<dva::BigUint>(bytes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WriteMsgpackBigInteger(benchmark::State& state) {
  const dva::BigUint value = dva::BigUint::parse(digits(state.range(0))).value();
  for (auto _ : state) benchmark::DoNotOptimize(dva::serial::to_msgpack(value));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void digit_counts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 1000; n <= 10000000; n *= 10) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadDecimalText)->Apply(digit_counts);
BENCHMARK(BM_WriteDecimalText)->Apply(digit_counts);
BENCHMARK(BM_ReadIntegerText)->Apply(digit_counts);
BENCHMARK(BM_WriteIntegerText)->Apply(digit_counts);
BENCHMARK(BM_GmpReadIntegerText)->Apply(digit_counts);
BENCHMARK(BM_GmpWriteIntegerText)->Apply(digit_counts);
BENCHMARK(BM_ReadMsgpackBigInteger)->Apply(digit_counts);
BENCHMARK(BM_WriteMsgpackBigInteger)->Apply(digit_counts);

}  // namespace
