"""tevora.arrow past 2^31 bytes of output text: the columns come back as
`large_string`, whole and valid, never as `string` with offsets that wrap.
Gigabytes each, so only under `make stress` (TEVORA_STRESS=1)."""

import gc
import os

import pytest

pa = pytest.importorskip("pyarrow")
np = pytest.importorskip("numpy")

import tevora.arrow as ta  # noqa: E402

pytestmark = pytest.mark.skipif(os.environ.get("TEVORA_STRESS") != "1", reason="gigabytes of text: `make stress`")

# The first cell whose fourteen digits end past 2^31 bytes.
FIRST_PAST = (2**31 - 1) // 14 + 1
CELLS = 160_000_000


@pytest.fixture(autouse=True)
def collect():
    yield
    gc.collect()


def check(result, expected_at):
    """A valid large_string column, with the cells in `expected_at` (position: text)."""
    column = result if isinstance(result, pa.ChunkedArray) else pa.chunked_array([result])
    assert column.type == pa.large_string()
    column.validate(full=True)
    for at, text in expected_at.items():
        assert column[at].as_py() == text


def test_key_strings_of_a_dictionary_column_past_2_gib():
    """The first chunk is small and `string` alone; the result has one type."""
    big = pa.DictionaryArray.from_arrays(pa.array(np.zeros(CELLS, np.int8)), pa.array(["4006381333931"]))
    column = pa.chunked_array([big.slice(0, 3), big])
    key = "04006381333930"
    check(ta.key_strings(column), {0: key, 3 + FIRST_PAST: key, len(column) - 1: key})
    check(ta.store_form(big), {FIRST_PAST: "04006381333931", CELLS - 1: "04006381333931"})


def test_store_form_of_integers_past_2_gib():
    column = pa.array(np.full(CELLS, 4006381333931, np.int64))
    check(ta.store_form(column), {0: "04006381333931", FIRST_PAST: "04006381333931", CELLS - 1: "04006381333931"})


def test_store_form_of_long_dictionary_values_past_2_gib():
    """Their size is known only once written: the chunk is written again wide."""
    value = "not a GTIN " * 11
    n = 2**31 // len(value) + 1000
    column = pa.DictionaryArray.from_arrays(pa.array(np.zeros(n, np.int8)), pa.array([value]))
    check(ta.store_form(column), {0: value, n - 1: value})


def test_parse_of_nulls_past_2_gib_of_possible_digits():
    table = ta.parse(pa.nulls(CELLS, pa.string()))
    for name in ("store_form", "gtin", "shortest"):
        assert table.type.field(name).type == pa.large_string()
    assert table.type.field("raw").type == pa.string()
    table.validate(full=True)
    assert table[CELLS - 1]["store_form"].as_py() == "" and table[FIRST_PAST]["gtin"].as_py() is None
