// functions.hpp: tevora's SQL functions on a DuckDB connection.
//
// gtin_store_form, gtin_key, gtin_reason, gtin_message, gtin_is_valid and
// gtin_parse, each a set of overloads, one per accepted argument type, so
// that DuckDB refuses any other type when it binds the query.

#ifndef TEVORA_DUCKDB_FUNCTIONS_HPP_
#define TEVORA_DUCKDB_FUNCTIONS_HPP_

#include "tevora-duckdb/api.hpp"

namespace tevora_duckdb {

// Registers every function; false (with `error` set) if DuckDB refused one.
bool register_functions(duckdb_connection connection, const char** error);

}  // namespace tevora_duckdb

#endif  // TEVORA_DUCKDB_FUNCTIONS_HPP_
