# ---- tevora-columns: the column engines ------------------------------------
# What the extensions do without the interpreter, as static libraries that
# touch no Python object: each is built once and linked into every module
# that uses it, and tested and fuzzed here, also in builds without Python.
#
# tevora_arrow: the Arrow C Data Interface reader, the builders and the
# column operations (store forms, keys, parse tables).
tevora_engine(tevora_arrow
  tevora-columns/arrow/builders.cpp
  tevora-columns/arrow/cells.cpp
  tevora-columns/arrow/check.cpp
  tevora-columns/arrow/columns.cpp
  tevora-columns/arrow/memory.cpp
  tevora-columns/arrow/node.cpp
  tevora-columns/arrow/parse_table.cpp
  tevora-columns/arrow/rows.cpp
  tevora-columns/arrow/stream.cpp
  tevora-columns/arrow/utf8.cpp
  tevora-columns/arrow/widths.cpp)
target_include_directories(tevora_arrow PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tevora_arrow PUBLIC tevora)

# tevora_files: the report's tally and the CSV scanner that rewrites one
# column byte for byte.
tevora_engine(tevora_files tevora-columns/csv/scanner.cpp tevora-columns/csv/tally.cpp)
target_link_libraries(tevora_files PUBLIC tevora tevora_csv tevora_arrow)

tevora_suite(tevora_columns_tests TEST columns LIBS tevora_arrow tevora_files SOURCES
  tevora-columns/tests/builders_test.cpp
  tevora-columns/tests/cells_test.cpp
  tevora-columns/tests/scanner_test.cpp
  tevora-columns/tests/tally_test.cpp
  tevora-columns/tests/utf8_test.cpp)

# The fuzz targets: the Arrow cell reader and the column operations on arrays
# built from the fuzzer's bytes, and the CSV scanner on files cut anywhere.
tevora_fuzz_target(tevora_arrow_fuzz SOURCE tevora-columns/fuzz/arrow_fuzz.cpp
  CORPUS tevora-columns/fuzz/arrow_corpus TEST fuzz-corpus-arrow LIBS tevora_arrow tevora_gs1)
tevora_fuzz_target(tevora_scanner_fuzz SOURCE tevora-columns/fuzz/scanner_fuzz.cpp
  CORPUS tevora-columns/fuzz/scanner_corpus TEST fuzz-corpus-scanner LIBS tevora_files)

# tevora_gs1: GS1 payloads of a column as one struct array.
tevora_engine(tevora_gs1 tevora-columns/gs1/gs1_table.cpp)
target_link_libraries(tevora_gs1 PUBLIC tevora_arrow)
