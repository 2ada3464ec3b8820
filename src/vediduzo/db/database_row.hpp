// DatabaseRow: one result row of either client, read by column position
// (0-based, in the select list's order), never by name. A row owns its
// cells; the column types are shared by every row of one result.
//
// get_column<T>(row, i) reads one column as T:
//   std::uint8_t, std::int16_t, std::int32_t,
//   std::int64_t                               any integer column whose value fits
//   std::optional<std::int64_t>                the same, NULL as none
//   double                                     a floating-point column
//   BigDecimal, std::optional<BigDecimal>      a DECIMAL/NUMERIC or integer column, scale kept
//   std::string, std::string_view,
//   std::optional<std::string>                 a text column, UTF-8 (the view borrows from the row)
//   Bytes, std::span<const std::uint8_t>       a binary column (VARBINARY, BLOB, BYTEA)
//   UtcTime                                    a DATETIME / TIMESTAMP column, read as UTC
//   serial::Value                              a JSON column (MySQL-protocol text columns too)
// Every failure reads "error occurred while decoding column N (`<name>`): "
// (the column's name as the answer gives it; "column N: " without one) and
// the cause: "column index out of bounds: the len is L, but the index is N",
// "unexpected null; try decoding as an `Option`", "mismatched types; <T> is
// not compatible with SQL type <TYPE>", a text that is not UTF-8 ("invalid
// utf-8 sequence of 1 bytes from index 3"), or a value that does not fit or
// parse (its bytes that are not UTF-8 shown as U+FFFD).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "core/big_decimal.hpp"
#include "serial/value.hpp"
#include "vediduzo/config/connection_url.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

enum class SqlType : std::uint8_t { Integer, Decimal, Float, Text, Bytes, DateTime, Json, Bool, Other };

struct ColumnInfo {
  SqlType type = SqlType::Other;
  std::string type_name;  // as the database names it: "INT", "VARCHAR", "NUMERIC", ...
  std::string name = {};  // the column's name in the answer (its alias where the query gives one)
};

using Bytes = std::vector<std::uint8_t>;

class DatabaseRow {
 public:
  DatabaseRow(DatabaseDriver driver, std::shared_ptr<const std::vector<ColumnInfo>> columns,
              std::vector<std::optional<std::string>> cells)
      : driver_(driver), columns_(std::move(columns)), cells_(std::move(cells)) {}

  // StarRocks for a row of the MySQL-protocol client, Postgres for one of the
  // PostgreSQL client.
  DatabaseDriver driver() const noexcept { return driver_; }
  std::size_t size() const noexcept { return cells_.size(); }
  const ColumnInfo& column(std::size_t i) const { return (*columns_)[i]; }
  // The cell's text (binary columns: their bytes), or nothing for NULL.
  const std::optional<std::string>& cell(std::size_t i) const { return cells_[i]; }

 private:
  DatabaseDriver driver_;
  std::shared_ptr<const std::vector<ColumnInfo>> columns_;
  std::vector<std::optional<std::string>> cells_;
};

template <class T>
Result<T, QueryError> get_column(const DatabaseRow& row, std::size_t index);

#define DVA_DATABASE_COLUMN(T) \
  template <>              \
  Result<T, QueryError> get_column<T>(const DatabaseRow& row, std::size_t index)
DVA_DATABASE_COLUMN(std::uint8_t);
DVA_DATABASE_COLUMN(std::int16_t);
DVA_DATABASE_COLUMN(std::int32_t);
DVA_DATABASE_COLUMN(std::int64_t);
DVA_DATABASE_COLUMN(std::optional<std::int64_t>);
DVA_DATABASE_COLUMN(double);
DVA_DATABASE_COLUMN(BigDecimal);
DVA_DATABASE_COLUMN(std::optional<BigDecimal>);
DVA_DATABASE_COLUMN(std::string);
DVA_DATABASE_COLUMN(std::string_view);
DVA_DATABASE_COLUMN(std::optional<std::string>);
DVA_DATABASE_COLUMN(Bytes);
DVA_DATABASE_COLUMN(std::span<const std::uint8_t>);
DVA_DATABASE_COLUMN(UtcTime);
DVA_DATABASE_COLUMN(serial::Value);
#undef DVA_DATABASE_COLUMN

// "error occurred while decoding column <index> (`<name>`): <cause>", for
// row readers that refuse a value the column read took, the one place that
// words a column's failure. A cell or a name may hold any bytes the peer
// sent: those that are not UTF-8 are shown as U+FFFD.
QueryError column_decode_error(const DatabaseRow& row, std::size_t index, std::string_view cause);

// Carried by a failure to read one member of an answer's row whose text is
// the reader's own ("invalid digit found in string"), which names no member:
// its name in the answer.
struct AnswerField {
  std::string name;
};
QueryError in_answer_field(QueryError e, std::string_view field);

// Carried by a failure to read one row of an answer: the row, counted from
// 1, and the member an AnswerField below it names (empty for none).
// cached_call then names the member, the row and the call whose answer it
// is after the failure's own text.
struct AnswerRow {
  std::size_t row = 0;
  std::string field = {};
};
QueryError in_answer_row(QueryError e, std::size_t row);

// Column <index> read as Signed, as a count in [0, max] (a block number, an
// index): the column read's own failure, or "error occurred while decoding
// column <index>: out of range integral type conversion attempted".
template <class Signed = std::int64_t>
Result<std::uint64_t, QueryError> non_negative_column(const DatabaseRow& row, std::size_t index,
                                                      std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
  DVA_TRY(Signed v, get_column<Signed>(row, index));
  if (v < 0 || static_cast<std::uint64_t>(v) > max) return err(column_decode_error(row, index, kOutOfRangeCount));
  return static_cast<std::uint64_t>(v);
}

// The cursor of a row reader: the row and the index of the next column.
struct RowCursor {
  const DatabaseRow& row;
  std::size_t index = 0;
};

// The next column's bytes as a 20-byte address, big-endian, shorter values
// padded with zero bytes on the left (an empty value is the zero address).
// More than 20 bytes: "error occurred while decoding column N: input string
// has an invalid number of bytes". The cursor moves on whatever happens.
Result<std::array<std::uint8_t, 20>, QueryError> next_column_as_address(RowCursor& cursor);

}  // namespace dva::vediduzo
