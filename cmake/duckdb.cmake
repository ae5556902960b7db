# ---- The DuckDB extension `tevora.duckdb_extension` ----------------------------
# tevora's SQL functions for any DuckDB from 1.2 on, through DuckDB's stable C
# extension API (v1.2.0): a plain shared library with the core linked in
# statically, exporting only its entry point, and DuckDB's metadata footer
# appended (tools/duckdb-footer). The API's headers come from DuckDB's sdist,
# fetched into the build tree (tools/duckdb-headers); where they cannot be,
# the build says so and goes on without the extension.
option(TEVORA_DUCKDB "Build the DuckDB extension (fetches DuckDB's C API headers)" ON)

# tevora_duckdb_cells: reading DuckDB's vectors, apart from DuckDB's headers,
# so that the fuzz target needs none.
tevora_engine(tevora_duckdb_cells tevora-duckdb/cells.cpp)
target_include_directories(tevora_duckdb_cells PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tevora_duckdb_cells PUBLIC tevora)

if(TEVORA_DUCKDB AND NOT CMAKE_CROSSCOMPILING)
  set(TEVORA_DUCKDB_HEADERS ${CMAKE_BINARY_DIR}/duckdb-headers)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/duckdb-headers ${TEVORA_DUCKDB_HEADERS}
    RESULT_VARIABLE tevora_duckdb_fetch)
  if(NOT tevora_duckdb_fetch EQUAL 0)
    set(TEVORA_DUCKDB OFF)
  endif()
endif()

if(TEVORA_DUCKDB AND NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_library(tevora_duckdb MODULE tevora-duckdb/extension.cpp tevora-duckdb/functions.cpp)
  set(exports ${PROJECT_SOURCE_DIR}/tevora-duckdb/exports.map)
  # DuckDB's headers are third-party: no warnings from them.
  target_include_directories(tevora_duckdb SYSTEM PRIVATE ${TEVORA_DUCKDB_HEADERS})
  target_compile_options(tevora_duckdb PRIVATE ${TEVORA_WARNINGS})
  target_link_libraries(tevora_duckdb PRIVATE tevora_duckdb_cells tevora)
  target_link_options(tevora_duckdb PRIVATE -Wl,--version-script=${exports} -Wl,--exclude-libs,ALL)
  set_target_properties(tevora_duckdb PROPERTIES
    OUTPUT_NAME tevora PREFIX "" SUFFIX ".duckdb_extension"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
  # The footer goes on after every link, as DuckDB's loader reads the file's
  # end; a copy in gcc4/ carries the platform name of DuckDB's Python wheels
  # before 1.3 (tools/duckdb-footer). DuckDB names the entry point after the
  # file, so both keep the name tevora.duckdb_extension.
  set(footer ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/duckdb-footer)
  set(gcc4_copy ${CMAKE_BINARY_DIR}/gcc4/tevora.duckdb_extension)
  add_custom_command(TARGET tevora_duckdb POST_BUILD
    COMMAND ${footer} $<TARGET_FILE:tevora_duckdb> --extension-version v${PROJECT_VERSION}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tevora_duckdb> ${gcc4_copy}
    COMMAND ${footer} ${gcc4_copy} --gcc4 --extension-version v${PROJECT_VERSION})
  if(SKBUILD)
    install(FILES $<TARGET_FILE:tevora_duckdb> DESTINATION tevora)
    install(FILES ${gcc4_copy} DESTINATION tevora/gcc4)
  endif()
  if(TEVORA_COPY_TO_PACKAGE)
    add_custom_command(TARGET tevora_duckdb POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tevora_duckdb> ${PROJECT_SOURCE_DIR}/python/tevora/
      COMMAND ${CMAKE_COMMAND} -E copy ${gcc4_copy} ${PROJECT_SOURCE_DIR}/python/tevora/gcc4/tevora.duckdb_extension)
  endif()
endif()

# The fuzz target over the cell readers on DuckDB-shaped vectors; in every
# build with tests, its corpus replayed by ctest.
tevora_fuzz_target(tevora_duckdb_fuzz SOURCE tevora-duckdb/fuzz/cells_fuzz.cpp
  CORPUS tevora-duckdb/fuzz/corpus TEST fuzz-corpus-duckdb LIBS tevora_duckdb_cells)
