"""One worksheet's XML, scanned as it inflates: its rows, their cells and
the cells' values, one column's cells found fast, and the sheet's text in
pieces for a writer that copies it.

The sheet is read a megabyte at a time and its rows are found with regular
expressions, which costs a fraction of what a parser's per-element objects
do. Cells are addressed by their `r` references: the dimension a sheet
declares is never used to size anything. A row longer than `MAX_ROW_BYTES`,
or a cell longer than a spreadsheet cell holds, is refused."""

from __future__ import annotations

import datetime
import re
import zipfile
from re import Match, Pattern
from collections.abc import Callable, Generator, Iterator

from ..tables import InputError
from . import limits
from .grammar import MERGED, ROOT, ROW_NUMBER, CellInfo, Grammar, column_index, column_letters
from .package import Book, Member
from .shared import SharedStrings, read_shared
from .styles import DATE, ELAPSED, PLAIN, SCIENTIFIC, TIME, Cell, as_date, parse_index, parse_number, style_index
from .xml import UNDERSCORE_ESCAPE, namespace_prefix, quoted, tag_attributes, unescape


def cell_text(raw: bytes, where: Callable[[], str], path: str) -> str:
    if b"&" in raw:
        raw = unescape(raw)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise InputError(f"{path}: {where()}: not valid UTF-8") from None
    if "_x" in text:
        text = UNDERSCORE_ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)
    if len(text) > limits.MAX_TEXT:
        raise InputError(
            f"{path}: {where()} holds {len(text):,} characters, more than a cell can ({limits.MAX_TEXT:,})"
        )
    return text


class Sheet:
    """The worksheet `name` of a workbook, with the workbook's styles (`kinds`,
    a number format kind per style), date epoch and shared strings' part."""

    def __init__(
        self,
        book: Book,
        path: str,
        name: str,
        info: zipfile.ZipInfo,
        kinds: list[int],
        epoch: datetime.datetime,
        shared_name: str,
    ) -> None:
        self.book, self.path, self.name, self.info = book, path, name, info
        self._kinds, self._epoch, self._shared_name = kinds, epoch, shared_name
        self._shared: SharedStrings | None = None
        self._member: Member | None = None
        self._grammar: Grammar | None = None
        self._targets: dict[int, Pattern[bytes]] = {}

    @property
    def grammar(self) -> Grammar:
        """The patterns for the sheet's namespace prefix, known once a scan has begun."""
        assert self._grammar is not None, "the sheet is not being scanned"
        return self._grammar

    @property
    def prefix(self) -> bytes:
        """The sheet's prefix for the spreadsheet namespace (b"x:"), b"" for the default one."""
        return self._grammar.prefix if self._grammar is not None else b""

    @property
    def inflated(self) -> int:
        """Bytes of the sheet inflated by the scan under way."""
        return self._member.inflated if self._member is not None else 0

    def close(self) -> None:
        if self._member is not None:
            self._member.close()
            self._member = None

    def shared_strings(self) -> SharedStrings:
        """The workbook's shared strings, read once, when a cell first needs one."""
        if self._shared is None:
            info = self.book.info(self._shared_name)
            self._shared = SharedStrings()
            if info is not None:
                member = Member(self.book, info)
                try:
                    read_shared(member, self._shared, self.path, self._shared_name)
                finally:
                    member.close()
        return self._shared

    def scan(self, keep: bool) -> Iterator[tuple[bytes, Match[bytes] | None]]:
        """The sheet's XML in pieces: (text, row), the text to copy as it is before the row.

        `keep`: whether the text matters (to write the sheet back); if not, only rows come."""
        if self._member is not None:
            self._member.close()
        member = self._member = Member(self.book, self.info)

        def read_until(pattern: Pattern[bytes], buffer: bytes, missing: str) -> tuple[Match[bytes], bytes]:
            """The first match of `pattern` in the sheet, read as far as it takes."""
            while True:
                found = pattern.search(buffer)
                if found is not None:
                    return found, buffer
                data = member.read()
                if not data or len(buffer) > limits.MAX_PART_BYTES:
                    raise InputError(f"{self.path}: {self.name} {missing}")
                buffer += data

        found, buffer = read_until(ROOT, b"", "is not a worksheet")
        grammar = self._grammar = Grammar(namespace_prefix(found.group(1), found.group(2)))
        opening, buffer = read_until(grammar.sheet_data, buffer, "has no sheet data")
        self._refuse_markup(buffer)
        text = buffer[: opening.end()]
        buffer = buffer[opening.end() :]
        if opening.group(1) == b"/":  # <sheetData/>: no rows at all
            yield text + buffer, None
            yield from self._rest(member)
            return
        row_regex = grammar.row
        while True:
            end = 0
            for m in row_regex.finditer(buffer):
                start = m.start()
                if start != end:
                    gap = buffer[end:start]
                    if not gap.isspace():
                        raise InputError(f"{self.path}: {self.name}: unexpected text in the sheet data: {quoted(gap)}")
                    if keep:
                        text += gap
                if m.group(3) is not None:  # the end of the rows
                    yield (text + buffer[start:] if keep else b""), None
                    yield from self._rest(member)
                    return
                yield text, m
                text = b""
                end = m.end()
            buffer = buffer[end:]
            if buffer[:1].isspace():
                # Whitespace between rows is passed on at once: it may be most of a hostile file.
                rest = buffer.lstrip()
                if keep:
                    text += buffer[: len(buffer) - len(rest)]
                    if len(text) > limits.READ_BYTES:
                        yield text, None
                        text = b""
                buffer = rest
            if len(buffer) > limits.MAX_ROW_BYTES:
                self._refuse_long_row(buffer)
            data = member.read()
            if not data:
                raise InputError(f"{self.path}: {self.name} ends in the middle of its rows")
            buffer += data
            if b"<!" in buffer[-len(data) - 1 :]:  # the new data, and a "<" just before it
                self._refuse_markup(buffer)

    def _rest(self, member: Member) -> Iterator[tuple[bytes, Match[bytes] | None]]:
        while True:
            data = member.read()
            if not data:
                return
            yield data, None

    def _refuse_markup(self, buffer: bytes) -> None:
        if b"<!" in buffer:
            raise InputError(
                f"{self.path}: {self.name} holds XML comments, CDATA or a document type, which no "
                "spreadsheet writes; save the workbook again from a spreadsheet"
            )

    def _refuse_long_row(self, buffer: bytes) -> None:
        assert self._grammar is not None
        opened = buffer.rfind(b"<" + self._grammar.prefix + b"c ")
        reference = re.match(rb'\s*r="([A-Z]+\d+)"', buffer[opened + 2 + len(self._grammar.prefix) :])
        if opened >= 0 and reference is not None and len(buffer) - opened > limits.MAX_ROW_BYTES // 2:
            name = reference.group(1).decode("ascii")
            raise InputError(
                f"{self.path}: cell {name} holds more than {limits.MAX_TEXT:,} characters, more than a cell can"
            )
        row = re.search(rb'r="(\d+)"', buffer[:200])
        where = f"row {row.group(1).decode('ascii')}" if row else "a row"
        raise InputError(f"{self.path}: {where} is longer than {limits.MAX_ROW_BYTES >> 20} MB of XML; refused")

    def row_number(self, attributes: bytes, previous: int) -> int:
        found = re.search(rb'\br\s*=\s*["\']?(\d{1,9})\b', attributes)
        if found is None and re.search(rb"\br\s*=", attributes):
            raise InputError(f"{self.path}: {self.name}: a row numbered {quoted(attributes)}, not a row number")
        number = int(found.group(1)) if found else previous + 1
        if number <= previous or number > limits.MAX_ROWS:
            raise InputError(f"{self.path}: {self.name}: row {number} is out of order or past the last row")
        return number

    def cells(self, content: bytes, number: int) -> Iterator[CellInfo]:
        """Every cell of a row, with its column worked out when it has no reference."""
        assert self._grammar is not None
        grammar, kinds = self._grammar, self._kinds
        column = -1
        for m in grammar.cell.finditer(content):
            attributes = m.group(1)
            usual = grammar.usual.fullmatch(attributes)
            if usual is not None:
                letters, style, type_ = usual.group(1), usual.group(3), usual.group(4) or b"n"
                column = column_index(letters)
            else:
                named = tag_attributes(attributes)
                reference = named.get(b"r")
                if reference:
                    letters_found = re.match(rb"([A-Z]{1,3})\d*$", reference)
                    if letters_found is None:
                        raise InputError(
                            f"{self.path}: row {number}: a cell's reference {quoted(reference)} is not valid"
                        )
                    column = column_index(letters_found.group(1))
                else:
                    column += 1
                style, type_ = named.get(b"s"), named.get(b"t", b"n")
            if column >= limits.MAX_COLUMNS:
                raise InputError(f"{self.path}: row {number}: a cell past the last column (XFD)")
            s = style_index(style)
            yield CellInfo(
                column, kinds[s] if s < len(kinds) else PLAIN, type_, m.group(2), m.start(), m.end(), attributes
            )

    def value(self, cell: CellInfo, number: int) -> Cell:
        """The cell's value as the column functions take it: dates as text, errors as their text."""
        inner, type_ = cell.inner, cell.type
        if not inner:
            return None
        assert self._grammar is not None
        grammar = self._grammar
        if type_ == b"inlineStr":
            found = grammar.inline.search(inner)
            if found is None:
                return None
            body = found.group(1)
            if b"rPh" in body:
                body = grammar.phonetic.sub(b"", body)
            return cell_text(
                b"".join(t.group(1) or b"" for t in grammar.text.finditer(body)), self._where(cell, number), self.path
            )
        value = grammar.value.search(inner)
        if value is None or not value.group(1):
            return None
        raw = value.group(1)
        try:
            if type_ == b"n":
                result = parse_number(raw.strip())
                if cell.style in (DATE, TIME, ELAPSED) and result is not None:
                    return as_date(result, cell.style, self._epoch)
                return result
            if type_ == b"s":
                return self.shared_strings()[parse_index(raw)]
            if type_ == b"b":
                return raw.strip() in (b"1", b"true")
        except (ValueError, IndexError):
            raise InputError(
                f"{self.path}: {self._where(cell, number)()}: {quoted(raw)} is not a valid value"
            ) from None
        return cell_text(raw, self._where(cell, number), self.path)  # str, e (an error's text), d (an ISO date)

    @staticmethod
    def _where(cell: CellInfo, number: int) -> Callable[[], str]:
        return lambda: f"cell {column_letters(cell.column)}{number}"

    def rows(self, column: int = -1) -> Generator[tuple[int, list[Cell], int | None], None, None]:
        """Every row with cells: its number, its cells by column (None where there is none),
        and the number format kind of its cell in `column` when that cell is a number."""
        number = 0
        try:
            for _, m in self.scan(keep=False):
                if m is None:
                    continue
                number = self.row_number(m.group(1), number)
                content = m.group(2)
                if not content:
                    continue
                cells: list[Cell] = []
                kind: int | None = None
                for cell in self.cells(content, number):
                    if cell.column >= len(cells):
                        cells.extend([None] * (cell.column - len(cells) + 1))
                    value = cells[cell.column] = self.value(cell, number)
                    if cell.column == column and cell.type == b"n" and isinstance(value, (int, float)):
                        kind = cell.style
                while cells and cells[-1] is None:
                    cells.pop()
                if cells:
                    yield number, cells, kind
        except MemoryError:
            raise InputError(f"{self.path}: out of memory at row {number:,}") from None

    def locate(self, content: bytes, number: int, index: int) -> CellInfo | None:
        """The row's cell in column `index`, found by its reference when every cell has one."""
        grammar = self.grammar
        if not grammar.all_referenced(content):
            return next((c for c in self.cells(content, number) if c.column == index), None)
        target = self._targets.get(index)
        if target is None:
            target = self._targets[index] = grammar.target(column_letters(index).encode("ascii"))
        found = target.search(content)
        if found is None:
            return None
        if found.group(4):  # attributes besides s and t: read them all
            cell = next(self.cells(found.group(0), number))
            cell.start, cell.end = found.start(), found.end()
            return cell
        style = found.group(2)
        s = style_index(style)
        kinds = self._kinds
        return CellInfo(
            index,
            kinds[s] if s < len(kinds) else PLAIN,
            found.group(3) or b"n",
            found.group(5),
            found.start(),
            found.end(),
            b' s="' + style + b'"' if style else b"",
        )

    def column(self, index: int, after: int) -> Iterator[tuple[int, Cell, int | None, CellInfo | None]]:
        """Each data row's cell of one column: row number, value, number format kind (None if not a
        number), and where the cell is in the row's content."""
        number = 0
        header = after
        shared: SharedStrings | None = None
        try:
            for _, m in self.scan(keep=False):
                if m is None:
                    continue
                attributes = m.group(1)
                found_number = ROW_NUMBER.match(attributes)
                if found_number is not None and number < int(found_number.group(1)) <= limits.MAX_ROWS:
                    number = int(found_number.group(1))
                else:
                    number = self.row_number(attributes, number)
                content = m.group(2)
                if number <= header or not content:
                    continue
                cell = self.locate(content, number, index)
                if cell is None:
                    yield number, None, None, None
                    continue
                inner = cell.inner
                if inner is not None and inner[:3] == b"<v>" and inner[-4:] == b"</v>" and cell.type in (b"s", b"n"):
                    # A plain value, the common case, read here without the general path.
                    raw = inner[3:-4]
                    try:
                        if cell.type == b"s":
                            if shared is None:
                                shared = self.shared_strings()
                            yield number, shared[parse_index(raw)], None, cell
                            continue
                        if cell.style == PLAIN or cell.style == SCIENTIFIC:
                            value = parse_number(raw)
                            yield number, value, cell.style if value is not None else None, cell
                            continue
                    except (ValueError, IndexError):
                        pass  # the general path says what is wrong
                value = self.value(cell, number)
                numeric = cell.type == b"n" and value is not None and not isinstance(value, str)
                yield number, value, cell.style if numeric else None, cell
        except MemoryError:
            raise InputError(f"{self.path}: out of memory at row {number:,}") from None

    def last_column(self, merged: bool = True) -> int:
        """The last column that any row uses, or any merged range when `merged` (the
        dimension a sheet declares may be wrong)."""
        last = 0
        number = 0
        tail = b""
        references: Pattern[bytes] | None = None
        for text, m in self.scan(keep=True):
            if m is None:
                if not merged:
                    continue
                # Merged ranges come after the rows; a range's empty cells are still the range's.
                tail = tail[-64:] + text
                for found in MERGED.finditer(tail):
                    last = max(last, column_index(found.group(1)))
                continue
            number = self.row_number(m.group(1), number)
            content = m.group(2)
            if not content:
                continue
            assert self._grammar is not None
            if references is None:
                references = re.compile(rb"<" + re.escape(self._grammar.prefix) + rb'c r="([A-Z]+)')
            if self._grammar.all_referenced(content):
                letters = references.findall(content)
                if letters:
                    last = max(last, max(column_index(x) for x in set(letters)))
            else:
                for cell in self.cells(content, number):
                    last = max(last, cell.column)
        return last
