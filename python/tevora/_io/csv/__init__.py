"""CSV and TSV: `open_table` gives the `Table` over the native scanner."""

from .table import CsvTable, open_table

__all__ = ["CsvTable", "open_table"]
