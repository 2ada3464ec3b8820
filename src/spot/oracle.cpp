#include "spot/oracle.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/fault.hpp"
#include "base/float_text.hpp"
#include "base/nearest_double.hpp"
#include "spot/error.hpp"

namespace dva::spot {

namespace {

using clock::DataAccessError;

bool same_symbol(const TokenSymbol& a, const TokenSymbol& b) noexcept { return a == b; }

Result<double, DataAccessError> no_source(const TokenSymbol& base, const TokenSymbol& quote) {
  return err(SpotOracleError::no_data_source(TokenSymbolPair{base, quote}).into_data_error());
}

}  // namespace

bool operator==(const SpotPoints& a, const SpotPoints& b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i)
    if (a.rows[i].first != b.rows[i].first ||
        std::memcmp(&a.rows[i].second, &b.rows[i].second, sizeof(double)) != 0)
      return false;
  return true;
}

std::optional<CustomPathFault> custom_path_fault(const SpotPoints& points) {
  const auto& rows = points.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double price = rows[i].second;
    if (!std::isfinite(price))
      return CustomPathFault{i, "price " + (std::isnan(price) ? std::string("null") : float_message(price)) +
                                    " is no number: a custom price path prices every time"};
    if (i > 0 && rows[i].first <= rows[i - 1].first)
      return CustomPathFault{i, "time " + std::to_string(rows[i].first) + " is not after " +
                                    std::to_string(rows[i - 1].first) +
                                    ", the time of the point before it: the times of a custom price path rise"};
  }
  return std::nullopt;
}

Result<CustomSpotOracle, DataAccessError> new_custom_oracle(TokenSymbolPair pair, std::span<const std::int64_t> times,
                                                            std::span<const double> values) {
  if (times.size() != values.size())
    return err(SpotOracleError::lengths_differ(times.size(), values.size()).into_data_error());
  CustomSpotOracle o;
  o.tokens = std::move(pair);
  o.spots_data.rows.reserve(times.size());
  for (std::size_t i = 0; i < times.size(); ++i) o.spots_data.rows.emplace_back(times[i], values[i]);
  std::stable_sort(o.spots_data.rows.begin(), o.spots_data.rows.end(),
                   [](const clock::SeriesRow& a, const clock::SeriesRow& b) { return a.first < b.first; });
  return o;
}

Result<StochasticSpotOracle, DataAccessError> new_stochastic_oracle(PoolInfo info, RandomProcess process) {
  auto runtime = engine::StateRuntime::instance();
  if (!runtime) return err(DataAccessError(DataAccessError::Generic{std::move(runtime).error()}));
  return StochasticSpotOracle{std::move(info), std::move(runtime).value(), std::move(process), new_normal_process()};
}

const TokenSymbolPair& pair_of(const PairSpotOracle& oracle) noexcept {
  switch (oracle.index()) {
    case 0:
      return std::get<0>(oracle).tokens;
    case 1:
      return std::get<1>(oracle).info.tokens;
    default:
      return pool_info_tokens(std::get<2>(oracle).info);
  }
}

Result<double, DataAccessError> pair_oracle_spot(const PairSpotOracle& oracle, const clock::SimulationTime& time,
                                                 std::uint64_t block) {
  switch (oracle.index()) {
    case 2:
      return process_level(std::get<2>(oracle).process);
    case 1:
      return std::get<1>(oracle).rate_at(block);
    default:
      return time.series_value_at_block(std::get<0>(oracle).spots_data.rows, block);
  }
}

namespace {

// A symbol with its hash, computed once per query.
struct HashedSymbol {
  const TokenSymbol* symbol;
  std::uint64_t hash;
  explicit HashedSymbol(const TokenSymbol& s) noexcept : symbol(&s), hash(symbol_hash(s)) {}
};

// Whether the per-pair oracle's price is read from custom points (at the
// block's time).
bool reads_time(const PairSpotOracle& oracle) noexcept { return oracle.index() == 0; }

// The exact figure of a per-pair price p the oracle gave at the block: a
// point between custom points is a ratio, any other price its own double.
// Absent where p is not finite.
std::optional<ExactRatio> price_figure(const PairSpotOracle& oracle, const clock::SimulationTime& time,
                                       std::uint64_t block, double p) {
  if (reads_time(oracle)) {
    auto figure = time.series_figure_at_block(std::get<0>(oracle).spots_data.rows, block);
    return figure ? std::move(figure).value() : std::nullopt;
  }
  if (!std::isfinite(p)) return std::nullopt;
  return ExactRatio::of_double(p);
}

// 1 / p for the oracle's price p at the block, rounded once from the exact
// figure (a point between custom points is not its double); the float
// quotient where there is no figure or it is 0.
double inverse_price(const PairSpotOracle& oracle, const clock::SimulationTime& time, std::uint64_t block, double p) {
  if (!reads_time(oracle)) return 1.0 / p;
  const std::optional<ExactRatio> figure = price_figure(oracle, time, block, p);
  // A figure of 53 bits over 1 (a row's own value, a level stretch) is the
  // double p itself: one division rounds its inverse once.
  if (!figure || figure->num.is_zero() || (figure->den.bit_length() == 1 && figure->num.bit_length() <= 53))
    return 1.0 / p;
  return figure->inverse().nearest();
}

// direct_spot with both symbols' hashes known; `timed` set when the price
// was read from custom points. Where `figure` is given it gets the price's
// exact figure, or is emptied where there is none (a price not finite, the
// inverse of 0).
Result<double, DataAccessError> direct_spot_hashed(const PairMap<PairSpotOracle>& processes, const HashedSymbol& base,
                                                   const HashedSymbol& quote, const clock::SimulationTime& time,
                                                   std::uint64_t block, bool& timed,
                                                   std::optional<ExactRatio>* figure = nullptr) {
  if (same_symbol(*base.symbol, *quote.symbol)) {
    if (figure != nullptr) *figure = ExactRatio::of_double(1.0);
    return 1.0;
  }
  if (const PairSpotOracle* o = processes.find(PairRef{*base.symbol, *quote.symbol, base.hash, quote.hash})) {
    timed = timed || reads_time(*o);
    DVA_TRY(const double p, pair_oracle_spot(*o, time, block));
    if (figure != nullptr) *figure = price_figure(*o, time, block, p);
    return p;
  }
  if (const PairSpotOracle* o = processes.find(PairRef{*quote.symbol, *base.symbol, quote.hash, base.hash})) {
    timed = timed || reads_time(*o);
    DVA_TRY(const double p, pair_oracle_spot(*o, time, block));
    if (figure == nullptr) return inverse_price(*o, time, block, p);
    *figure = price_figure(*o, time, block, p);
    if (!*figure || (*figure)->num.is_zero()) {
      figure->reset();
      return 1.0 / p;
    }
    **figure = (*figure)->inverse();
    return (*figure)->nearest();
  }
  return no_source(*base.symbol, *quote.symbol);
}

}  // namespace

Result<double, DataAccessError> SpotOracle::direct_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                                        const clock::SimulationTime& time, std::uint64_t block) const {
  bool timed = false;
  return direct_spot_hashed(processes, HashedSymbol(base), HashedSymbol(quote), time, block, timed);
}

std::uint64_t SpotStamp::next() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// The prices this thread found last, the oldest replaced first. A price is
// kept with what it was found from: an oracle's state (its stamp), the block
// and the symbols by their text; a price read from custom points also with
// the block's time, the one thing it takes from the time object (an object
// at the address of one freed, or changed in place, may give another).
struct KeptPrice {
  std::uint64_t stamp = 0;  // no oracle's
  std::uint64_t block = 0;
  bool timed = false;
  std::int64_t seconds = 0;
  TokenSymbol base = TokenSymbol::literal("?");
  TokenSymbol quote = TokenSymbol::literal("?");
  double price = 0.0;
};
struct KeptPrices {
  std::array<KeptPrice, 4> prices;
  std::size_t next = 0;
};
// Out of line: each reach of a thread's variable from this shared object is a
// call, and inlined, the compiler computes the address again at each use.
[[gnu::noinline]] KeptPrices& this_thread_kept_prices() {
  thread_local KeptPrices kept;
  return kept;
}

// The block's time in Unix seconds as custom points read it, or absent.
std::optional<std::int64_t> block_seconds(const clock::SimulationTime& time, std::uint64_t block) noexcept {
  auto t = time.try_timestamp_at_block(block);
  if (!t) return std::nullopt;
  return t.value().unix_seconds();
}

const KeptPrice* kept_price(const KeptPrices& kept, std::uint64_t stamp, const clock::SimulationTime& time,
                            std::uint64_t block, const TokenSymbol& base, const TokenSymbol& quote) noexcept {
  for (const KeptPrice& k : kept.prices) {
    if (k.stamp == stamp && k.block == block && same_symbol_text(k.base, base) && same_symbol_text(k.quote, quote)) {
      if (!k.timed) return &k;
      const std::optional<std::int64_t> seconds = block_seconds(time, block);
      if (seconds && *seconds == k.seconds) return &k;
    }
  }
  return nullptr;
}

// `timed`: the price was read from custom points; it is kept only when the
// block's time is known.
void keep_price(KeptPrices& kept, std::uint64_t stamp, const clock::SimulationTime& time, std::uint64_t block,
                bool timed, const TokenSymbol& base, const TokenSymbol& quote, double price) {
  std::int64_t seconds = 0;
  if (timed) {
    const std::optional<std::int64_t> s = block_seconds(time, block);
    if (!s) return;
    seconds = *s;
  }
  KeptPrice& k = kept.prices[kept.next];
  kept.next = (kept.next + 1) % kept.prices.size();
  k.stamp = stamp;
  k.block = block;
  k.timed = timed;
  k.seconds = seconds;
  k.base = base;
  k.quote = quote;
  k.price = price;
}

}  // namespace

namespace {

// The exact product of a path's factors so far, absent once a factor has
// no figure; `factor` is the slot each step fills.
struct PathProduct {
  std::optional<ExactRatio> exact = ExactRatio::of_double(1.0);
  std::optional<ExactRatio> factor;
  void take() {
    if (exact && factor) exact = *exact * *factor;
    else exact.reset();
  }
};

// The product along the pair's path (or the reverse path), the first
// failing factor's error ending it; else NoDataSourceForThisPair. `timed`
// set when a factor was read from custom points. The product of the
// factors' exact figures is rounded once; where a factor has none, the
// factors' doubles are multiplied in turn.
Result<double, DataAccessError> path_spot(const PairMap<std::vector<TokenSymbol>>& paths,
                                          const PairMap<PairSpotOracle>& processes, const HashedSymbol& b,
                                          const HashedSymbol& q, const clock::SimulationTime& time,
                                          std::uint64_t block, bool& timed) {
  const TokenSymbol& base = *b.symbol;
  const TokenSymbol& quote = *q.symbol;
  // Each step's second symbol is the next step's first: hashed once.
  if (const std::vector<TokenSymbol>* path = paths.find(PairRef{base, quote, b.hash, q.hash})) {
    double price = 1.0;
    if (path->size() < 2) return price;
    PathProduct product;
    HashedSymbol from((*path)[0]);
    for (std::size_t k = 1; k < path->size(); ++k) {
      const HashedSymbol to((*path)[k]);
      DVA_TRY(const double f, direct_spot_hashed(processes, from, to, time, block, timed, &product.factor));
      price *= f;
      product.take();
      from = to;
    }
    return product.exact ? product.exact->nearest() : price;
  }
  if (const std::vector<TokenSymbol>* path = paths.find(PairRef{quote, base, q.hash, b.hash})) {
    double price = 1.0;
    if (path->size() < 2) return price;
    PathProduct product;
    HashedSymbol from(path->back());
    for (std::size_t k = path->size() - 1; k > 0; --k) {
      const HashedSymbol to((*path)[k - 1]);
      DVA_TRY(const double f, direct_spot_hashed(processes, from, to, time, block, timed, &product.factor));
      price *= f;
      product.take();
      from = to;
    }
    return product.exact ? product.exact->nearest() : price;
  }
  return no_source(base, quote);
}

}  // namespace

Result<double, DataAccessError> SpotOracle::get_spot(const TokenSymbol& base, const TokenSymbol& quote,
                                                     const clock::SimulationTime& time, std::uint64_t block) const {
  if (same_symbol(base, quote)) return 1.0;
  const std::uint64_t stamp = stamp_.value();
  KeptPrices& kept = this_thread_kept_prices();
  if (const KeptPrice* k = kept_price(kept, stamp, time, block, base, quote)) return k->price;
  const HashedSymbol b(base);
  const HashedSymbol q(quote);
  // The direct attempt; its error, if any, is dropped for the paths. A
  // direct price is kept both ways: asked the other way round, the pair
  // finds the same entry (unless it has its own) and inverts the same price.
  const PairSpotOracle* forward = processes.find(PairRef{base, quote, b.hash, q.hash});
  const PairSpotOracle* reverse = processes.find(PairRef{quote, base, q.hash, b.hash});
  if (forward != nullptr) {
    auto p = pair_oracle_spot(*forward, time, block);
    if (p) {
      const bool timed = reads_time(*forward);
      keep_price(kept, stamp, time, block, timed, base, quote, p.value());
      if (reverse == nullptr)
        keep_price(kept, stamp, time, block, timed, quote, base, inverse_price(*forward, time, block, p.value()));
      return p;
    }
  } else if (reverse != nullptr) {
    auto p = pair_oracle_spot(*reverse, time, block);
    if (p) {
      const bool timed = reads_time(*reverse);
      const double inverse = inverse_price(*reverse, time, block, p.value());
      keep_price(kept, stamp, time, block, timed, quote, base, p.value());
      keep_price(kept, stamp, time, block, timed, base, quote, inverse);
      return inverse;
    }
  }
  bool timed = false;
  auto found = path_spot(paths, processes, b, q, time, block, timed);
  if (found) keep_price(kept, stamp, time, block, timed, base, quote, found.value());
  return found;
}

Result<void, DataAccessError> SpotOracle::advance_block_processes(const clock::SimulationTime& time,
                                                                  std::uint64_t block) {
  // Renewed first: a walk that fails part-way has changed some prices.
  stamp_.renew();
  for (auto& entry : processes) {
    PairSpotOracle& o = entry.value;
    if (auto* s = std::get_if<StochasticSpotOracle>(&o)) {
      step_price_process(s->process, s->normal_process, time, block);
    } else if (auto* h = std::get_if<HistoricalSpotOracle>(&o)) {
      DVA_CHECK(h->update(time, block));
    }
  }
  return {};
}

Result<void, DataAccessError> SpotOracle::update_block_rates(const clock::SimulationTime& time, std::uint64_t block) {
  // Renewed first: a walk that fails part-way has changed some prices.
  stamp_.renew();
  for (auto& entry : processes) {
    if (auto* h = std::get_if<HistoricalSpotOracle>(&entry.value)) DVA_CHECK(h->update(time, block));
  }
  return {};
}

void SpotOracle::step_block_processes(const clock::SimulationTime& time, std::uint64_t block) {
  stamp_.renew();
  for (auto& entry : processes) {
    if (auto* s = std::get_if<StochasticSpotOracle>(&entry.value))
      step_price_process(s->process, s->normal_process, time, block);
  }
}

}  // namespace dva::spot
