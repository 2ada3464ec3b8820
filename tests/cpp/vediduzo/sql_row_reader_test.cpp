// The data sets' SQL rows read through their row descriptions: each reader
// gives the rows and the error texts of the same reader written column by
// column, on good rows and on every column of them turned into each kind of
// bad cell (NULL, a mistyped column, a count out of range, an address too
// long, a text that does not parse, a row cut short).
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/debug.hpp"
#include "test_support.hpp"
#include "vediduzo/datasets/blocks.hpp"
#include "vediduzo/datasets/compound_v2_globals.hpp"
#include "vediduzo/datasets/compound_v2_market_borrow_index.hpp"
#include "vediduzo/datasets/compound_v2_market_list.hpp"
#include "vediduzo/datasets/compound_v2_market_snapshot.hpp"
#include "vediduzo/datasets/pool_info.hpp"
#include "vediduzo/datasets/sql_row.hpp"
#include "vediduzo/datasets/token_info.hpp"
#include "vediduzo/datasets/token_pair_pools.hpp"
#include "vediduzo/graphql/envelope.hpp"

namespace dva::vediduzo {
namespace sql_row_reader_test {

using Cells = std::vector<std::optional<std::string>>;
using Columns = std::vector<ColumnInfo>;

// ---------------------------------------------------------------------------
// The readers as they were written column by column: the reference each
// description-driven reader must match cell for cell.

Result<clock::BlockInfo, QueryError> written_block_info(const DatabaseRow& row) {
  // DVA_TRY leaves with the first error, so the order of these reads decides which column is named
  // when several are bad. The reader built from descriptions has to fail in the same order to give
  // the same text; this holds for all the reference readers here.
  DVA_TRY(std::uint64_t number, non_negative_column(row, 0));
  DVA_TRY(UtcTime timestamp, get_column<UtcTime>(row, 1));
  return clock::BlockInfo{number, timestamp};
}

Result<CompoundV2GlobalsRowData, QueryError> written_globals(const DatabaseRow& row) {
  CompoundV2GlobalsRowData out;
  // Column 0 is the time and columns 1 and 2 are exact decimals. None is read as an optional, so a
  // NULL in one of them is an error and not a default.
  DVA_TRY(out.timestamp, get_column<UtcTime>(row, 0));
  DVA_TRY(out.close_factor, get_column<BigDecimal>(row, 1));
  DVA_TRY(out.liquidation_incentive, get_column<BigDecimal>(row, 2));
  return out;
}

Result<CompoundV2MarketListRowData, QueryError> written_market_list(const DatabaseRow& row) {
  CompoundV2MarketListRowData out;
  // Both symbols are read as optionals, so NULL is kept as an absent value.
  DVA_TRY(out.symbol, get_column<std::optional<std::string>>(row, 0));
  DVA_TRY(out.underlying_symbol, get_column<std::optional<std::string>>(row, 1));
  // The cursor starts at 2 because the two texts before it were read by index. Each address read
  // moves it on by one, so underlying comes from column 3.
  RowCursor cursor{row, 2};
  DVA_TRY(Address20 market, next_column_as_address(cursor));
  DVA_TRY(Address20 underlying, next_column_as_address(cursor));
  out.market_address = Address(market);
  out.underlying_address = Address(underlying);
  return out;
}

Result<CompoundV2MarketSnapshot, QueryError> written_market_snapshot(const DatabaseRow& row) {
  CompoundV2MarketSnapshot out;
  DVA_TRY(out.timestamp, get_column<UtcTime>(row, 0));
  // The block number is held to the signed 64-bit range although the field is unsigned:
  // 9223372036854775808 is refused here.
  DVA_TRY(out.event_block_number, non_negative_column(row, 1, std::numeric_limits<std::int64_t>::max()));
  // The limit is what makes the cast on the next step lossless: 4294967295 passes, while
  // 4294967296 would wrap to 0 if it got that far.
  DVA_TRY(std::uint64_t index, non_negative_column(row, 2, std::numeric_limits<std::uint32_t>::max()));
  out.event_index = static_cast<std::uint32_t>(index);
  DVA_TRY(out.underlying_decimals, get_column<std::uint8_t>(row, 3));
  // The order of this list is the order of columns 4 to 15. The fields share one type, so a
  // swapped pair would still compile and would put values into the wrong fields.
  BigDecimal* required[] = {&out.underlying_price_eth, &out.underlying_price_usd, &out.cash, &out.exchange_rate,
                            &out.collateral_factor,    &out.reserve_factor,       &out.reserves, &out.total_supply,
                            &out.borrow_rate,          &out.total_borrow,         &out.supply_rate, &out.utilization};
  // One counter runs through both loops: 12 required values take it from 4 to 16, and 7 optional
  // ones from 16 to 23.
  std::size_t column = 4;
  for (BigDecimal* d : required) {
    DVA_TRY(*d, get_column<BigDecimal>(row, column++));
  }
  // Columns 16 to 22, again in column order. These may be NULL, which leaves the field empty,
  // while a NULL in the list before is an error.
  std::optional<BigDecimal>* optional[] = {&out.multiplier,           &out.base_rate,
                                           &out.multiplier_per_block, &out.jump_multiplier_per_block,
                                           &out.blocks_per_year,      &out.kink,
                                           &out.base_rate_per_block};
  for (std::optional<BigDecimal>* d : optional) {
    DVA_TRY(*d, get_column<std::optional<BigDecimal>>(row, column++));
  }
  return out;
}

Result<UniswapV3PoolInfo, QueryError> written_pool_info(const DatabaseRow& row) {
  // The cursor serves the two addresses in columns 0 and 1; from column 2 on the reads name their
  // index, so the cursor is not moved further.
  RowCursor cursor{row};
  UniswapV3PoolInfo info;
  DVA_TRY(auto token0, next_column_as_address(cursor));
  DVA_TRY(auto token1, next_column_as_address(cursor));
  info.token0 = Address(token0);
  info.token1 = Address(token1);
  DVA_TRY(info.token0_symbol, get_column<std::optional<std::string>>(row, 2));
  DVA_TRY(info.token1_symbol, get_column<std::optional<std::string>>(row, 3));
  DVA_TRY(info.token0_decimals, get_column<std::uint8_t>(row, 4));
  DVA_TRY(info.token1_decimals, get_column<std::uint8_t>(row, 5));
  DVA_TRY(info.created_at_timestamp, get_column<UtcTime>(row, 6));
  DVA_TRY(std::int64_t block, get_column<std::int64_t>(row, 7));
  // Checked before the cast, since -1 turned into an unsigned 64-bit number would become
  // 18446744073709551615 and look like a real block.
  if (block < 0) return err(column_decode_error(row, 7, kOutOfRangeCount));
  info.created_at_block = clock::StoredBlockNumber(static_cast<std::uint64_t>(block));
  DVA_TRY(info.fee_tier, get_column<BigDecimal>(row, 8));
  // The tick spacing is signed and has no range check, so the -60 in the good rows reads. The
  // eleventh column of the layout is not read here.
  DVA_TRY(info.tick_spacing, get_column<std::int64_t>(row, 9));
  return info;
}

Result<CompoundV2MarketBorrowIndex, QueryError> written_borrow_index(const DatabaseRow& row) {
  CompoundV2MarketBorrowIndex out;
  DVA_TRY(out.timestamp, get_column<UtcTime>(row, 0));
  DVA_TRY(out.block_number, non_negative_column(row, 1));
  DVA_TRY(BigDecimal index, get_column<BigDecimal>(row, 2));
  // The fraction is dropped, so 1000000000000000000.75 gives 1000000000000000000. The sign and the
  // magnitude are handed over separately, which is how a negative index stays negative.
  BigDecimal whole = index.integer_part();
  out.borrow_index = BigInt{whole.negative, std::move(whole.magnitude)};
  return out;
}

Result<clock::TokenInfo, QueryError> written_token_info(const DatabaseRow& row) {
  RowCursor cursor{row};
  clock::TokenInfo info;
  DVA_TRY(auto address, next_column_as_address(cursor));
  info.address = Address(address);
  DVA_TRY(info.name, get_column<std::optional<std::string>>(row, 1));
  DVA_TRY(info.symbol, get_column<std::optional<std::string>>(row, 2));
  // The size is tested first because a row cut short has no cell 3 to look at. Such a row goes to
  // the else branch, where get_column reports the missing column; a NULL cell that is present
  // means 18 decimals.
  if (row.size() > 3 && !row.cell(3)) {
    info.decimals = 18;
  } else {
    DVA_TRY(info.decimals, get_column<std::uint8_t>(row, 3));
  }
  DVA_TRY(std::int32_t verified, get_column<std::int32_t>(row, 4));
  // Just the value 1 counts as verified: a 2 reads as false without an error.
  info.verified = verified == 1;
  return info;
}

// Applies the rule of the token table to a column given by index: NULL gives 18, any other cell
// must fit a byte, and a column past the end of the row is left to get_column for its error.
Result<std::uint8_t, QueryError> written_decimals(const DatabaseRow& row, std::size_t index) {
  if (index < row.size() && !row.cell(index)) return std::uint8_t{18};
  return get_column<std::uint8_t>(row, index);
}

// Reads the 13 columns strictly from left to right, mixing the cursor for addresses with reads by
// index. The caller below adds the outer error text.
Result<UniswapV3TokenPairPoolsRowData, QueryError> written_token_pair_pools_columns(const DatabaseRow& row) {
  RowCursor cursor{row};
  UniswapV3TokenPairPoolsRowData r;
  DVA_TRY(auto pool, next_column_as_address(cursor));
  r.pool_address = Address(pool);
  DVA_TRY(r.created_at, get_column<UtcTime>(row, 1));
  // After the pool address the cursor stands at 1, but column 1 is the time and was read by index,
  // so the cursor has to be moved to the next address by hand. The same is done before token1.
  cursor.index = 2;
  DVA_TRY(auto token0, next_column_as_address(cursor));
  r.token0_address = Address(token0);
  DVA_TRY(r.token0_symbol, get_column<std::optional<std::string>>(row, 3));
  DVA_TRY(r.token0_decimals, written_decimals(row, 4));
  cursor.index = 5;
  DVA_TRY(auto token1, next_column_as_address(cursor));
  r.token1_address = Address(token1);
  DVA_TRY(r.token1_symbol, get_column<std::optional<std::string>>(row, 6));
  DVA_TRY(r.token1_decimals, written_decimals(row, 7));
  // The four floating point columns are read into locals and stored at the end; the reads still
  // follow column order, with evaluated_at at 9 between fee_tier at 8 and tvl at 10.
  DVA_TRY(double fee_tier, get_column<double>(row, 8));
  DVA_TRY(r.evaluated_at, get_column<UtcTime>(row, 9));
  DVA_TRY(double tvl, get_column<double>(row, 10));
  DVA_TRY(double volume, get_column<double>(row, 11));
  DVA_TRY(double fees, get_column<double>(row, 12));
  r.fee_tier = fee_tier;
  r.total_value_locked_usd = tvl;
  r.volume_usd = volume;
  r.fees_usd = fees;
  return r;
}

// Wraps a column error in the text of a failed row stream, which puts "FaillibleIteratorError: "
// in front. The other reference readers return their column errors bare, so this difference has to
// be kept by the described reader too.
Result<UniswapV3TokenPairPoolsRowData, QueryError> written_token_pair_pools(const DatabaseRow& row) {
  auto r = written_token_pair_pools_columns(row);
  if (!r) return err(row_stream_failure(r.error()));
  return r;
}

// ---------------------------------------------------------------------------
// Rows and their bad cells

const ColumnInfo kInteger{SqlType::Integer, "BIGINT"};
const ColumnInfo kDecimal{SqlType::Decimal, "DECIMAL"};
const ColumnInfo kFloat{SqlType::Float, "DOUBLE"};
const ColumnInfo kText{SqlType::Text, "VARCHAR"};
const ColumnInfo kBytes{SqlType::Bytes, "VARBINARY"};
const ColumnInfo kTime{SqlType::DateTime, "DATETIME"};

std::string bytes(std::size_t n, char c) { return std::string(n, c); }

// Each good row must have as many cells as there are columns, because the comparison uses one
// index for both.
struct Layout {
  Columns columns;
  std::vector<Cells> good_rows;
};

// Each kind of bad cell put into one column: the cell's text (nullopt:
// NULL) and, where the kind is a mistyped column, the column's new type.
struct BadCell {
  const char* kind;
  std::optional<std::string> cell;
  std::optional<ColumnInfo> column;
};
// The list is applied to every column without regard to its type, so a cell need not be bad where
// it lands: 256 is too large for a byte but a fine decimal. What is asked is that both readers
// treat it alike, by the same value or the same error.
const std::vector<BadCell>& bad_cells() {
  static const std::vector<BadCell> cells{
      {"null", std::nullopt, std::nullopt},
      {"negative count", "-1", std::nullopt},
      {"beyond a byte", "256", std::nullopt},
      {"beyond u32", "4294967296", std::nullopt},
      {"beyond i64", "9223372036854775808", std::nullopt},
      {"address of 21 bytes", bytes(21, '\x07'), std::nullopt},
      {"empty", "", std::nullopt},
      {"not a number", "x1", std::nullopt},
      {"mistyped", "1", ColumnInfo{SqlType::Other, "GEOMETRY"}},
      {"text column", "1", kText},
      {"integer column", "1", kInteger},
  };
  return cells;
}

// Takes the cells by value and moves them into the row, and gives the row its own shared copy of
// the columns, so a caller may change or drop its layout afterwards.
DatabaseRow make_row(const Columns& columns, Cells cells) {
  return DatabaseRow(DatabaseDriver::StarRocks, std::make_shared<const Columns>(columns), std::move(cells));
}

// One reader against its written form over every good row, every bad cell
// in every column, and every row cut short; the mismatches as texts, and
// how many rows read and failed.
struct Comparison {
  std::vector<std::string> mismatches;
  std::size_t read = 0;
  std::size_t failed = 0;
  // Kept apart from the mismatches because two readers that both refuse a good row with the same
  // text agree with each other and would go unnoticed.
  std::vector<std::string> good_rows_failing;
};

// Holds a plain function or a lambda alike. Row cannot be deduced from either, so callers name it,
// as in compare<clock::TokenInfo>.
template <class Row>
using Reader = std::function<Result<Row, QueryError>(const DatabaseRow&)>;

template <class Row>
void compare_one(const Reader<Row>& described, const Reader<Row>& written, const DatabaseRow& row,
                 const std::string& what, Comparison& out) {
  auto a = described(row);
  auto b = written(row);
  // When one reads and the other fails, there are no two values or two errors to compare. The case
  // is recorded as a mismatch and counts neither as read nor as failed.
  if (a.ok() != b.ok()) {
    out.mismatches.push_back(what + ": " + (a.ok() ? "read" : a.error().message()) + " vs " +
                             (b.ok() ? "read" : b.error().message()));
    return;
  }
  if (a.ok()) {
    ++out.read;
    // The debug text is compared besides the values because == can hold where the text differs, as
    // for 0 and -0 in a floating point field.
    if (!(a.value() == b.value()) || serial::debug_text(a.value()) != serial::debug_text(b.value())) {
      out.mismatches.push_back(what + ": " + serial::debug_text(a.value()) + " vs " + serial::debug_text(b.value()));
    }
  } else {
    ++out.failed;
    // Two failures match only when their whole messages do, including the column number, so
    // failing on another column is a mismatch.
    if (a.error().message() != b.error().message()) {
      out.mismatches.push_back(what + ": " + a.error().message() + " vs " + b.error().message());
    }
  }
}

template <class Row>
Comparison compare(const Reader<Row>& described, const Reader<Row>& written, const Layout& layout) {
  // For each good row there is one comparison of the row as it is, 11 for each column, and one for
  // each shorter length. The block layout with 2 rows of 2 columns makes 2 * (1 + 2 * 11 + 2) =
  // 50.
  Comparison out;
  for (std::size_t g = 0; g < layout.good_rows.size(); ++g) {
    const Cells& good = layout.good_rows[g];
    const std::string row_name = "row " + std::to_string(g);
    compare_one(described, written, make_row(layout.columns, good), row_name, out);
    // Reads the good row once more with the described reader alone, to learn whether it fails and
    // with what text.
    auto read = described(make_row(layout.columns, good));
    if (!read.ok()) out.good_rows_failing.push_back(row_name + ": " + read.error().message());
    for (std::size_t c = 0; c < good.size(); ++c) {
      for (const BadCell& bad : bad_cells()) {
        // Columns and cells are copied anew for each bad cell, so the row differs from the good
        // one in this column and the faults do not pile up.
        Columns columns = layout.columns;
        Cells cells = good;
        cells[c] = bad.cell;
        // The kinds that name a column type replace the declared type as well as the text; the
        // others leave the type and change the cell.
        if (bad.column) columns[c] = *bad.column;
        compare_one(described, written, make_row(columns, cells),
                    row_name + ", column " + std::to_string(c) + ": " + bad.kind, out);
      }
    }
    // Cuts run from no cells at all to one cell short of full. Columns and cells are cut to the
    // same length, so the row is short but consistent.
    for (std::size_t n = 0; n < good.size(); ++n) {
      const Columns columns(layout.columns.begin(), layout.columns.begin() + static_cast<std::ptrdiff_t>(n));
      const Cells cells(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      compare_one(described, written, make_row(columns, cells), row_name + " cut to " + std::to_string(n), out);
    }
  }
  return out;
}

template <class Row>
void expect_same(const Reader<Row>& described, const Reader<Row>& written, const Layout& layout) {
  const Comparison c = compare(described, written, layout);
  // The call to front() is evaluated only when the check fails, since gtest builds the message on
  // its failure path; on an empty list it would be undefined.
  EXPECT_TRUE(c.mismatches.empty()) << c.mismatches.size() << " mismatches, first: " << c.mismatches.front();
  // Every good row reads, so each bad cell is the row's only fault.
  EXPECT_TRUE(c.good_rows_failing.empty()) << c.good_rows_failing.front();
  // These floors make sure both outcomes took place: at least one read for each good row and as
  // many failures as there are columns. A layout that compared nothing of use would not pass.
  EXPECT_GE(c.read, layout.good_rows.size());
  EXPECT_GE(c.failed, layout.columns.size());
}

// The quarter of a second lets a reader that drops fractions of a second show up.
const std::string kTimeText = "2021-05-04 03:02:01.25";

// The second row is the lower edge: block 0 at the start of Unix time.
Layout block_layout() { return {{kInteger, kTime}, {{"17000000", kTimeText}, {"0", "1970-01-01 00:00:00"}}}; }

Layout globals_layout() { return {{kTime, kDecimal, kDecimal}, {{kTimeText, "0.5", "1.080000000000000000"}}}; }

// Addresses of 20, 19 and 0 bytes all stand in good rows, so shorter ones are accepted, while the
// 21 bytes of the bad cells are too long. The second row also has both symbols NULL.
Layout market_list_layout() {
  return {{kText, kText, kBytes, kBytes},
          {{"cDAI", "DAI", bytes(20, '\x22'), bytes(19, '\x01')}, {std::nullopt, std::nullopt, "", bytes(20, '\x00')}}};
}

// Builds 4 fixed columns, 12 required decimals and 7 optional ones, 23 in all, matching the two
// lists in the reference reader. The full row has the highest 32-bit event index; the bare row has
// zeros, negative decimals and NULL for the optional values.
Layout snapshot_layout() {
  Columns columns{kTime, kInteger, kInteger, kInteger};
  Cells full{kTimeText, "12369621", "4294967295", "18"};
  Cells bare{kTimeText, "0", "0", "0"};
  for (int i = 0; i < 12; ++i) {
    columns.push_back(kDecimal);
    // Each column gets a number of its own, 0.25, 1.25 up to 11.25, so two exchanged fields cannot
    // compare equal.
    full.push_back(std::to_string(i) + ".25");
    bare.push_back("-" + std::to_string(i));
  }
  for (int i = 0; i < 7; ++i) {
    columns.push_back(kDecimal);
    // Again one number for each column: 1.5, 10.5, 100.5 and so on up to 1000000.5.
    full.push_back("1" + std::string(static_cast<std::size_t>(i), '0') + ".5");
    bare.push_back(std::nullopt);
  }
  return {columns, {full, bare}};
}

// The last text column is there because the query returns it, though the reference reader leaves
// it alone. The rows cover an empty and a one-byte address, decimals of 0 and 255 at both ends of
// a byte, and a negative tick spacing.
Layout pool_info_layout() {
  return {{kBytes, kBytes, kText, kText, kInteger, kInteger, kTime, kInteger, kDecimal, kInteger, kText},
          {{bytes(20, '\x0a'), bytes(20, '\x0b'), "USDC", std::nullopt, "6", "18", kTimeText, "12369621", "0.3", "-60",
            "[]"},
           {"", bytes(1, '\x01'), std::nullopt, "WETH", "0", "255", kTimeText, "0", "0.01", "1", std::nullopt}}};
}

// Both rows have a fraction to be dropped, one on a large positive index and one on a negative
// index at block 0.
Layout borrow_index_layout() {
  return {{kTime, kInteger, kDecimal},
          {{kTimeText, "12369621", "1000000000000000000.75"}, {kTimeText, "0", "-3.5"}}};
}

// The second row has NULL in both names and in the decimals, which then become 18. The third has 2
// in its last column, which must read as not verified.
Layout token_info_layout() {
  return {{kBytes, kText, kText, kInteger, kInteger},
          {{bytes(20, '\x33'), "USD Coin", "USDC", "6", "1"},
           {bytes(20, '\x44'), std::nullopt, std::nullopt, std::nullopt, "0"},
           {bytes(20, '\x55'), "x", "y", "18", "2"}}};
}

// The floating point cells include inf, -Infinity, NaN, -0 and 1e300, all of which have to read.
// The second row has NULL symbols and NULL decimals for both tokens.
Layout token_pair_pools_layout() {
  return {{kBytes, kTime, kBytes, kText, kInteger, kBytes, kText, kInteger, kFloat, kTime, kFloat, kFloat, kFloat},
          {{bytes(20, '\x01'), kTimeText, bytes(20, '\x02'), "USDC", "6", bytes(20, '\x03'), "WETH", "18", "0.003",
            kTimeText, "1234.5", "0", "inf"},
           {bytes(20, '\x01'), kTimeText, bytes(20, '\x02'), std::nullopt, std::nullopt, bytes(20, '\x03'),
            std::nullopt, std::nullopt, "NaN", kTimeText, "-0", "1e300", "-Infinity"}}};
}

TEST(SqlRowsReadByDescription, MatchTheirColumnByColumnReadersOnGoodAndBadCells) {
  // Naming the row type lets the two function pointers convert to Reader; without it the template
  // could not deduce Row from a pointer.
  expect_same<clock::BlockInfo>(&read_block_info_row, &written_block_info, block_layout());
  expect_same<CompoundV2GlobalsRowData>(&read_globals_row, &written_globals, globals_layout());
  expect_same<CompoundV2MarketListRowData>(&read_market_list_row, &written_market_list, market_list_layout());
  expect_same<CompoundV2MarketSnapshot>(&read_market_snapshot_row, &written_market_snapshot, snapshot_layout());
  expect_same<UniswapV3PoolInfo>(&read_pool_info_row, &written_pool_info, pool_info_layout());
  expect_same<CompoundV2MarketBorrowIndex>(&read_market_borrow_index_row, &written_borrow_index,
                                           borrow_index_layout());
  expect_same<clock::TokenInfo>(&read_token_info_row, &written_token_info, token_info_layout());
  expect_same<UniswapV3TokenPairPoolsRowData>(&read_token_pair_pools_row, &written_token_pair_pools,
                                              token_pair_pools_layout());
}

// The comparison itself finds a reader that differs in one kind of cell of
// one column: here the token table's NULL decimals read without their 18.
TEST(SqlRowsReadByDescription, ComparisonFindsAReaderThatDiffersInOneCell) {
  const Reader<clock::TokenInfo> no_null_default = [](const DatabaseRow& row) {
    // Only verified gets a function of its own, because a bool has no column form. The decimals
    // keep the default read, which refuses NULL, and that is the one difference from the
    // reference. The reader is static, so it is built on the first call and used again.
    static const SqlRowReader<clock::TokenInfo> read = SqlRowReader<clock::TokenInfo>().read<bool>(
        "verified", [](const DatabaseRow& r, std::size_t i) -> Result<bool, QueryError> {
          DVA_TRY(std::int32_t v, get_column<std::int32_t>(r, i));
          return v == 1;
        });
    return read(row);
  };
  const Comparison c = compare<clock::TokenInfo>(no_null_default, &written_token_info, token_info_layout());
  ASSERT_FALSE(c.mismatches.empty());
  // The difference shows in two ways. Row 0 with a NULL put into the decimals is labelled with the
  // kind "null", and row 1, whose decimals are NULL already, fails with "unexpected null". A
  // mismatch without that word would be a second, unintended difference.
  for (const std::string& m : c.mismatches) EXPECT_NE(m.find("null"), std::string::npos) << m;
}

// Texts and values the readers are known by, pinned where a default form
// or a row's own read decides them.
TEST(SqlRowsReadByDescription, DefaultFormsAndRowReadsGiveTheirKnownValuesAndTexts) {
  // This is the token row with NULL names and decimals and a 0 in its last column: the 18 comes
  // from the NULL rule and the false from the comparison with 1.
  auto token = read_token_info_row(make_row(token_info_layout().columns, token_info_layout().good_rows[1]));
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(token.value().decimals, 18);
  EXPECT_FALSE(token.value().verified);

  // The calls are kept as functions returning text because the readers return different row types,
  // which could not share a table otherwise.
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  // Takes any of the result types and reduces it to "read" or the error's message, so an
  // unexpected success also shows as a text that differs.
  const auto message = [](auto result) { return result.ok() ? std::string("read") : result.error().message(); };
  // Each row below is a copy of a good row with one cell changed, so the column named in the
  // expected text is the changed one. The table's lambdas refer to these copies, which live until
  // the loop at the end has run.
  Cells snapshot = snapshot_layout().good_rows[0];
  // One past the highest unsigned 32-bit number. Its range error has other words than that of the
  // decimals column, where 256 is one past a byte and the text names u8.
  snapshot[2] = "4294967296";
  Cells pool = pool_info_layout().good_rows[0];
  pool[7] = "-1";
  Cells pool_long_address = pool_info_layout().good_rows[0];
  pool_long_address[1] = bytes(21, '\x01');
  Cells pair = token_pair_pools_layout().good_rows[0];
  pair[4] = "256";
  Cells index = borrow_index_layout().good_rows[0];
  index[2] = std::nullopt;
  const std::vector<Case> cases{
      {"event index beyond u32",
       [&] { return message(read_market_snapshot_row(make_row(snapshot_layout().columns, snapshot))); },
       "error occurred while decoding column 2: out of range integral type conversion attempted"},
      {"negative creation block",
       [&] { return message(read_pool_info_row(make_row(pool_info_layout().columns, pool))); },
       "error occurred while decoding column 7: out of range integral type conversion attempted"},
      {"address of 21 bytes",
       [&] { return message(read_pool_info_row(make_row(pool_info_layout().columns, pool_long_address))); },
       "error occurred while decoding column 1: input string has an invalid number of bytes"},
      {"decimals beyond a byte",
       [&] { return message(read_token_pair_pools_row(make_row(token_pair_pools_layout().columns, pair))); },
       "FaillibleIteratorError: error occurred while decoding column 4: integer 256 out of range for u8"},
      {"NULL borrow index",
       [&] { return message(read_market_borrow_index_row(make_row(borrow_index_layout().columns, index))); },
       "error occurred while decoding column 2: unexpected null; try decoding as an `Option`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

// A field of a type with no column form is a fault of the program, found on
// the first row read rather than read as some value.
TEST(SqlRowsReadByDescription, AFieldWithoutAColumnFormStops) {
  // The first token row is a good one, so the stop below comes from the type of the field and not
  // from a cell.
  const auto row = make_row(token_info_layout().columns, token_info_layout().good_rows[0]);
  // Calls the general read with no function given for verified, which is a bool. The result is
  // discarded because the call is expected to stop the program instead of returning an error.
  test_support::expect_stop([&] { (void)read_sql_row<clock::TokenInfo>(row); },
                            "field verified of TokenInfo has no column form: read it with its own function");
}

}  // namespace sql_row_reader_test
}  // namespace dva::vediduzo
