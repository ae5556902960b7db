# ---- tevora-py/common: the binding helpers ---------------------------------
# Owning references, the work without the interpreter lock, failures raised
# as exceptions, and Python cells converted to texts: one static library on
# the 3.10 stable ABI, linked into each extension module.
add_library(tevora_py_common STATIC
  tevora-py/common/arrow_import.cpp
  tevora-py/common/cell_texts.cpp
  tevora-py/common/convert.cpp
  tevora-py/common/str_utf8.cpp)
target_compile_definitions(tevora_py_common PUBLIC Py_LIMITED_API=${TEVORA_LIMITED_API})
target_compile_options(tevora_py_common PRIVATE ${TEVORA_WARNINGS})
target_include_directories(tevora_py_common PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tevora_py_common PUBLIC tevora_arrow tevora Python3::Module)
set_target_properties(tevora_py_common PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
