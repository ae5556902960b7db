# ---- The CPython extension `_files` ----------------------------------------
# The `tevora` command's file work: the report's tally and the CSV scanner
# (the tevora_files engine), cells converted by the binding helpers that
# `_tevora` links, Arrow columns read by the tevora_arrow engine, so that a
# cell reads the same here.
tevora_python_module(_files EXPORTS tevora-py/files/exports.map SOURCES
  tevora-py/files/arrow_column.cpp
  tevora-py/files/module.cpp
  tevora-py/files/records.cpp
  tevora-py/files/scanner_type.cpp
  tevora-py/files/summary.cpp
  tevora-py/files/tally_type.cpp)
target_link_libraries(_files PRIVATE tevora_files tevora_arrow)
