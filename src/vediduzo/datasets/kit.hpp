// What every data set shares: the contract argument (`Asset`) with the debug
// text that names its cache file, a contract over an interval with a page, the text a block bound takes in a query and
// in an argument text, the template variables of an interval, and the zip of
// a columnar answer into rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "clock/data_types.hpp"
#include "core/big_decimal.hpp"
#include "core/address.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/query_error.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/graphql/queries/contract_interval.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

// A token or pool contract as a data-set argument.
struct Asset {
  Address address;
  // "Asset { address: 0x<40 lower-case digits> }": part of the argument text,
  // so two spellings of one address share a cache file.
  std::string debug() const;
  friend bool operator==(const Asset&, const Asset&) = default;
};

// A contract over an interval (from `begin`, to `end` when given) with a
// page of the rows (`limit`, `offset`): the arguments of the exchange-rate and
// pool-call data sets.
struct ContractInterval {
  Asset contract;
  clock::BlockNumberOrTimestamp begin = clock::BlockNumberOrTimestamp::block(0);
  std::optional<clock::BlockNumberOrTimestamp> end;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  // "contract = Asset { ... }, begin = BlockNumber(7), end = None,
  // limit = Some(5), offset = None"
  std::string text() const;
  // The template variables: contract_address (the lower-case digits without
  // "0x"), begin_* and end_* after the bounds' kinds (insert_bound), the page
  // (insert_page).
  void insert_template_variables(TemplateContext& variables) const;
  // The GraphQL variables: the lower-case address, the bounds' query texts,
  // the page.
  graphql::ContractIntervalVariables graphql_variables() const;
};

// The address as the template variable `name`: its 40 lower-case digits
// without "0x".
void insert_address(TemplateContext& variables, std::string name, const Address& address);

// A block bound as a query variable: a block number's decimal digits, or the
// time as "2024-03-01 12:00:00[.f] UTC".
std::string query_text(const clock::BlockNumberOrTimestamp& at);

// The point of a block argument and a time argument: the block when given,
// else the time when given, else none.
std::optional<clock::BlockNumberOrTimestamp> block_or_time(std::optional<std::uint64_t> block,
                                                           std::optional<UtcTime> time);

// A point's query text, or none without a point.
std::optional<std::string> optional_query_text(const std::optional<clock::BlockNumberOrTimestamp>& at);
// A point as a template variable: `block_name` holding a block number, or
// `time_name` holding the time's query text; nothing without a point.
void insert_point(TemplateContext& context, const std::optional<clock::BlockNumberOrTimestamp>& at,
                  std::string_view block_name, std::string_view time_name);

// A decimal text of the data service's answer, its member `field`, scale
// kept. Failures, which carry the member (in_answer_field) for the row's
// naming to say: "Failed to parse empty string", "Exponent overflow when
// parsing '<text>'" when the exponent takes the scale beyond 64 bits,
// "invalid digit found in string" for any other text.
Result<BigDecimal, QueryError> decimal_from_answer(std::string_view text, std::string_view field);

// A bound as template variables: <side>_block_number (the number) or
// <side>_timestamp (its query text), side being "begin" or "end".
void insert_bound(TemplateContext& variables, std::string_view side, const clock::BlockNumberOrTimestamp& at);
// A page of rows: offset with limit (4294967295 when only offset is given,
// so that a LIMIT always comes before the OFFSET), or limit alone.
void insert_page(TemplateContext& variables, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset);

// Optional values as an argument text prints them inside "Some(...)": a
// bound's display ("BlockNumber(5)"), a count's digits.
std::optional<std::string> bound_display(const std::optional<clock::BlockNumberOrTimestamp>& at);
std::optional<std::string> count_display(std::optional<std::uint32_t> n);

// The service's optional record as an optional row: none stays none, a
// record becomes a row through `convert`, whose failure is that of the
// answer's one row (in_answer_row), so that it is named with the call as a
// database's row is: "invalid digit found in string (field `cash`, row 1 of
// the answer to compound_v2_market_snapshot(...))".
template <class Record, class Convert>
auto row_of_record(std::optional<Record> record, Convert&& convert)
    -> Result<std::optional<typename decltype(convert(std::move(*record)))::value_type>, QueryError> {
  using Row = typename decltype(convert(std::move(*record)))::value_type;
  if (!record) return std::optional<Row>();
  auto row = convert(std::move(*record));
  if (!row) return err(in_answer_row(std::move(row).error(), 1));
  return std::optional<Row>(std::move(row).value());
}

// Python's datetime holds the years 1 to 9999: a time that a data set's row
// gives Python as a datetime is refused where the row is read, so that no
// later conversion fails with the interpreter's own error. The refusal names
// the answer or file (AnswerOrigin::place), the row (counted from 1; none
// for 0) and the field, and ends with what to do with a file: "Cache file
// '<path>', field `created_at_timestamp`: -0001-01-01T00:00:00Z is outside
// the years 1 to 9999 that Python's datetime holds; delete the file ...".
Result<void, QueryError> check_python_datetime(UtcTime t, const AnswerOrigin& origin, std::string_view field,
                                               std::size_t row = 0);

// A service's columns are lists of one length, one entry per row: a
// refusal of an answer whose columns differ carries this mark, so that the
// road that asked names the call (route.hpp's fetch_graphql).
struct UnequalColumns {};

// The one length of the answer's columns, each given by its name in the
// answer; otherwise "its columns differ in length (number: 2, timestamp: 1),
// where each holds one entry per row", carrying UnequalColumns.
Result<std::size_t, QueryError> column_length(std::span<const std::pair<std::string_view, std::size_t>> columns);
inline Result<std::size_t, QueryError> column_length(
    std::initializer_list<std::pair<std::string_view, std::size_t>> columns) {
  return column_length(std::span(columns.begin(), columns.size()));
}

// The reading of row i of a service's columns (counted from 0): its failure
// carries the row, counted from 1 as a database's rows are, for cached_call
// to name with the call whose answer it is.
template <class T>
Result<T, QueryError> in_row(Result<T, QueryError> r, std::size_t i) {
  if (r) return r;
  return err(in_answer_row(std::move(r).error(), i + 1));
}

// Rows from parallel columns of one length (column_length, `names` in the
// columns' order, one per column): row i is make(a[i], b[i], ...), and the
// first failure ends the zip, carrying its row (in_row). make() sees each element as its column is
// passed: from a column handed over (std::move) it may take them.
template <std::size_t N, class Make, class... Columns>
auto zip_columns_checked(const std::string_view (&names)[N], Make&& make, Columns&&... columns)
    -> Result<std::vector<typename decltype(make(columns.front()...))::value_type>, QueryError> {
  static_assert(N == sizeof...(Columns), "one name per column");
  using Row = typename decltype(make(columns.front()...))::value_type;
  const std::size_t sizes[] = {columns.size()...};
  std::pair<std::string_view, std::size_t> named[N];
  for (std::size_t i = 0; i < N; ++i) named[i] = {names[i], sizes[i]};
  DVA_TRY(const std::size_t n, column_length(named));
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DVA_TRY(Row row, in_row(make(columns[i]...), i));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dva::vediduzo
