"""What cleaning makes of a chunk of the GTIN column: the value to write in
each cell, and the added columns' cells."""

from __future__ import annotations

from collections.abc import Sequence

from ..._tevora import key_strings, parse_many, store_form_many
from ..tables import CleanOptions, CleanResult
from ..vocabulary import LOST_DIGITS_MESSAGE, LOST_DIGITS_REASON
from .styles import Cell, lost_digits


class CellCleaner:
    """What becomes of a chunk of the GTIN column: each cell's value to write, and the added columns."""

    def __init__(self, options: CleanOptions, result: CleanResult) -> None:
        self.options, self.result = options, result
        # Of the last chunk: which cells were taken for GTINs, the only ones written anew.
        self.accepted: list[bool] = []

    def clean(
        self, cells: list[Cell], kinds: Sequence[int | None], frozen: Sequence[bool] = ()
    ) -> tuple[list[Cell], list[list[str]]]:
        """`kinds`: each numeric cell's number format kind, None for others; `frozen`: cells
        never rewritten (formulas, booleans, errors)."""
        options, result = self.options, self.result
        stores, keys = store_form_many(cells), key_strings(cells)
        written: list[Cell] = []
        accepted = self.accepted = [False] * len(cells)
        # Numbers that probably lost digits keep them lost: no key, and no store form unless trusted.
        doubtful = [k is not None and lost_digits(c, k) for c, k in zip(cells, kinds, strict=True)]
        for j, cell in enumerate(cells):
            result.rows += 1
            if keys[j] is None or (frozen and frozen[j]) or (doubtful[j] and not options.trust_numbers):
                written.append(cell)
                result.kept += 1
                result.lost_digits += keys[j] is not None and doubtful[j] and not options.trust_numbers
            else:
                accepted[j] = True
                result.gtins += 1
                result.changed += stores[j] != cell
                written.append(stores[j])
        added: list[list[str]] = [[] for _ in cells]
        suspect = [d and not options.trust_numbers for d in doubtful]
        if options.gtin_column is not None:
            from ... import gs1

            for j, extra in enumerate(added):
                read = gs1.read(cells[j]) if isinstance(cells[j], (str, int)) or cells[j] is None else None
                extra.append("" if suspect[j] or read is None or (frozen and frozen[j]) else read.gtin or "")
        if options.key_column is not None:
            for j, extra in enumerate(added):
                extra.append("" if suspect[j] else keys[j] or "")
        if options.explain:
            refused = [j for j, k in enumerate(keys) if k is None]
            reasons = parse_many([cells[j] for j in refused])
            explained = {j: (p.reason or "", p.message or "") for j, p in zip(refused, reasons, strict=True)}
            for j, extra in enumerate(added):
                if suspect[j] and keys[j] is not None:
                    extra.extend([LOST_DIGITS_REASON, LOST_DIGITS_MESSAGE])
                else:
                    extra.extend(explained.get(j, ("", "")))
        return written, added
