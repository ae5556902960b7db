// module.hpp: how each extension module of the package is made.
//
// Single-phase initialisation, as CPython's xxlimited_35.c: a module keeps
// its types in statics, set by its one initialisation, so a second one in
// the same process (a sub-interpreter, a reload) is refused.

#ifndef TEVORA_PY_MODULE_HPP_
#define TEVORA_PY_MODULE_HPP_

#include <initializer_list>
#include <utility>
#include <vector>

#include "tevora-py/common/pyref.hpp"

namespace tevora_py {

// The definition of a module with `functions` and no state of its own.
inline PyModuleDef define_module(const char* name, const char* doc,
                                 PyMethodDef* functions) noexcept {
  return {PyModuleDef_HEAD_INIT, name, doc, 0, functions, nullptr, nullptr, nullptr, nullptr};
}

// A type of a module: made from `spec`, set on the module as `name`, and
// kept in the static `made`.
struct ModuleType {
  const char* name;
  PyType_Spec& spec;
  PyObject*& made;
};

// A new module of `def`; ImportError when `made` says this process made it
// already.
inline Ref new_module(PyModuleDef& def, bool made) noexcept {
  if (made) {
    PyErr_Format(PyExc_ImportError, "%s can be initialised only once per interpreter process",
                 def.m_name);
    return Ref();
  }
  return Ref(PyModule_Create2(&def, PYTHON_ABI_VERSION));
}

// A new module of `def` with its `types`; null with the exception set,
// ImportError on a second initialisation.
inline PyObject* make_module(PyModuleDef& def, std::initializer_list<ModuleType> types) noexcept {
  bool made = false;
  for (const ModuleType& type : types) made = made || type.made != nullptr;
  Ref module = new_module(def, made);
  if (!module) return nullptr;
  std::vector<Ref> kept;
  for (const ModuleType& type : types) {
    Ref created(PyType_FromSpec(&type.spec));
    if (!created || PyObject_SetAttrString(module.get(), type.name, created.get()) < 0) {
      return nullptr;
    }
    kept.push_back(std::move(created));
  }
  auto next = kept.begin();
  for (const ModuleType& type : types) type.made = (next++)->release();
  return module.release();
}

}  // namespace tevora_py

#endif  // TEVORA_PY_MODULE_HPP_
