# ---- The CPython extension `_arrow` ----------------------------------------
# tevora over Arrow columns, a module of its own so that `_tevora` keeps its
# surface. It reads Arrow memory through the C data interface, which it
# declares itself, so it depends on nothing but the interpreter; the work is
# the tevora_arrow engine's (cmake/columns.cmake).
tevora_python_module(_arrow EXPORTS tevora-py/arrow/exports.map SOURCES
  tevora-py/arrow/module.cpp
  tevora-py/arrow/result.cpp)
target_link_libraries(_arrow PRIVATE tevora_arrow)
