"""`tevora.report(column)`: what `tevora check` says about a file, for a
column in a notebook.

    >>> import tevora
    >>> r = tevora.report(["4006381333931", "4006381333932", "n/a", None])
    >>> r.to_dict()["gtins"]["total"], r.to_dict()["refused_count"]
    (2, 1)

The `Report` shows as the HTML page of `tevora check --html` in a notebook
(`_repr_html_`), as the text report in a console (`repr`), and `to_dict()`
is the document `tevora check --json` writes. Rows are numbered from 0, as
positions in the column.
"""

from __future__ import annotations

import copy
from typing import Any

__all__ = ["Report", "report"]

# Cells handed to the tally at a time, for a column read through a list.
_CHUNK = 1 << 16


class Report:
    """A column's report: the same counts, shares and example rows as
    `tevora check`'s. Made by `tevora.report`."""

    def __init__(self, document: dict[str, Any], text: str) -> None:
        self._document, self._text = document, text

    def to_dict(self) -> dict[str, Any]:
        """The --json document (a copy: changing it changes no later call)."""
        return copy.deepcopy(self._document)

    def to_html(self) -> str:
        """The report as a whole self-contained page, as `tevora check --html` writes it."""
        from ._io import html

        return html.render(self._document)

    def _repr_html_(self) -> str:
        from ._io import html

        return html.render(self._document, fragment=True)

    def __repr__(self) -> str:
        return self._text


def report(column: Any, name: str | None = None) -> Report:
    """The report on one column of cells: a list (or other sequence) of
    str, int, float and None, a pyarrow Array or ChunkedArray (or anything
    exporting the Arrow PyCapsule interface), a pandas Series or a polars
    Series. `name` names the column in the report (default: the Series'
    name)."""
    from ._io.report import Report as Tally

    if name is None:
        name = getattr(column, "name", None)
    tally = Tally(f"a {_kind(column)}", "" if name is None else str(name), "given")
    _add(tally, column)
    return Report(tally.as_dict(), tally.as_text())


def _kind(column: Any) -> str:
    module = type(column).__module__.split(".")[0]
    return f"{module} {type(column).__name__}" if module != "builtins" else type(column).__name__


def _add(tally: Any, column: Any) -> None:
    module = type(column).__module__.split(".")[0]
    if module == "pandas":
        from .pandas import _arrow_backed, cells

        if _arrow_backed(column):
            import pyarrow as pa

            tally.add_arrow(0, pa.chunked_array([pa.array(column.array)]))
            return
        column = cells(column)
    elif hasattr(column, "__arrow_c_stream__") or hasattr(column, "__arrow_c_array__"):
        tally.add_arrow(0, column)
        return
    if isinstance(column, (str, bytes)) or not hasattr(column, "__len__"):
        raise TypeError(f"report() takes a column of cells (a list, an Arrow array or a Series), not {_kind(column)}")
    for start in range(0, len(column), _CHUNK):
        tally.add(start, list(column[start : start + _CHUNK]))
