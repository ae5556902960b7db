"""The little XML a workbook needs, read with regular expressions: a start
tag's attributes, entities, the encoding a part is written in, a member's
name from a relationship, and text escaped for a cell."""

from __future__ import annotations

import codecs
import re
from re import Match
from collections.abc import Iterator

from ..csv.encoding import NOT_FILE_ENCODINGS


MAIN_NS = b"http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT_NS = b"http://purl.oclc.org/ooxml/spreadsheetml/main"

# XML that is not UTF-8 says so in its first bytes: a byte order mark, "<?" in UTF-16, or
# a declaration's encoding.
XML_HEAD_BYTES = 256
XML_MARKS = [
    (b"\xef\xbb\xbf", None),
    (b"\xff\xfe\x00\x00", "utf-32"),
    (b"\x00\x00\xfe\xff", "utf-32"),
    (b"\xff\xfe", "utf-16"),
    (b"\xfe\xff", "utf-16"),
    (b"<\x00?\x00", "utf-16-le"),
    (b"\x00<\x00?", "utf-16-be"),
]
# Codecs that have text on both sides but are no file's encoding.
XML_DECLARED_ENCODING = re.compile(rb"""^(\s*<\?xml\b[^>]*?\bencoding\s*=\s*["'])([^"']*)(["'])""")


def xml_encoding(head: bytes) -> str | None:
    """The encoding of XML that starts with these bytes, None for UTF-8; ValueError saying
    why for one that cannot be read."""
    for mark, encoding in XML_MARKS:
        if head.startswith(mark):
            return encoding
    declared = XML_DECLARED_ENCODING.match(head)
    if declared is None:
        return None
    name = declared.group(2).decode("ascii", "replace")
    try:
        info = codecs.lookup(name)
        ascii_based = "<?xml".encode(info.name) == b"<?xml" and "<?xml" == b"<?xml".decode(info.name)
    except (LookupError, UnicodeError, ValueError, TypeError):
        ascii_based = False
        info = None
    if info is None or not getattr(info, "_is_text_encoding", True) or info.name in NOT_FILE_ENCODINGS:
        raise ValueError(f"is XML in the encoding {name!r}, which is not read")
    if info.name == "utf-8":
        return None
    if not ascii_based:
        # Read as ASCII, the declaration names UTF-16 or UTF-32 and has no byte order mark.
        raise ValueError(f"says it is {name} but is not written in it")
    return info.name


def tag_attributes(tag: bytes) -> dict[bytes, bytes]:
    """A start tag's attributes by local name, their values unescaped."""
    return {m.group(1): unescape(m.group(2) if m.group(2) is not None else m.group(3)) for m in ATTRIBUTE.finditer(tag)}


ATTRIBUTE = re.compile(rb'(?:[\w.-]+:)?([\w.-]+)\s*=\s*(?:"([^"]*)"|\'([^\']*)\')')
ENTITY = re.compile(rb"&(#x[0-9a-fA-F]{1,8}|#[0-9]{1,10}|amp|lt|gt|quot|apos);")
NAMED = {b"amp": b"&", b"lt": b"<", b"gt": b">", b"quot": b'"', b"apos": b"'"}


def unescape(text: bytes) -> bytes:
    if b"&" not in text:
        return text

    def entity(m: Match[bytes]) -> bytes:
        name = m.group(1)
        if name.startswith(b"#x"):
            return chr(int(name[2:], 16)).encode("utf-8", "surrogatepass")
        if name.startswith(b"#"):
            return chr(int(name[1:])).encode("utf-8", "surrogatepass")
        return NAMED[name]

    try:
        return ENTITY.sub(entity, text)
    except (ValueError, OverflowError):
        return text


def elements(xml: bytes, name: bytes) -> Iterator[dict[bytes, bytes]]:
    """The attributes of every element of this local name, in document order."""
    for m in re.finditer(rb"<(?:[\w.-]+:)?" + name + rb"\b([^>]*)>", xml):
        yield tag_attributes(m.group(1))


def quoted(data: bytes) -> str:
    """Some bytes of the file, quoted on one line."""
    return repr(data[:40].decode("utf-8", "backslashreplace"))


def part_name(target: bytes) -> str:
    """A relationship's target as a member name: relative to xl/ unless it starts at the root."""
    name = target.decode("utf-8", "replace")
    if name.startswith("/"):
        return name[1:]
    parts: list[str] = ["xl"]
    for piece in name.split("/"):
        if piece == "..":
            if parts:
                parts.pop()
        elif piece and piece != ".":
            parts.append(piece)
    return "/".join(parts)


def namespace_prefix(prefix: bytes | None, attributes: bytes) -> bytes:
    """The prefix the sheet gives the spreadsheet namespace: b"" when it is the default one."""
    for m in re.finditer(rb'xmlns(?::([\w.-]+))?\s*=\s*["\']([^"\']*)["\']', attributes):
        if m.group(2) in (MAIN_NS, STRICT_NS) and m.group(1):
            return m.group(1)
        if m.group(2) in (MAIN_NS, STRICT_NS):
            return b""
    return prefix or b""


CONTROL = re.compile("[\x00-\x08\x0b-\x1f\ufffe\uffff]|_(?=x[0-9A-Fa-f]{4}_)")
SURROGATE = re.compile("[\ud800-\udfff]")


def escape_text(text: str) -> bytes:
    """Text as the content of a <t> element: XML-escaped, control characters in the format's _xHHHH_ escape."""
    if "&" in text or "<" in text or ">" in text:
        text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    text = CONTROL.sub(lambda m: f"_x{ord(m.group(0)):04X}_", text)
    if "\r" in text:
        text = text.replace("\r", "_x000D_")  # a parser would read a bare CR as a line feed
    return text.encode("utf-8", "surrogatepass" if not SURROGATE.search(text) else "replace")


def escape_attribute(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


# The format's escape of a character XML cannot hold: _x000D_.
UNDERSCORE_ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")
