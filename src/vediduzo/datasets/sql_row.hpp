// A data set's SQL row read into its row record: column i into field i of
// the row's description (serial/record.hpp), each column in the default form
// of its field's type (SqlColumn below), changed only where the data set's
// columns differ from that form:
//
//   Result<TokenInfo, QueryError> read_token_info_row(const DatabaseRow& row) {
//     static const SqlRowReader<TokenInfo> read = SqlRowReader<TokenInfo>()
//         .null_reads_as("decimals", std::uint8_t{18})
//         .read<bool>("verified", [](const DatabaseRow& r, std::size_t i) -> Result<bool, QueryError> {...});
//     return read(row);
//   }
//
// A row that changes nothing is read by read_sql_row<Row>, which a data set
// registers as its row reader. Columns are read in order and the first
// failure is the row's (the column read's own text, with its index);
// columns after the last field are not read.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/fault.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/address.hpp"
#include "core/big_decimal.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"
#include "vediduzo/cache/value_kinds.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

// How a column reads as a field of type M unless the row says otherwise: the
// column read of M itself (database_row.hpp), or for the types it has none:
//   Address                    the column's bytes (next_column_as_address)
//   std::uint32_t, uint64_t,
//   StoredBlockNumber          a signed 64-bit count in [0, the type's max]
//                              (non_negative_column; a negative block is a
//                              fault of the database, not block 0)
//   Float64                    a floating-point column
template <class M>
struct SqlColumn {
  static Result<M, QueryError> read(const DatabaseRow& row, std::size_t i) { return get_column<M>(row, i); }
};
template <>
struct SqlColumn<Address> {
  static Result<Address, QueryError> read(const DatabaseRow& row, std::size_t i) {
    RowCursor cursor{row, i};
    DVA_TRY(Address20 bytes, next_column_as_address(cursor));
    return Address(bytes);
  }
};
template <>
struct SqlColumn<std::uint64_t> {
  static Result<std::uint64_t, QueryError> read(const DatabaseRow& row, std::size_t i) {
    return non_negative_column(row, i);
  }
};
template <>
struct SqlColumn<std::uint32_t> {
  static Result<std::uint32_t, QueryError> read(const DatabaseRow& row, std::size_t i) {
    DVA_TRY(std::uint64_t v, non_negative_column(row, i, std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(v);
  }
};
template <>
struct SqlColumn<clock::StoredBlockNumber> {
  static Result<clock::StoredBlockNumber, QueryError> read(const DatabaseRow& row, std::size_t i) {
    DVA_TRY(std::uint64_t v, non_negative_column(row, i));
    return clock::StoredBlockNumber(v);
  }
};
template <>
struct SqlColumn<Float64> {
  static Result<Float64, QueryError> read(const DatabaseRow& row, std::size_t i) {
    DVA_TRY(double v, get_column<double>(row, i));
    return Float64(v);
  }
};

// The field types that have a default column form; a field of another type
// needs its row's own read (SqlRowReader::read).
using SqlColumnTypes =
    std::tuple<std::uint8_t, std::int16_t, std::int32_t, std::int64_t, std::optional<std::int64_t>, double, BigDecimal,
               std::optional<BigDecimal>, std::string, std::optional<std::string>, Bytes, UtcTime, serial::Value,
               Address, std::uint32_t, std::uint64_t, clock::StoredBlockNumber, Float64>;

template <class Row>
class SqlRowReader {
 public:
  using FieldRead = std::function<Result<void, QueryError>(const DatabaseRow&, std::size_t, Row&)>;

  SqlRowReader() {
    const serial::Record<Row>& r = serial::Codec<Row>::describe();
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      reads_.push_back(default_read(r, i, static_cast<SqlColumnTypes*>(nullptr)));
    }
  }

  // The field's column read by `read` (a function or a lambda without
  // captures giving Result<M, QueryError>), M the field's own type.
  template <class M>
  SqlRowReader& read(std::string_view name, Result<M, QueryError> (*read)(const DatabaseRow&, std::size_t)) {
    reads_[index(name)] = member_read<M>(name, read);
    return *this;
  }

  // A NULL in the field's column reads as v; any other cell in the default
  // form of the field's type.
  template <class M>
  SqlRowReader& null_reads_as(std::string_view name, M v) {
    M Row::*m = member<M>(name);
    reads_[index(name)] = [m, v](const DatabaseRow& row, std::size_t i, Row& out) -> Result<void, QueryError> {
      if (i < row.size() && !row.cell(i)) {
        out.*m = v;
        return {};
      }
      DVA_TRY(out.*m, SqlColumn<M>::read(row, i));
      return {};
    };
    return *this;
  }

  Result<Row, QueryError> operator()(const DatabaseRow& row) const {
    Row out;
    for (std::size_t i = 0; i < reads_.size(); ++i) {
      if (reads_[i] == nullptr) {
        dva::stop("field " + serial::Codec<Row>::describe().fields[i].name + " of " +
                  serial::Codec<Row>::describe().name + " has no column form: read it with its own function");
      }
      DVA_CHECK(reads_[i](row, i, out));
    }
    return out;
  }

 private:
  template <class M>
  static FieldRead read_into(M Row::*m, Result<M, QueryError> (*read)(const DatabaseRow&, std::size_t)) {
    return [m, read](const DatabaseRow& row, std::size_t i, Row& out) -> Result<void, QueryError> {
      DVA_TRY(out.*m, read(row, i));
      return {};
    };
  }

  template <class... Ms>
  static FieldRead default_read(const serial::Record<Row>& r, std::size_t i, std::tuple<Ms...>*) {
    FieldRead f;
    ((f == nullptr && r.template member<Ms>(i) != nullptr
          ? (void)(f = read_into<Ms>(r.template member<Ms>(i), &SqlColumn<Ms>::read))
          : (void)0),
     ...);
    return f;
  }

  template <class M>
  M Row::*member(std::string_view name) const {
    M Row::*m = serial::Codec<Row>::describe().template member<M>(index(name));
    if (m == nullptr) {
      dva::stop("field " + std::string(name) + " of " + serial::Codec<Row>::describe().name +
                " is not of the type its column read gives");
    }
    return m;
  }

  template <class M>
  FieldRead member_read(std::string_view name, Result<M, QueryError> (*read)(const DatabaseRow&, std::size_t)) const {
    return read_into<M>(member<M>(name), read);
  }

  std::size_t index(std::string_view name) const {
    const auto& fields = serial::Codec<Row>::describe().fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == name) return i;
    }
    dva::stop("row " + serial::Codec<Row>::describe().name + " has no field " + std::string(name));
  }

  std::vector<FieldRead> reads_;
};

// The row read with every column in its field's default form.
template <class Row>
Result<Row, QueryError> read_sql_row(const DatabaseRow& row) {
  static const SqlRowReader<Row> read;
  return read(row);
}

}  // namespace dva::vediduzo
