"""Every module that takes an Arrow column takes it the same way: the column
functions of `_arrow` and the command's `Tally.add_arrow` (`_files`) refuse
the same producers with the same exception and message, read an array as a
stream of one chunk, and release each struct they took exactly once."""

import gc
import os

import pytest

pa = pytest.importorskip("pyarrow")

import tevora._arrow  # noqa: E402
import tevora._files  # noqa: E402
from arrow_producers import Counting, Handmade  # noqa: E402


def tally(column):
    tevora._files.Tally().add_arrow(2, column)


CONSUMERS = [tevora._arrow.store_form, tevora._arrow.key_strings, tevora._arrow.parse, tally]


def released_schema(made):
    schema = made.schema(b"u")
    schema.release = None
    return made.column(schema, made.array(0, [None, b"\0\0\0\0", b""]))


def released_array(made):
    array = made.array(0, [None, b"\0\0\0\0", b""])
    array.release = None
    return made.column(made.schema(b"u"), array)


@pytest.mark.parametrize("consumer", CONSUMERS)
@pytest.mark.parametrize(
    "make, error, message",
    [
        (released_schema, ValueError, "the Arrow producer's 'arrow_schema' was already released"),
        (released_array, ValueError, "the Arrow producer's 'arrow_array' was already released"),
        (lambda made: made.failing_stream(None), ValueError, f"the Arrow stream failed: {os.strerror(5)}$"),
        (lambda made: made.failing_stream(b"disk on fire"), ValueError, "the Arrow stream failed: disk on fire$"),
        (lambda made: ["4006381333931"], TypeError, "expected an Arrow array or stream .* got list"),
        (lambda made: pa.array(["1"]).__arrow_c_array__()[0], TypeError, "expected an Arrow array or stream"),
    ],
    ids=["released-schema", "released-array", "stream-error-code", "stream-error-text", "list", "capsule"],
)
def test_a_column_is_refused_alike_by_every_module(consumer, make, error, message):
    with pytest.raises(error, match=message):
        consumer(make(Handmade()))


@pytest.mark.parametrize("consumer", CONSUMERS)
def test_a_capsule_of_the_wrong_name_is_a_type_error_in_every_module(consumer):
    schema, array = pa.array(["4006381333931"]).__arrow_c_array__()

    class Swapped:
        def __arrow_c_array__(self, requested_schema=None):
            return array, schema

    with pytest.raises(TypeError, match="expected a PyCapsule named 'arrow_schema'"):
        consumer(Swapped())


@pytest.mark.parametrize("consumer", CONSUMERS)
@pytest.mark.parametrize(
    "data, stream",
    [
        (pa.array(["4006381333931", None, "x"]), False),
        (pa.array(["4006381333931"]).dictionary_encode(), False),
        (pa.chunked_array([["4006381333931"], [None, "x"]]), True),
        (pa.chunked_array([], pa.string()), True),
        (pa.chunked_array([[b"x"]]), True),
    ],
)
def test_each_struct_taken_is_released_once_by_every_module(consumer, data, stream):
    producer = Counting(data, stream=stream)
    try:
        consumer(producer)
    except TypeError:
        assert data.type == pa.binary()
    gc.collect()
    expected = {"arrow_array_stream": 1} if stream else {"arrow_schema": 1, "arrow_array": 1}
    assert producer.releases == expected
