"""A sheet's XML as regular expressions: rows, cells and their parts for the
namespace prefix the sheet uses, a cell found in a row, and column letters."""

from __future__ import annotations

import re
from re import Pattern


_COLUMNS: dict[bytes, int] = {}


def column_index(letters: bytes) -> int:
    """0 for A, 25 for Z, 26 for AA."""
    index = _COLUMNS.get(letters)
    if index is None:
        index = 0
        for letter in letters:
            index = index * 26 + (letter - 64)
        index -= 1
        if len(_COLUMNS) < 1 << 15:
            _COLUMNS[letters] = index
    return index


def column_letters(index: int) -> str:
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(65 + rest) + letters
    return letters


class Grammar:
    """The regular expressions for a sheet whose main namespace has this prefix (b"" for the default)."""

    def __init__(self, prefix: bytes) -> None:
        p = re.escape(prefix + b":") if prefix else b""
        self.prefix = prefix + b":" if prefix else b""
        self.sheet_data = re.compile(rb"<" + p + rb"sheetData\b[^>]*?(/?)>")
        # A row, or the end of the sheet's data.
        self.row = re.compile(
            rb"<" + p + rb"row\b([^>]*?)(?:/>|>(.*?)</" + p + rb"row>)|(</" + p + rb"sheetData>)", re.S
        )
        self.cell = re.compile(rb"<" + p + rb"c\b([^>]*?)(?:/>|>(.*?)</" + p + rb"c>)", re.S)
        self.value = re.compile(rb"<" + p + rb"v(?:\s[^>]*)?(?:/>|>(.*?)</" + p + rb"v>)", re.S)
        self.formula = re.compile(rb"<" + p + rb"f\b")
        self.ranged_formula = re.compile(rb"<" + p + rb"f\s([^>]*\bref\s*=[^>]*)>")
        self.inline = re.compile(rb"<" + p + rb"is\b[^>]*>(.*?)</" + p + rb"is>", re.S)
        self.phonetic = re.compile(rb"<" + p + rb"rPh\b.*?</" + p + rb"rPh>", re.S)
        self.text = re.compile(rb"<" + p + rb"t(?:\s[^>]*)?(?:/>|>(.*?)</" + p + rb"t>)", re.S)
        # Attributes in the order every known writer puts them.
        self.usual = re.compile(rb'\s+r="([A-Z]{1,3})(\d+)"(?:\s+s="(\d+)")?(?:\s+t="(\w+)")?\s*')
        self.cell_start = b"<" + self.prefix + b"c"
        self.cell_with_ref = b"<" + self.prefix + b'c r="'
        self.row_end = b"</" + self.prefix + b"row>"

    def target(self, letters: bytes) -> Pattern[bytes]:
        """The cell of one column in a row whose cells all lead with their reference."""
        p = re.escape(self.prefix)
        return re.compile(
            rb"<"
            + p
            + rb'c r="'
            + letters
            + rb'(\d+)"(?:\s+s="(\d+)")?(?:\s+t="(\w+)")?(\s+[^\s/>][^>]*?)?\s*(?:/>|>(.*?)</'
            + p
            + rb"c>)",
            re.S,
        )

    def all_referenced(self, content: bytes) -> bool:
        """Whether every cell of the row leads with its reference: then a column's cell is found by its letters."""
        # "<c" also starts <color> and <charset> in rich text: such a row takes the longer way.
        return content.count(self.cell_start) == content.count(self.cell_with_ref)


RANGE = re.compile(rb"([A-Z]{1,3})(\d{1,7})(?::([A-Z]{1,3})(\d{1,7}))?")
MERGED = re.compile(rb'<(?:[\w.-]+:)?mergeCell\s+ref="[A-Z]+\d+:([A-Z]+)\d+"')
SPANS = re.compile(rb'\bspans="(\d{1,9}):(\d{1,9})"')
ROW_NUMBER = re.compile(rb'\s+r="(\d{1,9})"')
ROOT_ANY = re.compile(rb"<(?:([\w.-]+):)?\w+\b([^>]*)>")
ROOT = re.compile(rb"<(?:([\w.-]+):)?worksheet\b([^>]*)>")


class CellInfo:
    """One cell as found in a row: column, style, type, contents (the bytes inside the element)."""

    __slots__ = ("column", "style", "type", "inner", "start", "end", "attributes")

    def __init__(
        self, column: int, style: int, type_: bytes, inner: bytes | None, start: int, end: int, attributes: bytes
    ) -> None:
        self.column, self.style, self.type, self.inner = column, style, type_, inner
        self.start, self.end, self.attributes = start, end, attributes
