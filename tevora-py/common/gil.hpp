// gil.hpp: work without the interpreter lock, and its failure carried out.
//
// Once the interpreter is exiting, CPython ends a daemon thread wherever it
// takes the lock back: in PyEval_RestoreThread below, or in Python code that
// converting a cell runs (a subclass's __str__). It does so by unwinding the
// thread's stack, so no frame of ours on the way may be noexcept (the unwind
// would meet it and abort the process), and none may own anything that needs
// the lock to be released: a producer's Arrow structs still owned are left
// to the process.

#ifndef TEVORA_PY_GIL_HPP_
#define TEVORA_PY_GIL_HPP_

#include <cxxabi.h>

#include <new>

#include "tevora-columns/arrow/abi.hpp"
#include "tevora-columns/arrow/status.hpp"
#include "tevora-py/common/pyref.hpp"

namespace tevora_py {

using tevora_arrow::Status;

// Runs `work`, which touches no Python object, without the interpreter lock.
template <typename Work>
void without_gil(Work work) {
  PyThreadState* const state = PyEval_SaveThread();
  work();
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    tevora_arrow::abandoning() = true;
    throw;
  }
}

// Runs `work`, which returns a Status, without the lock; memory running out
// is a NoMemory status. The one way a failure leaves work done without the
// lock: raise it with raise_status once this returns.
template <typename Work>
Status try_without_gil(Work work) {
  Status status;
  without_gil([&status, &work] {
    try {
      status = work();
    } catch (const std::bad_alloc&) {
      status = {Status::NoMemory, ""};
    }
  });
  return status;
}

}  // namespace tevora_py

#endif  // TEVORA_PY_GIL_HPP_
