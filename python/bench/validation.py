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
import gc
import pathlib
import re
import statistics
import sys
import time
from typing import Annotated

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "python"))
sys.path.insert(0, str(HERE))

import pandera.polars as pa  # noqa: E402
import polars as pl  # noqa: E402
from pydantic import BaseModel, BeforeValidator  # noqa: E402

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


def each(model, dicts):
    """One model per dict, as a service validates payloads (a list of a million models would time the collector)."""
    validate = model.model_validate
    for d in dicts:
        validate(d)


def validate(schema, frame):
    try:
        schema.validate(frame, lazy=True)
    except pa.errors.SchemaErrors:
        pass  # the mix has refused cells: the failure cases are part of the cost


def main(argv: list[str]) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args(argv)
    n = args.rows
    parsed = tevora.parse_many(make_column(n))
    mix = [p.raw for p in parsed]
    valid = [p.gtin.with_recomputed_check_digit().value for p in parsed if p.gtin]
    codes = [p.gtin.shortest for p in parsed if p.gtin and len(p.gtin.shortest) in (12, 13)]
    del parsed
    pydantic_models(codes, n, args.repeats)
    del codes
    # The frames, and then no million Python objects left about: a pipeline's
    # polars frame has none, and with them the allocator behaves otherwise.
    frames = [
        ("the mix (refusals and wrong check digits among them)", frame_of(mix, n)),
        ("valid GTINs only (a column that passes)", frame_of(valid, n)),
    ]
    del mix, valid
    gc.collect()
    print(f"pandera on a {n:,}-row polars frame, CPython {sys.version.split()[0]}, polars {pl.__version__}")
    for label, (frame, outcome) in frames:
        pandera_check(label, frame, outcome, args.repeats)


def frame_of(cells, n):
    """The frame of n cells, and the check's outcome for each (for pandera's own floor)."""
    cells = (cells * (n // len(cells) + 1))[:n]
    frame = pl.DataFrame({"gtin": pl.Series(cells, dtype=pl.String)})
    outcome = pl.Series("gtin", [element_wise_gtin(c) if c is not None else None for c in cells], pl.Boolean)
    return frame, outcome


def pydantic_models(codes, n, repeats):
    import pydantic

    dicts = [{"gtin": c} for c in (codes * (n // len(codes) + 1))[:n]]
    assert [WithGtin.model_validate(d).gtin for d in dicts[:1000]] == [
        WithRegex.model_validate(d).gtin for d in dicts[:1000]
    ]
    # What was made before is not the collector's to walk again and again.
    gc.collect()
    gc.freeze()
    t = turns({"gtin": lambda: each(WithGtin, dicts), "regex": lambda: each(WithRegex, dicts)}, repeats)
    gc.unfreeze()
    print(f"pydantic {pydantic.VERSION}: a model of one field, model_validate of {n:,} dicts (12- and 13-digit texts)")
    print(f"    regular expression and zfill      {t['regex']:9.2f} s")
    print(f"    Gtin                              {t['gtin']:9.2f} s  {t['gtin'] / t['regex']:5.2f}x its time")


def pandera_check(label, frame, outcome, repeats):
    column = frame["gtin"]
    schema = pa.DataFrameSchema({"gtin": pa.Column(str, pa.Check.gtin(), nullable=True)})
    # pandera's own cost of the same outcome: a check that hands back the mask, made beforehand.
    floor = pa.DataFrameSchema(
        {"gtin": pa.Column(str, pa.Check(lambda d: d.lazyframe.select(pl.lit(outcome))), nullable=True)}
    )
    slow = pa.DataFrameSchema({"gtin": pa.Column(str, pa.Check(element_wise_gtin, element_wise=True), nullable=True)})
    validate(schema, frame)
    t = turns(
        {
            "store_form": lambda: tevora.arrow.store_form(column),
            "check": lambda: validate(schema, frame),
            "floor": lambda: validate(floor, frame),
        },
        repeats,
    )
    start = time.perf_counter()
    validate(slow, frame)
    t_slow = time.perf_counter() - start
    ratio = t["check"] / t["store_form"]
    print(f"  {label}:")
    print(f"    tevora.arrow.store_form           {t['store_form'] * 1e3:9.1f} ms")
    print(f"    schema.validate, Check.gtin()     {t['check'] * 1e3:9.1f} ms  {ratio:5.2f}x store_form")
    print(f"    pandera, the same outcome given   {t['floor'] * 1e3:9.1f} ms")
    print(
        f"    element_wise=True around parse    {t_slow * 1e3:9.1f} ms  Check.gtin() {t_slow / t['check']:5.1f}x faster"
    )


if __name__ == "__main__":
    main(sys.argv[1:])
