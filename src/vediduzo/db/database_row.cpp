/*
 * Turns the text or bytes held in a row's cell into a typed value, or into an error that names the
 * column. The getters reach their cell through cell_of, which checks it and returns a pointer into
 * the row; they then parse, copy or view what it points at. Their failures are worded by
 * column_decode_error, and in_answer_field and in_answer_row can later wrap an error with its
 * place in the answer while keeping its text. next_column_as_address builds on the byte-span
 * getter and steps a cursor through the row.
 */
#include "vediduzo/db/database_row.hpp"

#include <charconv>
#include <limits>

#include "base/cut_short.hpp"
#include "serial/json.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

// Accepts an index past the end, since cell_of reports that very failure through it; the name is
// then left out. The cause goes through utf8_lossy here, so getters may quote a raw cell in it.
QueryError column_decode_error(const DatabaseRow& row, std::size_t index, std::string_view cause) {
  std::string text = "error occurred while decoding column " + std::to_string(index);
  if (index < row.size() && !row.column(index).name.empty())
    text += " (`" + cut_short(serial::utf8_lossy(row.column(index).name)) + "`)";
  return QueryError(text + ": " + serial::utf8_lossy(cause));
}

QueryError in_answer_field(QueryError e, std::string_view field) {
  // Copied out first, because e itself is moved into the new error on the next line.
  std::string text = e.message();
  return QueryError::carrying(AnswerField{std::string(field)}, std::move(text), std::move(e));
}

// Wrap with in_answer_field before calling this: the member's name is looked up in e, and stays
// empty if no AnswerField is carried yet.
QueryError in_answer_row(QueryError e, std::size_t row) {
  const AnswerField* field = e.find<AnswerField>();
  // field points into e, so the name has to be copied before e is moved below.
  AnswerRow at{row, field != nullptr ? field->name : std::string()};
  std::string text = e.message();
  return QueryError::carrying(std::move(at), std::move(text), std::move(e));
}

namespace {

// The cell, after the index and NULL checks and the check that the column's
// type is one of `accepted`; nullptr for a NULL when `nullable`.
Result<const std::string*, QueryError> cell_of(const DatabaseRow& row, std::size_t index, std::string_view wanted,
                                               std::initializer_list<SqlType> accepted, bool nullable) {
  // Must come first: column() and cell() index their vectors without a bounds check.
  if (index >= row.size())
    return err(column_decode_error(row, index, "column index out of bounds: the len is " + std::to_string(row.size()) +
                                       ", but the index is " + std::to_string(index)));
  const ColumnInfo& col = row.column(index);
  bool ok = false;
  for (SqlType t : accepted) ok = ok || t == col.type;
  // The type is judged before NULL, so a NULL in a VARCHAR column read as Option<i64> is a type
  // mismatch, not an empty optional.
  if (!ok)
    return err(column_decode_error(row, index, "mismatched types; " + std::string(wanted) + " is not compatible with SQL type " +
                                       col.type_name));
  const auto& cell = row.cell(index);
  if (!cell) {
    if (nullable) return static_cast<const std::string*>(nullptr);
    return err(column_decode_error(row, index, "unexpected null; try decoding as an `Option`"));
  }
  // Points into the row's own storage and is valid only as long as the row is.
  return &*cell;
}

// Parses every width as a 64-bit signed number first and narrows only after the range check: "300"
// parses, but is refused for u8 because it exceeds 255.
template <class I>
Result<I, QueryError> integer(const DatabaseRow& row, std::size_t index, std::string_view wanted) {
  DVA_TRY(const std::string* cell, cell_of(row, index, wanted, {SqlType::Integer}, false));
  std::int64_t v = 0;
  const char* end = cell->data() + cell->size();
  const auto [p, ec] = std::from_chars(cell->data(), end, v);
  // p != end refuses trailing characters, as in "12a". Malformed text and numbers beyond 64 bits
  // get the same "out of range" wording as a value too wide for I.
  if (ec != std::errc() || p != end || v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max())
    return err(column_decode_error(row, index, "integer " + *cell + " out of range for " + std::string(wanted)));
  return static_cast<I>(v);
}

// A text cell must be UTF-8: "invalid utf-8 sequence of 1 bytes from index
// 3" or "incomplete utf-8 byte sequence from index 3" otherwise.
Result<void, QueryError> check_text(const DatabaseRow& row, const std::string& cell, std::size_t index) {
  const serial::Utf8Check c = serial::utf8_check(cell);
  if (!c.ok) return err(column_decode_error(row, index, serial::utf8_error_text(c)));
  return {};
}

Result<BigDecimal, QueryError> decimal_of(const DatabaseRow& row, const std::string& cell, std::size_t index) {
  auto d = BigDecimal::parse(cell);
  if (!d) return err(column_decode_error(row, index, "invalid decimal " + cell));
  return std::move(*d);
}

}  // namespace

template <>
Result<std::uint8_t, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  return integer<std::uint8_t>(row, i, "u8");
}
template <>
Result<std::int16_t, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  return integer<std::int16_t>(row, i, "i16");
}
template <>
Result<std::int32_t, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  return integer<std::int32_t>(row, i, "i32");
}
template <>
Result<std::int64_t, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  return integer<std::int64_t>(row, i, "i64");
}
// The first cell_of only separates NULL from a value; integer then fetches the cell again and
// parses it. A type mismatch therefore names Option<i64>, while a range failure names i64.
template <>
Result<std::optional<std::int64_t>, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "Option<i64>", {SqlType::Integer}, true));
  if (!cell) return std::optional<std::int64_t>();
  DVA_TRY(std::int64_t v, integer<std::int64_t>(row, i, "i64"));
  return std::optional<std::int64_t>(v);
}
template <>
Result<double, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "f64", {SqlType::Float}, false));
  double v = 0;
  const char* end = cell->data() + cell->size();
  const auto [p, ec] = std::from_chars(cell->data(), end, v);
  if (ec != std::errc() || p != end) {
    // Infinities and NaN as the servers write them.
    if (*cell == "inf" || *cell == "Infinity") return std::numeric_limits<double>::infinity();
    if (*cell == "-inf" || *cell == "-Infinity") return -std::numeric_limits<double>::infinity();
    if (*cell == "nan" || *cell == "NaN") return std::numeric_limits<double>::quiet_NaN();
    // A number too large for a double, such as 1e999, also ends here instead of becoming infinity.
    return err(column_decode_error(row, i, "invalid float " + *cell));
  }
  return v;
}
// Integer columns are accepted too, as their digits parse as a decimal without a fraction.
template <>
Result<BigDecimal, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "BigDecimal", {SqlType::Decimal, SqlType::Integer}, false));
  return decimal_of(row, *cell, i);
}
template <>
Result<std::optional<BigDecimal>, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell,
          cell_of(row, i, "Option<BigDecimal>", {SqlType::Decimal, SqlType::Integer}, true));
  if (!cell) return std::optional<BigDecimal>();
  DVA_TRY(BigDecimal d, decimal_of(row, *cell, i));
  return std::optional<BigDecimal>(std::move(d));
}
template <>
Result<std::string_view, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "&str", {SqlType::Text}, false));
  DVA_CHECK(check_text(row, *cell, i));
  return std::string_view(*cell);
}
template <>
Result<std::string, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "String", {SqlType::Text}, false));
  DVA_CHECK(check_text(row, *cell, i));
  return *cell;
}
template <>
Result<std::optional<std::string>, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "Option<String>", {SqlType::Text}, true));
  if (!cell) return std::optional<std::string>();
  DVA_CHECK(check_text(row, *cell, i));
  return std::optional<std::string>(*cell);
}
// The span borrows the cell's bytes, so the row must outlive it; the Bytes getter below makes a
// copy instead.
template <>
Result<std::span<const std::uint8_t>, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "&[u8]", {SqlType::Bytes}, false));
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(cell->data()), cell->size());
}
template <>
Result<Bytes, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "Vec<u8>", {SqlType::Bytes}, false));
  return Bytes(cell->begin(), cell->end());
}
template <>
Result<UtcTime, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "DateTime<Utc>", {SqlType::DateTime}, false));
  // "2021-05-04 03:02:01.25", with "+00" or "+00:00" from zoned columns.
  std::string text = *cell;
  // Rewrites the server's form into RFC 3339, which the parser expects. The size test keeps a text
  // of ten characters or fewer from being indexed past its end.
  if (text.size() > 10 && text[10] == ' ') text[10] = 'T';
  // The search starts at 19, the length of "2021-05-04 03:02:01", so that the hyphens of the date
  // are not taken for a zone sign. A shorter text simply finds none.
  const std::size_t zone = text.find_first_of("+-", 19);
  if (zone == std::string::npos) {
    text += 'Z';
  } else if (text.size() - zone == 3) {
    // In "2021-05-04 03:02:01.25+00" the sign is at 22 of 25 characters, leaving three, so the
    // zone becomes "+00:00". One already written "+00:00" leaves six and is kept.
    text += ":00";
  }
  auto t = parse_rfc3339(text);
  // Quotes the cell as the server sent it, not the rewritten text.
  if (!t.ok()) return err(column_decode_error(row, i, "invalid date-time " + *cell));
  return t.value();
}
template <>
Result<serial::Value, QueryError> get_column(const DatabaseRow& row, std::size_t i) {
  DVA_TRY(const std::string* cell, cell_of(row, i, "JsonValue", {SqlType::Json, SqlType::Text}, false));
  auto v = serial::parse_json(*cell);
  // The parser's own message becomes the cause, so the error still names the column.
  if (!v.ok()) return err(column_decode_error(row, i, v.error().message));
  return std::move(v).value();
}

Result<std::array<std::uint8_t, 20>, QueryError> next_column_as_address(RowCursor& cursor) {
  // Advances before the read, so a failed read leaves the cursor on the following column while the
  // error still names this one.
  const std::size_t index = cursor.index++;
  DVA_TRY(std::span<const std::uint8_t> bytes, get_column<std::span<const std::uint8_t>>(cursor.row, index));
  // Also protects the subtraction below, which would wrap around for a longer value.
  if (bytes.size() > 20) return err(column_decode_error(cursor.row, index, "input string has an invalid number of bytes"));
  std::array<std::uint8_t, 20> out{};
  // Right-aligns the bytes over the zeroed array: a 3-byte value is copied to positions 17 to 19,
  // and an empty one copies nothing.
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(20 - bytes.size()));
  return out;
}

}  // namespace dva::vediduzo
