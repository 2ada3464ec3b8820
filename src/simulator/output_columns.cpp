#include "simulator/output_columns.hpp"

#include <algorithm>
#include <bit>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <limits>
#include <type_traits>

#include "base/fault.hpp"

namespace dva::simulator {

namespace {
constexpr std::uint32_t kNoColumn = std::numeric_limits<std::uint32_t>::max();

// Whether two values make one run: doubles by their bits (so NaN repeats
// NaN), decimals by their representation.
bool same_value(double a, double b) noexcept { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_value(const Decimal& a, const Decimal& b) noexcept { return a.identical(b); }
}  // namespace

namespace {

// A decimal's 16 bytes are its whole representation (no padding), so two
// are identical exactly when their bytes are.
static_assert(sizeof(Decimal) == 16 && std::has_unique_object_representations_v<Decimal>);
#if defined(__SSE2__)
using Bytes16 = __m128i;
Bytes16 bytes_of(const Decimal& d) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&d)); }
Bytes16 xor_of(Bytes16 a, Bytes16 b) noexcept { return _mm_xor_si128(a, b); }
Bytes16 or_of(Bytes16 a, Bytes16 b) noexcept { return _mm_or_si128(a, b); }
bool is_zero(Bytes16 a) noexcept { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF; }
#else
using Bytes16 = unsigned __int128;
Bytes16 bytes_of(const Decimal& d) noexcept { return std::bit_cast<unsigned __int128>(d); }
Bytes16 xor_of(Bytes16 a, Bytes16 b) noexcept { return a ^ b; }
Bytes16 or_of(Bytes16 a, Bytes16 b) noexcept { return a | b; }
bool is_zero(Bytes16 a) noexcept { return a == 0; }
#endif

}  // namespace

std::size_t find_changes(const engine::ObservationValue* values, const Decimal* last, std::size_t n,
                         std::uint32_t* changed) noexcept {
  static constexpr Decimal kNan = Decimal::nan();
  // Each value's position is written, and the count moves past it only when
  // it changed, so that the outcome takes no branch.
  std::size_t count = 0;
  const auto list = [&](std::size_t i) {
    const Decimal& now = values[i].has_value() ? *values[i] : kNan;
    changed[count] = static_cast<std::uint32_t>(i);
    count += is_zero(xor_of(bytes_of(now), bytes_of(last[i]))) ? 0 : 1;
  };
  // The values that change sit together (a few metrics, the wallets of the
  // agents that traded) and change block after block, while most runs of
  // values never do: a chunk of eight present values whose bytes all equal
  // the last ones is passed over with one test, a branch the predictor
  // learns for the chunks that never change.
  constexpr std::size_t kChunk = 8;
  std::size_t i = 0;
  for (; i + kChunk <= n; i += kChunk) {
    bool present = true;
    for (std::size_t k = 0; k < kChunk; ++k) present &= values[i + k].has_value();
    if (present) {
      Bytes16 diff = xor_of(bytes_of(*values[i]), bytes_of(last[i]));
      for (std::size_t k = 1; k < kChunk; ++k) diff = or_of(diff, xor_of(bytes_of(*values[i + k]), bytes_of(last[i + k])));
      if (is_zero(diff)) continue;
    }
    for (std::size_t k = 0; k < kChunk; ++k) list(i + k);
  }
  for (; i < n; ++i) list(i);
  return count;
}

template <class V>
const V& OutputColumns<V>::Column::value(std::size_t i) const {
  if (i >= points) dva::stop("an output column's point read past its end");
  const auto after = std::upper_bound(starts.begin(), starts.end(), static_cast<std::uint32_t>(i));
  return values[static_cast<std::size_t>(after - starts.begin()) - 1];
}

template <class V>
V OutputColumns<V>::convert(const Decimal& d) noexcept {
  if constexpr (std::is_same_v<V, double>) {
    return d.to_f64();
  } else {
    return d;
  }
}

template <class V>
std::uint32_t OutputColumns<V>::push_row(std::uint64_t block) {
  if (blocks_.size() >= kNoColumn) dva::stop("a run's outputs hold more rows than a 32-bit row number counts");
  if (!blocks_.empty() && block <= last_block_) in_order_ = false;
  last_block_ = blocks_.empty() ? block : std::max(last_block_, block);
  blocks_.push_back(block);
  return static_cast<std::uint32_t>(blocks_.size() - 1);
}

template <class V>
std::uint32_t OutputColumns<V>::make_column(const fields::SimulationField& field, std::uint32_t row,
                                            const Decimal& value) {
  const auto c = static_cast<std::uint32_t>(columns_.size());
  columns_.push_back(Column{{convert(value)}, {0}, 1, value, row, true, field, {}});
  index_.insert_unrecorded(field, c);
  return c;
}

template <class V>
std::uint32_t OutputColumns<V>::find(const fields::SimulationField& field) const {
  const std::uint32_t* c = index_.get(field);
  return c == nullptr ? kNoColumn : *c;
}

template <class V>
void OutputColumns<V>::number_rows(Column& c) {
  c.rows.resize(c.points);
  for (std::size_t i = 0; i < c.rows.size(); ++i) c.rows[i] = c.first_row + static_cast<std::uint32_t>(i);
  c.dense = false;
}

template <class V>
void OutputColumns<V>::set_last_value(Column& c, std::uint32_t at, const Decimal& value) {
  c.last = value;
  V v = convert(value);
  if (!c.values.empty() && same_value(c.values.back(), v)) return;
  if (!c.values.empty() && c.starts.back() == at) {
    // The last point itself changes: its run of one takes the new value.
    c.values.back() = v;
    if (c.values.size() >= 2 && same_value(c.values[c.values.size() - 2], v)) {
      c.values.pop_back();
      c.starts.pop_back();
    }
    return;
  }
  c.values.push_back(v);
  c.starts.push_back(at);
}

template <class V>
void OutputColumns<V>::append(Column& c, std::uint32_t row, const Decimal& value) {
  if (!c.dense) {
    c.rows.push_back(row);
  } else if (c.first_row + c.points != row) {
    number_rows(c);
    c.rows.push_back(row);
  }
  // Most values repeat their column's previous one bit for bit.
  if (c.points == 0 || !value.identical(c.last)) set_last_value(c, c.points, value);
  ++c.points;
}

template <class V>
void OutputColumns<V>::insert(Column& c, std::uint32_t row, std::uint64_t block, const Decimal& value) {
  const std::size_t n = c.size();
  if (block_of(c, n - 1) < block) return append(c, row, value);
  std::size_t lo = 0, hi = n - 1;  // the first point at or after `block` lies in [lo, hi]
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (block_of(c, mid) < block) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (block_of(c, lo) == block && lo == n - 1) return set_last_value(c, static_cast<std::uint32_t>(lo), value);
  // Out of block order, which a run does not do: the runs are laid out
  // point by point, changed, and gathered again.
  std::vector<V> all;
  all.reserve(n + 1);
  for (std::size_t j = 0; j < c.runs(); ++j) all.insert(all.end(), c.run_end(j) - c.starts[j], c.values[j]);
  if (block_of(c, lo) == block) {
    all[lo] = convert(value);
  } else {
    if (c.dense) number_rows(c);
    c.rows.insert(c.rows.begin() + static_cast<std::ptrdiff_t>(lo), row);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(lo), convert(value));
  }
  c.values.clear();
  c.starts.clear();
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k != 0 && same_value(all[k], c.values.back())) continue;
    c.values.push_back(all[k]);
    c.starts.push_back(static_cast<std::uint32_t>(k));
  }
  c.points = static_cast<std::uint32_t>(all.size());
}

template <class V>
void OutputColumns<V>::stop_open() {
  dva::stop("output columns read while a span of records is open");
}

template <class V>
void OutputColumns<V>::open_span(std::uint32_t row, std::size_t n) {
  span_columns_.assign(previous_.begin(), previous_.begin() + static_cast<std::ptrdiff_t>(n));
  span_last_.resize(n);
  span_values_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    Column& c = columns_[span_columns_[i]];
    if (c.dense && c.first_row + c.points != row) number_rows(c);
    span_last_[i] = c.last;
    span_values_[i] = c.values.back();
  }
  span_row_ = row;
  span_rows_ = 0;
}

template <class V>
void OutputColumns<V>::append_to_span(const engine::ObservationMap& entries) {
  const std::size_t n = span_columns_.size();
  const engine::ObservationValue* values = entries.values().data();
  Decimal* last = span_last_.data();
  // Most values repeat their column's previous one bit for bit: a first pass
  // lists the changed ones, a second converts them and logs those whose
  // double changed. Neither takes a branch on a comparison's outcome.
  span_changed_.resize(n);
  const std::size_t count = find_changes(values, last, n, span_changed_.data());
  if (changes_.size() < change_count_ + count) changes_.resize(change_count_ + count);
  Change* log = changes_.data();
  std::size_t logged = change_count_;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t i = span_changed_[k];
    const Decimal value = values[i] ? *values[i] : Decimal::nan();
    last[i] = value;
    const V converted = convert(value);
    const bool differs = !same_value(converted, span_values_[i]);
    span_values_[i] = converted;
    log[logged] = Change{i, span_rows_, converted};
    logged += differs ? 1 : 0;
  }
  change_count_ = logged;
  ++span_rows_;
  if (change_count_ >= kLogChanges) apply_changes();
}

template <class V>
void OutputColumns<V>::apply_changes() {
  // The log holds the changes in record order, spread over the columns.
  // They are counted per column, each column's vectors grown once, and then
  // written through a cursor per column: a change writes its column's two
  // ends and nothing of the column's own bookkeeping.
  const std::size_t n = span_columns_.size();
  apply_counts_.assign(n, 0);
  const std::span<const Change> changes(changes_.data(), change_count_);
  for (const Change& change : changes) ++apply_counts_[change.position];
  apply_values_.resize(n);
  apply_starts_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t count = apply_counts_[i];
    if (count == 0) continue;
    Column& c = columns_[span_columns_[i]];
    const std::size_t old = c.values.size();
    c.values.resize(old + count);
    c.starts.resize(old + count);
    apply_values_[i] = c.values.data() + old;
    apply_starts_[i] = c.starts.data() + old;
    // A change's row counts from the span's first row, the column's next point.
    apply_counts_[i] = c.points;
  }
  for (const Change& change : changes) {
    *apply_values_[change.position]++ = change.value;
    *apply_starts_[change.position]++ = apply_counts_[change.position] + change.row;
  }
  change_count_ = 0;
}

template <class V>
void OutputColumns<V>::finish() {
  if (span_rows_ == 0) return;
  apply_changes();
  for (std::size_t i = 0; i < span_columns_.size(); ++i) {
    Column& c = columns_[span_columns_[i]];
    c.last = span_last_[i];
    if (!c.dense) {
      for (std::uint32_t k = 0; k < span_rows_; ++k) c.rows.push_back(span_row_ + k);
    }
    c.points += span_rows_;
  }
  span_rows_ = 0;
}

template <class V>
void OutputColumns<V>::merge(const engine::SingleStepObservables& record) {
  const engine::ObservationMap& entries = record.observables;
  if (entries.empty()) return;
  const bool appending = blocks_.empty() || record.block > last_block_;
  if (!appending) {
    finish();
    previous_schema_ = nullptr;
    const std::uint32_t row = push_row(record.block);
    for (const auto& e : entries) {
      const Decimal value = e.value ? *e.value : Decimal::nan();
      const std::uint32_t c = find(e.key);
      if (c == kNoColumn) {
        make_column(e.key, row, value);
      } else {
        insert(columns_[c], row, record.block, value);
      }
    }
    return;
  }

  const std::uint32_t row = push_row(record.block);
  const std::size_t n = entries.size();
  // The column of each entry: most often that of the same position in the
  // record before, and all of them when the record shares its keys.
  bool same = n == previous_count_ && entries.schema() == previous_schema_;
  if (!same) {
    if (previous_.size() < n) previous_.resize(n, kNoColumn);
    same = n == previous_count_;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = previous_[i];
      if (c != kNoColumn && columns_[c].field == entries.key_at(i)) continue;
      same = false;
      previous_[i] = find(entries.key_at(i));
    }
    previous_count_ = n;
    previous_schema_ = entries.schema();
  }

  if (same) {
    if (span_rows_ == 0) open_span(row, n);
    append_to_span(entries);
    return;
  }

  finish();
  for (std::size_t i = 0; i < n; ++i) {
    const Decimal value = entries.value_at(i) ? *entries.value_at(i) : Decimal::nan();
    if (previous_[i] == kNoColumn) {
      previous_[i] = make_column(entries.key_at(i), row, value);
    } else {
      append(columns_[previous_[i]], row, value);
    }
  }
}

template <class V>
void OutputColumns<V>::add_series(const std::vector<engine::SeriesPoint>& points) {
  finish();
  const auto c = static_cast<std::uint32_t>(columns_.size());
  columns_.push_back(Column{});
  for (const engine::SeriesPoint& p : points) {
    const Decimal value = p.value ? *p.value : Decimal::nan();
    const std::uint32_t row = push_row(p.block);
    Column& column = columns_[c];
    if (column.points == 0) {
      column.first_row = row;
      append(column, row, value);
    } else {
      insert(column, row, p.block, value);
    }
  }
}

template class OutputColumns<double>;
template class OutputColumns<Decimal>;

}  // namespace dva::simulator
