"""Workbooks cleaned in place, as a property: generated workbooks (written by openpyxl, and
the same saved again by LibreOffice) hold every kind of cell in the GTIN column; after
`clean`, every cell but the GTINs taken is the same byte for byte, and LibreOffice opens the
result and shows the same values for them.

LibreOffice starts once to save the generated workbooks and once to show them all as CSV,
each time with a profile of its own, so that parallel runs do not share one."""

import csv
import datetime
import random
import re
import shutil
import subprocess
import zipfile

import pytest

from tevora._io import xlsx as _xlsx
from tevora._io.tables import CleanOptions

openpyxl = pytest.importorskip("openpyxl")
from openpyxl.cell.rich_text import CellRichText, TextBlock  # noqa: E402
from openpyxl.cell.text import InlineFont  # noqa: E402
from openpyxl.worksheet.formula import ArrayFormula  # noqa: E402

SOFFICE = shutil.which("soffice") or shutil.which("libreoffice")
pytestmark = pytest.mark.skipif(
    SOFFICE is None, reason="LibreOffice (soffice) is not installed; `make deps` installs libreoffice-calc-nogui"
)

SEEDS = range(3)
ROWS = 40
GTIN = 1  # column B
GTINS = ["4006381333931", "96385074", "12345670", "4006381333932", "5901234123457"]


def store(digits):
    return digits.rjust(14, "0")


# What each generated GTIN cell is: (its value, a number format, whether clean must rewrite it).
# A cell that must not be rewritten must stay byte for byte what it was.
def kinds(rng):
    gtin = rng.choice(GTINS)
    rich = CellRichText([TextBlock(InlineFont(b=True), gtin[:5]), gtin[5:]])
    return [
        (int(gtin), None, store(gtin)),
        (gtin, None, store(gtin)),
        (f" {gtin[:4]}-{gtin[4:]}", None, store(gtin)),
        (rich, None, store(gtin)),
        (store(gtin), None, None),  # in store form already
        ("n/a", None, None),
        (-12.5, None, None),
        (5052940000000, None, None),  # probably lost digits in scientific notation
        (int(gtin), "0.00E+00", None),
        (datetime.datetime(2020, 1, 2), "yyyy-mm-dd", None),
        (datetime.datetime(2020, 1, 2, 12, 30), "dd/mm/yyyy hh:mm", None),
        (datetime.date(2024, 5, 1), "d mmm yyyy", None),
        (datetime.time(12, 30), "hh:mm:ss", None),
        (datetime.timedelta(hours=30), "[h]:mm", None),
        (True, None, None),
        (False, None, None),
        ("#N/A", None, None),
        ("#DIV/0!", None, None),
        (f"={gtin}+0", None, None),
        (f'="{gtin}"', None, None),
        ("=DATE(2021,3,4)", "yyyy-mm-dd", None),
        ("=TRUE()", None, None),
        ("=NA()", None, None),
        ("=1/0", None, None),
        (f"=C{{row}}*0+{gtin}", None, None),
        (None, None, None),
    ]


def generate(path, seed):
    """A workbook of ROWS rows; the second sheet names the kind of each GTIN cell, and an
    array formula now and then fills a few GTIN cells from column D."""
    rng = random.Random(seed)
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Items"
    sheet.append(["sku", "gtin", "qty", "source"])
    expected = {}  # row -> the store form clean writes, or None: as it was
    row = 2
    while row < ROWS + 2:
        sheet.cell(row, 1, f"sku-{row}")
        sheet.cell(row, 3, rng.randint(0, 9))
        if rng.random() < 0.1 and row + 3 < ROWS + 2:
            # An array formula whose other cells hold its results only, as a spreadsheet saves them.
            height = rng.randint(2, 3)
            sheet.cell(row, 2).value = ArrayFormula(f"B{row}:B{row + height - 1}", f"=D{row}:D{row + height - 1}*1")
            for k in range(height):
                value = int(rng.choice(GTINS))
                sheet.cell(row + k, 4, value)
                if k:
                    sheet.cell(row + k, 1, f"sku-{row + k}")
                    sheet.cell(row + k, 2, value)
                expected[row + k] = None
            row += height
            continue
        value, number_format, written = rng.choice(kinds(rng))
        if isinstance(value, str) and value.startswith("=") and "{row}" in value:
            value = value.format(row=row)
        cell = sheet.cell(row, 2, value)
        if number_format:
            cell.number_format = number_format
        expected[row] = written
        row += 1
    sheet.column_dimensions["B"].width = 24
    book.create_sheet("Other").append(["x", 4006381333931, "=Items!B2"])
    book.save(path)
    return expected


def soffice(tmp_path, to, outdir, paths):
    """Converts the workbooks with LibreOffice in one start."""
    profile = (tmp_path / "profile").as_uri()
    run = subprocess.run(
        [SOFFICE, f"-env:UserInstallation={profile}", "--headless", "--norestore", "--convert-to", to]
        + ["--outdir", str(outdir)]
        + [str(p) for p in paths],
        capture_output=True,
        timeout=300,
    )
    missing = [p for p in paths if not (outdir / (p.stem + "." + to.split(":")[0])).exists()]
    assert run.returncode == 0 and not missing, run.stderr.decode("utf-8", "replace")


CELL = re.compile(rb'<c r="([A-Z]+)(\d+)"[^>]*?(?:/>|>.*?</c>)', re.S)


def cells(path):
    """The first sheet's XML cut at its cells: the text between them, and each cell by (column, row)."""
    with zipfile.ZipFile(path) as z:
        data = z.read("xl/worksheets/sheet1.xml")
    found = list(CELL.finditer(data))
    between = [
        data[a:b] for a, b in zip([0] + [m.end() for m in found], [m.start() for m in found] + [len(data)], strict=True)
    ]
    return between, {(m.group(1).decode(), int(m.group(2))): m.group(0) for m in found}


def shown(path):
    """The first sheet as LibreOffice shows it, by (column, row)."""
    with open(path, newline="", encoding="utf-8") as f:
        return {
            (_xlsx.column_letters(k), r): value
            for r, row in enumerate(csv.reader(f), 1)
            for k, value in enumerate(row)
            if value
        }


def test_clean_changes_only_the_gtins_it_takes_and_libreoffice_agrees(tmp_path):
    made, saved, cleaned, csvs = (tmp_path / d for d in ("made", "saved", "cleaned", "csv"))
    for d in (made, saved, cleaned, csvs):
        d.mkdir()
    expected = {}
    for seed in SEEDS:
        expected[f"book{seed}"] = generate(made / f"book{seed}.xlsx", seed)
    soffice(tmp_path, "xlsx", saved, sorted(made.iterdir()))
    inputs = {f"{d.name}-{p.stem}": p for d in (made, saved) for p in sorted(d.iterdir())}
    for name, path in inputs.items():
        table = _xlsx.open_table(str(path), None)
        try:
            with open(cleaned / f"{name}.clean.xlsx", "wb") as out:
                table.clean(GTIN, out, CleanOptions(None, False, [], False, "xlsx"), lambda: None)
        finally:
            table.close()
        (csvs / f"{name}.xlsx").write_bytes(path.read_bytes())
    soffice(tmp_path, "csv", csvs, sorted(csvs.glob("*.xlsx")) + sorted(cleaned.iterdir()))

    for name in inputs:
        book_expected = expected[name.split("-")[1]]
        between, before = cells(inputs[name])
        between_after, after = cells(cleaned / f"{name}.clean.xlsx")
        assert between == between_after, name
        assert before.keys() == after.keys(), name
        for (column, row), cell in before.items():
            written = book_expected.get(row) if column == "B" else None
            if written is None:
                assert after[column, row] == cell, (name, column, row)
            else:
                assert re.fullmatch(
                    rb'<c r="B%d"(?: s="\d+")? t="inlineStr"><is><t>%s</t></is></c>' % (row, written.encode()),
                    after[column, row],
                ), (name, row, cell, after[column, row])
        # Every GTIN the generator meant to be taken was taken, so the comparison above had something to see.
        assert all(before["B", row] != after["B", row] for row, w in book_expected.items() if w is not None)

        # What LibreOffice shows: the same for every cell but the GTINs taken, which show their store form.
        values, values_after = shown(csvs / f"{name}.csv"), shown(csvs / f"{name}.clean.csv")
        for (column, row), value in values.items():
            written = book_expected.get(row) if column == "B" else None
            assert values_after.get((column, row)) == (written or value), (name, column, row)
        assert values.keys() == values_after.keys(), name
