"""Arrow producers for the tests of tevora.arrow: pyarrow's own capsules with
their release callbacks counted, and arrays a careless producer might make."""

import ctypes
from collections import Counter

import pyarrow as pa

RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]


class ArrowSchemaStruct(ctypes.Structure):
    _fields_ = [
        ("format", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("metadata", ctypes.c_char_p),
        ("flags", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class ArrowArrayStruct(ctypes.Structure):
    _fields_ = [
        ("length", ctypes.c_int64),
        ("null_count", ctypes.c_int64),
        ("offset", ctypes.c_int64),
        ("n_buffers", ctypes.c_int64),
        ("n_children", ctypes.c_int64),
        ("buffers", ctypes.c_void_p),
        ("children", ctypes.c_void_p),
        ("dictionary", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class ArrowArrayStreamStruct(ctypes.Structure):
    _fields_ = [
        ("get_schema", ctypes.c_void_p),
        ("get_next", ctypes.c_void_p),
        ("get_last_error", ctypes.c_void_p),
        ("release", ctypes.c_void_p),
        ("private_data", ctypes.c_void_p),
    ]


class Counting:
    """Exports `data` (a pyarrow Array or ChunkedArray) and counts how often each
    exported struct is released; `mutate(array_struct)` may spoil the array first."""

    def __init__(self, data, mutate=None, stream=False):
        self.data, self.mutate, self.stream = data, mutate, stream
        self.releases = Counter()
        self._keep = []

    def _count(self, capsule, name, struct):
        value = struct.from_address(_get_pointer(capsule, name))
        original = RELEASE(value.release)

        def release(pointer):
            self.releases[name.decode()] += 1
            original(pointer)

        wrapped = RELEASE(release)
        self._keep += [original, wrapped]
        value.release = ctypes.cast(wrapped, ctypes.c_void_p).value
        return value

    def __getattr__(self, name):
        if name == "__arrow_c_array__" and not self.stream:
            return self._array
        if name == "__arrow_c_stream__" and self.stream:
            return self._stream
        raise AttributeError(name)

    def _array(self, requested_schema=None):
        schema, array = self.data.__arrow_c_array__()
        self._count(schema, b"arrow_schema", ArrowSchemaStruct)
        value = self._count(array, b"arrow_array", ArrowArrayStruct)
        if self.mutate:
            self.mutate(value)
        return schema, array

    def _stream(self, requested_schema=None):
        stream = self.data.__arrow_c_stream__()
        self._count(stream, b"arrow_array_stream", ArrowArrayStreamStruct)
        return stream


def strings_with_offsets(offsets, data=b"4006381333931"):
    """A string array whose offsets are changed to `offsets` after pyarrow checked them."""
    memory = bytearray(pa.array([0] * len(offsets), pa.int32()).buffers()[1].to_pybytes())
    column = pa.StringArray.from_buffers(len(offsets) - 1, pa.py_buffer(memory), pa.py_buffer(data))
    memory[:] = pa.array(offsets, pa.int32()).buffers()[1].to_pybytes()
    return column


_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


class Handmade:
    """Arrow structs written field by field, as a careless or hostile producer
    might: whatever pyarrow would refuse to make. Each struct's release only
    marks it released; the memory is this object's."""

    def __init__(self):
        self._keep = []
        self._release_schema = self._keep_one(ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchemaStruct))(_mark))
        self._release_array = self._keep_one(ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStruct))(_mark))
        self._release_stream = self._keep_one(ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStreamStruct))(_mark))

    def _keep_one(self, value):
        self._keep.append(value)
        return value

    def schema(self, format, dictionary=None, children=()):
        schema = self._keep_one(ArrowSchemaStruct())
        schema.format = self._keep_one(format)
        schema.release = ctypes.cast(self._release_schema, ctypes.c_void_p).value
        schema.dictionary = None if dictionary is None else ctypes.addressof(dictionary)
        if children:
            pointers = self._keep_one((ctypes.c_void_p * len(children))(*map(ctypes.addressof, children)))
            schema.n_children, schema.children = len(children), ctypes.addressof(pointers)
        return schema

    def array(self, length, buffers=(), offset=0, null_count=0, dictionary=None, children=()):
        """`buffers`: bytes (or None) each, kept alive here."""
        array = self._keep_one(ArrowArrayStruct())
        array.length, array.offset, array.null_count = length, offset, null_count
        kept = [None if b is None else self._keep_one(ctypes.create_string_buffer(b, len(b) + 8)) for b in buffers]
        pointers = self._keep_one((ctypes.c_void_p * max(len(kept), 1))(*[b and ctypes.addressof(b) for b in kept]))
        array.n_buffers, array.buffers = len(kept), ctypes.addressof(pointers)
        array.release = ctypes.cast(self._release_array, ctypes.c_void_p).value
        array.dictionary = None if dictionary is None else ctypes.addressof(dictionary)
        if children:
            pointers = self._keep_one((ctypes.c_void_p * len(children))(*map(ctypes.addressof, children)))
            array.n_children, array.children = len(children), ctypes.addressof(pointers)
        return array

    def column(self, schema, array):
        """An object that hands out `schema` and `array` through __arrow_c_array__."""
        capsules = (
            _new_capsule(ctypes.addressof(schema), b"arrow_schema", None),
            _new_capsule(ctypes.addressof(array), b"arrow_array", None),
        )
        return _Exporter(self, "__arrow_c_array__", capsules)

    def failing_stream(self, error):
        """A stream whose get_schema fails with EIO and whose get_last_error says
        `error` (bytes), or nothing (None)."""
        stream = self._keep_one(ArrowArrayStreamStruct())
        message = None if error is None else self._keep_one(ctypes.create_string_buffer(error))
        get_schema = self._keep_one(ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda s, o: 5))
        last_error = self._keep_one(
            ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(lambda s: message and ctypes.addressof(message))
        )
        stream.get_schema = ctypes.cast(get_schema, ctypes.c_void_p).value
        stream.get_last_error = ctypes.cast(last_error, ctypes.c_void_p).value
        stream.release = ctypes.cast(self._release_stream, ctypes.c_void_p).value
        capsule = _new_capsule(ctypes.addressof(stream), b"arrow_array_stream", None)
        return _Exporter(self, "__arrow_c_stream__", capsule)


def _mark(pointer):
    pointer.contents.release = None


class _Exporter:
    def __init__(self, owner, method, value):
        self._owner, self._method, self._value = owner, method, value

    def __getattr__(self, name):
        if name == self._method:
            return lambda requested_schema=None: self._value
        raise AttributeError(name)
