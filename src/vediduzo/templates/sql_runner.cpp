#include "vediduzo/templates/sql_runner.hpp"

namespace dva::vediduzo {
namespace {

SqlDialect dialect_of(const DatabaseConnection& c) {
  return c.driver == DatabaseDriver::Postgres ? SqlDialect::Postgres : SqlDialect::MySql;
}

Result<LoadedTemplate, QueryError> load(const DatabaseConnection& c, std::string_view source) {
  TemplateEngine engine(dialect_of(c));
  auto loaded = engine.set_template(std::string(kTemplateName), source);
  if (!loaded.ok()) return err(QueryError(std::move(loaded).error().message));
  return LoadedTemplate{std::move(engine), &c};
}

}  // namespace

Result<LoadedTemplate, QueryError> run_sql_template_query(const ConnectionSet& set, const SqlTemplatePair& pair) {
  if (!set.starrocks && !set.postgres) return err(QueryError("No analytical database is available"));
  if (set.starrocks && !pair.starrocks.empty()) {
    if (set.profiling) return load(*set.starrocks, std::string(kProfilingStatement) + pair.starrocks);
    return load(*set.starrocks, pair.starrocks);
  }
  if (set.postgres && !pair.postgres.empty()) return load(*set.postgres, pair.postgres);
  return err(QueryError("No matching DB driver for available SQL templates"));
}

Result<LoadedTemplate, QueryError> load_analytical_template(const ConnectionSet& set, std::string_view text) {
  if (!set.starrocks) return err(QueryError("StarRocks driver is not available"));
  return load(*set.starrocks, text);
}

TemplateValue db_version_value(const DBVersion& v) {
  return TemplateValue::record({{"provider", TemplateValue::text(v.provider)}, {"id", TemplateValue::text(v.id)}});
}

Result<std::string, QueryError> render_sql_template(const TemplateEngine& engine, const DatabaseConnection& connection,
                                                    TemplateContext context) {
  context.insert("database", TemplateValue::text(connection.descriptor.database));
  context.insert("db_version", db_version_value(connection.db_version));
  auto sql = engine.render(context);
  if (!sql.ok()) return err(QueryError(std::move(sql).error().message));
  return std::move(sql).value();
}

Result<PreparedSql, QueryError> prepare_sql_dataset(
    const ConnectionSet& set, const SqlTemplatePair& templates,
    const std::function<void(TemplateEngine&, const DatabaseConnection&)>& functions, TemplateContext variables,
    std::string_view label, std::string_view target) {
  DVA_TRY(LoadedTemplate t, run_sql_template_query(set, templates));
  if (functions) functions(t.engine, *t.connection);
  DVA_TRY(std::string sql, render_sql_template(t.engine, *t.connection, std::move(variables)));
  log::event(log::Level::Debug, target, {{"message", std::string(label) + " request =\n" + sql + "\n"}});
  return PreparedSql{std::move(sql), t.connection->backend};
}

}  // namespace dva::vediduzo
