// api.hpp: DuckDB's C extension API, at the version tevora builds against.
//
// v1.2.0 is the oldest stable surface, which every DuckDB from 1.2 on loads;
// nothing newer is used, so the macros below make a newer function a compile
// error rather than a load failure in an older DuckDB.

#ifndef TEVORA_DUCKDB_API_HPP_
#define TEVORA_DUCKDB_API_HPP_

#define DUCKDB_EXTENSION_API_VERSION_MAJOR 1
#define DUCKDB_EXTENSION_API_VERSION_MINOR 2
#define DUCKDB_EXTENSION_API_VERSION_PATCH 0
#define DUCKDB_EXTENSION_NAME tevora

#include "duckdb_extension.h"

// The struct of the API's functions, filled in by the entry point (extension.cpp).
DUCKDB_EXTENSION_EXTERN

#endif  // TEVORA_DUCKDB_API_HPP_
