"""Text encodings: a codec named by the user checked once for every format,
a CSV file's encoding and byte order mark, and bad bytes said in one line."""

from __future__ import annotations

import codecs

from .. import vocabulary as flags
from ..tables import InputError

# Codecs that have text on both sides but are no file's encoding.
NOT_FILE_ENCODINGS = frozenset({"undefined", "punycode", "idna", "unicode-escape", "raw-unicode-escape"})
# Byte order marks, longest first: UTF-32's starts with UTF-16's.
BOMS = (
    (codecs.BOM_UTF32_LE, "utf-32-le"),
    (codecs.BOM_UTF32_BE, "utf-32-be"),
    (codecs.BOM_UTF8, "utf-8"),
    (codecs.BOM_UTF16_LE, "utf-16-le"),
    (codecs.BOM_UTF16_BE, "utf-16-be"),
)
# Codecs whose byte order comes from a byte order mark.
ORDERED = {"utf-16": "UTF-16", "utf-32": "UTF-32"}


def text_encoding(name: str | None) -> str | None:
    """`name` when it names a codec that text files are written in; InputError otherwise."""
    if name is not None:
        text_codec(name)
    return name


def text_codec(name: str) -> codecs.CodecInfo:
    try:
        info = codecs.lookup(name)
    except (LookupError, ValueError):
        raise InputError(f"unknown encoding {name!r}") from None
    if not getattr(info, "_is_text_encoding", True) or info.name in NOT_FILE_ENCODINGS:
        raise InputError(f"{name!r} is not a text encoding; name one such as utf-8, cp1252 or latin-1")
    return info


def file_encoding(shown: str, requested: str | None, head: bytes) -> tuple[str, bytes]:
    """The codec to read with (one with no byte order mark of its own), and
    the byte order mark the file starts with."""
    if requested is None:
        for bom, name in BOMS:
            if head.startswith(bom):
                return name, bom
        return "utf-8", b""
    name = text_codec(requested).name
    if name in ("utf-8", "utf-8-sig"):
        return "utf-8", codecs.BOM_UTF8 if head.startswith(codecs.BOM_UTF8) else b""
    if name in ORDERED:
        for bom, ordered in BOMS:
            if ordered.startswith(name) and head.startswith(bom):
                return ordered, bom
        raise InputError(
            f"{shown}: no byte order mark for {ORDERED[name]}; name the byte order, "
            f"{flags.ENCODING} {name}-le or {flags.ENCODING} {name}-be"
        )
    for bom, ordered in BOMS:
        if ordered == name and head.startswith(bom):
            return name, bom
    return name, b""


def encodes(encoding: str, text: str) -> bool:
    try:
        text.encode(encoding)
    except UnicodeEncodeError:
        return False
    return True


def undecodable(shown: str, data: bytes, error: UnicodeDecodeError, encoding: str, line: int = 1) -> str:
    """The one-line message for bytes that do not decode, naming their line."""
    before = data[: error.start]
    if encoding != "UTF-8":
        before = codecs.decode(before, encoding, "replace").encode("utf-8")
    line += before.count(b"\n") or before.count(b"\r")
    bad = " ".join(f"0x{b:02x}" for b in error.object[error.start : error.end][:4])
    return (
        f"{shown}: line {line} is not valid {encoding} (bytes {bad}); "
        f"name the file's encoding with {flags.ENCODING}, for example {flags.ENCODING} cp1252"
    )
