// The outputs of a run as they are collected: one column of values per field
// and one table of rows, a row per merged observation record holding its
// block. A field's column lists its points in ascending block order, at most
// one per block; fields keep the order in which they first appeared, which is
// the order of a run's outputs table.
//
// A column keeps its values as runs: a value once, with the first point that
// holds it, standing for every point up to the next run. Most values of a run
// repeat their field's previous one bit for bit, so the runs are few, and a
// reader writes (or makes the Python object of) each value once.
//
// Records arrive in ascending block order from a run, so the common merge is
// an append: the row is pushed once and each value is compared with its
// column's last, found by its position in the previous record (the key
// sequence of a run rarely changes). Records with the same fields in the
// same order as the one before them form a span: a value that repeats costs
// a comparison of its 16 bytes (eight values that all repeat, one test) and
// writes nothing, a change is written to one log of the span's changes, and
// the columns take their runs from the log and learn
// their new points' count when the span closes (at a record of other fields,
// a merge out of block order, or finish(); the columns are read only after
// it) or, their runs only, when the log is full. A column whose points sit
// at consecutive rows keeps no row numbers at all. A record at or before the
// last block is merged by the general rule instead: a point of a block
// already in the column replaces its value, any other is inserted in block
// order.
//
// Values are kept as doubles (the JSON and dictionary forms) or as the
// decimals themselves (the CSV form writes their text). An absent value is
// kept as NaN, which every form writes as it writes an absent value. A double
// column converts a value only when its decimal differs from the column's
// previous one, and starts a run only when the double's bits differ.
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

// Writes to `changed` (room for n) the positions of those of n values (an
// absent one standing for NaN) that are not identical to the decimal at the
// same place of `last`, in order, and returns their count.
std::size_t find_changes(const engine::ObservationValue* values, const Decimal* last, std::size_t n,
                         std::uint32_t* changed) noexcept;

template <class V>
class OutputColumns {
 public:
  static_assert(std::is_same_v<V, double> || std::is_same_v<V, Decimal>);

  struct Column {
    // Run j holds values[j] from point starts[j] up to the next run's start
    // (the last run up to size()); starts[0] is 0 once there is a point.
    std::vector<V> values;
    std::vector<std::uint32_t> starts;
    std::uint32_t points = 0;
    // The decimal of the last point, which a repeat is compared with.
    Decimal last;
    // While dense, point i sits at row first_row + i; otherwise at rows[i].
    std::uint32_t first_row = 0;
    bool dense = true;
    fields::SimulationField field;
    std::vector<std::uint32_t> rows;

    std::size_t size() const noexcept { return points; }
    std::uint32_t row(std::size_t i) const noexcept {
      return dense ? first_row + static_cast<std::uint32_t>(i) : rows[i];
    }
    std::size_t runs() const noexcept { return values.size(); }
    // The point after run j's last.
    std::uint32_t run_end(std::size_t j) const noexcept { return j + 1 < starts.size() ? starts[j + 1] : points; }
    // The value of point i (a search among the runs).
    const V& value(std::size_t i) const;
  };

  void merge(const engine::SingleStepObservables& record);
  // Closes the open span; due before the columns are read.
  void finish();
  // Adds a column holding these points (ascending blocks), under no field:
  // a series that was collected elsewhere.
  void add_series(const std::vector<engine::SeriesPoint>& points);

  // The block of each row. Ascending and distinct while `in_block_order()`.
  const std::vector<std::uint64_t>& row_blocks() const noexcept { return blocks_; }
  bool in_block_order() const noexcept { return in_order_; }
  // Stops while a span is open (finish() was not called).
  std::vector<Column>& columns() {
    if (span_rows_ != 0) stop_open();
    return columns_;
  }
  const std::vector<Column>& columns() const {
    if (span_rows_ != 0) stop_open();
    return columns_;
  }
  std::uint64_t block_of(const Column& c, std::size_t i) const noexcept { return blocks_[c.row(i)]; }

 private:
  [[noreturn]] static void stop_open();
  static V convert(const Decimal& d) noexcept;
  std::uint32_t push_row(std::uint64_t block);
  std::uint32_t find(const fields::SimulationField& field) const;
  // A column holding its first point.
  std::uint32_t make_column(const fields::SimulationField& field, std::uint32_t row, const Decimal& value);
  // Gives a dense column its row numbers.
  static void number_rows(Column& c);
  // Point `at` of the column (its last, or one past it) takes this value.
  static void set_last_value(Column& c, std::uint32_t at, const Decimal& value);
  // After the column's last point.
  void append(Column& c, std::uint32_t row, const Decimal& value);
  // By the general rule: replaces the value of a point at `block`, else
  // inserts the point in block order.
  void insert(Column& c, std::uint32_t row, std::uint64_t block, const Decimal& value);
  // Opens a span on the columns of the previous record at `row`.
  void open_span(std::uint32_t row, std::size_t n);
  // Appends one record of the open span.
  void append_to_span(const engine::ObservationMap& entries);
  // Moves the logged changes into their columns' runs.
  void apply_changes();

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

  // The open span: its columns, their last decimals and the values of their
  // last runs by position, side by side so that a record's values are
  // compared in one pass over memory; its first row and its number of rows
  // (0: no span open).
  std::vector<std::uint32_t> span_columns_;
  std::vector<Decimal> span_last_;
  std::vector<V> span_values_;
  std::uint32_t span_row_ = 0;
  std::uint32_t span_rows_ = 0;
  // A change within the span: the value of the run starting at the span's
  // row `row` in the column at `position`. Changes are logged in record
  // order, so that a record writes to one place instead of to the ends of
  // its changed columns, and applied many records at a time.
  struct Change {
    std::uint32_t position;
    std::uint32_t row;
    V value;
  };
  // Small enough (64 KiB of double changes) to stay in the cache beside the
  // run's own data between its applications.
  static constexpr std::size_t kLogChanges = 1 << 12;
  std::vector<Change> changes_;  // the first change_count_ are the log
  std::size_t change_count_ = 0;
  // Scratch of the span: the positions of a record's changed values; and of
  // applying the log, per position, the changes' count and then the
  // column's next point, and where the next value and start go.
  std::vector<std::uint32_t> span_changed_;
  std::vector<std::uint32_t> apply_counts_;
  std::vector<V*> apply_values_;
  std::vector<std::uint32_t*> apply_starts_;
};

extern template class OutputColumns<double>;
extern template class OutputColumns<Decimal>;

}  // namespace dva::simulator
