#include "simulator/output_columns.hpp"

#include <algorithm>
#include <limits>

#include "base/fault.hpp"

namespace dva::simulator {

namespace {
constexpr std::uint32_t kNoColumn = std::numeric_limits<std::uint32_t>::max();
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
  const V converted = convert(value);
  columns_.push_back(Column{{converted}, value, converted, row, true, field, {}});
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
  c.rows.resize(c.values.size());
  for (std::size_t i = 0; i < c.rows.size(); ++i) c.rows[i] = c.first_row + static_cast<std::uint32_t>(i);
  c.dense = false;
}

template <class V>
void OutputColumns<V>::append(Column& c, std::uint32_t row, const Decimal& value) {
  if (!c.dense) {
    c.rows.push_back(row);
  } else if (c.first_row + c.values.size() != row) {
    number_rows(c);
    c.rows.push_back(row);
  }
  // Most values repeat their column's previous one bit for bit.
  if (!value.identical(c.last)) {
    c.last = value;
    c.last_value = convert(value);
  }
  c.values.push_back(c.last_value);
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
  if (block_of(c, lo) == block) {
    c.values[lo] = convert(value);
    if (lo == n - 1) {
      c.last = value;
      c.last_value = c.values[lo];
    }
    return;
  }
  if (c.dense) number_rows(c);
  c.rows.insert(c.rows.begin() + static_cast<std::ptrdiff_t>(lo), row);
  c.values.insert(c.values.begin() + static_cast<std::ptrdiff_t>(lo), convert(value));
}

template <class V>
void OutputColumns<V>::stop_staged() {
  dva::stop("output columns read while records are staged");
}

template <class V>
void OutputColumns<V>::finish() {
  if (staged_ == 0) return;
  const std::size_t n = shape_.size();
  for (std::size_t i = 0; i < n; ++i) {
    Column& c = columns_[shape_[i]];
    if (c.dense && c.first_row + c.values.size() != stage_row_) number_rows(c);
    if (!c.dense) {
      for (std::uint32_t k = 0; k < staged_; ++k) c.rows.push_back(stage_row_ + k);
    }
    for (std::uint32_t k = 0; k < staged_; ++k) c.values.push_back(stage_[k * n + i]);
  }
  staged_ = 0;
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
    if (staged_ == 0) {
      shape_.assign(previous_.begin(), previous_.begin() + static_cast<std::ptrdiff_t>(n));
      stage_.resize(std::size_t{kStageRows} * n);
      stage_row_ = row;
    }
    V* out = stage_.data() + std::size_t{staged_} * n;
    for (std::size_t i = 0; i < n; ++i) {
      Column& c = columns_[shape_[i]];
      const auto& v = entries.value_at(i);
      const Decimal value = v ? *v : Decimal::nan();
      // Most values repeat their column's previous one bit for bit.
      if (!value.identical(c.last)) {
        c.last = value;
        c.last_value = convert(value);
      }
      out[i] = c.last_value;
    }
    if (++staged_ == kStageRows) finish();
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
    if (column.values.empty()) {
      column.first_row = row;
      column.last = value;
      column.last_value = convert(value);
      column.values.push_back(column.last_value);
    } else {
      insert(column, row, p.block, value);
    }
  }
}

template class OutputColumns<double>;
template class OutputColumns<Decimal>;

}  // namespace dva::simulator
