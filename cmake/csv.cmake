# ---- tevora-csv: the CSV field locator -------------------------------------
# Where the fields and records of a CSV file are, copying nothing: the
# command's scanner and its record reader stand on it. Its own suite, and its
# fuzz target (its corpus replayed in every build with tests).
tevora_engine(tevora_csv tevora-csv/csv_fields.cpp tevora-csv/field_text.cpp)
target_include_directories(tevora_csv PUBLIC ${PROJECT_SOURCE_DIR})
tevora_suite(tevora_csv_tests TEST csv LIBS tevora_csv SOURCES
  tevora-csv/tests/csv_fields_test.cpp
  tevora-csv/tests/field_text_test.cpp)
tevora_fuzz_target(tevora_csv_fuzz SOURCE tevora-csv/fuzz/csv_fuzz.cpp CORPUS tevora-csv/fuzz/corpus
  TEST fuzz-corpus-csv LIBS tevora_csv)
