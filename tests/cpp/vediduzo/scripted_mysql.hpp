// The scripted MySQL-protocol server of `make test`
// (tests/servers/mysql_server.py), spoken to over a connection of the
// test's own: the answers of the statements to come are scripted, and the
// statements it received are read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/pool.hpp"
#include "vediduzo/servers.hpp"

namespace dva::vediduzo::test {

// The server as a test's own analytical database: its connections open the
// database `name` (the test's), whose script and record no other test touches.
inline DBConnectionDescriptor scripted_database(std::uint16_t port, std::string name) {
  DBConnectionDescriptor d = mariadb(port);
  d.database = std::move(name);
  return d;
}

// A statement's rows on the server; a failure fails the test and gives none.
inline std::vector<DatabaseRow> on_scripted(const DirectConnectionDescriptor& d, const std::string& sql) {
  auto set = connect_analytical_database(d);
  EXPECT_TRUE(set) << set.error().message();
  if (!set) return {};
  auto rows = fetch_query_rows(set.value().starrocks->backend, sql);
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? std::move(rows).value() : std::vector<DatabaseRow>{};
}

// A test's own script on the server (see scripted_database).
class ScriptedMysql {
 public:
  ScriptedMysql(std::uint16_t port, std::string name)
      : descriptor_{std::nullopt, scripted_database(port, std::move(name))} {}
  // The server as the analytical database of a connection file.
  const DirectConnectionDescriptor& descriptor() const { return descriptor_; }
  // One answer, a JSON object {"columns": [[name, TYPE], ...], "rows": [...]},
  // per data statement to come, in order; the last one answers every
  // statement after it.
  void script(const std::vector<std::string>& answers) const {
    std::string doc = "/*dva:script*/ [";
    for (std::size_t i = 0; i < answers.size(); ++i) doc += (i ? ", " : "") + answers[i];
    (void)on_scripted(descriptor_, doc + "]");
  }
  // The data statements received since the last call, oldest first.
  std::vector<std::string> recorded() const {
    std::vector<std::string> out;
    for (const auto& row : on_scripted(descriptor_, "/*dva:recorded*/")) {
      out.push_back(get_column<std::string>(row, 0).value());
    }
    return out;
  }

 private:
  DirectConnectionDescriptor descriptor_;
};

}  // namespace dva::vediduzo::test
