"""tevora.arrow on arrays at the edges of what a producer may hand over:
lengths near 2^63, dictionaries nested deep or in a loop, struct-level
nulls, empty dictionary columns, and bytes that are not UTF-8 where a
message quotes them. Each is refused with an exception that says why, or read."""

import ctypes
import struct

import pytest

pa = pytest.importorskip("pyarrow")
from hypothesis import given  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import tevora  # noqa: E402
import tevora.arrow as ta  # noqa: E402
from arrow_producers import Handmade  # noqa: E402

FUNCTIONS = [tevora._arrow.store_form, tevora._arrow.key_strings, tevora._arrow.parse]


def int32s(*values):
    return struct.pack(f"<{len(values)}i", *values)


@pytest.mark.parametrize("length", [2**63 - 1, 2**63 - 2, 2**62 + 1, 2**60, 2**58])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_null_array_longer_than_any_memory_is_a_memory_error(function, length):
    with pytest.raises(MemoryError):
        function(pa.Array.from_buffers(pa.null(), length, [None]))


@pytest.mark.parametrize(
    "format, length, offset, message",
    [
        (b"n", 2**62, 2**62, "offset and length past 2\\^63"),
        (b"n", 2**63 - 1, 1, "offset and length past 2\\^63"),
        (b"i", 2**60, 0, "length past what any buffer holds"),
        (b"u", 2**62, 2**60, "length past what any buffer holds"),
    ],
)
def test_lengths_and_offsets_no_buffer_holds_are_refused(format, length, offset, message):
    for function in FUNCTIONS:
        made = Handmade()
        array = made.array(length, [None, int32s(0, 0), b""], offset=offset)
        with pytest.raises(ValueError, match=message):
            function(made.column(made.schema(format), array))


def dictionary_chain(made, depth, values=(b"4006381333931",)):
    """`depth` int32 index arrays, each the dictionary of the one before, over a string array."""
    data = b"".join(values)
    ends = [0]
    for value in values:
        ends.append(ends[-1] + len(value))
    schema = made.schema(b"u")
    array = made.array(len(values), [None, int32s(*ends), data])
    for _ in range(depth):
        schema = made.schema(b"i", dictionary=schema)
        array = made.array(1, [None, int32s(0)], dictionary=array)
    return schema, array


@pytest.mark.parametrize("depth", [2, 8])
def test_dictionaries_nested_a_few_deep_are_read(depth):
    made = Handmade()
    assert pa.array(tevora._arrow.store_form(made.column(*dictionary_chain(made, depth)))).to_pylist() == [
        "04006381333931"
    ]


@pytest.mark.parametrize("depth", [9, 200_000])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_dictionaries_nested_too_deep_are_refused(function, depth):
    made = Handmade()
    with pytest.raises(ValueError, match="dictionaries nested more than 8 deep"):
        function(made.column(*dictionary_chain(made, depth)))


@pytest.mark.parametrize("loop", ["both", "schema", "array", "two"])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_dictionary_that_contains_itself_is_refused(function, loop):
    made = Handmade()
    values_schema, values = dictionary_chain(made, 0)
    schema = made.schema(b"i", dictionary=values_schema)
    array = made.array(1, [None, int32s(0)], dictionary=values)
    if loop in ("both", "schema"):
        schema.dictionary = address(schema)
    if loop in ("both", "array"):
        array.dictionary = address(array)
    if loop == "two":  # a loop through a second level
        inner_schema = made.schema(b"i", dictionary=schema)
        inner = made.array(1, [None, int32s(0)], dictionary=array)
        schema.dictionary, array.dictionary = address(inner_schema), address(inner)
    with pytest.raises(ValueError, match="malformed Arrow array"):
        function(made.column(schema, array))


def address(struct_value):
    return ctypes.addressof(struct_value)


DICTIONARY = pa.dictionary(pa.int32(), pa.string())


@pytest.mark.parametrize(
    "column",
    [
        pa.chunked_array([], DICTIONARY),
        pa.chunked_array([], pa.dictionary(pa.int8(), pa.large_string())),
        pa.table({"g": pa.chunked_array([], DICTIONARY)}),
        pa.table({"g": pa.chunked_array([], DICTIONARY)}).to_batches(),
    ],
    ids=["chunked", "chunked-large", "table", "no-batches"],
)
def test_empty_dictionary_columns_without_chunks_are_read(column):
    if isinstance(column, list):  # a stream of no record batches
        column = pa.RecordBatchReader.from_batches(pa.schema({"g": DICTIONARY}), column)
    for function in (ta.store_form, ta.key_strings, ta.parse):
        result = function(column)
        assert len(result) == 0
    wide = pa.large_string() if "large" in str(getattr(column, "type", "")) else pa.string()
    assert pa.chunked_array(tevora._arrow.store_form(column)).type == wide


CELLS = st.one_of(st.none(), st.sampled_from(["4006381333931", "12345670", "n/a", ""]))


@given(st.lists(st.tuples(CELLS, st.booleans()), max_size=40), st.integers(0, 5), st.booleans())
def test_struct_level_nulls_are_empty_cells(rows, offset, dictionary):
    """A null row of a struct (or record batch) reads as a null cell, whatever its field holds."""
    values = [value for value, _ in rows]
    field = pa.array(values, pa.string())
    if dictionary:
        field = field.dictionary_encode()
    mask = pa.array([hidden for _, hidden in rows], pa.bool_())
    column = pa.StructArray.from_arrays([field], names=["g"], mask=mask).slice(offset)
    expected = [None if hidden else value for value, hidden in rows][offset:]
    assert ta.store_form(column).to_pylist() == tevora.store_form_many(expected)
    assert ta.key_strings(column).to_pylist() == tevora.key_strings(expected)
    assert ta.parse(column).field("raw").to_pylist() == ["" if v is None else v for v in expected]
    batch = pa.RecordBatch.from_struct_array(column)
    assert ta.key_strings(batch).to_pylist() == tevora.key_strings(expected)


@pytest.mark.parametrize("format", [b"\xff\xfe", b"u\xc3", b"+\xe2\x82"])
@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_format_that_is_not_utf8_is_named_in_the_error(function, format):
    made = Handmade()
    with pytest.raises(TypeError, match="cannot read cells from an Arrow array of format '.*\ufffd"):
        function(made.column(made.schema(format), made.array(0)))


@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_stream_error_that_is_not_utf8_is_quoted(function):
    made = Handmade()
    with pytest.raises(ValueError, match="the Arrow stream failed: disk \ufffd on fire"):
        function(made.failing_stream(b"disk \xff on fire"))


@pytest.mark.parametrize("function", FUNCTIONS)
def test_a_struct_slice_reads_no_text_past_its_fields_data(function):
    """The field's own last offset bounds its data, not the slice's: an offset
    out of order inside the field is past the data, however the struct cuts it."""
    made = Handmade()
    field = made.array(2, [None, int32s(0, 100, 5), b"40063"])
    outer = made.array(1, [None], children=[field])
    schema = made.schema(b"+s", children=[made.schema(b"u")])
    with pytest.raises(ValueError, match="malformed Arrow array"):
        function(made.column(schema, outer))
