"""A CSV file's dialect: the delimiter and quote the user names, checked once
for the command and the table alike, and the delimiter told from the head of
the file when none is named."""

from __future__ import annotations

from ..._files import records
from .. import vocabulary as flags
from ..tables import InputError

# Rows of the head compared to tell the delimiter.
DIALECT_ROWS = 100
DELIMITERS = ",;\t|"
TAB_NAMES = {"\\t": "\t", "tab": "\t", "TAB": "\t"}


def character(name: str, value: str | None) -> str | None:
    """The delimiter or quote `--name` gives (\\t or tab for a tab); InputError
    for anything but one ASCII character that can split a row."""
    if value is None:
        return None
    value = TAB_NAMES.get(value, value)
    # The scanner splits bytes of UTF-8: a character of more than one byte cannot be a delimiter.
    if len(value) != 1 or value in "\r\n\0" or not value.isascii():
        raise InputError(f"--{name} takes one ASCII character (\\t for a tab), not {value!r}")
    return value


def tell_delimiter(head: bytes, quote: str | None, complete: bool, path: str) -> str:
    """The delimiter the header line of `head` (UTF-8) uses; among several, the
    one that splits the most rows of the head into as many fields as the header.
    `complete`: the head is the whole file."""
    scores = []
    for candidate in DELIMITERS:
        rows, _, _ = records(head, ord(candidate), ord(quote) if quote else None, DIALECT_ROWS, final=complete)
        if not rows or len(rows[0]) < 2:
            continue
        width = len(rows[0])
        agreeing = sum(1 for row in rows[1:] if len(row) == width)
        scores.append((agreeing, width, candidate))
    if not scores:
        return "\t" if path.lower().endswith((".tsv", ".tab")) else ","
    scores.sort(reverse=True)
    if len(scores) > 1 and scores[0][:2] == scores[1][:2]:
        shown = " and ".join(repr(s[2]) for s in scores[:2])
        raise InputError(
            f"{path}: cannot tell the delimiter: the header line is split as well by {shown}; "
            f"name it with {flags.DELIMITER}"
        )
    return scores[0][2]
