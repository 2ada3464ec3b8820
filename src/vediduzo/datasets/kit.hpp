// What every data set shares: the contract argument (`Asset`) with the debug
// text that names its cache file, the text a block bound takes in a query,
// and the zip of a columnar answer into rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "clock/data_types.hpp"
#include "core/big_decimal.hpp"
#include "core/eth_addr.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

// A token or pool contract as a data-set argument.
struct Asset {
  EthAddr address;
  // "Asset { address: 0x<40 lower-case digits> }": part of the argument text,
  // so two spellings of one address share a cache file.
  std::string debug() const;
  friend bool operator==(const Asset&, const Asset&) = default;
};

// A block bound as a query variable: a block number's decimal digits, or the
// time as "2024-03-01 12:00:00[.f] UTC".
std::string query_text(const clock::BlockNumberOrTimestamp& at);

// A decimal text of the data service's answer, scale kept: "Failed to parse
// empty string", "Exponent overflow when parsing '<text>'" when the exponent
// takes the scale beyond 64 bits, "invalid digit found in string" for any
// other text.
Result<BigDecimal, QueryError> decimal_from_answer(std::string_view text);

// Rows from parallel columns: row i is make(a[i], b[i], ...). Columns of
// unequal length are cut to the shortest, as the data service's answers are
// read.
template <class Make, class... Columns>
auto zip_columns(Make&& make, const Columns&... columns) {
  using Row = decltype(make(columns.front()...));
  const std::size_t n = std::min({columns.size()...});
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) rows.push_back(make(columns[i]...));
  return rows;
}

// The same with a fallible make: the first failure ends the zip.
template <class Make, class... Columns>
auto zip_columns_checked(Make&& make, const Columns&... columns)
    -> Result<std::vector<typename decltype(make(columns.front()...))::value_type>, QueryError> {
  using Row = typename decltype(make(columns.front()...))::value_type;
  const std::size_t n = std::min({columns.size()...});
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DVA_TRY(Row row, make(columns[i]...));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace dva::vediduzo
