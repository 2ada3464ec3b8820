// A data set of at most one row on the SQL road: no row is none, one row is
// read, several are refused or the first is kept with a warning (or without
// one, where the query asks for one row itself), and a row
// that is not kept is never read (so its faults cannot fail the call).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "scripted_mysql.hpp"
#include "servers.hpp"
#include "vediduzo/db/database_row.hpp"
#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace single_row_sql_test {

using test::ScriptedMysql;

struct NamedCount {
  std::string name;
  std::int64_t count = 0;
};

Result<NamedCount, QueryError> read_named_count(const DatabaseRow& row) {
  NamedCount out;
  DVA_TRY(out.name, get_column<std::string>(row, 0));
  DVA_TRY(out.count, get_column<std::int64_t>(row, 1));
  return out;
}

constexpr std::string_view kTarget = "single_row_test";

const SqlDataset<NamedCount>& named_count_dataset() {
  static const SqlDataset<NamedCount> d{SqlTemplatePair{"", "SELECT name, count FROM counts"}, {}, &read_named_count,
                                        "named_count", kTarget};
  return d;
}

std::string answer(const std::string& rows) {
  std::string out = R"({"columns": [["name", "VARCHAR"], ["count", "BIGINT"]], "rows": [)";
  out += rows;
  out += "]}";
  return out;
}

TEST(SingleRowSqlDataSet, ReadsNoneOneOrSeveralRowsAsTheDataSetSays) {
  DVA_REQUIRE_SERVER(port, "DVA_SCRIPTED_MYSQL_PORT");
  const ScriptedMysql server(port, "single_row");
  constexpr SeveralRows refused{SeveralRows::Kind::Refused, "more than one row"};
  constexpr SeveralRows first_kept{SeveralRows::Kind::FirstKept, "several rows, the first kept"};
  // A query that asks for one row itself: no text, so any warning under the target counts.
  constexpr SeveralRows first_quietly{SeveralRows::Kind::FirstKeptQuietly, ""};
  struct Case {
    const char* name;
    std::string rows;
    SeveralRows several;
    std::string want;  // "name count", "none", or the failure
    bool warned;
  } cases[] = {
      {"no row", "", refused, "none", false},
      {"no row, several kept", "", first_kept, "none", false},
      {"one row", R"(["a", 1])", refused, "a 1", false},
      {"several refused", R"(["a", 1], ["b", 2])", refused, "more than one row", false},
      {"several, the first kept", R"(["a", 1], ["b", 2])", first_kept, "a 1", true},
      {"several refused before a bad row is read", R"([null, 1], ["b", 2])", refused, "more than one row", false},
      {"a bad row after the one kept is never read", R"(["a", 1], [null, null])", first_kept, "a 1", true},
      {"the one row kept is read", R"([null, 1])", refused, "error occurred while decoding column 0 (`name`): ", false},
      {"several, the first kept quietly", R"(["a", 1], ["b", 2])", first_quietly, "a 1", false},
      {"no row, the query asking for one", "", first_quietly, "none", false},
      {"a bad row after the one kept quietly is never read", R"(["a", 1], [null, null])", first_quietly, "a 1", false},
  };
  for (const Case& c : cases) {
    server.script({answer(c.rows)});
    auto set = connect_analytical_database(server.descriptor());
    ASSERT_TRUE(set) << set.error().message();
    test_support::LogRecorder log;
    auto r = run_single_row_sql_dataset(set.value(), named_count_dataset(), {}, c.several);
    std::string got;
    if (!r) {
      got = r.error().message().substr(0, c.want.size());
    } else if (!r.value()) {
      got = "none";
    } else {
      got = r.value()->name + " " + std::to_string(r.value()->count);
    }
    EXPECT_EQ(got, c.want) << c.name;
    bool warned = false;
    for (const auto& l : log.lines) {
      warned = warned || (l.level == log::Level::Warn && l.target == kTarget && l.text.find(c.several.text) != std::string::npos);
    }
    EXPECT_EQ(warned, c.warned) << c.name;
  }
}

}  // namespace single_row_sql_test
}  // namespace dva::vediduzo
