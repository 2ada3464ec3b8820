// The connection file: every case of the generated table (Python's tomllib
// says which texts are TOML and what they hold) loads to the document tomllib
// reads, or fails with the loader's exact text; and the file-level failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"
#include "vediduzo/config/connection_config.hpp"

namespace dva::vediduzo {
namespace connection_config_test {

using nlohmann::json;

// Compares one database table of the expected document with the loaded descriptor. An ASSERT that
// fails here leaves this helper alone, and the calling test goes on with its next check.
void expect_database(const json& doc, const std::optional<DBConnectionDescriptor>& got, const std::string& name) {
  // The caller passes a JSON null for a table the document lacks, and the descriptor must then be
  // absent too.
  if (!doc.is_object()) {
    EXPECT_FALSE(got.has_value()) << name;
    return;
  }
  ASSERT_TRUE(got.has_value()) << name;
  EXPECT_EQ(got->host, doc["host"].get<std::string>()) << name;
  EXPECT_EQ(got->port, doc["port"].get<std::uint16_t>()) << name;
  EXPECT_EQ(got->user, doc["user"].get<std::string>()) << name;
  EXPECT_EQ(got->password.text, doc["password"].get<std::string>()) << name;
  EXPECT_EQ(got->database, doc["database"].get<std::string>()) << name;
  // A key missing from the document must stay an empty optional after loading. Defaults are filled
  // in later, when the pool settings are made, so the loader must not supply them.
  auto opt = [&](const char* key) -> std::optional<std::uint32_t> {
    if (!doc.contains(key)) return std::nullopt;
    return doc[key].get<std::uint32_t>();
  };
  EXPECT_EQ(got->acquire_timeout, opt("acquire-timeout")) << name;
  EXPECT_EQ(got->idle_timeout, opt("idle-timeout")) << name;
  EXPECT_EQ(got->max_connections, opt("max-connections")) << name;
}

// Sorts the cases by what the fixture says: text that is not TOML, TOML that the loader refuses,
// and documents that load. The first two leave the loop early, so the comparison at the end sees
// loaded values alone.
TEST(ConnectionConfig, LoadsWhatTomllibReadsOrFailsWithTheExactText) {
  const json cases = json::parse(test_support::read_file(DVA_SOURCE_DIR "/tests/fixtures/vediduzo/connection_files.json"));
  // Guards against a truncated fixture, with which the loop below would pass after checking little
  // or nothing.
  ASSERT_GE(cases.size(), 20u);
  for (const json& c : cases) {
    const std::string name = c["name"];
    const auto got = parse_connection_config(c["toml"].get<std::string>());
    if (!c["toml_valid"].get<bool>()) {
      ASSERT_FALSE(got.ok()) << name;
      const std::string& msg = got.error().message();
      // A syntax error must say where it is, even in cases for which the fixture records no exact
      // message.
      EXPECT_NE(msg.find(" at line "), std::string::npos) << name << ": " << msg;
      // Parsers like to quote the offending line, and in these files that line may hold a
      // password. The fixture's password must not appear in the message.
      EXPECT_EQ(msg.find("s3cret"), std::string::npos) << name << ": " << msg;
      if (c.contains("error")) {
        EXPECT_EQ(msg, c["error"].get<std::string>()) << name;
      }
      continue;
    }
    // Here the text is valid TOML but its content is refused, so the fixture holds the exact
    // message to compare.
    if (c.contains("error")) {
      ASSERT_FALSE(got.ok()) << name;
      EXPECT_EQ(got.error().message(), c["error"].get<std::string>()) << name;
      EXPECT_EQ(got.error().message().find("s3cret"), std::string::npos) << name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << name << ": " << got.error().message();
    const json& doc = c["document"];
    // The result is a variant: a proxy table must give an endpoint, and otherwise the direct
    // connection must be the alternative held. get_if returns null for the wrong one, which the
    // ASSERT catches before it is read.
    if (doc.contains("proxy")) {
      const auto* p = std::get_if<EndpointDescriptor>(&got.value());
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->url, doc["proxy"]["url"].get<std::string>()) << name;
      if (doc["proxy"].contains("api-key"))
        EXPECT_EQ(p->api_key, SecretText{doc["proxy"]["api-key"].get<std::string>()}) << name;
      else
        EXPECT_FALSE(p->api_key.has_value()) << name;
    } else {
      const auto* d = std::get_if<DirectConnectionDescriptor>(&got.value());
      ASSERT_NE(d, nullptr) << name;
      const json& conn = doc["connection"];
      // A table that is not in the document becomes a JSON null, which the helper takes to mean
      // that no descriptor is expected.
      expect_database(conn.value("postgres", json()), d->postgres, name);
      expect_database(conn.value("starrocks", json()), d->starrocks, name);
    }
  }
}

TEST(ConnectionConfig, RefusesBytesThatAreNotUtf8) {
  // In the second case the byte e9 would open a three-byte UTF-8 sequence, but a quote follows it,
  // so the text is refused before it is read as TOML.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-16 with its byte-order mark", test_support::unhex("fffe5b00630006f00")},
      {"Latin-1 accented letter", "[proxy]\nurl = \"caf\xe9\"\n"},
  };
  for (const Case& c : cases) {
    const auto got = parse_connection_config(c.bytes);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), "stream did not contain valid UTF-8") << c.name;
  }
}

// Reserves the full length first, because the inputs below repeat a part 100,000 times.
std::string repeated(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// Documents far deeper than any connection file are refused before they are
// read, at the place where they pass the bound; each would exhaust the stack
// of a reader that follows them level by level.
TEST(ConnectionConfig, RefusesDocumentsNestedTooDeepWithThePlaceTheyPassTheBound) {
  const std::string limit = "recursion limit exceeded: the document may nest 128 levels or more at line ";
  // The columns follow from the bound. In "x.x.…" a part and its dot take 2 columns, so column 254
  // is the 127th dot; with quoted parts of 4 columns it is 508. The 127th brace of "a = {b = {b =
  // …" stands at 4 + 126 * 5 + 1 = 635, and the 127th bracket at 4 + 127 = 131. Inside one inline
  // table the brace uses up a level, so the 126th dot is reached at 5 + 126 * 2 = 257.
  struct Case {
    const char* name;
    std::string text;
    std::string at;
  } cases[] = {
      {"a dotted key of 100,000 parts", repeated("x.", 100'000) + "y = 1\n", "1 column 254"},
      {"the same key after a valid proxy table", "[proxy]\nurl = \"u\"\n" + repeated("x.", 100'000) + "y = 1\n",
       "3 column 250"},
      {"a quoted dotted key", repeated("\"a\".", 100'000) + "y = 1\n", "1 column 508"},
      {"a table header of 100,000 parts", std::string("[").append(repeated("x.", 100'000)).append("y]\n"), "1 column 127"},
      {"inline tables inside inline tables", "a = " + repeated("{b = ", 100'000) + "1" + repeated("}", 100'000) + "\n",
       "1 column 635"},
      {"a dotted key inside an inline table", "a = {" + repeated("x.", 100'000) + "y = 1}\n", "1 column 257"},
      {"arrays inside arrays", "a = " + repeated("[", 100'000) + repeated("]", 100'000) + "\n", "1 column 131"},
      {"a deep key after a syntax error", "[proxy\n" + repeated("x.", 100'000) + "y = 1\n", "2 column 250"},
  };
  for (const Case& c : cases) {
    const auto got = parse_connection_config(c.text);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), limit + c.at) << c.name;
  }
}

TEST(ConnectionConfig, ReportsTheOperatingSystemErrorOfTheFileAndItsPath) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto missing = load_connection_config((dir / "no-such-connection-file.toml").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2) (reading the connection file \"" +
                                           (dir / "no-such-connection-file.toml").string() + "\")");
  // Loading a directory must give the system's own error as well, here number 21, with the path
  // that was asked for.
  const auto directory = load_connection_config(dir.string());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21) (reading the connection file \"" + dir.string() + "\")");

  // The process id keeps test processes that run at the same time from sharing one file.
  const auto path = dir / ("connection-" + std::to_string(::getpid()) + ".toml");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded.
  std::ofstream(path) << "[connection.postgres]\nhost = \"h\"\nport = 5432\nuser = \"u\"\npassword = \"p\"\ndatabase = \"d\"\n";
  const auto loaded = load_connection_config(path.string());
  // Removed before the ASSERT, so a failed load does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(std::get<DirectConnectionDescriptor>(loaded.value()).postgres->port, 5432);
}

TEST(ConnectionConfig, DebugTextHidesThePassword) {
  // The members are given by position: the acquire timeout is 3, the idle timeout is absent and
  // the connection limit is 2, which shows both Some and None in the text.
  DBConnectionDescriptor d{"h", 1, "u", SecretText{"hunter2"}, "db", 3, std::nullopt, 2};
  EXPECT_EQ(d.debug(),
            "DBConnectionDescriptor { host: \"h\", port: 1, user: \"u\", password: ***, database: \"db\", "
            "acquire_timeout: Some(3), idle_timeout: None, max_connections: Some(2) }");
}

}  // namespace connection_config_test
}  // namespace dva::vediduzo
