"""A workbook's shared strings: read as they stream out of their part, and
kept as a few long texts, not a Python object each."""

from __future__ import annotations

import codecs
import re
from array import array
from re import Pattern

from ..tables import InputError
from . import limits
from .grammar import ROOT_ANY
from .package import Member
from .xml import UNDERSCORE_ESCAPE, namespace_prefix, unescape


def _shared_grammar(p: str) -> tuple[Pattern[str], Pattern[str], Pattern[str]]:
    """Shared string items, their text runs and phonetic runs, for the namespace prefix `p` ("x:")."""
    # Most items are one plain <t>; the others (rich text runs, phonetic runs) are read run by run.
    item = re.compile(
        f'<{p}si>(?:<{p}t(?: xml:space="preserve")?>([^<]*)</{p}t>|<{p}t/>|(.*?))</{p}si>|<{p}si/>',
        re.S,
    )
    text = re.compile(f"<{p}t(?:\\s[^>]*)?(?:/>|>(.*?)</{p}t>)", re.S)
    phonetic = re.compile(f"<{p}rPh\\b.*?</{p}rPh>", re.S)
    return item, text, phonetic


class SharedStrings:
    """A workbook's shared strings, kept as a few long texts and their offsets: a million
    strings cost their characters and eight bytes each, not a Python object each."""

    BLOCK = 4096

    def __init__(self) -> None:
        self._blocks: list[str] = []
        self._offsets: list[array[int]] = []
        self._items: list[str] = []

    def append(self, text: str) -> None:
        self._items.append(text)
        if len(self._items) == self.BLOCK:
            self.seal()

    def seal(self) -> None:
        """Packs the strings appended since the last block."""
        if not self._items:
            return
        offsets = array("Q", [0])
        total = 0
        for text in self._items:
            total += len(text)
            offsets.append(total)
        self._blocks.append("".join(self._items))
        self._offsets.append(offsets)
        self._items = []

    def __len__(self) -> int:
        return len(self._blocks) * self.BLOCK + len(self._items)

    def __getitem__(self, index: int) -> str:
        if index < 0:
            raise IndexError(index)
        block, k = divmod(index, self.BLOCK)
        if block < len(self._blocks):
            offsets = self._offsets[block]
            if k + 1 < len(offsets):
                return self._blocks[block][offsets[k] : offsets[k + 1]]
            raise IndexError(index)
        return self._items[index - len(self._blocks) * self.BLOCK]


def read_shared(member: Member, found: SharedStrings, path: str, name: str) -> None:
    """Streams the shared strings part into `found`."""
    decoder = codecs.getincrementaldecoder("utf-8")()
    buffer = ""
    item: Pattern[str] | None = None
    while True:
        data = member.read()
        try:
            buffer += decoder.decode(data, final=not data)
        except UnicodeDecodeError:
            raise InputError(f"{path}: {name} is not valid UTF-8") from None
        if "<!" in buffer:
            raise InputError(f"{path}: {name} holds XML comments, CDATA or a document type; refused")
        if item is None:
            root = re.search(r"<(?:([\w.-]+):)?sst\b([^>]*)>", buffer)
            if root is None:
                if not data or len(buffer) > limits.MAX_PART_BYTES:
                    raise InputError(f"{path}: {name} is not a table of shared strings")
                continue
            start = root.group(0).encode("utf-8")
            found_root = ROOT_ANY.match(start)
            assert found_root is not None
            prefix = namespace_prefix(found_root.group(1), found_root.group(2)).decode("utf-8", "replace")
            item, text, phonetic = _shared_grammar(re.escape(prefix + ":") if prefix else "")
            buffer = buffer[root.end() :]
        end = 0
        for m in item.finditer(buffer):
            end = m.end()
            plain = m.group(1)
            if plain is None:
                rich = m.group(2) or ""
                if "rPh" in rich:
                    rich = phonetic.sub("", rich)
                plain = "".join(t.group(1) or "" for t in text.finditer(rich))
            if "&" in plain:
                plain = unescape(plain.encode("utf-8")).decode("utf-8", "replace")
            if "_x" in plain:
                plain = UNDERSCORE_ESCAPE.sub(lambda x: chr(int(x.group(1), 16)), plain)
            if len(plain) > limits.MAX_TEXT:
                raise InputError(
                    f"{path}: shared string {len(found)} holds {len(plain):,} characters, "
                    f"more than a cell can ({limits.MAX_TEXT:,})"
                )
            found.append(plain)
        buffer = buffer[end:].lstrip()
        if len(buffer) > limits.MAX_ROW_BYTES:
            raise InputError(
                f"{path}: shared string {len(found)} holds more than {limits.MAX_TEXT:,} characters, "
                "more than a cell can"
            )
        if not data:
            found.seal()
            return
