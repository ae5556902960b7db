"""Workbooks (.xlsx): one worksheet read as it streams out of the zip, edited in place."""

from .table import (
    DATE,
    ELAPSED,
    PLAIN,
    SCIENTIFIC,
    TIME,
    WorkbookWriter,
    XlsxTable,
    clean_to_workbook,
    column_letters,
    inline_cell,
    lost_digits,
    open_table,
)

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
    "inline_cell",
    "lost_digits",
    "open_table",
]
