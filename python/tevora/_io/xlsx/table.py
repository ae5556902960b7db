"""Workbooks (.xlsx) for the `tevora` command: `XlsxTable`, the `Table` of
`tables` over one worksheet (the first shown, unless named).

Reading needs nothing but the standard library (`sheet`). `check` decodes
only the GTIN column's cell of each row. `clean` to a workbook is the
in-place editor's (`editor`): every member of the zip copied unchanged but
the sheet, and in the sheet every byte but the GTIN column's accepted cells
and the added columns' cells; formulas, styles, number formats, widths,
other sheets and defined names stay as they were, because they are never
read. `clean` to CSV writes the sheet's values.

Bounded memory: a member that inflates past `limits.MAX_RATIO` times its
compressed size is refused while it inflates (`package`), and so is a row
longer than `limits.MAX_ROW_BYTES` or a cell longer than a spreadsheet cell
holds.
"""

from __future__ import annotations

import csv
import io
from typing import Any, BinaryIO
from collections.abc import Callable

from ..spool import open_source
from ..tables import CleanOptions, CleanResult, InputError, shown_path
from . import limits
from .cleaning import CellCleaner
from .editor import Editor
from .package import Book, Source
from .sheet import Sheet
from .styles import MAC_EPOCH, WINDOWS_EPOCH, Cell, lost_digits, style_kinds
from .xml import elements, part_name

WORKSHEET_TYPE = "/worksheet"


class XlsxTable:
    """One worksheet of a workbook (the first, unless named)."""

    unit = "B"
    output_formats = ("xlsx", "csv")

    def __init__(self, source: Source, path: str, sheet: str | None = None) -> None:
        self.path = path
        self.book = Book(source, self.path)
        try:
            self._open(sheet)
        except BaseException:
            self.book.close()
            raise

    def _open(self, wanted: str | None) -> None:
        book = self.book
        workbook = book.part("xl/workbook.xml")
        if workbook is None:
            raise InputError(f"{self.path}: not a readable .xlsx workbook (it has no xl/workbook.xml)")
        relations = {
            a.get(b"Id", b""): (a.get(b"Target", b""), a.get(b"Type", b""))
            for a in elements(book.part("xl/_rels/workbook.xml.rels") or b"", b"Relationship")
        }
        sheets: list[tuple[str, str]] = []
        hidden = set()
        for attributes in elements(workbook, b"sheet"):
            target, kind = relations.get(attributes.get(b"id", b""), (b"", b""))
            if target and kind.decode("utf-8", "replace").endswith(WORKSHEET_TYPE):
                sheets.append((attributes.get(b"name", b"").decode("utf-8", "replace"), part_name(target)))
                if attributes.get(b"state", b"visible") in (b"hidden", b"veryHidden"):
                    hidden.add(len(sheets) - 1)
        if not sheets:
            raise InputError(f"{self.path}: the workbook has no worksheet")
        self.sheet_titles = [name for name, _ in sheets]
        if wanted is None:
            # The sheet a spreadsheet opens on, unless the workbook says otherwise: the first shown.
            self.sheet_title, sheet_name = next((s for k, s in enumerate(sheets) if k not in hidden), sheets[0])
        else:
            chosen = [s for s in sheets if s[0] == wanted] or [
                s for s in sheets if s[0].casefold() == wanted.casefold()
            ]
            if not chosen:
                names = ", ".join(f'"{name}"' for name, _ in sheets)
                raise InputError(f'{self.path}: no sheet "{wanted}"; the sheets are {names}')
            self.sheet_title, sheet_name = chosen[0]
        info = book.info(sheet_name)
        if info is None:
            raise InputError(f"{self.path}: not a readable .xlsx workbook (no {sheet_name})")
        self.total = info.file_size
        properties = next(elements(workbook, b"workbookPr"), {})
        epoch = MAC_EPOCH if properties.get(b"date1904", b"") in (b"1", b"true") else WINDOWS_EPOCH

        def related(kind: bytes, usual: str) -> str:
            return next((part_name(t) for t, k in relations.values() if k.endswith(kind)), usual)

        kinds = style_kinds(book.part(related(b"/styles", "xl/styles.xml")))
        shared_name = related(b"/sharedStrings", "xl/sharedStrings.xml")
        self.sheet = Sheet(book, self.path, sheet_name, info, kinds, epoch, shared_name)
        rows = self.sheet.rows()
        try:
            self.header_row, header = next(((n, cells) for n, cells, _ in rows), (0, []))
        finally:
            rows.close()
        if not header:
            raise InputError(f"{self.path}: the sheet {self.sheet_title!r} is empty")
        self.header_cells: list[Cell] = header
        self.header = ["" if v is None else str(v) for v in header]

    # ---- The protocol ------------------------------------------------------------

    def done(self) -> int:
        return min(self.total, self.sheet.inflated)

    def sample(self, rows: int) -> list[list[Cell]]:
        found: list[list[Cell]] = []
        scan = self.sheet.rows()
        try:
            for number, cells, _ in scan:
                if number > self.header_row:
                    found.append(cells)
                    if len(found) >= rows:
                        break
        finally:
            scan.close()
        return found

    def check(self, index: int, report: Any, progress: Callable[[], None]) -> None:
        first, cells, lost, size = 0, [], [], 0  # type: int, list[Cell], list[int], int

        def flush() -> None:
            if cells:
                report.add(first, cells, lost_digits=lost)

        for number, cell, kind, _ in self.sheet.column(index, self.header_row):
            if number != first + len(cells) or len(cells) >= limits.CHUNK_CELLS or size > limits.CHUNK_BYTES:
                flush()
                first, cells, lost, size = number, [], [], 0
                progress()
            if kind is not None and lost_digits(cell, kind):
                lost.append(len(cells))
            cells.append(cell)
            if isinstance(cell, str):
                size += len(cell)
        flush()
        progress()

    def clean(self, index: int, out: BinaryIO, options: CleanOptions, progress: Callable[[], None]) -> CleanResult:
        if options.output_format == "xlsx":
            return Editor(self, index, out, options, progress).run()
        if options.output_format == "csv":
            return self._clean_to_csv(index, out, options, progress)
        raise InputError(f"{self.path}: a workbook is written as .xlsx or CSV, not as {options.output_format}")

    def close(self) -> None:
        self.sheet.close()
        self.book.close()

    def _clean_to_csv(
        self, index: int, out: BinaryIO, options: CleanOptions, progress: Callable[[], None]
    ) -> CleanResult:
        result = CleanResult()
        text = io.TextIOWrapper(out, encoding="utf-8", newline="", write_through=True)
        try:
            writer = csv.writer(text, lineterminator="\n")
            width = max(len(self.header_cells), index + 1)
            if options.added:
                width = max(width, self.sheet.last_column(merged=False) + 1)
            cleaner = CellCleaner(options, result)
            writer.writerow(_padded(list(self.header_cells), width) + options.added)
            chunk: list[list[Cell]] = []
            kinds: list[int | None] = []
            previous = self.header_row

            def flush() -> None:
                cells = [row[index] if index < len(row) else None for row in chunk]
                written, added = cleaner.clean(cells, kinds)
                for row, cell, extra in zip(chunk, written, added, strict=True):
                    if index < len(row):
                        row[index] = cell
                    writer.writerow(_padded(row, width) + extra if options.added else row)
                chunk.clear()
                kinds.clear()
                progress()

            for number, cells, kind in self.sheet.rows(index):
                if number <= self.header_row:
                    continue
                for _ in range(number - previous - 1):  # a row the sheet leaves out is a blank line
                    chunk.append([])
                    kinds.append(None)
                    if len(chunk) >= limits.CHUNK_CELLS:
                        flush()
                previous = number
                chunk.append(cells)
                kinds.append(kind)
                if len(chunk) >= limits.CHUNK_CELLS:
                    flush()
            flush()
            text.flush()
        finally:
            text.detach()
        return result


def _padded(row: list[Cell], width: int) -> list[Cell]:
    return row + [None] * (width - len(row)) if len(row) < width else row


def open_table(path: str, encoding: str | None = None, sheet: str | None = None, **_: Any) -> XlsxTable:
    """The sheet (the first unless named) of the workbook at `path`; "-" reads one from stdin.

    `encoding` is for text files: a workbook says its own."""
    shown = shown_path(path)
    if path != "-":
        return XlsxTable(path, shown, sheet)
    # A zip is read from its end: stdin is kept whole first.
    source = open_source(path, shown)
    try:
        return XlsxTable(source.whole(), shown, sheet)
    except BaseException:
        source.close()
        raise
