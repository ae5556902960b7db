// The module `_files`: the report's Tally and the CsvScanner, for the
// `tevora` command (tally_type.cpp, scanner_type.cpp), and records()
// (records.cpp). Cells are read by the same conversion as the list
// functions; the scanner works on whole chunks without the lock.

#include "tevora-py/common/module.hpp"
#include "tevora-py/files/types.hpp"

namespace tevora_files {

PyObject* tally_type = nullptr;  // made once, by the only initialisation

namespace {

constexpr const char* kModuleDoc =
    "tevora over files: the report's tally and the CSV scanner, in C++ with no Python object\n"
    "per row.";

using tevora_py::as_method;

PyMethodDef functions[] = {
    {"records", as_method(records), METH_VARARGS | METH_KEYWORDS,
     "records(data, delimiter, quote, limit, final=False)\n--\n\n"
     "The first records of data, their fields as str."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = tevora_py::define_module("_files", kModuleDoc, functions);

PyObject* scanner_type = nullptr;

PyObject* initialise() noexcept {
  return tevora_py::make_module(
      module_def, {{"Tally", Tally_spec, tally_type}, {"CsvScanner", Scanner_spec, scanner_type}});
}

}  // namespace
}  // namespace tevora_files

PyMODINIT_FUNC PyInit__files() { return tevora_files::initialise(); }
