// Core value types on their hot paths: identifier clone, hash and compare;
// decimal arithmetic, reading and printing; address reading.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"

namespace {

using dva::Decimal;

void BM_IdentifierCloneHashCompare(benchmark::State& state) {
  auto a = dva::Identifier::parse("uniswap_v3_pool_usdc_weth").value();
  auto b = dva::Identifier::parse("uniswap_v3_pool_usdc_weth").value();
  for (auto _ : state) {
    dva::Identifier c = a;
    benchmark::DoNotOptimize(c.hash());
    benchmark::DoNotOptimize(c == b);
    benchmark::DoNotOptimize(c == a);
  }
}
BENCHMARK(BM_IdentifierCloneHashCompare);

void BM_IdentifierClone(benchmark::State& state) {
  auto a = dva::Identifier::parse("pool").value();
  for (auto _ : state) {
    dva::Identifier c = a;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_IdentifierClone);

void BM_IdentifierCompareSameBlock(benchmark::State& state) {
  auto a = dva::Identifier::parse("uniswap_v3_pool_usdc_weth").value();
  dva::Identifier b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_IdentifierCompareSameBlock);

std::vector<Decimal> operands() {
  std::vector<Decimal> v;
  for (const char* t : {"1234.5678", "0.000321", "98765432.1", "3", "-17.25", "1000000", "0.5", "42.4242"})
    v.push_back(Decimal::parse(t).value());
  return v;
}

template <class Op>
void decimal_op(benchmark::State& state, Op op) {
  auto v = operands();
  std::size_t i = 0;
  for (auto _ : state) {
    Decimal r = op(v[i & 7], v[(i + 3) & 7]);
    benchmark::DoNotOptimize(r);
    ++i;
  }
}

void BM_DecimalAdd(benchmark::State& s) { decimal_op(s, [](Decimal a, Decimal b) { return a + b; }); }
void BM_DecimalMul(benchmark::State& s) { decimal_op(s, [](Decimal a, Decimal b) { return a * b; }); }
void BM_DecimalDiv(benchmark::State& s) { decimal_op(s, [](Decimal a, Decimal b) { return a / b; }); }
BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalDiv);

void BM_DecimalDivRepeating(benchmark::State& state) {
  Decimal one = Decimal::from_u64(1), three = Decimal::from_u64(3);
  for (auto _ : state) benchmark::DoNotOptimize(one / three);
}
BENCHMARK(BM_DecimalDivRepeating);

void BM_DecimalParse(benchmark::State& state) {
  const char* texts[] = {"1234.5678", "0.000321", "98765432.1", "-17.25"};
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse(texts[i++ & 3]));
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalPrint(benchmark::State& state) {
  auto v = operands();
  char buf[Decimal::kMaxTextSize];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v[i++ & 7].write(buf));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecimalPrint);

void BM_DecimalToF64(benchmark::State& state) {
  auto v = operands();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(v[i++ & 7].to_f64());
}
BENCHMARK(BM_DecimalToF64);

// A double to a decimal, as a run publishes its values: Arg(0) whole numbers
// (ticks, constant prices), Arg(1) short binary fractions (0.5, 1834.375),
// Arg(2) short decimals and doubles far from 1 (7.2e-13, 2.5e21), Arg(3)
// general doubles of 16 or 17 digits, as most of a busy pool's values are
// (a price moved by a swap, a value in the numeraire, a fee share), Arg(4)
// the mix a day of the busy back-test observed at every block converts, in
// about its proportions: of sixteen, three whole numbers and binary
// fractions, two fee shares (10^-26, 10^-11), the fee rate 0.0005, and ten
// general doubles of 16 or 17 digits from 10^-8 to 10^16. BM_DecimalFromF64Text is
// every double through the text, the baseline. Independent conversions, so
// the figure is throughput.
std::vector<double> f64_inputs(std::int64_t shape) {
  switch (shape) {
    case 0: return {2000.0, -887272.0, 1.0, 200311.0, 4.0e15, 0.0, -3.0, 1500.0};
    case 1: return {0.5, 1834.375, -0.25, 1.125, 99.0625, 3.75, -1024.5, 0.0078125};
    case 2: return {1.2345678e-4, 3042.1178953, 0.003, 1.0001, 7.2e-13, -0.1, 2.5e21, 1.5e18 / 7};
    case 3:
      return {2000.0 / 3, 1.0 / 2001.7, 3.0e6 / 7, std::pow(1.0001, 200311.5), 1.0e-7 / 3, -19.0 / 7, 1.0e17 / 3,
              std::sqrt(2.0) * 1.0e4};
    default:
      return {2000.0,           2.679097268462039e-26, 22360679775012.086, 1999.9999999999998,
              0.0005,           563836432796.8248,     4.472135955002565e+16, 56285.71673888467,
              -887272.0,        9.998000000000002e-12, 0.0004999999999999553, 4077.9999999998863,
              1834.375,         1.6009998000000002e-08, 14.188778368863995,    5.002565e-4 / 3};
  }
}

void BM_DecimalFromF64(benchmark::State& state) {
  const auto v = f64_inputs(state.range(0));
  const std::size_t mask = v.size() - 1;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::from_f64(v[i++ & mask]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalFromF64)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_DecimalFromF64Text(benchmark::State& state) {
  const auto v = f64_inputs(state.range(0));
  const std::size_t mask = v.size() - 1;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::from_f64_text(v[i++ & mask]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecimalFromF64Text)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4);

void BM_WrittenAddressParse(benchmark::State& state) {
  std::string t = "0x88e6A0c2dDD26FEEb64F039a2c41296FcB3f5640";
  for (auto _ : state) benchmark::DoNotOptimize(dva::WrittenAddress::parse(t));
}
BENCHMARK(BM_WrittenAddressParse);

void BM_AddressParseHex(benchmark::State& state) {
  std::string t = "0x88e6A0c2dDD26FEEb64F039a2c41296FcB3f5640";
  for (auto _ : state) benchmark::DoNotOptimize(dva::Address::parse_hex(t));
}
BENCHMARK(BM_AddressParseHex);

}  // namespace
