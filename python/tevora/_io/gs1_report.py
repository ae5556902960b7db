"""The GS1 sections of `tevora check`'s report: the GTINs by GS1 Member
Organisation, and with --gs1 how many GTINs came from each form."""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

# The forms in the order the report names them, with their words.
FORMS = (
    ("plain", "plain cells"),
    ("bracketed", "bracketed element strings, (01)..."),
    ("unbracketed", "scanner element strings (]C1, GS)"),
    ("digital_link", "Digital Link URIs"),
)


def gs1_dict(tally: Any) -> dict[str, Any]:
    """The section as JSON: the cells and the GTINs of each form, and the GS1 payloads refused by reason."""
    cells, gtins = tally.gs1_forms, tally.gs1_gtins
    return {
        "forms": {name: {"cells": cells.get(name, 0), "gtins": gtins.get(name, 0)} for name, _ in FORMS},
        "refused": dict(sorted(tally.gs1_refused.items(), key=lambda item: -item[1])),
    }


def gs1_lines(tally: Any) -> list[str]:
    """The section as text lines, a blank line first."""
    section = gs1_dict(tally)
    out = ["", "GS1 payloads (--gs1): the GTINs read out of the cells of each form"]
    for name, words in FORMS:
        form = section["forms"][name]
        cells = f"{form['cells']:,} cell" + ("" if form["cells"] == 1 else "s")
        out.append(f"  {words + ':':<44}{form['gtins']:>12,} from {cells}")
    if section["refused"]:
        out.append("  GS1 payloads refused (counted as non_numeric above):")
        for reason, count in section["refused"].items():
            out.append(f"    {reason + ':':<42}{count:>12,}")
    return out


# The organisations the text report names; the rest are summed in one line.
ORGANISATIONS_SHOWN = 10


def organisations_dict(tally: Any) -> dict[str, int]:
    """GTINs by member organisation (or special range), most first."""
    return dict(sorted(tally.organisations.items(), key=lambda item: (-item[1], item[0])))


def organisations_lines(tally: Any, line: Callable[[str, int], None]) -> None:
    """The section's lines, written through the report's `line`."""
    found = list(organisations_dict(tally).items())
    for name, count in found[:ORGANISATIONS_SHOWN]:
        line(name, count)
    rest = found[ORGANISATIONS_SHOWN:]
    if rest:
        line(f"{len(rest)} more", sum(count for _, count in rest))
