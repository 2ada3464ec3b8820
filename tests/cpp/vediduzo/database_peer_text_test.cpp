// Bytes that are not UTF-8 from a database peer, in an error message or in a
// cell: the error's text stays UTF-8, each invalid sequence shown as U+FFFD,
// and a text column holding them is refused as a column decode error.
// The scripted MySQL-protocol server sends them as scripted; PostgreSQL
// sends them from a database whose encoding is SQL_ASCII.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "scripted_mysql.hpp"
#include "serial/utf8.hpp"
#include "servers.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/pool.hpp"

namespace dva::vediduzo {
namespace database_peer_text_test {

using test::ScriptedMysql;

// The bytes FF FE as the texts show them.
const std::string kShown = "\xEF\xBF\xBD\xEF\xBF\xBD";

using ReadColumn = std::function<Result<void, QueryError>(const DatabaseRow&)>;

template <class T>
ReadColumn read_as() {
  return [](const DatabaseRow& row) -> Result<void, QueryError> {
    DVA_CHECK(get_column<T>(row, 0));
    return {};
  };
}

// The error of the query's first row, or of the query itself.
std::string first_error(const DatabaseBackend& backend, const std::string& sql, const ReadColumn& read) {
  auto rows = fetch_query_rows(backend, sql);
  if (!rows) return rows.error().message();
  if (rows.value().empty()) return "no row";
  auto r = read(rows.value()[0]);
  return r ? "read" : r.error().message();
}

TEST(DatabasePeerText, BytesThatAreNotUtf8FromTheMySqlProtocolPeerReachTheErrorAsReplacementCharacters) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const ScriptedMysql server(port, "peer_text");
  auto column = [](const std::string& type) {
    return R"({"columns": [["c", ")" + type + R"("]], "rows": [[{"hex": "fffe"}]]})";
  };
  struct Case {
    std::string name;
    std::string answer;
    ReadColumn read;
    std::string error;
  } cases[] = {
      {"error packet", R"({"error": {"code": 1105, "message": {"hex": "41fffe42"}}})", read_as<std::string>(),
       "error returned from database: 1105 (HY000): A" + kShown + "B"},
      {"error packet's SQL state", R"({"error": {"code": 1105, "tail": {"hex": "23fffe30303041"}}})",
       read_as<std::string>(), "error returned from database: 1105 (" + kShown + "000): A"},
      {"decimal column", column("DECIMAL"), read_as<BigDecimal>(),
       "error occurred while decoding column 0 (`c`): invalid decimal " + kShown},
      {"integer column", column("BIGINT"), read_as<std::int64_t>(),
       "error occurred while decoding column 0 (`c`): integer " + kShown + " out of range for i64"},
      {"datetime column", column("DATETIME"), read_as<UtcTime>(),
       "error occurred while decoding column 0 (`c`): invalid date-time " + kShown},
      {"text column", column("VARCHAR"), read_as<std::string>(),
       "error occurred while decoding column 0 (`c`): invalid utf-8 sequence of 1 bytes from index 0"},
      {"text column, borrowed", column("VARCHAR"), read_as<std::string_view>(),
       "error occurred while decoding column 0 (`c`): invalid utf-8 sequence of 1 bytes from index 0"},
      {"optional text column", column("VARCHAR"), read_as<std::optional<std::string>>(),
       "error occurred while decoding column 0 (`c`): invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    server.script({c.answer});
    auto set = connect_analytical_database(server.descriptor());
    ASSERT_TRUE(set) << set.error().message();
    const std::string error = first_error(set.value().starrocks->backend, "SELECT c", c.read);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(serial::utf8_valid(error)) << c.name;
  }
}

TEST(DatabasePeerText, BytesThatAreNotUtf8FromPostgreSqlReachTheErrorAsReplacementCharacters) {
  DVA_REQUIRE_SERVER(port, "DVA_POSTGRES_PORT");
  DBConnectionDescriptor d = test::postgres(port);
  d.database = "dva_sql_ascii";
  auto backend = create_postgres_pool(d);
  ASSERT_TRUE(backend) << backend.error().message();
  struct Case {
    std::string name;
    std::string sql;
    std::string error;
  } cases[] = {
      {"a raised error", R"(DO $$ BEGIN RAISE EXCEPTION E'A\377\376B'; END $$)",
       "error returned from database: A" + kShown + "B"},
      {"a number refused by the server", R"(SELECT E'\377\376'::numeric)",
       "error returned from database: invalid input syntax for type numeric: \"" + kShown + "\""},
      {"a text column", R"(SELECT E'\377\376'::text)",
       "error occurred while decoding column 0 (`text`): invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const std::string error = first_error(backend.value(), c.sql, read_as<std::string>());
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(serial::utf8_valid(error)) << c.name;
  }
}

}  // namespace database_peer_text_test
}  // namespace dva::vediduzo
