// Connection URLs: user-info percent-encoding, the parts left out when empty,
// bracketed IPv6 hosts, and the hosts that make no URL.
#include <gtest/gtest.h>

#include <string>

#include "vediduzo/config/connection_url.hpp"

namespace dva::vediduzo {
namespace connection_url_test {

DBConnectionDescriptor db(std::string host, std::string user, std::string password, std::string database = "chain") {
  return DBConnectionDescriptor{std::move(host), 9030, std::move(user), SecretText{std::move(password)},
                                std::move(database), std::nullopt, std::nullopt, std::nullopt};
}

TEST(ConnectionUrl, WritesEveryPartWithTheUserInfoEncoded) {
  struct Case {
    const char* name;
    DBConnectionDescriptor d;
    const char* postgres;
  } cases[] = {
      {"user and password", db("db.example", "reader", "s3cret"), "postgres://reader:s3cret@db.example:9030/chain"},
      {"empty password leaves out the colon", db("h", "reader", ""), "postgres://reader@h:9030/chain"},
      {"no user info at all", db("h", "", ""), "postgres://h:9030/chain"},
      {"password without a user", db("h", "", "pw"), "postgres://:pw@h:9030/chain"},
      {"at sign, colon and slash in the user", db("h", "a@b:c/d", "p@ss:w/rd"),
       "postgres://a%40b%3Ac%2Fd:p%40ss%3Aw%2Frd@h:9030/chain"},
      {"blank and non-ASCII in the password", db("h", "u", "p w\xc3\xa9"), "postgres://u:p%20w%C3%A9@h:9030/chain"},
      {"bracketed IPv6 host", db("[::1]", "u", ""), "postgres://u@[::1]:9030/chain"},
      {"database written as given", db("h", "u", "", "my_db-2"), "postgres://u@h:9030/my_db-2"},
  };
  for (const Case& c : cases) {
    const auto pg = build_connection_url(c.d, DatabaseDriver::Postgres);
    ASSERT_TRUE(pg.ok()) << c.name << ": " << pg.error().message();
    EXPECT_EQ(pg.value(), c.postgres) << c.name;
    // The analytical database's URL differs only in its scheme.
    const auto my = build_connection_url(c.d, DatabaseDriver::StarRocks);
    ASSERT_TRUE(my.ok()) << c.name;
    EXPECT_EQ(my.value(), "mysql" + pg.value().substr(8)) << c.name;
  }
}

TEST(ConnectionUrl, RefusesHostsThatMakeNoUrl) {
  struct Case {
    const char* host;
    const char* message;
  } cases[] = {
      {"", "empty host"},
      {"::1", "empty host"},               // IPv6 without brackets
      {"fe80::1", "invalid port number"},  // IPv6 without brackets
      {"[fe80::zz]", "invalid IPv6 address"},
      {"[::1", "invalid IPv6 address"},
      {"db example", "invalid domain character"},
      {"db|example", "invalid domain character"},
  };
  for (const Case& c : cases) {
    const auto got = build_connection_url(db(c.host, "u", "p"), DatabaseDriver::Postgres);
    ASSERT_FALSE(got.ok()) << c.host;
    EXPECT_EQ(got.error().message(), c.message) << c.host;
  }
}

TEST(ConnectionUrl, ClientsTakeABracketedHostWithoutItsBrackets) {
  EXPECT_EQ(client_host("[::1]"), "::1");
  EXPECT_EQ(client_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(client_host("db.example"), "db.example");
}

}  // namespace connection_url_test
}  // namespace dva::vediduzo
