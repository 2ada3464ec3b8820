// What every data set shares: the contract argument (`Asset`) with the debug
// text that names its cache file, the text a block bound takes in a query,
// and the zip of a columnar answer into rows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "clock/data_types.hpp"
#include "core/eth_addr.hpp"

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

}  // namespace dva::vediduzo
