"""Workbooks (.xlsx), read and written with the standard library alone.

package   the zip: members inflated under a bomb guard, the output it is written to
xml       attributes, entities, encodings, member names, text escaped for a cell
styles    number formats (dates, times, scientific notation) and lost digits
shared    the shared strings
grammar   the sheet's XML as patterns; cells, column letters
sheet     one worksheet scanned: rows, cells, values, a column's cells
table     `XlsxTable`, the command's `Table` over a sheet; `open_table`
cleaning  what a chunk of the GTIN column becomes
editor    the workbook written back in place
writer    text cells, and a new workbook of one sheet
limits    the bounds it all works within
"""

from .grammar import column_letters
from .styles import DATE, ELAPSED, PLAIN, SCIENTIFIC, TIME, format_kind, lost_digits
from .table import XlsxTable, open_table
from .writer import WorkbookWriter, clean_to_workbook, inline_cell

__all__ = [
    "DATE",
    "ELAPSED",
    "PLAIN",
    "SCIENTIFIC",
    "TIME",
    "WorkbookWriter",
    "XlsxTable",
    "clean_to_workbook",
    "column_letters",
    "format_kind",
    "inline_cell",
    "lost_digits",
    "open_table",
]
