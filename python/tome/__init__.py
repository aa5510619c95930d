"""Read, check, pack and unpack compressed help files (".HLZ").

    import tome
    with tome.open("MANUAL.HLZ") as f:
        for chapter in f.chapters:
            print(chapter.number, chapter.name, chapter.lines)
        print(f.read("Introduction"))

A compressed help file is a plain help text cut into chapters at form-feed
lines, with a chapter index in front, compressed in independent blocks, so
that one chapter expands without the rest of the file. Every failure raises
tome.Error (or a subclass) with the library's fixed code and its message.
Calls that read, expand or pack release the interpreter's lock: separate
HelpFile objects may be used from separate threads at once; one HelpFile is
used by one thread at a time.
"""

import os
import re
from dataclasses import dataclass
from typing import Iterator, Optional, Union

from . import _tome

__all__ = [
    "open", "pack", "unpack", "decode", "encode", "HelpFile", "Chapter", "Match",
    "Error", "OpenFailed", "ReadFailed", "WriteFailed", "TooLarge", "NotHelpFile",
    "CorruptFile", "Truncated", "NotFound", "AmbiguousName", "OutOfMemory", "InvalidArgument",
]

__version__ = _tome.version()
version_number = _tome.version_number()


class Error(Exception):
    """A failure of the library: code (its fixed number), name and message."""

    def __init__(self, code: int, message: str):
        super().__init__(message)
        self.code = code
        self.message = message
        self.name = _tome.error_name(code)


class OpenFailed(Error):
    """A file could not be opened."""


class ReadFailed(Error):
    """A read of a file failed."""


class WriteFailed(Error):
    """A write of an output failed."""


class TooLarge(Error):
    """More than a compressed help file can hold."""


class NotHelpFile(Error):
    """Not a compressed help file at all."""


class CorruptFile(Error):
    """A damaged file: its header, block table, a block or the index."""


class Truncated(CorruptFile):
    """The file ends before what its header promises."""


class NotFound(Error, LookupError):
    """No such chapter."""


class AmbiguousName(NotFound):
    """A chapter name that matches several chapters; the message names them."""


class OutOfMemory(Error, MemoryError):
    """The library's memory ran out."""


class InvalidArgument(Error, ValueError):
    """An argument the library cannot take."""


# The codes of <tome/tome_c.h>, as the C library has them; their values never
# change. The others (a buffer too small, a callback that stopped, a fault of
# the library itself) are plain Error.
_CODES = _tome.codes
_ERRORS = {_CODES["OPEN_FAILED"]: OpenFailed, _CODES["READ_FAILED"]: ReadFailed,
           _CODES["WRITE_FAILED"]: WriteFailed, _CODES["TOO_LARGE"]: TooLarge,
           _CODES["NOT_HELP_FILE"]: NotHelpFile, _CODES["CORRUPT"]: CorruptFile,
           _CODES["TRUNCATED"]: Truncated, _CODES["NOT_FOUND"]: NotFound, _CODES["AMBIGUOUS"]: AmbiguousName,
           _CODES["OUT_OF_MEMORY"]: OutOfMemory, _CODES["INVALID_ARGUMENT"]: InvalidArgument}


def _error_type(code: int) -> type:
    return _ERRORS.get(code, Error)


_LINE_ENDS = {"\n": 0, "\r\n": 1, "\r": 2}
_ENCODINGS = {"auto": 0, "cp437": 1, "ibm437": 1, "437": 1, "latin1": 2, "latin-1": 2, "iso-8859-1": 2,
              "utf-8": 3, "utf8": 3}
_PACK_BEST, _PACK_UNIX, _PACK_AUTO = 1, 2, 4


def _encoding_code(encoding: str) -> int:
    try:
        return _ENCODINGS[encoding.lower()]
    except KeyError:
        raise InvalidArgument(_CODES["INVALID_ARGUMENT"], "Unknown encoding " + repr(encoding)) from None


def decode(data: bytes, encoding: str = "auto") -> str:
    """Text in an encoding as str. "auto" takes it as UTF-8 when it is valid
    UTF-8 and as code page 437 otherwise; invalid UTF-8 becomes U+FFFD."""
    return _tome.convert(bytes(data), _encoding_code(encoding), False).decode("utf-8")


def encode(text: str, encoding: str = "cp437") -> bytes:
    """A str in an encoding ("auto" is code page 437); a character the code
    page lacks becomes '?'."""
    return _tome.convert(text.encode("utf-8", "surrogatepass"), _encoding_code(encoding), True)


@dataclass(frozen=True)
class Chapter:
    """A chapter. Chapter 0, when there is one, is the preamble (no name)."""

    number: int
    name: str
    lines: int   # lines, heading included
    size: int    # stored bytes
    blocks: int  # blocks of the file that hold it
    first_block: int
    last_block: int


@dataclass(frozen=True)
class Match:
    """A line that matched a search: its chapter, its line in the chapter
    (from 1, the heading), and its text."""

    chapter: Chapter
    line: int
    text: str


class HelpFile:
    """An open compressed help file. Made by tome.open; a context manager."""

    def __init__(self, reader: "_tome.Reader"):
        self._reader = reader
        self._chapters = None

    def __enter__(self) -> "HelpFile":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Releases the file; the object is of no further use."""
        self._reader = None

    def _open_reader(self) -> "_tome.Reader":
        if self._reader is None:
            raise InvalidArgument(_CODES["INVALID_ARGUMENT"], "The help file is closed")
        return self._reader

    @property
    def chapters(self) -> "list[Chapter]":
        """Every chapter, in file order."""
        if self._chapters is None:
            self._chapters = [
                Chapter(number, decode(name), lines, size, last - first + 1, first, last)
                for number, name, lines, size, first, last in self._open_reader().chapters()
            ]
        return list(self._chapters)

    def _index(self, key: Union[str, int]) -> int:
        if isinstance(key, Chapter):
            key = key.number
        if isinstance(key, bool) or not isinstance(key, (int, str)):
            raise TypeError("a chapter is named by its number (int) or its name (str)")
        query = "#%d" % key if isinstance(key, int) else key
        if isinstance(key, int) and key < 0:
            raise NotFound(8, "No chapter #%d" % key)
        return self._open_reader().find(query)

    def __getitem__(self, key: Union[str, int]) -> Chapter:
        """f[3] is chapter number 3; f["intro"] the chapter of that name, by
        tome show's rules: exact, any case, then a unique prefix."""
        return self.chapters[self._index(key)]

    def __iter__(self) -> Iterator[Chapter]:
        return iter(self.chapters)

    def __len__(self) -> int:
        return len(self.chapters)

    def read(self, key: Union[str, int, Chapter], encoding: Optional[str] = "auto",
             line_end: str = "\n") -> Union[str, bytes]:
        """The chapter's text: str in the encoding given, or the bytes with
        encoding=None. line_end is "\\n", "\\r\\n" or "\\r" (as stored)."""
        if line_end not in _LINE_ENDS:
            raise InvalidArgument(_CODES["INVALID_ARGUMENT"], "line_end is one of '\\n', '\\r\\n', '\\r'")
        data = self._open_reader().read(self._index(key), _LINE_ENDS[line_end])
        return data if encoding is None else decode(data, encoding)

    def search(self, pattern: str, regex: bool = False, ignore_case: bool = False,
               encoding: str = "auto") -> Iterator[Match]:
        """Every line that holds pattern (a fixed string, or a Python regular
        expression with regex=True), chapter by chapter."""
        flags = re.IGNORECASE if ignore_case else 0
        compiled = re.compile(pattern if regex else re.escape(pattern), flags)
        for chapter in self.chapters:
            text = self.read(chapter.number, encoding)
            lines = text.split("\n")
            if text.endswith("\n"):
                lines.pop()  # the end of the last line, not a line of its own
            for number, line in enumerate(lines, 1):
                if compiled.search(line):
                    yield Match(chapter, number, line)

    def check(self) -> None:
        """The full check: every block, the length words, the index against
        the text. Raises CorruptFile (or another Error) at the first fault."""
        self._open_reader().check()


def open(source: Union[str, bytes, "os.PathLike[str]", object]) -> HelpFile:
    """Opens a compressed help file: a path, the file's bytes (bytes,
    bytearray, memoryview), or a file object (its descriptor when it has one,
    else what its read() gives). The header, block table and index are read
    and checked here."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return HelpFile(_tome.Reader.open_bytes(bytes(source)))
    if isinstance(source, (str, os.PathLike)):
        return HelpFile(_tome.Reader.open_path(os.fsdecode(source)))
    fileno = getattr(source, "fileno", None)
    if fileno is not None:
        try:
            fd = fileno()
        except (OSError, ValueError, AttributeError):
            fd = None
        if fd is not None:
            return HelpFile(_tome.Reader.open_fd(fd))
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("tome.open takes a path, bytes or a file object")
    return HelpFile(_tome.Reader.open_bytes(bytes(read())))


def pack(text: Union[str, bytes], block_size: int = 6000, best: bool = False,
         line_ends: str = "auto") -> bytes:
    """A plain help text packed into a compressed help file: TOMEPK's bytes.
    A str is stored in code page 437. line_ends: "auto" (a text with line
    feeds and no carriage return is read as "lf"), "lf" (a line feed alone
    ends a line too), "crlf" (the bytes as they are, as TOMEPK reads them).
    best=True: an optimal parse, about 6 % smaller."""
    if isinstance(text, str):
        text = encode(text, "cp437")
    ends = {"auto": _PACK_AUTO, "lf": _PACK_UNIX, "crlf": 0}
    if line_ends not in ends:
        raise InvalidArgument(_CODES["INVALID_ARGUMENT"], "line_ends is 'auto', 'lf' or 'crlf'")
    if not 1 <= block_size <= 15360:
        raise InvalidArgument(_CODES["INVALID_ARGUMENT"], "block_size is 1 to 15360")
    return _tome.pack(bytes(text), block_size, ends[line_ends] | (_PACK_BEST if best else 0))


def unpack(data: bytes) -> bytes:
    """A compressed help file back to its text, every line ended by CR LF:
    TOMEUN's bytes."""
    return _tome.unpack(bytes(data))
