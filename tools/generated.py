"""The command line every table generator shares: write the generated file, or
with --check fail when the committed one is not what the data gives."""

import argparse
import sys
from pathlib import Path


def write_or_check(description: str, output: Path, render, generator: str) -> None:
    """`render()` gives the file's text; `generator` is the script's name, for the message."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("-o", "--output", type=Path, default=output)
    parser.add_argument("--check", action="store_true", help="fail if OUTPUT is not current")
    args = parser.parse_args()
    text = render()
    if args.check:
        current = args.output.read_text(encoding="utf-8") if args.output.exists() else ""
        if current != text:
            sys.exit(f"{args.output} is out of date: run {generator}")
        return
    args.output.write_text(text, encoding="utf-8")
