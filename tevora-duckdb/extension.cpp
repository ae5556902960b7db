// The extension's entry point, the one symbol it exports: DuckDB calls
// tevora_init_c_api when it loads tevora.duckdb_extension.

#include "tevora-duckdb/api.hpp"
#include "tevora-duckdb/functions.hpp"

// The macro also defines the API struct that every other file declares,
// zero-initialised by DuckDB's own `= {0}`.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
DUCKDB_EXTENSION_ENTRYPOINT(duckdb_connection connection, duckdb_extension_info info,
                            duckdb_extension_access* access) {
  const char* error = nullptr;
  if (!tevora_duckdb::register_functions(connection, &error)) {
    access->set_error(info, error);
    return false;
  }
  return true;
}
