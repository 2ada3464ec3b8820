// The PostgreSQL path on a real server: opening the set sends nothing, the
// database is chosen when only its template exists, and typed columns.
#include <gtest/gtest.h>

#include "servers.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace postgres_test {

// The count takes in client sessions of the whole server except the one running the query, so the
// watcher does not count itself. A failed query gives -1, which no real count can be.
std::int64_t backends_of_other_sessions(const DatabaseBackend& watcher) {
  const auto rows = fetch_query_rows(
      watcher, "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()");
  return rows.ok() ? get_column<std::int64_t>(rows.value()[0], 0).value() : -1;
}

TEST(Postgres, OpeningTheSetConnectsNothingAndItsTemplateIsChosenAlone) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  auto watcher = create_postgres_pool(test::postgres(port)).value();
  // Taken before the set is opened, as the base for the comparison below. The two counts can only
  // be equal while no other client connects or leaves in between.
  const std::int64_t before = backends_of_other_sessions(watcher);
  DirectConnectionDescriptor d;
  d.postgres = test::postgres(port);
  const auto set = connect_analytical_database(d);
  ASSERT_TRUE(set.ok()) << set.error().message();
  EXPECT_EQ(backends_of_other_sessions(watcher), before);
  // The version still has its default value: reading the real one would have needed a connection.
  EXPECT_EQ(set->postgres->db_version, DBVersion{});

  // Only the first text of the pair is filled, and the set holds only a PostgreSQL descriptor. The
  // cast matters because a bare 42 is an int4 in PostgreSQL, while the column is read below as a
  // 64-bit integer.
  auto t = run_sql_template_query(set.value(), {"SELECT {{ n }}::int8 AS n, '{{ s }}' AS s", ""});
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->connection->driver, DatabaseDriver::Postgres);
  TemplateContext ctx;
  ctx.insert("n", TemplateValue::integer(42));
  // The value holds a quote, which would end the SQL literal early if rendered as it stands, and
  // one backslash, which must come back as one, neither dropped nor doubled.
  ctx.insert("s", TemplateValue::text("it's \\ fine"));
  const auto rows = fetch_query_rows(t->connection->backend, render_sql_template(t->engine, *t->connection, ctx).value());
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(get_column<std::int64_t>(rows.value()[0], 0).value(), 42);
  EXPECT_EQ(get_column<std::string>(rows.value()[0], 1).value(), "it's \\ fine");
}

TEST(Postgres, TypedColumnsReadCompatibleTypesAndRefuseOthersAndNull) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  auto backend = create_postgres_pool(test::postgres(port)).value();
  // The order by id fixes which row is which: row 0 holds the values, row 1 the nulls. The column
  // indexes below follow this select list.
  const auto rows = fetch_query_rows(backend, "SELECT i16, i32, i64, dec, f64, txt, bin, dt, js FROM typed ORDER BY id");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows.value().size(), 2u);
  const DatabaseRow& r = rows.value()[0];
  const DatabaseRow& nulls = rows.value()[1];
  // A read that succeeds unexpectedly becomes "ok", so the comparison fails with a readable text
  // and error() is not called on a success.
  auto msg = [](const auto& res) { return res.ok() ? std::string("ok") : res.error().message(); };
  EXPECT_EQ(r.driver(), DatabaseDriver::Postgres);
  EXPECT_EQ(get_column<std::int16_t>(r, 0).value(), -32768);
  EXPECT_EQ(get_column<std::int32_t>(r, 1).value(), -2147483648);
  EXPECT_EQ(get_column<std::int64_t>(r, 2).value(), std::numeric_limits<std::int64_t>::min());
  // Thirty digits, more than a double can hold, and the final zero is kept, so the column's scale
  // survives the read.
  EXPECT_EQ(get_column<BigDecimal>(r, 3).value().to_string(), "-123456789012345678901.123456780");
  EXPECT_EQ(get_column<double>(r, 4).value(), 1.5);
  EXPECT_EQ(get_column<std::string>(r, 5).value(), "café");
  EXPECT_EQ(get_column<Bytes>(r, 6).value(), (Bytes{0x00, 0xff, 0x10}));
  EXPECT_EQ(format_rfc3339(get_column<UtcTime>(r, 7).value()), "2021-05-04T03:02:01.250Z");
  // A JSON null inside the document is a member that is found and holds null, unlike the SQL null
  // of the second row.
  EXPECT_TRUE(get_column<serial::Value>(r, 8).value().find("a")->is_null());
  EXPECT_EQ(get_column<std::optional<std::int64_t>>(nulls, 2).value(), std::nullopt);
  EXPECT_EQ(msg(get_column<std::string>(r, 0)), "error occurred while decoding column 0 (`i16`): mismatched types; String is not compatible with SQL type INT2");
  EXPECT_EQ(msg(get_column<std::string>(r, 6)), "error occurred while decoding column 6 (`bin`): mismatched types; String is not compatible with SQL type BYTEA");
  EXPECT_EQ(msg(get_column<BigDecimal>(nulls, 3)), "error occurred while decoding column 3 (`dec`): unexpected null; try decoding as an `Option`");
  // The rows of all the statements come back as one list: none from SET, two from the UNION, one
  // from the last SELECT, so three in all, with differing column types.
  const auto several = fetch_query_rows(backend, "SET search_path = public;\nSELECT 1::int8 UNION ALL SELECT 2; SELECT 'x'::text");
  ASSERT_TRUE(several.ok()) << several.error().message();
  ASSERT_EQ(several->size(), 3u);
  EXPECT_EQ(get_column<std::int64_t>(several.value()[1], 0).value(), 2);
  EXPECT_EQ(get_column<std::string>(several.value()[2], 0).value(), "x");
  // The first statement is valid, yet the failure of the second fails the whole call and its rows
  // are not handed out.
  const auto after_rows = fetch_query_rows(backend, "SELECT id FROM typed; SELECT * FROM no_such_table");
  ASSERT_FALSE(after_rows.ok());
  const auto bad = fetch_query_rows(backend, "SELECT * FROM no_such_table");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "error returned from database: relation \"no_such_table\" does not exist");
}

}  // namespace postgres_test
}  // namespace dva::vediduzo
