// raise_status.hpp: a failure kept while the interpreter lock was released,
// raised once it is held again.

#ifndef TEVORA_PY_RAISE_STATUS_HPP_
#define TEVORA_PY_RAISE_STATUS_HPP_

#include "tevora-columns/arrow/status.hpp"
#include "tevora-py/common/pyref.hpp"

namespace tevora_py {

using tevora_arrow::Status;

// Sets the exception that `status` stands for; returns nullptr, for
// `return raise_status(status);`. `status` must be a failure. A message may
// quote a producer's bytes (a format, a stream's error), which need not be
// UTF-8: they are decoded with replacement, never left to fail the raise.
inline PyObject* raise_status(const Status& status) noexcept {
  if (status.kind() == Status::NoMemory) return PyErr_NoMemory();
  const std::string& message = status.message();
  const Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return nullptr;
  PyErr_SetObject(status.kind() == Status::TypeError ? PyExc_TypeError : PyExc_ValueError,
                  text.get());
  return nullptr;
}

}  // namespace tevora_py

#endif  // TEVORA_PY_RAISE_STATUS_HPP_
