"""tevora.gs1: per-cell reads, the Arrow column path against them, and the dataframe faces."""

import datetime
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tevora
import tevora.gs1 as gs1

pa = pytest.importorskip("pyarrow")

GS = "\x1d"


@pytest.mark.parametrize(
    ("cell", "form", "gtin", "elements"),
    [
        ("(01)04006381333931(17)261231(10)AB-123", "bracketed", "04006381333931", [("17", "261231"), ("10", "AB-123")]),
        ("]C101040063813339311726123110AB-123", "unbracketed", "04006381333931", [("17", "261231"), ("10", "AB-123")]),
        (
            f"0104006381333931{GS}21S1{GS}3103000500",
            "unbracketed",
            "04006381333931",
            [("21", "S1"), ("3103", "000500")],
        ),
        (
            "https://id.gs1.org/01/04006381333931/10/AB-123?17=261231",
            "digital_link",
            "04006381333931",
            [("10", "AB-123"), ("17", "261231")],
        ),
        ("https://a.b/c/gtin/04006381333931/lot/A%2FB", "digital_link", "04006381333931", [("10", "A/B")]),
        ("4006381333931", "plain", "04006381333931", []),
        (4006381333931, "plain", "04006381333931", []),
    ],
)
def test_read_forms(cell, form, gtin, elements):
    r = gs1.read(cell)
    assert (r.form, r.gtin, r.elements, r.reason) == (form, gtin, elements, None)
    assert r.key == tevora.key(gtin).as_key_str()


@pytest.mark.parametrize(
    ("cell", "form", "reason"),
    [
        ("(10)AB", "bracketed", "no_gtin"),
        ("(01)04006381333931(04)1", "bracketed", "unknown_ai"),
        ("(01)0400638133393", "bracketed", "bad_length"),
        ("(01)04006381333931(10)A B", "bracketed", "bad_character"),
        ("https://x.y/01/04006381333931/21/S/10/L", "digital_link", "bad_uri"),
        ("(01)04006381333931" + "(10)A" * 33, "bracketed", "too_many_elements"),
        ("", "plain", "empty"),
        ("n/a", "plain", "non_numeric"),
        (None, "plain", "empty"),
    ],
)
def test_read_refusals_are_values_not_exceptions(cell, form, reason):
    r = gs1.read(cell)
    assert (r.form, r.reason, r.gtin, r.elements) == (form, reason, None, [])
    assert r.message


def test_decoded_fields():
    r = gs1.read("(01)04006381333931(10)L1(21)S9(11)250101(15)260200(17)261231(3102)001250(37)12")
    assert (r.batch, r.serial, r.production_date, r.best_before, r.expiry) == (
        "L1",
        "S9",
        "2025-01-01",
        "2026-02-28",
        "2026-12-31",
    )
    assert (r.net_weight_kg, r.count) == (12.5, 12)


@pytest.mark.parametrize(
    ("upc_e", "upc_a"),
    [("04252614", "042100005264"), ("0425261", "042100005264"), ("425261", "042100005264"), (1123453, "112300000458")],
)
def test_expand_upc_e(upc_e, upc_a):
    assert gs1.expand_upc_e(upc_e) == upc_a


@pytest.mark.parametrize(
    ("value", "reason"),
    [
        ("12345", "bad_length"),
        ("12345A", "bad_character"),
        ("2425261", "bad_number_system"),
        ("04252615", "bad_check_digit"),
    ],
)
def test_expand_upc_e_refusals(value, reason):
    with pytest.raises(ValueError, match=reason):
        gs1.expand_upc_e(value)


def _upc_a_from_upc_e(six: str, system: str = "0") -> str:
    """An independent formulation: the manufacturer and item numbers of the zero-suppression table."""
    d = six
    last = d[5]
    if last in "012":
        body = d[0:2] + last + "0000" + d[2:5]
    elif last == "3":
        body = d[0:3] + "00000" + d[3:5]
    elif last == "4":
        body = d[0:4] + "00000" + d[4]
    else:
        body = d[0:5] + "0000" + last
    eleven = system + body
    total = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(eleven))
    return eleven + str((10 - total % 10) % 10)


@given(st.text("0123456789", min_size=6, max_size=6), st.sampled_from("01"))
def test_expand_upc_e_matches_the_table(six, system):
    assert gs1.expand_upc_e(system + six) == _upc_a_from_upc_e(six, system)


@pytest.mark.parametrize(
    ("cell", "organisation"),
    [
        ("4006381333931", "GS1 Germany"),
        ("(01)06901234567892", "GS1 China"),
        ("https://x.y/01/00012345678905", "GS1 US"),
        ("9781234567897", "isbn"),
        ("2012345678903", "restricted_circulation_region"),
        ("40123455", "GS1 Germany"),
        ("n/a", None),
        ("(01)12", None),
    ],
)
def test_member_organisation(cell, organisation):
    assert gs1.member_organisation(cell) == organisation


# Cells that mix every form with plain and broken ones, for the column path.
_ai_values = st.sampled_from(["(10)AB-1", "(17)261231", "(21)X", "(3103)000500", "(37)7", "(11)250229", "(99)Q"])
_payloads = st.one_of(
    st.builds(
        lambda g, rest: "(01)" + g + "".join(rest),
        st.text("0123456789", min_size=13, max_size=15),
        st.lists(_ai_values, max_size=4),
    ),
    st.builds(
        lambda g, lot: f"]C101{g}10{lot}",
        st.text("0123456789", min_size=14, max_size=14),
        st.text("AB%-1 ", max_size=22),
    ),
    st.builds(
        lambda g, lot, q: f"https://h.example/p/01/{g}/10/{lot}?{q}",
        st.text("0123456789", min_size=14, max_size=14),
        st.text("AB%2F-", min_size=1, max_size=8),
        st.sampled_from(["17=261231", "3103=000500&linkType=x", "21=S", ""]),
    ),
    st.text(max_size=30),
)


def _column_agrees_with_each_cell(cells):
    table = pa.array(gs1.parse(pa.array(cells, pa.string()))).to_pylist()
    for cell, row in zip(cells, table, strict=True):
        r = gs1.read(cell)
        assert row["raw"] == cell
        assert (row["form"], row["gtin"], row["key"], row["reason"]) == (r.form, r.gtin, r.key, r.reason)
        assert (row["is_gtin"], row["message"], row["check_digit_is_valid"]) == (
            r.is_gtin,
            r.message,
            r.check_digit_is_valid,
        )
        assert row["store_form"] == (r.gtin if r.gtin is not None else cell)
        assert row["batch"] == r.batch and row["serial"] == r.serial and row["count"] == r.count
        assert row["net_weight_kg"] == r.net_weight_kg
        assert row["member_organisation"] == r.member_organisation
        for field in ("production_date", "best_before", "expiry"):
            expected = getattr(r, field)
            assert row[field] == (datetime.date.fromisoformat(expected) if expected else None)
        if r.form != "plain" and r.gtin is not None:
            assert json.loads(row["elements"]) == dict(r.elements)
        else:
            assert row["elements"] is None


@settings(max_examples=200, deadline=None)
@given(st.lists(_payloads, max_size=20))
def test_arrow_column_agrees_with_each_cell(cells):
    _column_agrees_with_each_cell(cells)


# Columns are written a block of rows at a time: long enough ones cross
# block boundaries, and the bitmaps' bytes and words, at every offset.
@settings(max_examples=15, deadline=None)
@given(st.lists(_payloads, min_size=1, max_size=30), st.integers(250, 700))
def test_long_arrow_column_agrees_with_each_cell(cells, length):
    _column_agrees_with_each_cell([cells[i % len(cells)] for i in range(length)])


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=60))
def test_plain_cells_read_as_the_plain_parser_reads_them(cell):
    r = gs1.read(cell)
    if r.form == "plain":
        parsed = tevora.parse(cell)
        assert r.gtin == (parsed.gtin.as_str() if parsed.gtin is not None else None)
        assert r.reason == (None if parsed.is_gtin else parsed.reason)


def test_long_payloads_are_refused_without_error():
    assert gs1.read("(01)04006381333931(10)" + "A" * 1_000_000).reason == "bad_length"
    assert gs1.read("https://x.y/01/04006381333931?" + "&" * 1_000_000).gtin == "04006381333931"


def test_empty_and_chunked_columns():
    empty = pa.array(gs1.parse(pa.array([], pa.string())))
    assert len(empty) == 0 and empty.type.num_fields == 18
    chunked = gs1.parse(pa.chunked_array([["(01)04006381333931"], ["x", None]]))
    assert chunked.num_chunks == 2 and chunked.to_pylist()[2]["reason"] == "empty"


def test_list_column_gives_reads():
    assert gs1.parse(["(01)04006381333931", None]) == [gs1.read("(01)04006381333931"), gs1.read(None)]
    with pytest.raises(TypeError):
        gs1.parse("(01)04006381333931")


def test_dataframe_faces_agree_with_arrow():
    pd = pytest.importorskip("pandas")
    pl = pytest.importorskip("polars")
    import tevora.pandas  # noqa: F401
    import tevora.polars  # noqa: F401

    cells = ["(01)04006381333931(17)261231(3102)001250", "x", None, "https://a.b/01/04006381333931"]
    expected = pa.array(gs1.parse(pa.array(cells, pa.string()))).to_pylist()
    frame = pd.Series(cells, index=list("abcd")).gtin.gs1()
    assert list(frame.index) == list("abcd")
    assert frame["gtin"].tolist()[0] == expected[0]["gtin"] and frame["net_weight_kg"].tolist()[0] == 12.5
    series = pl.Series("g", cells).gtin.gs1()
    assert series.to_dicts() == expected
    expr = pl.DataFrame({"g": cells}).select(pl.col("g").gtin.gs1()).unnest("g")
    assert expr.to_dicts() == expected


@settings(max_examples=100, deadline=None)
@given(st.lists(st.one_of(_payloads, st.text("0123456789", min_size=8, max_size=14)), max_size=30), st.booleans())
def test_tally_counts_member_organisations_as_each_cell_names_them(cells, read_gs1):
    from tevora._files import Tally

    tally = Tally()
    tally.gs1 = read_gs1
    tally.add(2, cells)
    expected = {}
    for cell in cells:
        r = gs1.read(cell)
        gtin = r.gtin if read_gs1 or r.form == "plain" else None
        if gtin is not None:
            name = gs1.member_organisation(gtin) or "unassigned"
            expected[name] = expected.get(name, 0) + 1
    assert tally.organisations == expected
    assert sum(tally.organisations.values()) == tally.gtins


@pytest.mark.parametrize(
    "cell",
    [
        "(01)04006381333931(10)A(10)B(21)S1(21)S2(17)250101(17)260101",
        "(01)04006381333931(3102)000100(3103)000200(37)5(37)6(11)250229(11)240229",
        "(01)04006381333931(15)260200(15)261231(99)X(10)L%41",
        "]C10104006381333931172501011726010110A\x1d10B\x1d3101000015",
        "https://x.y/01/04006381333931/10/L%2F1/21/S?17=250101&3105=123456&17=260101&37=9",
    ],
)
def test_a_field_is_its_first_element(cell):
    # The table finds each field's element in the JSON's own pass: the first
    # of a repeated AI, as the per-cell reader takes it.
    _column_agrees_with_each_cell([cell])


def test_every_date_reads_as_each_cell_reads_it():
    # Every two-digit year, month 00 to 13 and day 00 to 32: the table's own
    # day count against the per-cell reader's calendar dates.
    cells = [
        f"(01)04006381333931(17){yy:02d}{mm:02d}{dd:02d}" for yy in range(100) for mm in range(14) for dd in range(33)
    ]
    table = pa.array(gs1.parse(pa.array(cells, pa.string()))).field("expiry").to_pylist()
    for cell, expiry in zip(cells, table, strict=True):
        expected = gs1.read(cell).expiry
        assert expiry == (datetime.date.fromisoformat(expected) if expected else None), cell


@pytest.mark.parametrize("size", range(1, 21))
def test_elements_json_escapes_quotes_at_every_place(size):
    # '"' is the one byte of GS1's character sets that JSON escapes: at every
    # place of values of every length the word-at-a-time test sees.
    cells = []
    for at in range(size):
        value = "".join('"' if i == at else "AB1-"[i % 4] for i in range(size))
        cells += [f"(01)04006381333931(10){value}", f"https://x.y/01/04006381333931/10/{value.replace(chr(34), '%22')}"]
    table = pa.array(gs1.parse(pa.array(cells, pa.string()))).field("elements").to_pylist()
    for cell, text in zip(cells, table, strict=True):
        assert json.loads(text) == dict(gs1.read(cell).elements), cell


@pytest.mark.parametrize(
    ("cells_type", "text_type"), [(pa.string(), pa.string()), (pa.large_string(), pa.large_string())]
)
def test_text_columns_are_as_wide_as_the_cells(cells_type, text_type):
    table = pa.array(gs1.parse(pa.array(["(01)04006381333931(10)A", "x"], cells_type)))
    for name in ("raw", "gtin", "store_form", "key", "batch", "serial", "elements"):
        assert table.type.field(name).type == text_type, name
