// The MySQL-protocol path on a real MariaDB: the edition probe, logins, text
// queries of several statements, streams dropped early, failing fast, the
// pool's limit, typed columns, addresses and escaped values.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log_recorder.hpp"
#include "servers.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace mariadb_test {

using test::mariadb;

// Runs a query text on a pool of its own, so session state such as user variables is not shared
// between calls. A failed fetch marks the test as failed but does not stop it: the caller gets an
// empty vector and must assert the size before indexing.
std::vector<DatabaseRow> rows_of(const DBConnectionDescriptor& d, std::string_view sql) {
  auto backend = create_starrocks_pool(d).value();
  auto rows = fetch_query_rows(backend, sql);
  EXPECT_TRUE(rows.ok()) << sql << ": " << rows.error().message();
  return rows.ok() ? std::move(rows).value() : std::vector<DatabaseRow>{};
}

// Each case rebuilds the version table, runs its own setup and then probes. A missing schema or an
// empty table is no error and gives "celerdata" with an empty id; a row that cannot be read as
// text is an error.
TEST(MariaDb, EditionProbeReadsTheFirstTextOrSettlesOnCelerdata) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const DBConnectionDescriptor d = mariadb(port);
  struct Case {
    const char* name;
    const char* setup;
    const char* provider;
    const char* id;
    // Null when the probe must succeed. When it is set, provider and id are null and must not be
    // turned into strings, which is why the DBVersion is built only in the other branch.
    const char* error;
  } cases[] = {
      {"one row", "INSERT INTO ethereum_common.version VALUES ('3.3.0-test')", "community", "3.3.0-test", nullptr},
      {"two rows", "INSERT INTO ethereum_common.version VALUES ('first'), ('second')", "community", "first", nullptr},
      {"empty table", "SELECT 1", "celerdata", "", nullptr},
      {"no schema", "DROP DATABASE ethereum_common", "celerdata", "", nullptr},
      {"integer column",
       "DROP DATABASE ethereum_common; CREATE DATABASE ethereum_common; "
       "CREATE TABLE ethereum_common.version (version INT); INSERT INTO ethereum_common.version VALUES (3)",
       nullptr, nullptr,
       "error occurred while decoding column 0 (`version`): mismatched types; String is not compatible with SQL type INT"},
      {"NULL", "INSERT INTO ethereum_common.version VALUES (NULL)", nullptr, nullptr,
       "error occurred while decoding column 0 (`version`): unexpected null; try decoding as an `Option`"},
  };
  for (const Case& c : cases) {
    // The reset and the case's setup go out as one text, so every case starts from an empty
    // VARCHAR table whatever the case before it left behind, even a dropped schema.
    rows_of(d, std::string("DROP DATABASE IF EXISTS ethereum_common; CREATE DATABASE ethereum_common; "
                           "CREATE TABLE ethereum_common.version (version VARCHAR(64)); ") + c.setup);
    const auto got = probe_database_version(d, DatabaseDriver::StarRocks);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got->db_version, (DBVersion{c.provider, c.id})) << c.name;
    }
  }
  // The last case leaves a NULL version, which the probe answers with an error. The tables live on
  // the server and outlast this test, so a readable version is put back.
  rows_of(d, "DROP DATABASE IF EXISTS ethereum_common; CREATE DATABASE ethereum_common; "
             "CREATE TABLE ethereum_common.version (version VARCHAR(64)); "
             "INSERT INTO ethereum_common.version VALUES ('3.3.0-test')");
}

// The probe takes a refused login for a missing version table, so connecting succeeds and the bad
// password first shows when a query is run.
TEST(MariaDb, AWrongPasswordShowsInTheQueryNotTheProbeAndIsNeverQuoted) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  DirectConnectionDescriptor d;
  d.starrocks = mariadb(port, "reader", "not-the-pw");
  const auto set = connect_analytical_database(d);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->starrocks->db_version.provider, "celerdata");
  const auto rows = fetch_query_rows(set->starrocks->backend, "SELECT 1");
  ASSERT_FALSE(rows.ok());
  // rfind with position 0 gives 0 only if the message starts with this text. The rest is left open
  // because the server goes on to name the client's host, which depends on where the test runs.
  EXPECT_EQ(rows.error().message().rfind("error returned from database: 1045 (28000): Access denied for user 'reader'", 0), 0u)
      << rows.error().message();
  EXPECT_EQ(rows.error().message().find("not-the-pw"), std::string::npos);
}

// The characters @, : and / separate the parts of a connection URL, so a user or password holding
// them would be split wrongly if pasted into one unescaped. CURRENT_USER() answers with the
// account matched, here with the host pattern %.
TEST(MariaDb, AUserNamedWithAtColonAndSlashLogsInAsConfigured) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const auto rows = rows_of(mariadb(port, "we@ird:/user", "p@ss:/w'rd"), "SELECT CURRENT_USER()");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(get_column<std::string>(rows[0], 0).value(), "we@ird:/user@%");
}

TEST(MariaDb, TextsOfSeveralStatementsGiveAllRowsOrAnError) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  const DBConnectionDescriptor d = mariadb(port);
  // SET gives no rows, so the one row is the SELECT's. Both statements must run on the same
  // connection: @a belongs to the session and would read as NULL on another.
  const auto one = rows_of(d, "SET @a = 1;\nSELECT @a");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(get_column<std::int64_t>(one[0], 0).value(), 1);
  // The 14 characters from position 4 become @enable_profile, a user variable, which MariaDB lets
  // any session set without declaring it. The SELECT follows with no separator added, and its two
  // distinct values survive the UNION as two rows.
  const auto profiled = rows_of(d, std::string(kProfilingStatement).replace(4, 14, "@enable_profile") + "SELECT 2 UNION SELECT 3");
  EXPECT_EQ(profiled.size(), 2u);
  EXPECT_TRUE(rows_of(d, "SELECT 1 FROM dva_test.typed WHERE id = 0").empty());

  auto backend = create_starrocks_pool(d).value();
  // The first statement succeeds and has rows, yet the failure of the second makes the whole fetch
  // an error; no partial result is handed out.
  const auto failed = fetch_query_rows(backend, "SELECT id FROM dva_test.typed; SELECT * FROM dva_test.no_such_table");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "error returned from database: 1146 (42S02): Table 'dva_test.no_such_table' doesn't exist");
  // The same pool serves the next query.
  EXPECT_TRUE(fetch_query_rows(backend, "SELECT 1").ok());
}

// The cross join has 100000 * 1000 = 10^8 rows, so draining the rest of the stream instead of
// abandoning it would hold up the test badly.
TEST(MariaDb, AStreamDroppedEarlyLeavesThePoolUsable) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  DBConnectionDescriptor d = mariadb(port);
  // With a single connection allowed, the second query can succeed only if the dropped stream has
  // given its place in the pool back.
  d.max_connections = 1;
  auto backend = create_starrocks_pool(d).value();
  {
    // Long enough that reading it to its end would be noticed.
    RowStream s = box_row_stream(backend, "SELECT a.seq FROM seq_1_to_100000 a, seq_1_to_1000 b");
    // One row is taken, then the end of the block destroys the stream with the rest unread, before
    // the pool is asked for a connection again.
    auto first = s.next();
    ASSERT_TRUE(first && first->ok());
  }
  const auto rows = fetch_query_rows(backend, "SELECT 7");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(get_column<std::int64_t>(rows.value()[0], 0).value(), 7);
}

// Needs no database: the test makes its own silent and closed ports on the loopback interface.
TEST(MariaDb, UnreachableServersFailFastAndASilentOneAtTheAcquireTimeout) {
  // A listener that accepts connections and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel for any free port; getsockname then tells which one it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept is never called. The kernel completes the handshake for connections in the backlog, so
  // a client sees itself connected and then waits for the greeting a MySQL server would send
  // first.
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t silent_port = ntohs(addr.sin_port);
  // A port nobody listens on: bound, then closed.
  const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in caddr{};
  caddr.sin_family = AF_INET;
  caddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(closed, reinterpret_cast<sockaddr*>(&caddr), sizeof caddr);
  // getsockname reads len as the buffer's size and overwrites it with the size of the address, so
  // it is set afresh before the second use.
  len = sizeof caddr;
  ::getsockname(closed, reinterpret_cast<sockaddr*>(&caddr), &len);
  const std::uint16_t closed_port = ntohs(caddr.sin_port);
  ::close(closed);

  struct Case {
    const char* name;
    DBConnectionDescriptor d;
    const char* prefix;
    // Seconds. It replaces the acquire timeout in the descriptor and also picks the time check
    // below: above 1 the failure must come early, otherwise it must come at the timeout.
    double timeout;
  } cases[] = {
      // Both fail well before their acquire timeout of 8 s.
      {"closed port", mariadb(closed_port), "error communicating with database: ", 8},
      {".invalid host", {"db.invalid", 3306, "u", SecretText{"p"}, "d", 8, std::nullopt, std::nullopt},
       "error communicating with database: ", 8},
      // Gives up at its acquire timeout of 1 s.
      {"silent listener", {"127.0.0.1", silent_port, "u", SecretText{"p"}, "d", 1, std::nullopt, std::nullopt},
       "pool timed out while waiting for an open connection", 1},
  };
  for (Case& c : cases) {
    c.d.acquire_timeout = static_cast<std::uint32_t>(c.timeout);
    // Making the pool succeeds even for an unreachable server; the failure belongs to the first
    // query, so the clock starts after this line.
    auto backend = create_starrocks_pool(c.d).value();
    const auto start = std::chrono::steady_clock::now();
    const auto rows = fetch_query_rows(backend, "SELECT 1");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(rows.ok()) << c.name;
    EXPECT_EQ(rows.error().message().rfind(c.prefix, 0), 0u) << c.name << ": " << rows.error().message();
    // For the 8 s cases the limit is 8 * 0.75 = 6 s, which tells a failure reported at once from
    // one that waited for the timeout.
    if (c.timeout > 1) {
      EXPECT_LT(took, c.timeout * 0.75) << c.name;
    } else {
      // The lower bound shows that the wait really took place, with 0.05 s allowed for timer
      // inaccuracy; the upper bound leaves room for a slow machine.
      EXPECT_GE(took, 0.95) << c.name;
      EXPECT_LT(took, 6.0) << c.name;
    }
    // The password in the literal descriptors is "p", so "p@" would appear if a message quoted a
    // URL of the form user:password@host.
    EXPECT_EQ(rows.error().message().find("p@"), std::string::npos);
  }
  ::close(silent);
}

// Two sleeps can run at once, so the third query has to wait for a connection to come free. It
// must succeed after waiting, and the pool must not open a third connection for it.
TEST(MariaDb, ThreeQueriesShareAPoolOfTwoConnections) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  DBConnectionDescriptor d = mariadb(port);
  d.max_connections = 2;
  auto backend = create_starrocks_pool(d).value();
  std::atomic<int> ok{0};
  std::atomic<std::size_t> most_open{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (fetch_query_rows(backend, "SELECT SLEEP(0.2)").ok()) ++ok;
      std::size_t open = backend.pool->open_count();
      std::size_t seen = most_open.load();
      // Keeps the maximum without a lock. A failed exchange reloads seen: with open 2 and seen 1,
      // if another thread stores 2 first, seen becomes 2 and the loop ends.
      while (open > seen && !most_open.compare_exchange_weak(seen, open)) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 3);
  EXPECT_LE(most_open.load(), 2u);
  EXPECT_LE(backend.pool->open_count(), 2u);
}

// Needs no server: the limit is checked when the pool is made, so port 1 is just a placeholder.
TEST(MariaDb, MaxConnectionsZeroIsRefusedWhenThePoolIsMade) {
  DBConnectionDescriptor d = mariadb(1);
  d.max_connections = 0;
  const auto got = create_starrocks_pool(d);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "`max-connections` must be at least 1");
}

TEST(MariaDb, TypedColumnsReadCompatibleTypesAndRefuseOthersAndNull) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // Column indexes below count from 0 in the order of this list, i8 being 0 and js 10. Row 0 holds
  // values and row 1 NULLs, which the ORDER BY keeps in place.
  const auto rows = rows_of(mariadb(port),
                            "SELECT i8, i16, i32, i64, u64, dec30, f64, txt, bin, dt, js FROM dva_test.typed ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  const DatabaseRow& r = rows[0];
  const DatabaseRow& nulls = rows[1];
  // Gives "ok" for a success, so a read that should have been refused shows up as a plain mismatch
  // instead of asking a successful result for its error.
  auto msg = [](const auto& res) { return res.ok() ? std::string("ok") : res.error().message(); };
  // Compatible.
  EXPECT_EQ(get_column<std::int16_t>(r, 0).value(), -128);
  EXPECT_EQ(get_column<std::int16_t>(r, 1).value(), -32768);
  EXPECT_EQ(get_column<std::int32_t>(r, 2).value(), -2147483648);
  EXPECT_EQ(get_column<std::int64_t>(r, 3).value(), std::numeric_limits<std::int64_t>::min());
  // 2^64 - 1 does not fit a signed 64-bit integer, which is refused further down, but a decimal
  // holds it exactly.
  EXPECT_EQ(get_column<BigDecimal>(r, 4).value().to_string(), "18446744073709551615");
  EXPECT_EQ(get_column<BigDecimal>(r, 5).value().to_string(), "-123456789012345678901.123456780");
  // The scale counts the digits after the point as the column declares them, so the trailing zero
  // of .123456780 is kept.
  EXPECT_EQ(get_column<BigDecimal>(r, 5).value().scale, 9);
  EXPECT_EQ(get_column<double>(r, 6).value(), 1.5);
  EXPECT_EQ(get_column<std::string_view>(r, 7).value(), "café");
  EXPECT_EQ(get_column<Bytes>(r, 8).value(), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(format_rfc3339(get_column<UtcTime>(r, 9).value()), "2021-05-04T03:02:01.250Z");
  EXPECT_EQ(get_column<serial::Value>(r, 10).value().find("b")->size(), 2u);
  // The same NULL that is an error when read as a plain integer below becomes an empty optional
  // here.
  EXPECT_EQ(get_column<std::optional<std::int64_t>>(nulls, 3).value(), std::nullopt);
  EXPECT_EQ(get_column<std::optional<std::string>>(nulls, 7).value(), std::nullopt);
  EXPECT_EQ(get_column<std::optional<BigDecimal>>(nulls, 5).value(), std::nullopt);
  // Incompatible, out of range, NULL and a bad index.
  EXPECT_EQ(msg(get_column<std::int64_t>(r, 4)), "error occurred while decoding column 4 (`u64`): integer 18446744073709551615 out of range for i64");
  // Integers are checked by value, not by the width of the column: a TINYINT widens to 16 bits
  // above, while this INT value lies below -32768 and is refused.
  EXPECT_EQ(msg(get_column<std::int16_t>(r, 2)), "error occurred while decoding column 2 (`i32`): integer -2147483648 out of range for i16");
  EXPECT_EQ(msg(get_column<std::string>(r, 0)), "error occurred while decoding column 0 (`i8`): mismatched types; String is not compatible with SQL type TINYINT");
  EXPECT_EQ(msg(get_column<Bytes>(r, 7)), "error occurred while decoding column 7 (`txt`): mismatched types; Vec<u8> is not compatible with SQL type VARCHAR");
  EXPECT_EQ(msg(get_column<std::string>(r, 8)), "error occurred while decoding column 8 (`bin`): mismatched types; String is not compatible with SQL type VARBINARY");
  EXPECT_EQ(msg(get_column<double>(r, 5)), "error occurred while decoding column 5 (`dec30`): mismatched types; f64 is not compatible with SQL type DECIMAL");
  EXPECT_EQ(msg(get_column<UtcTime>(r, 7)), "error occurred while decoding column 7 (`txt`): mismatched types; DateTime<Utc> is not compatible with SQL type VARCHAR");
  EXPECT_EQ(msg(get_column<std::int64_t>(nulls, 3)), "error occurred while decoding column 3 (`i64`): unexpected null; try decoding as an `Option`");
  EXPECT_EQ(msg(get_column<UtcTime>(nulls, 9)), "error occurred while decoding column 9 (`dt`): unexpected null; try decoding as an `Option`");
  // Eleven columns were selected, so the valid indexes end at 10. No column exists to be named,
  // hence the message carries the index alone.
  EXPECT_EQ(msg(get_column<std::int64_t>(r, 11)), "error occurred while decoding column 11: column index out of bounds: the len is 11, but the index is 11");
}

// A count (a block number, an index) comes from a signed column and must lie
// in [0, max]; a failure of the column read itself is passed on unchanged.
TEST(MariaDb, CountColumnsTakeValuesFromZeroToTheirBoundOnly) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // The server names a column without an alias after its expression, which is why the expected
  // messages quote `-1` and `4294967296` as names.
  const auto rows = rows_of(mariadb(port), "SELECT 0, 7, -1, 4294967295, 4294967296, NULL");
  ASSERT_EQ(rows.size(), 1u);
  const DatabaseRow& r = rows[0];
  auto msg = [](const auto& res) { return res.ok() ? std::to_string(res.value()) : res.error().message(); };
  // 2^32 - 1, the largest value accepted where this bound is passed; the next column is exactly
  // one more.
  constexpr std::uint64_t kU32 = 4294967295u;
  struct Case {
    const char* name;
    std::string got, expected;
  } cases[] = {
      {"zero", msg(non_negative_column(r, 0)), "0"},
      {"a count", msg(non_negative_column(r, 1)), "7"},
      {"negative", msg(non_negative_column(r, 2)),
       "error occurred while decoding column 2 (`-1`): out of range integral type conversion attempted"},
      {"at the bound", msg(non_negative_column(r, 3, kU32)), "4294967295"},
      {"past the bound", msg(non_negative_column(r, 4, kU32)),
       "error occurred while decoding column 4 (`4294967296`): out of range integral type conversion attempted"},
      {"NULL", msg(non_negative_column(r, 5)), msg(get_column<std::int64_t>(r, 5))},
      {"too wide for the column type read", msg(non_negative_column<std::int32_t>(r, 4)),
       msg(get_column<std::int32_t>(r, 4))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // The expected texts of cases 5 and 6 are computed by get_column. These checks make sure they
  // are column errors and not two equal successes; the indexes depend on the order of the table
  // above.
  EXPECT_NE(cases[5].expected.find("column 5"), std::string::npos);
  EXPECT_NE(cases[6].expected.find("column 4"), std::string::npos);
}

TEST(MariaDb, AddressColumnsArePaddedOnTheLeftAndRefusedBeyondTwentyBytes) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  // Descending id puts the address that is too long in row 0 and the three readable ones in rows 1
  // to 3.
  const auto rows = rows_of(mariadb(port), "SELECT addr, id FROM dva_test.addresses ORDER BY id DESC");
  ASSERT_EQ(rows.size(), 4u);
  const std::string full = "8ad599c3a0ff1de082011efddc58f1908eb6e6d8";
  auto hex = [](const std::array<std::uint8_t, 20>& a) {
    std::string s;
    // The high four bits come first, so 0x8a gives "8" and then "a".
    for (auto b : a) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
    return s;
  };
  struct Case {
    std::size_t row;
    const char* expected;
  } cases[] = {{1, "8ad599c3a0ff1de082011efddc58f1908eb6e6d8"},
               {2, "00d599c3a0ff1de082011efddc58f1908eb6e6d8"},
               {3, "0000000000000000000000000000000000000000"}};
  for (const Case& c : cases) {
    RowCursor cursor{rows[c.row]};
    const auto got = next_column_as_address(cursor);
    ASSERT_TRUE(got.ok()) << c.row;
    EXPECT_EQ(hex(got.value()), c.expected);
    // The cursor begins at 0 and moves one column on with each read.
    EXPECT_EQ(cursor.index, 1u);
  }
  RowCursor cursor{rows[0]};  // 21 bytes, the first of them zero
  // The extra leading zero is not stripped to make the value fit: length alone decides. The cursor
  // still moves past the refused column.
  const auto refused = next_column_as_address(cursor);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "error occurred while decoding column 0 (`addr`): input string has an invalid number of bytes");
  EXPECT_EQ(cursor.index, 1u);
  (void)full;
}

TEST(MariaDb, EscapedValuesComeBackAsExactlyTheirLiterals) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  DirectConnectionDescriptor d;
  d.starrocks = mariadb(port);
  const auto set = connect_analytical_database(d).value();
  // Unescaped, the first value would turn the query into SELECT 'x' OR '1'='1', which yields 1;
  // the second would escape the closing quote; the third would end the statement and start
  // another.
  for (const char* value : {"x' OR '1'='1", "ends in \\", "'; DROP TABLE dva_test.typed; --", "plain"}) {
    // The quotes belong to the template, so rendering has to escape only what stands between them.
    auto t = run_sql_template_query(set, {"", "SELECT '{{ v }}' AS v"}).value();
    TemplateContext ctx;
    ctx.insert("v", TemplateValue::text(value));
    const std::string sql = render_sql_template(t.engine, *t.connection, ctx).value();
    const auto rows = fetch_query_rows(t.connection->backend, sql);
    ASSERT_TRUE(rows.ok()) << value << ": " << rows.error().message();
    ASSERT_EQ(rows.value().size(), 1u) << value;
    EXPECT_EQ(get_column<std::string>(rows.value()[0], 0).value(), value);
  }
}

}  // namespace mariadb_test
}  // namespace dva::vediduzo

namespace dva::vediduzo {
namespace mariadb_test {

// The text is not optional, so a row whose txt is NULL cannot become a TypedId.
struct TypedId {
  std::int32_t id;
  std::string text;
};

TEST(MariaDb, ADataSetIsADeclarationRunToItsRowsOrItsFirstFailure) {
  DVA_REQUIRE_SERVER(port, "DVA_MARIADB_PORT");
  DirectConnectionDescriptor d;
  d.starrocks = test::mariadb(port);
  // The test supplies only `last`; `database` is filled in by the run itself, as the dva_test in
  // the logged text shows.
  SqlDataset<TypedId> dataset{
      {"", "SELECT id, txt FROM {{ database }}.typed WHERE id <= {{ last }} ORDER BY id"},
      nullptr,
      [](const DatabaseRow& row) -> Result<TypedId, QueryError> {
        // DVA_TRY leaves the function with the error of a failed read, so a row is either complete
        // or the reason why it is not.
        DVA_TRY(std::int32_t id, get_column<std::int32_t>(row, 0));
        DVA_TRY(std::string text, get_column<std::string>(row, 1));
        return TypedId{id, std::move(text)};
      },
      "typed rows",
      "vediduzo::test",
  };
  // Created before the run so that it is there to record the request, and at Debug level so that
  // debug lines are kept.
  test_support::LogRecorder log(log::LevelFilter::Debug);
  TemplateContext vars;
  vars.insert("last", TemplateValue::integer(1));
  const auto one = run_sql_dataset(d, dataset, vars);
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().text, "café");
  bool logged = false;
  for (const auto& line : log.lines)
    logged = logged || line.text.find("typed rows request =\nSELECT id, txt FROM dva_test.typed WHERE id <= 1 ORDER BY id\n") !=
                           std::string::npos;
  EXPECT_TRUE(logged);

  // The second row's text is NULL: the run fails with it and keeps no rows.
  vars.insert("last", TemplateValue::integer(2));
  // With `last` now 2 the first row still decodes, but the second does not, and the caller gets
  // the error alone.
  const auto failed = run_sql_dataset(d, dataset, vars);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "error occurred while decoding column 1 (`txt`): unexpected null; try decoding as an `Option`");
}

}  // namespace mariadb_test
}  // namespace dva::vediduzo
