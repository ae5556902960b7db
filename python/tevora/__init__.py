"""GTIN parsing, canonicalisation, match keys and GS1 classification."""

from typing import TYPE_CHECKING, Any

from ._tevora import (
    DOMAIN_MAX_DIGITS,
    DOMAIN_MIN_DIGITS,
    Gtin14,
    GtinKey,
    Parsed,
    key,
    key_strings,
    parse,
    parse_many,
    store_form,
    store_form_many,
)

if TYPE_CHECKING:
    from ._report import Report, report

# The one place the version is written; CMake and the build backend read it here.
__version__ = "0.1.0"

__all__ = [
    "DOMAIN_MIN_DIGITS",
    "DOMAIN_MAX_DIGITS",
    "Gtin14",
    "GtinKey",
    "Parsed",
    "parse",
    "store_form",
    "key",
    "store_form_many",
    "key_strings",
    "parse_many",
    "Report",
    "report",
]


def __getattr__(name: str) -> Any:
    # The notebook report loads on first use: `python -m tevora` imports this
    # package before the command's signal handlers exist, so it stays small.
    if name in ("Report", "report"):
        from . import _report

        return getattr(_report, name)
    raise AttributeError(f"module 'tevora' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"Report", "report"})
