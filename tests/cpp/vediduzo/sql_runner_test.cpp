// Template selection and rendering on a call's connection set: which database
// and text are chosen, the profiling statement, the runner's own variables,
// and the three fixed failures. Pools are lazy, so no server is contacted.
#include <gtest/gtest.h>

#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace sql_runner_test {

// The pools are built from this without being queried, so address, port, user and password only
// fill the fields. The database name does count: `{{ database }}` renders it.
DBConnectionDescriptor descriptor(std::string database) {
  return DBConnectionDescriptor{"127.0.0.1", 9, "u", SecretText{"p"}, std::move(database), 1, std::nullopt, std::nullopt};
}

// Each driver gets its own database name, "pg_db" or "sr_db", so a rendered name tells which
// connection was chosen.
DatabaseConnection connection(DatabaseDriver driver, DBVersion version) {
  const DBConnectionDescriptor d = descriptor(driver == DatabaseDriver::Postgres ? "pg_db" : "sr_db");
  auto backend = driver == DatabaseDriver::Postgres ? create_postgres_pool(d) : create_starrocks_pool(d);
  return DatabaseConnection{std::move(backend).value(), d, std::move(version), driver};
}

ConnectionSet set_of(bool postgres, bool starrocks, bool profiling) {
  ConnectionSet s;
  if (postgres) s.postgres = connection(DatabaseDriver::Postgres, {});
  // Only this connection carries a provider and an id. The Postgres one has an empty version,
  // which the provider switch test below depends on.
  if (starrocks) s.starrocks = connection(DatabaseDriver::StarRocks, {"community", "3.3"});
  s.profiling = profiling;
  return s;
}

// A loading failure is handed back unchanged by DVA_TRY. The loaded template points at a
// connection inside `set`, so `set` must live until the rendering is done.
Result<std::string, QueryError> render(const ConnectionSet& set, const SqlTemplatePair& pair, TemplateContext ctx = {}) {
  DVA_TRY(LoadedTemplate t, run_sql_template_query(set, pair));
  return render_sql_template(t.engine, *t.connection, std::move(ctx));
}

TEST(SqlRunner, ChoosesTheAnalyticalDatabaseFirstAndPassesOverEmptyTexts) {
  struct Case {
    const char* name;
    bool postgres, starrocks, profiling;
    SqlTemplatePair pair;
    const char* result;  // the SQL, or the failure
  } cases[] = {
      {"both databases, both texts", true, true, false, {"pg", "sr"}, "sr"},
      {"both databases, only the postgres text", true, true, false, {"pg", ""}, "pg"},
      {"only postgres, only the analytical text", true, false, false, {"", "sr"},
       "No matching DB driver for available SQL templates"},
      {"neither database", false, false, false, {"pg", "sr"}, "No analytical database is available"},
      {"profiling on the analytical database", true, true, true, {"pg", "sr"}, "SET enable_profile = true;\nsr"},
      {"profiling never on postgres", true, true, true, {"pg", ""}, "pg"},
  };
  for (const Case& c : cases) {
    // SQL and failure message share one column, so a case that fails where SQL was expected shows
    // its message in the mismatch. The temporary set lives until the end of this statement, after
    // render has returned its own string.
    const auto got = render(set_of(c.postgres, c.starrocks, c.profiling), c.pair);
    EXPECT_EQ(got.ok() ? got.value() : got.error().message(), c.result) << c.name;
  }
}

TEST(SqlRunner, AnalyticalOnlyTemplatesNeedTheAnalyticalDatabaseAndAreNeverProfiled) {
  const auto missing = load_analytical_template(set_of(true, false, false), "sr");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "StarRocks driver is not available");
  // The set has a name here because `t->connection` points into it and is used in later
  // statements.
  const ConnectionSet set = set_of(true, true, true);
  auto t = load_analytical_template(set, "{{ database }}");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->connection, &*set.starrocks);
  // Profiling is on in this set, yet the output is the bare name with no SET statement before it.
  EXPECT_EQ(render_sql_template(t->engine, *t->connection, {}).value(), "sr_db");
}

TEST(SqlRunner, DatabaseAndDbVersionReplaceTheDataSetsVariables) {
  TemplateContext ctx;
  ctx.insert("database", TemplateValue::text("mine"));
  ctx.insert("db_version", TemplateValue::text("mine"));
  ctx.insert("pool", TemplateValue::text("o'k"));
  // `pool` is not one of the runner's names, so the caller's value stays and is escaped: o'k
  // becomes o''k. The other two give way to the connection's own values.
  const auto got = render(set_of(false, true, false),
                          {"", "{{ database }} {{ db_version.provider }} {{ db_version.id }} '{{ pool }}'"}, ctx);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got.value(), "sr_db community 3.3 'o''k'");
}

TEST(SqlRunner, AProviderSwitchThrowsOnPostgres) {
  const std::string tpl =
      "{% if db_version.provider == \"celerdata\" %}iceberg_catalog_glue.ethereum.{% elif db_version.provider == "
      "\"community\" %}ethereum.{% else %}{{ throw(message=\"db_version with provider not supported\") }}{% endif %}t";
  // The empty Postgres version matches neither provider name, so the else branch runs and its
  // message becomes the query error.
  const auto pg = render(set_of(true, false, false), {tpl, ""});
  ASSERT_FALSE(pg.ok());
  EXPECT_EQ(pg.error().message(), "db_version with provider not supported");
  // The same text on the "community" connection takes the elif branch: "ethereum." followed by the
  // trailing "t".
  EXPECT_EQ(render(set_of(false, true, false), {"", tpl}).value(), "ethereum.t");
}

TEST(SqlRunner, ASyntaxErrorFailsTheLoading) {
  // Nothing is rendered here: the template is parsed while it is loaded, so the error comes back
  // before a context is needed.
  const auto got = run_sql_template_query(set_of(false, true, false), {"", "{% if %}"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "unexpected end of tag (line 1)");
}

}  // namespace sql_runner_test
}  // namespace dva::vediduzo
