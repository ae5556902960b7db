"""Cells written as text, and a new workbook of one sheet (a CSV file cleaned
into .xlsx): every cell text, never a formula."""

from __future__ import annotations

import re
import zipfile
from typing import BinaryIO
from collections.abc import Callable, Iterable, Sequence

from ..tables import CleanOptions, CleanResult, InputError
from . import limits
from .cleaning import CellCleaner
from .grammar import column_letters
from .package import Sink
from .styles import Cell
from .xml import escape_attribute, escape_text


def inline_cell(reference: str, text: str, style: bytes | None = None, prefix: bytes = b"") -> bytes:
    """A text cell that is never a formula, whatever its text starts with; `prefix` is the
    sheet's for the spreadsheet namespace ("x:"), if it has one."""
    space = b' xml:space="preserve"' if text[:1].isspace() or text[-1:].isspace() else b""
    s = b' s="' + style + b'"' if style else b""
    p, r = prefix, reference.encode("ascii")
    return b'<%sc r="%s"%s t="inlineStr"><%sis><%st%s>%s</%st></%sis></%sc>' % (
        p,
        r,
        s,
        p,
        p,
        space,
        escape_text(text),
        p,
        p,
        p,
    )


def check_text(path: str, reference: str, text: str) -> None:
    if len(text) > limits.MAX_TEXT:
        raise InputError(
            f"{path}: cell {reference} would hold {len(text):,} characters, more than a workbook cell can "
            f"({limits.MAX_TEXT:,}); write CSV or Parquet instead"
        )


CONTENT_TYPES = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>"""
ROOT_RELS = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>"""
WORKBOOK_RELS = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>"""
STYLES = b"""<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>"""


class WorkbookWriter:
    """A new workbook of one sheet, every cell text (never a formula), written as rows come.

    Past the format's limits (rows, columns, characters in a cell) it raises InputError
    naming the limit and suggesting CSV or Parquet; the caller drops the partial output."""

    def __init__(self, out: BinaryIO, path: str, title: str = "Sheet1") -> None:
        self.path = path
        # Sheet names: at most 31 characters, none of []:*?/\ .
        title = re.sub(r"[\[\]:*?/\\\x00-\x1f]", "_", title)[:31] or "Sheet1"
        self._sink = Sink(out)
        self._zip = zipfile.ZipFile(self._sink, "w", zipfile.ZIP_DEFLATED)
        self._zip.writestr("[Content_Types].xml", CONTENT_TYPES)
        self._zip.writestr("_rels/.rels", ROOT_RELS)
        self._zip.writestr(
            "xl/workbook.xml",
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
            f'<sheets><sheet name="{escape_attribute(title)}" sheetId="1" r:id="rId1"/></sheets></workbook>',
        )
        self._zip.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        self._zip.writestr("xl/styles.xml", STYLES)
        self._sheet = self._zip.open("xl/worksheets/sheet1.xml", "w", force_zip64=True)
        self._sheet.write(
            b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
        )
        self.rows = 0
        self._letters: list[str] = []

    def append(self, cells: Sequence[str | None]) -> None:
        if self.rows >= limits.MAX_ROWS:
            raise InputError(
                f"{self.path}: more than {limits.MAX_ROWS:,} rows, more than a workbook sheet holds; write CSV or Parquet instead"
            )
        if len(cells) > limits.MAX_COLUMNS:
            raise InputError(
                f"{self.path}: row {self.rows + 1} has {len(cells):,} cells, more than a workbook sheet's "
                f"{limits.MAX_COLUMNS:,} columns; write CSV or Parquet instead"
            )
        self.rows += 1
        letters = self._letters
        while len(letters) < len(cells):
            letters.append(column_letters(len(letters)))
        number = str(self.rows)
        parts = [b'<row r="' + number.encode("ascii") + b'">']
        for k, cell in enumerate(cells):
            if cell:
                text = str(cell)
                check_text(self.path, f"{letters[k]}{number}", text)
                parts.append(inline_cell(letters[k] + number, text))
        parts.append(b"</row>")
        self._sheet.write(b"".join(parts))

    def close(self) -> None:
        """Finishes the workbook (its sheet's end and the zip's directory)."""
        self._sheet.write(b"</sheetData></worksheet>")
        self._sheet.close()
        self._zip.close()

    def abandon(self) -> None:
        """Drops the workbook after a failure: nothing more is written, now or when collected."""
        self._sink.abandon(self._sheet, self._zip)


def clean_to_workbook(
    rows: Iterable[Sequence[str | None]],
    header: Sequence[str],
    index: int,
    out: BinaryIO,
    options: CleanOptions,
    path: str,
    progress: Callable[[], None] = lambda: None,
    width: int = 0,
) -> CleanResult:
    """Text rows (a CSV file's, after its header) cleaned into a new workbook of one sheet:
    every cell text, never a formula. The added columns start at column `width` (the
    header's width by default), the same for every row; a row wider than that, when
    columns are added, is refused rather than have its keys land under another column."""
    result = CleanResult()
    cleaner = CellCleaner(options, result)
    writer = WorkbookWriter(out, path)
    width = max(width, len(header), index + 1)
    chunk: list[Sequence[str | None]] = []

    def flush() -> None:
        cells: list[Cell] = [row[index] if index < len(row) else None for row in chunk]
        written, added = cleaner.clean(cells, [None] * len(cells))
        for row, cell, extra in zip(chunk, written, added, strict=True):
            cells_out: list[str | None] = list(row)
            if index < len(cells_out):
                cells_out[index] = cell
            if options.added:
                if len(cells_out) > width:
                    raise InputError(
                        f"{path}: row {writer.rows + 1} has {len(cells_out):,} cells, more than the header's "
                        f"{width:,}, and the added columns would not line up; write CSV, which pads such rows"
                    )
                if any(extra):
                    cells_out += [None] * (width - len(cells_out))
                    cells_out += [x or None for x in extra]
            writer.append(cells_out)
        chunk.clear()
        progress()

    try:
        writer.append(list(header) + [None] * (width - len(header)) + list(options.added))
        for row in rows:
            chunk.append(row)
            if len(chunk) >= limits.CHUNK_CELLS:
                flush()
        flush()
        writer.close()
    except BaseException:
        writer.abandon()
        raise
    return result
