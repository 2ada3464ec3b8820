// The outputs of a run as they are collected: one column of values per field
// and one table of rows, a row per merged observation record holding its
// block. A field's column lists its points in ascending block order, at most
// one per block; fields keep the order in which they first appeared, which is
// the order of a run's outputs table.
//
// Records arrive in ascending block order from a run, so the common merge is
// an append: the row is pushed once, each value is appended to its column
// found by its position in the previous record (the key sequence of a run
// rarely changes), and a column whose points sit at consecutive rows keeps no
// row numbers at all. A record with the same fields in the same order as the
// record before it is staged and moved into its columns with the next ones
// (finish() moves the last; the columns are read only after it). A record at
// or before the last block is merged by the general rule instead: a point of
// a block already in the column replaces its value, any other is inserted in
// block order.
//
// Values are kept as doubles (the JSON and dictionary forms) or as the
// decimals themselves (the CSV form writes their text). An absent value is
// kept as NaN, which every form writes as it writes an absent value. A double
// column converts a value only when its bits differ from the column's
// previous one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/decimal.hpp"
#include "engine/observation.hpp"
#include "fields/field.hpp"
#include "revertible/map.hpp"

namespace dva::simulator {

template <class V>
class OutputColumns {
 public:
  static_assert(std::is_same_v<V, double> || std::is_same_v<V, Decimal>);

  // The members that every append touches come first, within one cache line.
  struct alignas(64) Column {
    std::vector<V> values;
    // The decimal of the last point and its converted value, which a repeat
    // reuses without reading the values back.
    Decimal last;
    V last_value{};
    // While dense, point i sits at row first_row + i; otherwise at rows[i].
    std::uint32_t first_row = 0;
    bool dense = true;
    fields::SimulationField field;
    std::vector<std::uint32_t> rows;

    std::size_t size() const noexcept { return values.size(); }
    std::uint32_t row(std::size_t i) const noexcept {
      return dense ? first_row + static_cast<std::uint32_t>(i) : rows[i];
    }
  };

  void merge(const engine::SingleStepObservables& record);
  // Moves staged records into their columns; due before the columns are read.
  void finish();
  // Adds a column holding these points (ascending blocks), under no field:
  // a series that was collected elsewhere.
  void add_series(const std::vector<engine::SeriesPoint>& points);

  // The block of each row. Ascending and distinct while `in_block_order()`.
  const std::vector<std::uint64_t>& row_blocks() const noexcept { return blocks_; }
  bool in_block_order() const noexcept { return in_order_; }
  // Stops while records are staged (finish() was not called).
  std::vector<Column>& columns() {
    if (staged_ != 0) stop_staged();
    return columns_;
  }
  const std::vector<Column>& columns() const {
    if (staged_ != 0) stop_staged();
    return columns_;
  }
  std::uint64_t block_of(const Column& c, std::size_t i) const noexcept { return blocks_[c.row(i)]; }

 private:
  [[noreturn]] static void stop_staged();
  static V convert(const Decimal& d) noexcept;
  std::uint32_t push_row(std::uint64_t block);
  std::uint32_t find(const fields::SimulationField& field) const;
  // A column holding its first point.
  std::uint32_t make_column(const fields::SimulationField& field, std::uint32_t row, const Decimal& value);
  // Gives a dense column its row numbers.
  static void number_rows(Column& c);
  // After the column's last point.
  void append(Column& c, std::uint32_t row, const Decimal& value);
  // By the general rule: replaces the value of a point at `block`, else
  // inserts the point in block order.
  void insert(Column& c, std::uint32_t row, std::uint64_t block, const Decimal& value);

  std::vector<std::uint64_t> blocks_;
  std::uint64_t last_block_ = 0;  // the highest block of any row
  bool in_order_ = true;
  std::vector<Column> columns_;
  rev::HashMap<fields::SimulationField, std::uint32_t> index_;
  // The column of each entry of the previous appended record, by position,
  // and that record's keys: a record of the same keys finds its columns
  // without comparing them.
  std::vector<std::uint32_t> previous_;
  std::size_t previous_count_ = 0;
  std::shared_ptr<const engine::ObservationMap::Schema> previous_schema_;

  // A record appended with the same columns in the same order as the record
  // before it is staged: its values are written one after the other into
  // `stage_`, and every kStageRows records they move into their columns
  // together, a column's cache line at a time, instead of touching every
  // column's end once per record.
  static constexpr std::uint32_t kStageRows = 8;
  std::vector<std::uint32_t> shape_;  // the column of each staged entry
  std::vector<V> stage_;              // staged values, record after record
  std::uint32_t staged_ = 0;          // staged records
  std::uint32_t stage_row_ = 0;       // the row of the first staged record
};

extern template class OutputColumns<double>;
extern template class OutputColumns<Decimal>;

}  // namespace dva::simulator
