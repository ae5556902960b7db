// str_utf8.hpp: a long str's contents as UTF-8, a slice at a time.
//
// The interpreter's own UTF-8 of a non-ASCII str is kept with the str once
// made, so a long one would be held twice. Instead it is copied out as code
// points a slice at a time, so that converting it never holds more than its
// UTF-8 form.

#ifndef TEVORA_PY_STR_UTF8_HPP_
#define TEVORA_PY_STR_UTF8_HPP_

#include <cstddef>

#include "tevora-py/common/pyref.hpp"

namespace tevora_py {

// A str longer than this many code points is read a slice at a time.
inline constexpr Py_ssize_t kSliceLength = 4096;

// The UTF-8 size of a str, read a slice at a time. False with the
// interpreter's own UnicodeEncodeError set if the str cannot be encoded (a
// lone surrogate), or with MemoryError.
bool utf8_size(PyObject* str, std::size_t& size);

// Writes the UTF-8 form of a str that utf8_size measured, a slice at a time.
bool write_utf8(PyObject* str, char* out);

}  // namespace tevora_py

#endif  // TEVORA_PY_STR_UTF8_HPP_
