"""tevora where validation happens: a pandera check on a polars frame, and a pydantic model.

    python3 python/bench/validation.py [--rows N] [--repeats R]

In one process, on N rows (default 1,000,000) of compare.py's mix:
- `Check.gtin()` in a polars schema's validate against `tevora.arrow.store_form`
  over the same column, and against the same check written with
  `element_wise=True` around `tevora.parse` (run once: it is slow);
- a pydantic model with a `Gtin` field validating N dicts against the same
  model with the regular expression and `zfill` users write today, over the
  codes both accept (as 13- and 12-digit texts).
Times are medians of R runs, taken in turns; each ratio is of times from
this same run.
"""

import argparse
import pathlib
import re
import statistics
import sys
import time
from typing import Annotated, List

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "python"))
sys.path.insert(0, str(HERE))

import pandera.polars as pa  # noqa: E402
import polars as pl  # noqa: E402
from pydantic import BaseModel, BeforeValidator, TypeAdapter  # noqa: E402

import tevora  # noqa: E402
import tevora.arrow  # noqa: E402
import tevora.pandera  # noqa: E402
from compare import make_column  # noqa: E402
from tevora.pydantic import Gtin  # noqa: E402

_BY_HAND = re.compile(r"\d{8}|\d{12,14}")


def by_hand(value):
    text = str(value).strip()
    if not _BY_HAND.fullmatch(text):
        raise ValueError("not a GTIN")
    return text.zfill(14)


class WithGtin(BaseModel):
    gtin: Gtin


class WithRegex(BaseModel):
    gtin: Annotated[str, BeforeValidator(by_hand)]


def element_wise_gtin(cell):
    parsed = tevora.parse(cell)
    return parsed.is_gtin and parsed.gtin.check_digit_is_valid


def turns(contenders, repeats):
    """Median seconds of each contender, called in turns."""
    times = {name: [] for name in contenders}
    for _ in range(repeats):
        for name, work in contenders.items():
            start = time.perf_counter()
            work()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def validate(schema, frame):
    try:
        schema.validate(frame, lazy=True)
    except pa.errors.SchemaErrors:
        pass  # the mix has refused cells: the failure cases are part of the cost


def main(argv: List[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args(argv)
    n = args.rows

    parsed = tevora.parse_many(make_column(n))
    print(f"pandera on a {n:,}-row polars frame, CPython {sys.version.split()[0]}, polars {pl.__version__}")
    for label, cells in (
        ("the mix (refusals and wrong check digits among them)", [p.raw for p in parsed]),
        (
            "valid GTINs only (a column that passes)",
            [p.gtin.with_recomputed_check_digit().value for p in parsed if p.gtin],
        ),
    ):
        cells = (cells * (n // len(cells) + 1))[:n]
        frame = pl.DataFrame({"gtin": pl.Series(cells, dtype=pl.String)})
        column = frame["gtin"]
        schema = pa.DataFrameSchema({"gtin": pa.Column(str, pa.Check.gtin(), nullable=True)})
        floor = pa.DataFrameSchema(
            {
                "gtin": pa.Column(
                    str, pa.Check(lambda d: d.lazyframe.select(pl.col(d.key).is_not_null() | True)), nullable=True
                )
            }
        )
        slow = pa.DataFrameSchema(
            {"gtin": pa.Column(str, pa.Check(element_wise_gtin, element_wise=True), nullable=True)}
        )
        tevora.arrow.store_form(column)
        validate(schema, frame)  # the check-digit tables are made once per process
        t = turns(
            {
                "store_form": lambda column=column: tevora.arrow.store_form(column),
                "check": lambda schema=schema, frame=frame: validate(schema, frame),
                "floor": lambda floor=floor, frame=frame: validate(floor, frame),
            },
            args.repeats,
        )
        start = time.perf_counter()
        validate(slow, frame)
        t_slow = time.perf_counter() - start
        print(f"  {label}:")
        print(f"    tevora.arrow.store_form           {t['store_form'] * 1e3:9.1f} ms")
        print(
            f"    schema.validate, Check.gtin()     {t['check'] * 1e3:9.1f} ms  {t['check'] / t['store_form']:5.2f}x store_form"
        )
        print(f"    pandera's own cost (a check that does nothing) {t['floor'] * 1e3:.1f} ms")
        print(
            f"    element_wise=True around parse    {t_slow * 1e3:9.1f} ms  Check.gtin() {t_slow / t['check']:5.1f}x faster"
        )

    import pydantic

    codes = [p.gtin.shortest for p in parsed if p.gtin and len(p.gtin.shortest) in (12, 13)]
    dicts = [{"gtin": c} for c in (codes * (n // len(codes) + 1))[:n]]
    with_gtin, with_regex = TypeAdapter(List[WithGtin]), TypeAdapter(List[WithRegex])
    assert [m.gtin for m in with_gtin.validate_python(dicts[:1000])] == [
        m.gtin for m in with_regex.validate_python(dicts[:1000])
    ]
    t = turns(
        {"gtin": lambda: with_gtin.validate_python(dicts), "regex": lambda: with_regex.validate_python(dicts)},
        args.repeats,
    )
    print(f"pydantic {pydantic.VERSION}: a model of one field, {n:,} dicts (12- and 13-digit texts)")
    print(f"    regular expression and zfill      {t['regex']:9.2f} s")
    print(
        f"    Gtin                              {t['gtin']:9.2f} s  {t['gtin'] / t['regex']:5.2f}x the regular expression's time"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
