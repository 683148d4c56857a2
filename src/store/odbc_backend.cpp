// Server databases through unixODBC: any provider other than SQLite names the ODBC driver.
#include "store/db_backend.h"

namespace vantrel {

std::string OdbcConnectionString(const ConnectionParts& parts) {
  return "Driver={" + parts.provider + "}";
}

std::unique_ptr<DbBackend> OpenOdbcBackend(const ConnectionParts&) { return nullptr; }

}  // namespace vantrel
