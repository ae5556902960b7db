"""A workbook written back in place: every member copied as it is, but the
sheet, where only the GTIN column's accepted cells and the added columns'
cells are written anew. It reads the sheet through the table's scanner."""

from __future__ import annotations

import re
import zipfile
from typing import IO, TYPE_CHECKING, BinaryIO
from re import Match
from collections.abc import Callable, Sequence

from ..tables import CleanOptions, CleanResult, InputError
from . import limits
from .cleaning import CellCleaner
from .grammar import RANGE, SPANS, CellInfo, column_index, column_letters
from .package import Member, Sink, copied_info
from .styles import Cell
from .writer import check_text, inline_cell
from .xml import tag_attributes

if TYPE_CHECKING:
    from .table import XlsxTable


# A row held until its chunk is cleaned: the text before it, the row, its number, its cell
# in the column and that cell's value, and whether an array formula fills that cell.
Pending = tuple[bytes, bytes, int, CellInfo | None, Cell, bool]


class Editor:
    """The workbook written back: every member copied, the sheet with the GTIN column's cells rewritten."""

    def __init__(
        self, table: XlsxTable, index: int, out: BinaryIO, options: CleanOptions, progress: Callable[[], None]
    ) -> None:
        self.table, self.index, self.out, self.options, self.progress = table, index, out, options, progress
        self.sheet = table.sheet
        self.result = CleanResult()
        self.cleaner = CellCleaner(options, self.result)
        self.letters = column_letters(index)
        self.formulas = 0
        # Cells of the column that an array formula (or a dynamic array's spill) fills hold
        # only its cached result: the last row such a range covers in the column, and how many.
        self.array_until = 0
        self.array_cells = 0
        self.row = 0

    def run(self) -> CleanResult:
        table, options = self.table, self.options
        self.first_added = 0
        if options.added:
            for name in options.added:
                check_text(table.path, "of the header", name)
            self.first_added = max(self.sheet.last_column(), len(table.header_cells) - 1) + 1
            if self.first_added + len(options.added) > limits.MAX_COLUMNS:
                raise InputError(
                    f"{table.path}: the added columns would pass the last column a workbook has (XFD, "
                    f"{limits.MAX_COLUMNS:,}); write CSV or Parquet instead"
                )
        book = table.book
        sink = Sink(self.out)
        try:
            written = zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED)
            try:
                for info in book.zip.infolist():
                    if info.filename == self.sheet.name:
                        self._write_sheet(written, info)
                    else:
                        self._copy(written, info)
            except BaseException:
                sink.abandon(written)
                raise
            written.close()
        except (RuntimeError, zipfile.LargeZipFile) as error:
            raise InputError(f"{table.path}: cannot write the workbook: {error}") from None
        except MemoryError:
            raise InputError(f"{table.path}: out of memory at row {self.row:,}") from None
        notes = self.result.notes
        if self.formulas:
            notes.append(f"{self.formulas:,} formula cells in the column kept as formulas")
        if self.array_cells:
            notes.append(
                f"{self.array_cells:,} cells in the column filled by an array formula kept as they were "
                "(a spreadsheet calculates them again)"
            )
        return self.result

    def _copy(self, written: zipfile.ZipFile, info: zipfile.ZipInfo) -> None:
        member = Member(self.table.book, info, as_utf8=False)  # copied as it is
        try:
            with written.open(copied_info(info), "w", force_zip64=info.file_size > 1 << 30) as target:
                while True:
                    data = member.read()
                    if not data:
                        break
                    target.write(data)
        finally:
            member.close()

    def _write_sheet(self, written: zipfile.ZipFile, info: zipfile.ZipInfo) -> None:
        sheet = self.sheet
        with written.open(copied_info(info), "w", force_zip64=True) as target:
            pending: list[Pending] = []
            size = 0
            number = 0
            head = True
            for text, m in sheet.scan(keep=True):
                if head:
                    text = self._dimension(text)
                    head = False
                if m is None:
                    if text:
                        if pending:
                            size = 0
                            self._flush(target, pending)
                        target.write(text)
                    continue
                number = self.row = sheet.row_number(m.group(1), number)
                content = m.group(2)
                if content and b"ref=" in content:
                    self._note_arrays(content)
                cell, value = self._find(m, number)
                pending.append((text, m.group(0), number, cell, value, number <= self.array_until))
                size += m.end() - m.start()
                if len(pending) >= limits.CHUNK_CELLS or size > limits.CHUNK_BYTES:
                    self._flush(target, pending)
                    size = 0
            self._flush(target, pending)

    def _dimension(self, head: bytes) -> bytes:
        """The declared used range widened by the added columns, when it spans the columns there are."""
        if not self.options.added:
            return head
        found = re.search(rb'(<(?:[\w.-]+:)?dimension\s+ref=")([A-Z]+)(\d+):([A-Z]+)(\d+)(")', head)
        if found is None or column_index(found.group(4)) != self.first_added - 1:
            return head
        last = column_letters(self.first_added + len(self.options.added) - 1).encode("ascii")
        return head[: found.start(4)] + last + head[found.end(4) :]

    def _note_arrays(self, content: bytes) -> None:
        """Notes the array formulas and data tables that start in this row and fill the column."""
        for found in self.sheet.grammar.ranged_formula.finditer(content):
            attributes = tag_attributes(found.group(1))
            if attributes.get(b"t") not in (b"array", b"dataTable"):
                continue  # a shared formula's cells each hold their own <f>
            span = RANGE.fullmatch(attributes.get(b"ref", b"").replace(b"$", b""))
            if span is None:
                continue
            first, last = column_index(span.group(1)), column_index(span.group(3) or span.group(1))
            if first <= self.index <= last:
                self.array_until = max(self.array_until, int(span.group(4) or span.group(2)))

    def _find(self, m: Match[bytes], number: int) -> tuple[CellInfo | None, Cell]:
        content = m.group(2)
        if number <= self.table.header_row or not content:
            return None, None
        cell = self.sheet.locate(content, number, self.index)
        if cell is None:
            return None, None
        return cell, self.sheet.value(cell, number)

    def _flush(self, target: IO[bytes], pending: list[Pending]) -> None:
        if not pending:
            return
        header, grammar = self.table.header_row, self.sheet.grammar
        data = [p for p in pending if p[2] > header]
        cells = [p[4] for p in data]
        kinds: list[int | None] = []
        frozen: list[bool] = []
        for _, _, _, cell, value, covered in data:
            formula = cell is not None and cell.inner is not None and grammar.formula.search(cell.inner) is not None
            array = cell is not None and not formula and covered
            self.formulas += formula
            self.array_cells += array
            # Formulas and their results, booleans, errors and ISO dates stay what they are,
            # whatever they read as.
            frozen.append(cell is None or formula or array or cell.type not in (b"n", b"s", b"str", b"inlineStr"))
            numeric = cell is not None and cell.type == b"n" and isinstance(value, (int, float))
            kinds.append(cell.style if numeric and cell is not None else None)
        new, added = self.cleaner.clean(cells, kinds, frozen)
        accepted = self.cleaner.accepted
        j = 0
        out: list[bytes] = []
        for text, row, number, cell, value, _ in pending:
            out.append(text)
            if number <= header:
                out.append(self._with_added(row, number, self.options.added) if number == header else row)
                continue
            written = new[j]
            # Only a GTIN is written anew: a date kept is still the number it is stored as.
            if accepted[j] and cell is not None and (written != value or cell.type == b"n"):
                row = self._rewrite(row, cell, number, written)
            out.append(self._with_added(row, number, added[j]) if self.options.added else row)
            j += 1
        target.write(b"".join(out))
        pending.clear()
        self.progress()

    def _rewrite(self, row: bytes, cell: CellInfo, number: int, text: str) -> bytes:
        style = re.search(rb'\bs\s*=\s*["\'](\d+)["\']', cell.attributes)
        # The row's content starts after its start tag.
        start = row.index(b">") + 1
        return (
            row[: start + cell.start]
            + inline_cell(f"{self.letters}{number}", text, style.group(1) if style else None, self.sheet.prefix)
            + row[start + cell.end :]
        )

    def _with_added(self, row: bytes, number: int, values: Sequence[str]) -> bytes:
        cells = b"".join(
            inline_cell(f"{column_letters(self.first_added + k)}{number}", value, None, self.sheet.prefix)
            for k, value in enumerate(values)
            if value
        )
        if not cells:
            return row
        end_tag = self.sheet.grammar.row_end
        start_end = row.index(b">")
        start_tag = row[: start_end + 1]
        spans = SPANS.search(start_tag)
        if spans is not None:
            high = max(int(spans.group(2)), self.first_added + len(values))
            start_tag = start_tag[: spans.start(2)] + str(high).encode("ascii") + start_tag[spans.end(2) :]
        if row.endswith(b"/>") and start_end == len(row) - 1:
            return start_tag[:-2].rstrip() + b">" + cells + end_tag
        return start_tag + row[start_end + 1 : len(row) - len(end_tag)] + cells + end_tag
