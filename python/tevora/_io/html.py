"""The report as one self-contained HTML page, drawn from the --json document.

Everything shown comes from `Report.as_dict()`, the document `--json` writes,
so the page, the JSON and the text report cannot disagree. The page needs no
network and no script: CSS and SVG are inline, example rows open with
<details>. Every text from the input goes through `html.escape`, after the
text report's own quoting of cells (`_shown`), so a cell reads the same in
both. All CSS is scoped under `.tevora-report`, so the same markup sits in a
notebook's output as a fragment.

The bar charts are a list (`CHARTS`): a later section is one more entry.
"""

from __future__ import annotations

import datetime
import html
from dataclasses import dataclass
from typing import Any
from collections.abc import Callable, Sequence

from .report import CLEANING, FLAGS, HOW_FOUND, _shown
from .vocabulary import LOST_DIGITS

# The longest bar, as a share of the chart's width: the rest holds its label.
BAR_SPAN = 75.0
BAR_HEIGHT = 14
# Each bar's name sits above it, its count and share at its end.
BAR_ROW = 36


@dataclass(frozen=True)
class Bar:
    """One bar of a chart: `key` names it in the document, `label` on the page."""

    key: str
    label: str
    count: int
    note: str = ""
    examples: Sequence[dict[str, Any]] = ()


@dataclass(frozen=True)
class Chart:
    """A section of bars: `bars` reads them from the document; a chart with
    no bars is left out."""

    key: str
    title: str
    bars: Callable[[dict[str, Any]], list[Bar]]
    intro: str = ""


def _refused(doc: dict[str, Any]) -> list[Bar]:
    return [
        Bar(reason, reason.replace("_", " "), item["count"], item["message"], item["examples"])
        for reason, item in doc["refused"].items()
    ]


def _changed_numbers(doc: dict[str, Any]) -> list[Bar]:
    found = [
        Bar(
            "scientific_notation",
            "in scientific notation",
            doc["scientific_notation"]["count"],
            "a spreadsheet turned these codes into numbers and lost digits",
            doc["scientific_notation"]["examples"],
        ),
        Bar(
            "lost_digits",
            LOST_DIGITS,
            doc["lost_digits"]["count"],
            "numbers with few significant digits: kept as they are",
            doc["lost_digits"]["examples"],
        ),
    ]
    return [bar for bar in found if bar.count]


def _cleaning(doc: dict[str, Any]) -> list[Bar]:
    labels = dict(CLEANING)
    return [
        Bar(name, labels.get(name, name), item["count"], "", item["examples"])
        for name, item in doc["cleaning"].items()
        if name != "cleaned"
    ]


def _encodings(doc: dict[str, Any]) -> list[Bar]:
    ordered = sorted(doc["encodings"].items(), key=lambda item: int(item[0][5:]) if item[0][5:].isdigit() else 99)
    return [Bar(name, name, count) for name, count in ordered]


def _allocations(doc: dict[str, Any]) -> list[Bar]:
    return [
        Bar(name, name.replace("_", " "), item["count"], item["description"])
        for name, item in doc["allocations"].items()
    ]


def _flags(doc: dict[str, Any]) -> list[Bar]:
    labels = dict(FLAGS)
    return [
        Bar(name, labels.get(name, name), item["count"], "", item["examples"]) for name, item in doc["flags"].items()
    ]


CHARTS: list[Chart] = [
    Chart("refused", "Refusals by reason", _refused, "Cells that hold no GTIN, kept as they are."),
    Chart("changed_numbers", "Numbers a spreadsheet changed", _changed_numbers),
    Chart("cleaning", "Cleaned to read", _cleaning, "GTINs read once this was taken away."),
    Chart("encodings", "Encodings", _encodings),
    Chart("allocations", "Allocations", _allocations),
    Chart("flags", "Heuristic flags", _flags),
]

# The headline's parts, in the order the stacked bar draws them; they add up to the cells.
PARTS = (
    ("valid", "GTINs, check digit valid"),
    ("wrong", "GTINs, check digit wrong"),
    ("refused", "refused (not empty)"),
    ("empty", "empty"),
)


def headline(doc: dict[str, Any]) -> dict[str, int]:
    """The stacked bar's counts; `empty` is every refused cell that is not counted as refused."""
    gtins = doc["gtins"]
    return {
        "valid": gtins["valid_check_digit"],
        "wrong": gtins["wrong_check_digit"],
        "refused": doc["refused_count"],
        "empty": doc["cells"] - gtins["total"] - doc["refused_count"],
    }


def render(doc: dict[str, Any], *, when: datetime.datetime | None = None, fragment: bool = False) -> str:
    """The page (or, with `fragment`, a <div> for a notebook) showing `doc`."""
    body = _body(doc, when)
    if fragment:
        return f'<div class="tevora-report"><style>{CSS}</style>{body}</div>'
    title = html.escape(f"tevora check: {_plain(doc['file'])}, column {_shown(doc['column'])}")
    return (
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        '<meta name="color-scheme" content="light dark">'
        f"<title>{title}</title><style>{PAGE_CSS}{CSS}</style></head>"
        f'<body><main class="tevora-report">{body}</main></body></html>\n'
    )


def _body(doc: dict[str, Any], when: datetime.datetime | None) -> str:
    out = [_heading(doc, when), _headline(doc)]
    for chart in CHARTS:
        bars = chart.bars(doc)
        if bars:
            out.append(_chart(chart, bars, doc["cells"]))
    out.append(_collisions(doc))
    return "".join(out)


# ---- Pieces ----------------------------------------------------------------------


def _e(value: Any) -> str:
    return html.escape(str(value), quote=True)


def _plain(text: str) -> str:
    """A name shown as it is, but for what no page may hold: control
    characters, lone surrogates and noncharacters, written as \\u{hex}."""
    return "".join(f"\\u{{{ord(c):x}}}" if _unfit(c) else c for c in text)


def _unfit(c: str) -> bool:
    code = ord(c)
    return (
        code < 0x20
        or 0x7F <= code < 0xA0
        or 0xD800 <= code < 0xE000
        or 0xFDD0 <= code < 0xFDF0
        or code & 0xFFFE == 0xFFFE
    )


def _n(count: int) -> str:
    return f"{count:,}"


def share(count: int, cells: int) -> str:
    """A count as a share of the cells, as the text report writes it."""
    return f"{100 * count / cells:.1f}%" if cells else "-"


def _heading(doc: dict[str, Any], when: datetime.datetime | None) -> str:
    facts = [("File", _plain(doc["file"]))]
    if "sheet" in doc:
        facts.append(("Sheet", _shown(doc["sheet"])))
    facts.append(("Column", f"{_shown(doc['column'])} ({HOW_FOUND.get(doc['found_by'], doc['found_by'])})"))
    if when is not None:
        facts.append(("Checked", when.strftime("%Y-%m-%d %H:%M %Z").strip()))
    facts.append(("tevora", doc.get("tevora_version", "")))
    listed = "".join(f'<div><dt>{_e(k)}</dt><dd data-fact="{_e(k.lower())}">{_e(v)}</dd></div>' for k, v in facts)
    return f'<header><h1>What the GTIN column holds</h1><dl class="facts">{listed}</dl></header>'


def _headline(doc: dict[str, Any]) -> str:
    cells = doc["cells"]
    parts = headline(doc)
    labels = dict(PARTS)
    segments, start = [], 0.0
    for key, count in parts.items():
        width = 100 * count / cells if cells else 0.0
        if count:
            segments.append(
                f'<rect class="part-{key}" x="{start:.3f}%" y="0" width="{width:.3f}%" height="28">'
                f"<title>{_e(labels[key])}: {_n(count)} ({share(count, cells)})</title></rect>"
            )
        start += width
    bar = f'<svg class="stack" width="100%" height="28" aria-hidden="true">{"".join(segments)}</svg>'
    rows = "".join(
        f'<tr data-part="{key}"><th scope="row"><span class="key part-{key}"></span>{_e(labels[key])}</th>'
        f'<td class="count">{_n(count)}</td><td class="share">{share(count, cells)}</td></tr>'
        for key, count in parts.items()
    )
    gtins = doc["gtins"]
    cleaned = doc["cleaning"]["cleaned"]
    numbers = (
        f'<div class="numbers">'
        f'<p><span class="big" data-number="cells">{_n(cells)}</span> cells read</p>'
        f'<p><span class="big" data-number="gtins">{_n(gtins["total"])}</span> GTINs '
        f"({share(gtins['total'], cells)})</p>"
        f'<p><span class="big" data-number="refused">{_n(doc["refused_count"])}</span> refused</p>'
        f'<p><span class="big" data-number="cleaned">{_n(cleaned)}</span> cleaned to read</p></div>'
    )
    table = (
        '<table class="parts"><caption>Every cell, once</caption>'
        '<thead><tr><th scope="col">kind</th><th scope="col">cells</th><th scope="col">share</th></tr></thead>'
        f"<tbody>{rows}</tbody></table>"
    )
    wrong = [
        f"row {_n(x['row'])}: <q>{_e(_shown(x['raw']))}</q> (expected {_e(x['expected_check_digit'])})"
        for x in gtins["wrong_check_digit_examples"]
    ]
    examples = _examples("Wrong check digits", wrong, gtins["wrong_check_digit"], "wrong")
    return f'<section id="headline">{numbers}{bar}{table}{examples}</section>'


def _chart(chart: Chart, bars: list[Bar], cells: int) -> str:
    most = max(bar.count for bar in bars) or 1
    drawn = []
    for i, bar in enumerate(bars):
        y = i * BAR_ROW
        width = BAR_SPAN * bar.count / most
        drawn.append(
            f'<text x="0" y="{y + 12}">{_e(bar.label)}</text>'
            f'<rect x="0" y="{y + 16}" width="{width:.3f}%" height="{BAR_HEIGHT}"></rect>'
            f'<text class="value" x="{width:.3f}%" dx="5" y="{y + 27}">'
            f"{_n(bar.count)} \u00b7 {share(bar.count, cells)}</text>"
        )
    height = len(bars) * BAR_ROW
    svg = f'<svg class="bars" width="100%" height="{height}" aria-hidden="true">{"".join(drawn)}</svg>'
    notes = any(bar.note for bar in bars)
    rows = "".join(
        f'<tr data-chart="{_e(chart.key)}" data-key="{_e(bar.key)}"><th scope="row">{_e(bar.label)}</th>'
        f'<td class="count">{_n(bar.count)}</td><td class="share">{share(bar.count, cells)}</td>'
        + (f'<td class="note">{_e(bar.note)}</td>' if notes else "")
        + "</tr>"
        for bar in bars
    )
    table = (
        f"<table><caption>{_e(chart.title)}</caption>"
        '<thead><tr><th scope="col">what</th><th scope="col">cells</th><th scope="col">share</th>'
        + ('<th scope="col">note</th>' if notes else "")
        + f"</tr></thead><tbody>{rows}</tbody></table>"
    )
    examples = "".join(
        _examples(
            bar.label,
            [f"row {_n(x['row'])}: <q>{_e(_shown(x['raw']))}</q>" for x in bar.examples],
            bar.count,
            f"{chart.key}-{bar.key}",
        )
        for bar in bars
        if bar.examples
    )
    intro = f"<p>{_e(chart.intro)}</p>" if chart.intro else ""
    return (
        f'<section id="{_e(chart.key)}"><h2>{_e(chart.title)}</h2>{intro}'
        f'<div class="chart">{svg}{table}</div>{examples}</section>'
    )


def _examples(label: str, shown: list[str], count: int, key: str) -> str:
    if not shown:
        return ""
    more = count - len(shown)
    items = "".join(f"<li>{line}</li>" for line in shown)
    if more > 0:
        items += f'<li class="more">\u2026 and {_n(more)} more</li>'
    return (
        f'<details data-examples="{_e(key)}"><summary>{_e(label)}: the first rows</summary><ul>{items}</ul></details>'
    )


def _collisions(doc: dict[str, Any]) -> str:
    found = doc["key_collisions"]
    groups = []
    for group in found["examples"]:
        rows = ", ".join(f"{_e(r['gtin'])} (row {_n(r['row'])})" for r in group["rows"])
        more = group["count"] - len(group["rows"])
        if more > 0:
            rows += f" and {_n(more)} more"
        groups.append(f'<li data-key="{_e(group["key"])}">{rows}</li>')
    if found["keys"] > len(found["examples"]):
        groups.append(f'<li class="more">\u2026 and {_n(found["keys"] - len(found["examples"]))} more keys</li>')
    listed = f"<ul>{''.join(groups)}</ul>" if groups else ""
    facts = [
        ("collision_keys", "Match keys shared by GTINs that differ", found["keys"]),
        ("collision_rows", "Rows with such a key", found["rows"]),
        ("duplicate_rows", "Rows repeating the GTIN of an earlier row", doc["duplicate_rows"]),
    ]
    if "csv" in doc:
        facts.append(("ragged_rows", "CSV rows wider than the header", doc["csv"]["ragged_rows"]))
        facts.append(("stray_quotes", "CSV fields with stray quotes, read as they stand", doc["csv"]["stray_quotes"]))
    rows = "".join(
        f'<tr data-fact="{key}"><th scope="row">{_e(label)}</th><td class="count">{_n(count)}</td></tr>'
        for key, label, count in facts
    )
    return (
        '<section id="collisions"><h2>Match-key collisions and duplicates</h2>'
        "<p>Records that match only once check digits are ignored.</p>"
        f"<table><tbody>{rows}</tbody></table>{listed}</section>"
    )


# The page's own, kept out of a notebook's fragment: the report's background
# reaches the window's edges, and it prints on A4.
PAGE_CSS = """
html{background:#fff}body{margin:0}
@media (prefers-color-scheme:dark){html{background:#0d1117}}
@media print{html{background:#fff}}
@page{size:A4;margin:15mm}"""

CSS = """
.tevora-report{--fg:#1b1f24;--muted:#57606a;--bg:#fff;--line:#d0d7de;--bar:#4a6fa5;
--valid:#2e7d32;--wrong:#d98200;--refused:#c62828;--empty:#9aa0a6;
color:var(--fg);background:var(--bg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;
max-width:64rem;margin:0 auto;padding:1rem}
@media (prefers-color-scheme:dark){.tevora-report{--fg:#e6edf3;--muted:#9da7b3;--bg:#0d1117;--line:#30363d;
--bar:#6e9bd8;--valid:#57ab5a;--wrong:#e0a030;--refused:#e5534b;--empty:#636e7b}}
.tevora-report h1{font-size:1.5rem;margin:0 0 .5rem}
.tevora-report h2{font-size:1.15rem;margin:1.6rem 0 .4rem;border-bottom:1px solid var(--line)}
.tevora-report .facts{display:flex;flex-wrap:wrap;gap:.2rem 1.5rem;margin:0;color:var(--muted)}
.tevora-report .facts dt{display:inline;font-weight:600}
.tevora-report .facts dt::after{content:": "}
.tevora-report .facts dd{display:inline;margin:0;overflow-wrap:anywhere}
.tevora-report .numbers{display:flex;flex-wrap:wrap;gap:.5rem 2rem;margin:1rem 0 .5rem}
.tevora-report .numbers p{margin:0}
.tevora-report .big{font-size:1.6rem;font-weight:700;display:block}
.tevora-report svg{display:block;overflow:visible}
.tevora-report svg text{fill:var(--fg);font-size:12px}
.tevora-report .bars rect{fill:var(--bar)}
.tevora-report svg text.value{fill:var(--muted);font-variant-numeric:tabular-nums}
.tevora-report .chart table{width:100%}
.tevora-report .part-valid{fill:var(--valid);background:var(--valid)}
.tevora-report .part-wrong{fill:var(--wrong);background:var(--wrong)}
.tevora-report .part-refused{fill:var(--refused);background:var(--refused)}
.tevora-report .part-empty{fill:var(--empty);background:var(--empty)}
.tevora-report .key{display:inline-block;width:.8em;height:.8em;margin-right:.4em;border-radius:2px}
.tevora-report .chart{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:1rem;align-items:start}
@media (max-width:700px){.tevora-report .chart{grid-template-columns:minmax(0,1fr)}}
.tevora-report table{border-collapse:collapse;margin:.5rem 0;font-variant-numeric:tabular-nums}
.tevora-report caption{text-align:left;font-weight:600;color:var(--muted)}
.tevora-report th,.tevora-report td{padding:.15rem .6rem .15rem 0;text-align:left;vertical-align:top;
border-bottom:1px solid var(--line)}
.tevora-report td.count,.tevora-report td.share{text-align:right;white-space:nowrap}
.tevora-report td.note{color:var(--muted);font-size:.9em}
.tevora-report details{margin:.3rem 0}
.tevora-report summary{cursor:pointer;color:var(--muted)}
.tevora-report ul{margin:.3rem 0;padding-left:1.2rem}
.tevora-report li{overflow-wrap:anywhere}
.tevora-report q{font-family:ui-monospace,"DejaVu Sans Mono",monospace;quotes:none}
@media print{.tevora-report{--fg:#000;--muted:#333;--bg:#fff;--line:#bbb;font-size:10pt;max-width:none;padding:0}
.tevora-report section{break-inside:avoid}.tevora-report summary{color:#000}}
"""
