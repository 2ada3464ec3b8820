// From a data set's SQL template to its rows. The runner picks the database
// of the call (the analytical database first, then PostgreSQL; the first
// whose template text is not empty), loads the text into a fresh engine as
// "template.sql" (behind "SET enable_profile = true;\n" when profiling on the
// analytical database), and renders it with the data set's variables plus
// `database` and `db_version`, which replace variables of those names.
//
// A data set's SQL half is a declaration (SqlDataset): its template pair, its
// template functions, its row reader, and the label and target of the debug
// event "<label> request =\n<sql>\n" sent before the query. run_sql_dataset
// does the rest and stops at the first failure, dropping the rows read;
// run_single_row_sql_dataset does it for a data set of at most one row.
//
// Failure texts (the whole message): "No analytical database is available",
// "No matching DB driver for available SQL templates", "StarRocks driver is
// not available"; otherwise the engine's or the client's own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/result.hpp"
#include "vediduzo/db/connection_set.hpp"
#include "vediduzo/db/pool.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {

inline constexpr std::string_view kProfilingStatement = "SET enable_profile = true;\n";
inline constexpr std::string_view kTemplateName = "template.sql";

// One template text per kind of database; an empty text means none.
struct SqlTemplatePair {
  std::string postgres;
  std::string starrocks;
};

struct LoadedTemplate {
  TemplateEngine engine;
  const DatabaseConnection* connection;  // borrowed from the call's set
};

Result<LoadedTemplate, QueryError> run_sql_template_query(const ConnectionSet& set, const SqlTemplatePair& pair);
// Analytical database only, never profiled.
Result<LoadedTemplate, QueryError> load_analytical_template(const ConnectionSet& set, std::string_view text);
Result<std::string, QueryError> render_sql_template(const TemplateEngine& engine, const DatabaseConnection& connection,
                                                    TemplateContext context);

// The variables of a DBVersion as templates see it.
TemplateValue db_version_value(const DBVersion& v);

template <class Row>
struct SqlDataset {
  SqlTemplatePair templates;
  // Template functions of the data set (may be empty); called with the
  // engine and the chosen connection.
  std::function<void(TemplateEngine&, const DatabaseConnection&)> functions;
  std::function<Result<Row, QueryError>(const DatabaseRow&)> read_row;
  std::string_view label;
  std::string_view target;
};

// The rendered query of a data set on the call's set, its debug event sent.
struct PreparedSql {
  std::string sql;
  DatabaseBackend backend;
};
Result<PreparedSql, QueryError> prepare_sql_dataset(
    const ConnectionSet& set, const SqlTemplatePair& templates,
    const std::function<void(TemplateEngine&, const DatabaseConnection&)>& functions, TemplateContext variables,
    std::string_view label, std::string_view target);

// Every row of the stream through `read_row`, in order; the stream's first
// failure or the reader's ends it, the rows read so far dropped. The
// reader's failure carries its row (in_answer_row).
template <class Read>
auto read_row_stream(RowStream stream, Read&& read_row)
    -> Result<std::vector<typename decltype(read_row(std::declval<const DatabaseRow&>()))::value_type>, QueryError> {
  using Row = typename decltype(read_row(std::declval<const DatabaseRow&>()))::value_type;
  std::vector<Row> rows;
  while (auto item = stream.next()) {
    if (!item->ok()) return err(std::move(*item).error());
    auto row = read_row(item->value());
    if (!row) return err(in_answer_row(std::move(row).error(), rows.size() + 1));
    rows.push_back(std::move(row).value());
  }
  return rows;
}

template <class Row>
Result<std::vector<Row>, QueryError> run_sql_dataset(const ConnectionSet& set, const SqlDataset<Row>& dataset,
                                                     TemplateContext variables) {
  DVA_TRY(PreparedSql q, prepare_sql_dataset(set, dataset.templates, dataset.functions, std::move(variables),
                                             dataset.label, dataset.target));
  return read_row_stream(box_row_stream(q.backend, std::move(q.sql)), dataset.read_row);
}

// What a data set of at most one row makes of several: a failure with
// `text`, the first row kept after a warning `text` under its target, or the
// first row kept without a word where the query itself asks for one row
// (LIMIT 1), so that more can only come from a faulty database.
struct SeveralRows {
  enum class Kind : std::uint8_t { Refused, FirstKept, FirstKeptQuietly };
  Kind kind;
  std::string_view text;
};

// A data set of at most one row: every row fetched, none is no row, several
// are as `several` says, and only the row kept is read (its failure carries
// row 1).
template <class Row>
Result<std::optional<Row>, QueryError> run_single_row_sql_dataset(const ConnectionSet& set,
                                                                  const SqlDataset<Row>& dataset,
                                                                  TemplateContext variables, SeveralRows several) {
  DVA_TRY(PreparedSql q, prepare_sql_dataset(set, dataset.templates, dataset.functions, std::move(variables),
                                             dataset.label, dataset.target));
  DVA_TRY(std::vector<DatabaseRow> rows, fetch_query_rows(q.backend, q.sql));
  if (rows.empty()) return std::optional<Row>();
  if (rows.size() > 1) {
    if (several.kind == SeveralRows::Kind::Refused) return err(QueryError(std::string(several.text)));
    if (several.kind == SeveralRows::Kind::FirstKept) DVA_WARN(dataset.target, {"message", std::string(several.text)});
  }
  auto row = dataset.read_row(rows.front());
  if (!row) return err(in_answer_row(std::move(row).error(), 1));
  return std::optional<Row>(std::move(row).value());
}

// Opens the call's set from the descriptor first.
template <class Row>
Result<std::vector<Row>, QueryError> run_sql_dataset(const DirectConnectionDescriptor& d, const SqlDataset<Row>& dataset,
                                                     TemplateContext variables) {
  DVA_TRY(ConnectionSet set, connect_analytical_database(d));
  return run_sql_dataset(set, dataset, std::move(variables));
}

}  // namespace dva::vediduzo
