"""tevora.gs1.parse over an Arrow column of GS1 payloads, against biip read
one payload at a time and against tevora.arrow.parse over plain cells.

    python python/bench/gs1_compare.py [--cells N] [--biip-sample S] [--repeats R]

The column mixes bracketed and scanner element strings (]C1/]d2 with GS
separators) and Digital Link URIs, with a batch, an expiry, a serial and a
weight in varying combinations. biip is timed on the first S cells and its
per-cell time scaled to N (it runs in pure Python, a cell at a time); the
figures are medians of R runs. The two tevora calls run in turn, and their
ratio is the median of each pair's. Targets: at least 100x biip's
throughput, at most 3x the time of tevora.arrow.parse over as many plain
cells.
"""

import argparse
import pathlib
import random
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "python"))
sys.path.insert(0, str(HERE))

import biip  # noqa: E402
import pyarrow as pa  # noqa: E402

import tevora.arrow  # noqa: E402
import tevora.gs1  # noqa: E402
from timing import median_ratio, median_seconds  # noqa: E402

GS = "\x1d"


def check_digit(thirteen):
    total = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(thirteen))
    return str((10 - total % 10) % 10)


def make_payloads(n, seed=2026):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        body = str(rng.randrange(10**12, 10**13))
        gtin = "0" + body[:-1] + check_digit(("0" + body)[:13])
        gtin = gtin[:13] + check_digit(gtin[:13])
        lot = f"L{rng.randrange(10**6)}"
        expiry = f"{rng.randrange(24, 35):02d}{rng.randrange(1, 13):02d}{rng.randrange(1, 29):02d}"
        serial = f"S{rng.randrange(10**8)}"
        kind = rng.randrange(4)
        if kind == 0:
            out.append(f"(01){gtin}(17){expiry}(10){lot}")
        elif kind == 1:
            out.append(f"]C101{gtin}17{expiry}10{lot}{GS}21{serial}")
        elif kind == 2:
            out.append(f"]d201{gtin}3103{rng.randrange(10**6):06d}10{lot}")
        else:
            out.append(f"https://id.gs1.org/01/{gtin}/10/{lot}?17={expiry}")
    return out


def make_plain(n, seed=2026):
    rng = random.Random(seed)
    return [str(rng.randrange(10**12, 10**13)) for _ in range(n)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1_000_000)
    parser.add_argument("--biip-sample", type=int, default=20_000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    payloads = make_payloads(args.cells)
    column = pa.array(payloads, pa.string())
    plain = pa.array(make_plain(args.cells), pa.string())
    sample = payloads[: args.biip_sample]

    gs1_seconds, plain_seconds, ratio = median_ratio(
        lambda: tevora.gs1.parse(column), lambda: tevora.arrow.parse(plain), args.repeats
    )
    biip_sample_seconds = median_seconds(lambda: [biip.parse(p) for p in sample], max(1, args.repeats // 2))
    biip_seconds = biip_sample_seconds * args.cells / len(sample)

    table = pa.array(tevora.gs1.parse(column))
    assert table.field("is_gtin").false_count == 0, "every generated payload holds a GTIN"

    print(f"{args.cells:,} Arrow cells of GS1 payloads (median of {args.repeats} runs)")
    print(f"  tevora.gs1.parse:               {gs1_seconds:8.3f} s  {args.cells / gs1_seconds / 1e6:7.2f} M cells/s")
    print(
        f"  biip.parse, per item:           {biip_seconds:8.3f} s  {args.cells / biip_seconds / 1e6:7.4f} M cells/s"
        f"  (timed on {len(sample):,} cells, scaled)"
    )
    print(
        f"  tevora.arrow.parse, plain cells:{plain_seconds:8.3f} s  {args.cells / plain_seconds / 1e6:7.2f} M cells/s"
    )
    print(f"  speed-up over biip:  {biip_seconds / gs1_seconds:8.0f}x   (target >= 100x)")
    print(f"  time over plain parse:  {ratio:5.2f}x   (target <= 3x)")


if __name__ == "__main__":
    main()
