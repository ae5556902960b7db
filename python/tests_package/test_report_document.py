"""`tevora.report`, the --json document and its schema, and the page drawn
from it, without a browser: every kind of column gives a document the schema
takes, the same from every face, and a page that shows exactly its numbers
and cannot be turned into other markup by what a cell holds."""

import importlib.resources
import json
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

jsonschema = pytest.importorskip("jsonschema")
pytest.importorskip("html5lib")

import tevora  # noqa: E402
from tevora._io import html  # noqa: E402
from tevora._io.report import Report as Tally  # noqa: E402
from report_page import (  # noqa: E402
    NS,
    example_lines,
    expected,
    expected_examples,
    external_references,
    parse_strict,
    shown,
)

SCHEMA = json.loads((importlib.resources.files("tevora") / "report.schema.json").read_text(encoding="utf-8"))
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)

# Cells of every kind the report counts apart.
GTINS = ["4006381333931", "4006381333932", "036000291452", "96385074", "10614141000415", "9783161484100"]
cell = st.one_of(
    st.none(),
    st.sampled_from(GTINS),
    st.sampled_from(GTINS).map(lambda g: f" {g[:4]}-{g[4:]} "),
    st.sampled_from(GTINS).map(lambda g: float(g)),
    st.sampled_from(GTINS).map(int),
    st.sampled_from(["4.00638E+12", "4006381333931.0", "n/a", "", "  ", "0000000000000", "2012345000001"]),
    st.sampled_from(["9771234567003", "9790123456785", "9781234567897", "0200000000001", "0412345678903"]),
    st.text(max_size=20),
    st.integers(min_value=-(10**15), max_value=10**15),
    st.floats(allow_nan=True, allow_infinity=True),
)
columns = st.lists(cell, max_size=60)

# The markup the renderer writes; anything else in a page came from a cell.
TAGS = {
    "html", "head", "body", "meta", "title", "style", "main", "div", "header", "h1", "h2", "dl", "dt", "dd",
    "section", "p", "span", "table", "caption", "thead", "tbody", "tr", "th", "td", "details", "summary",
    "ul", "li", "q", "svg", "rect", "text", "DOCUMENT_FRAGMENT",
}  # fmt: skip


def check_page(doc, page, fragment=False):
    tree = parse_strict(page, fragment=fragment)
    tags = {e.tag.rsplit("}", 1)[-1] for e in tree.iter() if isinstance(e.tag, str)}
    assert tags <= TAGS, tags - TAGS
    found = shown(tree)
    assert found == expected(doc)
    assert {k: v for k, v in example_lines(tree).items()} == expected_examples(doc)
    style = "".join("".join(e.itertext()) for e in tree.iter(f"{NS}style"))
    assert external_references(tree, style) == []
    return tree


@settings(max_examples=60, deadline=None)
@given(columns)
def test_every_column_gives_a_document_the_schema_takes_and_a_page_showing_it(values):
    report = tevora.report(values)
    doc = report.to_dict()
    VALIDATOR.validate(doc)
    assert doc["cells"] == len(values)
    page = html.render(doc)
    check_page(doc, page)
    check_page(doc, report._repr_html_(), fragment=True)
    # Examples are capped and cells cut: no column makes a large page.
    assert len(page.encode()) < 60_000
    # The headline's parts are every cell once.
    parts = html.headline(doc)
    assert min(parts.values()) >= 0 and sum(parts.values()) == len(values)


@settings(max_examples=30, deadline=None)
@given(columns)
def test_the_report_is_the_commands_report(values):
    """repr is the text report and to_dict the JSON of the tally the command uses."""
    tally = Tally("a list", "", "given")
    tally.add(0, values)
    report = tevora.report(values)
    assert repr(report) == tally.as_text()
    assert report.to_dict() == tally.as_dict()


def as_text(values):
    return [None if v is None else v if isinstance(v, str) else repr(v) for v in values]


FACES = {
    "list": lambda v: v,
    "tuple": tuple,
    "pyarrow": lambda v: pytest.importorskip("pyarrow").array(v, type="string"),
    "pyarrow chunked": lambda v: pytest.importorskip("pyarrow").chunked_array([v[:3], v[3:]], type="string"),
    "pandas object": lambda v: pytest.importorskip("pandas").Series(v, dtype=object, name="gtin"),
    "pandas string": lambda v: pytest.importorskip("pandas").Series(v, dtype="string[pyarrow]", name="gtin"),
    "polars": lambda v: pytest.importorskip("polars").Series("gtin", v, dtype=pytest.importorskip("polars").String),
}
TEXT_COLUMN = [
    "4006381333931", "4006381333932", None, "n/a", " 4006-381333931", "4.00638E+12",
    "036000291452", "4006381333931", "<b>x</b>", "",
]  # fmt: skip


@pytest.mark.parametrize("face", FACES)
def test_every_face_gives_the_same_report(face):
    reference = tevora.report(TEXT_COLUMN).to_dict()
    column = FACES[face](TEXT_COLUMN)
    doc = tevora.report(column).to_dict()
    for key in ("file", "column"):
        reference.pop(key), doc.pop(key)
    assert doc == reference


@pytest.mark.parametrize("library", ["pandas", "polars"])
def test_series_gtin_report_is_tevora_report(library):
    module = pytest.importorskip(library)
    pytest.importorskip(f"tevora.{library}")
    series = module.Series("g", TEXT_COLUMN) if library == "polars" else module.Series(TEXT_COLUMN, name="g")
    doc = series.gtin.report().to_dict()
    assert doc == tevora.report(series).to_dict() and doc["column"] == "g"


def test_the_document_is_a_copy_and_the_page_a_whole_page():
    report = tevora.report(TEXT_COLUMN, name="pack GTIN")
    report.to_dict()["cells"] = -1
    assert report.to_dict()["cells"] == len(TEXT_COLUMN) and report.to_dict()["column"] == "pack GTIN"
    assert report.to_html().startswith("<!DOCTYPE html>") and report._repr_html_().startswith("<div")


@pytest.mark.parametrize("column", ["4006381333931", b"4006381333931", 4006381333931, iter(["4006381333931"])])
def test_what_is_no_column_is_refused_by_name(column):
    with pytest.raises(TypeError, match="column of cells"):
        tevora.report(column)


# ---- Hostile cells -----------------------------------------------------------------

HOSTILE = [
    "<script>alert(1)</script>",
    '"><img src=x onerror=alert(1)>',
    "</td></tr></table><h1>x</h1>",
    "' onmouseover='x",
    "&lt;b&gt; &amp; &#x3c;",
    "<!-- -->]]><![CDATA[",
    "\u202e4006381333931\u202c",  # right-to-left override
    "\u200f\u05d0\u05d1\u200e",  # RTL and LTR marks around Hebrew
    "\x00\x01\x1b[31m\x7f\x85",
    "\ud800 lone surrogate",
    "a" * 5000,
    "<style>@import url(http://x)</style>",
    "<svg><a href='http://x'>x</a></svg>",
]


@pytest.mark.parametrize("text", HOSTILE, ids=range(len(HOSTILE)))
@pytest.mark.parametrize("where", ["cell", "column name", "file name"])
def test_hostile_text_is_shown_escaped_never_as_markup(text, where):
    """Whatever a cell, a column or a file name holds, the page keeps the
    renderer's markup and shows it as the text report quotes it."""
    tally = Tally(text if where == "file name" else "f.csv", text if where == "column name" else "gtin", "header")
    if where == "cell" and "\ud800" in text:
        with pytest.raises(TypeError, match="surrogates not allowed"):  # refused, as the column functions refuse it
            tally.add(2, [text])
        return
    tally.add(2, [text, "4006381333932", text] if where == "cell" else ["x"])
    doc = tally.as_dict()
    assert tally.as_text().count("\n") > 10
    for page, fragment in ((html.render(doc), False), (html.render(doc, fragment=True), True)):
        tree = check_page(doc, page, fragment)
        assert not [n for e in tree.iter() for n in e.attrib if n.startswith("on")]
        if where == "file name":
            named = [d for d in tree.iter(f"{NS}dd") if d.get("data-fact") == "file"][0].text
            assert re.sub(r"\\u\{([0-9a-f]+)\}", lambda m: chr(int(m.group(1), 16)), named) == text
    # Cells are cut to the text report's length: a long cell costs no more page.
    if where == "cell":
        assert len(html.render(doc)) < len(html.render(Tally("f.csv", "g", "header").as_dict())) + 4000


def test_the_command_writes_the_page_with_json_fail_on_and_rows_csv(tmp_path, tevora_cmd):
    sheet = tmp_path / "in.csv"
    sheet.write_text("sku,gtin\na,4006381333931\nb,4006381333932\nc,<b>n/a</b>\n", encoding="utf-8")
    page, rows = tmp_path / "out.html", tmp_path / "rows.csv"
    status, out, err = tevora_cmd(
        "check", sheet, "--json", "--fail-on", "wrong-check-digit", "--rows-csv", rows, "--html", page
    )
    assert status == 3 and "wrong check digit" in err
    doc = json.loads(out)
    VALIDATOR.validate(doc)
    tree = check_page(doc, page.read_text(encoding="utf-8"))
    assert rows.read_text().count("\n") == 3
    checked = [d.text for d in tree.iter(f"{NS}dd") if d.get("data-fact") == "checked"]
    assert len(checked) == 1 and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d UTC", checked[0])
    # The text report and the page together, too.
    assert tevora_cmd("check", sheet, "--html", page)[1].startswith(f"{sheet}: column")
    assert not list(tmp_path.glob(".*.part"))


def test_the_page_is_not_written_to_stdout(tmp_path, tevora_cmd):
    sheet = tmp_path / "in.csv"
    sheet.write_text("gtin\n4006381333931\n", encoding="utf-8")
    status, out, err = tevora_cmd("check", sheet, "--html", "-")
    assert (status, out) == (1, "") and err.count("\n") == 1 and "--html" in err
