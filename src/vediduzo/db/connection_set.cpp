/*
 * Opens a pool for each database a descriptor configures and gathers the results in one
 * ConnectionSet. connect_analytical_database calls probe_database_version for each side that is
 * present; the PostgreSQL branch returns before any query, while the other one reads the first row
 * of the edition probe through its new pool. The codec at the end describes DBVersion to the
 * serializer.
 */
#include "vediduzo/db/connection_set.hpp"

#include <cstdlib>

#include "serial/utf8.hpp"

namespace dva::vediduzo {

Result<DatabaseConnection, QueryError> probe_database_version(const DBConnectionDescriptor& d, DatabaseDriver driver) {
  if (driver == DatabaseDriver::Postgres) {
    DVA_TRY(DatabaseBackend backend, create_postgres_pool(d));
    return DatabaseConnection{std::move(backend), d, DBVersion{}, driver};
  }
  DVA_TRY(DatabaseBackend backend, create_starrocks_pool(d));
  DBVersion version{"celerdata", ""};
  {
    // The stream has a block of its own so that it is destroyed before backend is moved into the
    // result.
    RowStream probe = box_row_stream(backend, std::string(kEditionProbe));
    auto first = probe.next();
    // Any failure of the query, or no row, leaves the default edition.
    if (first && first->ok()) {
      DVA_TRY(std::string id, get_column<std::string>(first->value(), 0));
      version = DBVersion{"community", std::move(id)};
    }
  }
  return DatabaseConnection{std::move(backend), d, std::move(version), driver};
}

Result<ConnectionSet, QueryError> connect_analytical_database(const DirectConnectionDescriptor& d) {
  ConnectionSet set;
  if (d.postgres) {
    DVA_TRY(set.postgres, probe_database_version(*d.postgres, DatabaseDriver::Postgres));
  }
  if (d.starrocks) {
    DVA_TRY(set.starrocks, probe_database_version(*d.starrocks, DatabaseDriver::StarRocks));
  }
  const char* profiling = std::getenv("REDOZUDO_VOZEVUVAR");
  // Being set is what counts, not the value: "0" turns profiling on just as "1" does.
  set.profiling = profiling != nullptr && serial::utf8_valid(profiling);
  return set;
}

}  // namespace dva::vediduzo

const dva::serial::Record<dva::vediduzo::DBVersion>& dva::serial::Codec<dva::vediduzo::DBVersion>::describe() {
  using dva::vediduzo::DBVersion;
  static const Record<DBVersion> r = Record<DBVersion>("DBVersion", "The edition of a database.")
                                         .field("provider", &DBVersion::provider)
                                         .field("id", &DBVersion::id);
  return r;
}
