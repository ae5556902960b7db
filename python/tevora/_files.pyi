"""tevora over files: the report's tally and the CSV scanner, in C++ with no Python object per row."""

from typing import TypedDict, final
from collections.abc import Sequence

# One problem cell for `check --rows-csv`: row, raw text, reason (the refusal's,
# else "wrong_check_digit", else "flagged"), message (the refusal's, or "the
# check digit should be N", or ""), flags (names joined by spaces, from
# "looks_like_internal_code", "measure_field_looks_zeroed",
# "restricted_circulation", "publication_or_coupon", "probably_lost_digits").
Problem = tuple[int, str, str, str, str]
# A cell shown as an example: its row, its raw text.
Example = tuple[int, str]

class Summary(TypedDict):
    """Everything the report renders, from `Tally.summary`. Lists of examples
    hold the first few cells of their kind."""

    cells: int
    gtins: int
    valid: int
    cleaned: int
    scientific: int
    scientific_examples: list[Example]
    lost_digits: int
    lost_digits_examples: list[Example]
    duplicates: int
    ragged: int
    stray_quotes: int
    collision_keys: int
    collision_rows: int
    distinct_keys: int
    memory: int
    # (row, raw, the check digit it should have)
    wrong: list[tuple[int, str, int]]
    # (reason, count, message, examples), in the order first seen
    refused: list[tuple[str, int, str, list[Example]]]
    # (name, count, examples), every kind of cleaning
    cleaning: list[tuple[str, int, list[Example]]]
    # (name, count): GTIN-8, GTIN-12, GTIN-13, GTIN-14
    encodings: list[tuple[str, int]]
    # (name, count, description)
    allocations: list[tuple[str, int, str]]
    # (name, count, examples), every flag
    flags: list[tuple[str, int, list[Example]]]
    # (key, [(row, gtin)], rows with the key), the first `collisions` keys
    collisions: list[tuple[str, list[tuple[int, str]], int]]

@final
class Tally:
    """Everything `tevora check` reports about one column, gathered chunk by chunk.

    Collisions are tracked in a hash set of packed keys: at most 24 bytes per
    distinct GTIN. `problems=True` keeps the problem cells until drained."""

    def __init__(self, *, problems: bool = False) -> None: ...
    # Cells as the column functions take them (str, int, float, None), converted
    # by the same code; `lost_digits` holds indexes into `cells` of numeric cells
    # that probably lost digits in scientific notation.
    def add(self, first_row: int, cells: Sequence[object], lost_digits: Sequence[int] | None = None) -> None: ...
    # An Arrow array or stream (PyCapsule interface), read in place by the
    # Arrow module's cell reader; TypeError for any other object or a type it
    # does not read, so that the caller can fall back to lists.
    def add_arrow(self, first_row: int, column: object) -> None: ...
    # The problem cells gathered since the last call, in row order.
    def take_problems(self) -> list[Problem]: ...
    # Everything the report renders (`Summary`); at most `collisions` colliding keys.
    def summary(self, collisions: int = 10) -> Summary: ...
    @property
    def cells(self) -> int: ...
    @property
    def gtins(self) -> int: ...
    @property
    def valid(self) -> int: ...
    @property
    def refused_count(self) -> int: ...  # refused cells that are not empty
    @property
    def lost_digits(self) -> int: ...
    @property
    def distinct_keys(self) -> int: ...
    @property
    def memory(self) -> int: ...  # bytes held for collision tracking
    keep_problems: bool  # gather problem cells for take_problems (also set by problems=True)
    @property
    def organisations(self) -> dict[str, int]: ...  # GTINs by GS1 Member Organisation; "unassigned" for none
    gs1: bool  # tally a GS1 payload by the GTIN it holds (tevora check --gs1)
    @property
    def gs1_forms(self) -> dict[str, int]: ...  # with gs1: cells by form, zero counts left out
    @property
    def gs1_gtins(self) -> dict[str, int]: ...  # with gs1: GTINs read out of each form's cells
    @property
    def gs1_refused(self) -> dict[str, int]: ...  # with gs1: refused GS1 payloads by reason

@final
class CsvScanner:
    """Reads a CSV's bytes (UTF-8, any chunking) with the given dialect.

    `mode`: "check" feeds `tally` with the column's cells; "clean" also returns
    the output bytes: every byte copied but the content of accepted GTIN
    cells, which becomes the store form, and `added` columns appended at the
    end of each row (`gtin`, the GTIN's store form with GS1 payloads read for
    theirs, then `key`, then `explain`'s reason and message) after padding
    to `width` fields; "measure" only counts fields (`widest`). The first
    record is the header: it is not tallied, and in clean mode gets `added`
    names. Blank lines stay blank; a last row without terminator stays so.

    `feed` raises ValueError("line N is not valid UTF-8 (bytes ...)") and
    `finish` raises ValueError("line N: a quoted field opens here and never
    closes"), N the physical line where the quote opened. A cell longer than
    32,767 bytes (a spreadsheet cell's limit) is never a GTIN: it is kept as it
    is and tallied as refused with the reason "too_large"."""

    def __init__(
        self,
        *,
        delimiter: int,
        quote: int | None,
        column: int,
        mode: str,
        tally: Tally | None = None,
        key: bool = False,
        explain: bool = False,
        added: Sequence[str] = (),
        width: int = 0,
        quote_all: bool = False,
        ascii_messages: bool = False,
        gtin: bool = False,
    ) -> None: ...
    def feed(self, data: bytes) -> bytes: ...
    def finish(self) -> bytes: ...
    @property
    def rows(self) -> int: ...  # data records read (not the header)
    @property
    def line(self) -> int: ...  # the physical line being read, from 1
    @property
    def gtins(self) -> int: ...
    @property
    def changed(self) -> int: ...
    @property
    def kept(self) -> int: ...  # cells of the column kept as they were
    @property
    def ragged(self) -> int: ...  # records wider than the header
    @property
    def stray_quotes(self) -> int: ...  # fields with malformed quoting, kept byte for byte
    @property
    def widest(self) -> int: ...  # the most fields in one record so far
    @property
    def header_width(self) -> int: ...

# The first `limit` records of `data` (which need not end at a record's end; a
# cut last record is left out): their fields as text (invalid UTF-8 replaced),
# whether every field of each was quoted, and how many bytes they took.
# `final`: data is the whole file, so a last record without terminator counts.
# A blank line is a record of no fields.
def records(
    data: bytes, delimiter: int, quote: int | None, limit: int, final: bool = False
) -> tuple[list[list[str]], list[bool], int]: ...
