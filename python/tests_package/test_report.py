"""The report shows a cell as the repr of a refused cell shows it; its summary
is the one the stub types."""

import ast
import pathlib

import pytest

import tevora
from tevora import cli
from tevora._files import CsvScanner, Tally
from tevora._io.vocabulary import CELL_TEXT_LIMIT
from tevora._io.report import _shown


@pytest.mark.parametrize(
    "text",
    [
        "12a\u0301",
        'a\tb"c\\d\n',
        "\u200bn/a\u00a0",
        "\u2028x\x7f\ue000",
        "see \U0001f600 sheet",
        "",
    ],
)
def test_a_cell_is_shown_by_the_same_rule_as_the_repr(text):
    parsed = tevora.parse(text)
    assert parsed.reason is not None
    shown = repr(parsed)
    assert shown.startswith("Parsed(raw=") and shown.endswith(f', reason="{parsed.reason}")')
    assert _shown(text) == shown[len("Parsed(raw=") : -len(f', reason="{parsed.reason}")')]


def test_a_long_cell_is_cut_and_invisible_characters_stay_visible():
    assert _shown("12a\u0301") == '"12a\\u{301}"'
    assert _shown("\u200b" + "4" * 60) == '"\\u{200b}' + "4" * 38 + '\u2026"'


def test_the_text_report_shows_combining_characters(tmp_path, capsys):
    sheet = tmp_path / "sheet.csv"
    sheet.write_text("gtin\n12a\u0301\n4006381333931\n", encoding="utf-8")
    assert cli.main(["check", str(sheet)]) == 0
    assert '"12a\\u{301}"' in capsys.readouterr().out


def fields(annotation):
    """How many fields each item of a list the stub declares has."""
    item = annotation.slice  # list[...]
    if isinstance(item, ast.Name):  # Example
        return 2
    return len(item.slice.elts)  # tuple[...]


def test_the_stub_types_every_key_of_the_summary():
    stub = ast.parse((pathlib.Path(tevora.__file__).parent / "_files.pyi").read_text())
    summary = next(n for n in stub.body if isinstance(n, ast.ClassDef) and n.name == "Summary")
    declared = {n.target.id: n.annotation for n in summary.body if isinstance(n, ast.AnnAssign)}
    tally = Tally()
    tally.add(2, ["4006381333931", "4006381333932", "n/a", "4.00638E+12", " 4006381333931", "2012345000001"], [])
    found = tally.summary()
    assert set(found) == set(declared)
    for key, value in found.items():
        if ast.unparse(declared[key]) == "int":
            assert isinstance(value, int), key
        else:
            assert isinstance(value, list), key
            assert all(len(item) == fields(declared[key]) for item in value), key


@pytest.mark.parametrize("extra, reason", [(0, "too_long"), (1, "too_large")])
def test_the_scanner_takes_the_cell_size_limit_the_vocabulary_names(extra, reason):
    """The native scanner's limit and the one workbooks and messages use are one number."""
    tally = Tally()
    scanner = CsvScanner(delimiter=ord(","), quote=ord('"'), column=0, mode="check", tally=tally)
    scanner.feed(b"gtin\n" + b"1" * (CELL_TEXT_LIMIT + extra) + b"\n")
    scanner.finish()
    assert [r for r, _, _, _ in tally.summary()["refused"]] == [reason]
