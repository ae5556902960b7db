"""The workbook's zip: members inflated a block at a time and refused when
they inflate like a bomb, the parts read whole, and the output a zip is
written to, dropped at once on a failure."""

from __future__ import annotations

import codecs
import io
import os
import zipfile
import zlib
from collections import Counter
from typing import IO, Any, BinaryIO, Union
from collections.abc import Callable

from ..tables import InputError, unreadable
from . import limits
from .xml import XML_DECLARED_ENCODING, XML_HEAD_BYTES, quoted, xml_encoding


Source = Union[str, "os.PathLike[str]", IO[bytes]]

OLE_MAGIC = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"


class Member:
    """A zip member inflated a block at a time, refused once it inflates like a bomb.

    With `as_utf8`, XML in another encoding (UTF-16, which some writers use, or one its
    declaration names) comes out as UTF-8, its declaration saying so: the reader's
    patterns, and a sheet written back, are UTF-8 throughout."""

    def __init__(self, book: Book, info: zipfile.ZipInfo, as_utf8: bool = True) -> None:
        self.book, self.info = book, info
        compressed = max(1, min(info.compress_size, book.size or info.compress_size))
        self.limit = max(limits.RATIO_FLOOR, limits.MAX_RATIO * compressed)
        self.inflated = 0
        self._file = book.call(lambda: book.zip.open(info))
        self._begun = not as_utf8
        self._decoder: codecs.IncrementalDecoder | None = None
        self._encoding = ""

    def read(self) -> bytes:
        data = self._read()
        if not self._begun:
            self._begun = True
            while data and len(data) < XML_HEAD_BYTES:
                more = self._read()
                if not more:
                    break
                data += more
            return self._begin(data)
        if self._decoder is None:
            return data
        return self._recode(data)

    def _read(self) -> bytes:
        data: bytes = self.book.call(lambda: self._file.read(limits.READ_BYTES))
        self.inflated += len(data)
        if self.inflated > self.limit:
            raise InputError(
                f"{self.book.path}: {self.info.filename} inflates to more than {limits.MAX_RATIO} times its "
                f"compressed size ({self.inflated >> 20:,} MB so far); refused as a zip bomb"
            )
        return data

    def _begin(self, head: bytes) -> bytes:
        """The first bytes, with the encoding they are in found out."""
        try:
            encoding = xml_encoding(head)
        except ValueError as error:
            raise InputError(
                f"{self.book.path}: {self.info.filename} {error}; save the workbook again from a spreadsheet"
            ) from None
        if encoding is None:
            return head
        self._decoder = codecs.getincrementaldecoder(encoding)()
        self._encoding = encoding
        return XML_DECLARED_ENCODING.sub(rb"\1UTF-8\3", self._recode(head), count=1)

    def _recode(self, data: bytes) -> bytes:
        assert self._decoder is not None
        try:
            return self._decoder.decode(data, final=not data).encode("utf-8", "surrogatepass")
        except UnicodeDecodeError:
            raise InputError(
                f"{self.book.path}: {self.info.filename} is not valid {self._encoding.upper()}, the encoding "
                "it is written in"
            ) from None

    def read_all(self) -> bytes:
        parts: list[bytes] = []
        total = 0
        while True:
            data = self.read()
            if not data:
                return b"".join(parts)
            total += len(data)
            if total > limits.MAX_PART_BYTES:
                raise InputError(
                    f"{self.book.path}: {self.info.filename} is larger than {limits.MAX_PART_BYTES >> 20} MB"
                )
            parts.append(data)

    def close(self) -> None:
        self._file.close()


class Book:
    """The zip, and the workbook parts every sheet needs: which sheet is where, styles, shared strings."""

    def __init__(self, source: Source, path: str) -> None:
        self.path = path
        self.size = 0
        try:
            self.zip = zipfile.ZipFile(source)
        except OSError as error:
            raise unreadable(path, error) from None
        except (zipfile.BadZipFile, ValueError, EOFError) as error:
            if _starts_with(source, OLE_MAGIC):
                raise InputError(
                    f"{path}: not a zip but an OLE file: a password-protected workbook, or an .xls renamed; "
                    "save it from a spreadsheet as .xlsx without a password, or as CSV"
                ) from None
            raise InputError(f"{path}: not a readable .xlsx workbook ({error or 'not a zip file'})") from None
        twice = next((name for name, count in Counter(self.zip.namelist()).items() if count > 1), None)
        if twice is not None:
            # Which of the two a spreadsheet reads is anyone's guess, and a copy would hold both.
            self.zip.close()
            raise InputError(
                f"{path}: not a readable .xlsx workbook (it holds two parts named {quoted(twice.encode())}); "
                "save it again from a spreadsheet"
            )
        try:
            fp = self.zip.fp
            if fp is not None:
                self.size = os.fstat(fp.fileno()).st_size
        except (OSError, AttributeError, ValueError, io.UnsupportedOperation):
            self.size = 0

    def call(self, function: Callable[[], Any]) -> Any:
        """Runs a zip operation, its failures as one line."""
        try:
            return function()
        except InputError:
            raise
        except MemoryError:
            raise InputError(f"{self.path}: out of memory") from None
        except (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, RuntimeError, ValueError) as error:
            raise InputError(f"{self.path}: not a readable .xlsx workbook ({error})") from None
        except OSError as error:
            raise InputError(f"{self.path}: cannot read: {error.strerror or error}") from None

    def info(self, name: str) -> zipfile.ZipInfo | None:
        try:
            return self.zip.getinfo(name)
        except KeyError:
            return None

    def part(self, name: str) -> bytes | None:
        info = self.info(name)
        if info is None:
            return None
        member = Member(self, info)
        try:
            data = member.read_all()
        finally:
            member.close()
        if b"<!DOCTYPE" in data or b"<!ENTITY" in data:
            raise InputError(f"{self.path}: {name} declares a document type; refused (a workbook has none)")
        return data

    def close(self) -> None:
        self.zip.close()


def _starts_with(source: Source, magic: bytes) -> bool:
    try:
        if hasattr(source, "read"):
            source.seek(0)  # type: ignore[union-attr]
            return bool(source.read(len(magic)) == magic)
        with open(source, "rb") as file:
            return file.read(len(magic)) == magic
    except (OSError, ValueError):
        return False


class Sink:
    """The output a zip is written to, until the work fails: then the zip is closed
    writing nothing, rather than later, by the collector, into a file already gone."""

    def __init__(self, out: BinaryIO) -> None:
        self._out: BinaryIO | None = out

    def write(self, data: bytes) -> int:
        if self._out is None:
            return len(data)
        return self._out.write(data)

    def tell(self) -> int:
        return self._out.tell() if self._out is not None else 0

    def seek(self, offset: int, whence: int = 0) -> int:
        return self._out.seek(offset, whence) if self._out is not None else 0

    def flush(self) -> None:
        if self._out is not None:
            self._out.flush()

    def seekable(self) -> bool:
        return self._out is not None and self._out.seekable()

    def close(self) -> None:
        """Nothing: the output belongs to the caller."""

    def abandon(self, *closing: Any) -> None:
        """Drops the output, then closes the zip and its open members into nothing."""
        self._out = None
        for thing in closing:
            try:
                thing.close()
            except Exception:  # already failing; the first error is the one to tell
                pass


def copied_info(info: zipfile.ZipInfo) -> zipfile.ZipInfo:
    copy = zipfile.ZipInfo(info.filename, date_time=info.date_time)
    copy.compress_type = zipfile.ZIP_DEFLATED if info.compress_type != zipfile.ZIP_STORED else zipfile.ZIP_STORED
    copy.external_attr = info.external_attr
    copy.create_system = info.create_system
    copy.comment = info.comment
    return copy
