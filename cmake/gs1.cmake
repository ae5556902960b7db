# ---- The CPython extension `_gs1` ------------------------------------------
# GS1 element strings, Digital Link URIs, UPC-E and member organisations, a
# module of its own so that `_tevora` keeps its surface. The column work is
# the tevora_gs1 engine's (cmake/columns.cmake); the result class is the one
# `_arrow` hands out, built from the same source.
tevora_python_module(_gs1 EXPORTS tevora-py/gs1/exports.map SOURCES
  tevora-py/gs1/module.cpp
  tevora-py/arrow/result.cpp)
target_link_libraries(_gs1 PRIVATE tevora_gs1)
