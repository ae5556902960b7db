"""The bounds a workbook is read and written within: the format's own, and
those that keep a hostile zip from taking the memory. Read at each use, so
that tests may lower them."""

from __future__ import annotations

from ..vocabulary import CELL_TEXT_LIMIT


# The format's own limits.
MAX_ROWS = 1_048_576
MAX_COLUMNS = 16_384
MAX_TEXT = CELL_TEXT_LIMIT
# Inflating stops at this many times the member's compressed size, once past the floor:
# sheet XML compresses 5 to 30 times, whitespace and repeated cells about a thousand.
MAX_RATIO = 250
RATIO_FLOOR = 64 << 20
# One row's XML: 16,384 cells of a few dozen bytes fit many times over; anything longer
# is a single huge cell or not a sheet.
MAX_ROW_BYTES = 16 << 20
# Workbook parts read whole (workbook, relationships, styles): a real one is kilobytes.
MAX_PART_BYTES = 64 << 20
READ_BYTES = 1 << 20
MAX_NUMBER_BYTES = 64
# Cells handed to the report, or rows held by clean, at a time; and their text in bytes.
CHUNK_CELLS = 1 << 16
CHUNK_BYTES = 8 << 20
