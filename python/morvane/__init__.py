"""morvane: CCITT Group 4 (ITU-T T.6) fax images decoded into NumPy arrays.

    import morvane
    doc = morvane.open("scan.tif")           # a TIFF, or a bare T.6 stream
    for page in doc:
        rows = page.decode()                 # uint8, packed rows, 1 = black
        image = page.to_pil()                # a Pillow image, mode "1"
    morvane.check("scan.tif")                # the records of `morvane check --json`
    morvane.decode(data, 1728)               # one bare stream in memory

Documents come from a path or from bytes; pages are decoded by morvane's
decoder through its page layer, in this process (no command is run, no
temporary file is written).  A damaged page is no exception: decode()
gives the rows before the fault, and the page's record says where it is.

Threads: the GIL is released while a page is decoded or checked, but the
decoder decodes one stream at a time per process, so threads take turns.
For parallel work use processes: concurrent.futures.ProcessPoolExecutor,
multiprocessing, or Dask (morvane.dask spreads check over a cluster).
"""

import json as _json
import operator as _operator
import os as _os
from typing import TYPE_CHECKING, Any, Dict, List, Union

import numpy as _np

from . import _morvane
from ._morvane import Document, Error, Page, RefusedPageError, UnreadableFileError

if TYPE_CHECKING:
    import PIL.Image

__all__ = [
    "Document",
    "Error",
    "Page",
    "RefusedPageError",
    "UnreadableFileError",
    "check",
    "check_json",
    "decode",
    "open",
]

_BYTES_LIKE = (bytes, bytearray, memoryview)


def _width(width: Any) -> int:
    try:
        w = _operator.index(width)
    except TypeError:
        raise TypeError(f"width must be an int, not {type(width).__name__}") from None
    if not 1 <= w <= 5000:
        raise ValueError(f"width must be 1 to 5000 pixels, not {w}")
    return w


def _path(path: Any, what: str) -> bytes:
    if isinstance(path, _BYTES_LIKE[1:]):
        raise TypeError(f"{what} takes a path (str or os.PathLike), not {type(path).__name__}")
    try:
        return _os.fsencode(path)
    except TypeError:
        raise TypeError(f"{what} takes a path (str or os.PathLike), not {type(path).__name__}") from None


def _buffer(data: Any, what: str) -> memoryview:
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"{what} takes bytes or another buffer, not {type(data).__name__}") from None
    if not view.contiguous:
        raise ValueError(f"{what} takes a contiguous buffer")
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def _records(lines: bytes) -> List[Dict[str, Any]]:
    return [_json.loads(line) for line in lines.splitlines()]


def open(source: Union[str, "_os.PathLike[str]", bytes, bytearray, memoryview], width: int = 1728,
         name: Union[str, None] = None) -> Document:
    """Opens a document: a TIFF (told by its header) or a bare T.6 stream.

    source: a path (str or os.PathLike) or the file's bytes (bytes,
    bytearray, memoryview or any contiguous buffer, copied once).
    width: the rows' width of a bare stream, 1 to 5000 pixels (a TIFF's
    pages have their own).  name: the file named in the records of a
    document opened from bytes (default "(memory)").

    Data that is not a TIFF is taken as a bare T.6 stream.  Raises
    UnreadableFileError when the file cannot be read, or its TIFF header or
    first directory is broken; TypeError or ValueError for bad arguments.
    """
    w = _width(width)
    if isinstance(source, str) or hasattr(source, "__fspath__"):
        if name is not None:
            raise TypeError("morvane.open: name is for a document opened from bytes; a file is named by its path")
        path = _os.fsencode(source)
        if _os.path.isdir(path):
            raise UnreadableFileError(f"{_os.fsdecode(path)}: a folder, not a file")
        return _morvane.open_path(path, w, True)
    try:
        data = _buffer(source, "morvane.open")
    except TypeError:
        raise TypeError(f"morvane.open takes a path (str or os.PathLike) or bytes, not {type(source).__name__}") \
            from None
    return _morvane.open_bytes(data, w, "(memory)" if name is None else str(name), True)


def decode(data: Union[bytes, bytearray, memoryview], width: int, coding: str = "g4",
           unpack: bool = False) -> "_np.ndarray":
    """Decodes one bare stream in memory into a NumPy array.

    coding: "g4" (ITU-T T.6), the one the decoder reads.  The array is as
    Page.decode() gives it: uint8 packed rows (shape (rows, (width + 7) //
    8), 1 = black), or with unpack=True bool (shape (rows, width), True =
    black).  A damaged stream gives the rows before its fault; to know
    where it is, open the bytes with morvane.open() and read the page's
    record.

    The GIL is released while it decodes; the decoder decodes one stream at
    a time per process, so use processes for parallel work.
    """
    w = _width(width)
    if not isinstance(coding, str):
        raise TypeError(f"coding must be a str, not {type(coding).__name__}")
    if coding.lower() not in ("g4", "t6", "t.6"):
        raise ValueError(f"coding {coding!r} is not decoded by morvane: \"g4\" (T.6) only")
    return _morvane.decode_bare(_buffer(data, "morvane.decode"), w, bool(unpack))


def check_json(path: Union[str, "_os.PathLike[str]"], width: int = 1728) -> bytes:
    """The JSON Lines of `morvane check --json PATH`, byte for byte, as bytes.

    Every page of a TIFF (Group 4 pages by morvane's decoder, others by
    libtiff's codecs), or a bare stream named .t6 (rows `width` pixels
    wide).  A file that cannot be read gives its record, no exception.
    """
    return _morvane.check_path(_path(path, "morvane.check_json"), _width(width))


def check(path: Union[str, "_os.PathLike[str]"], width: int = 1728) -> List[Dict[str, Any]]:
    """Checks every page of a file: the records of `morvane check --json PATH`.

    One dict a record, with the same keys and values as the command's JSON
    objects ("file", "page", "result", "rows", "ending", "messages", ...).
    A file that cannot be read gives its record ("result": "unreadable"),
    no exception.  The GIL is released while it runs; see the package's
    docstring on threads and processes.
    """
    return _records(check_json(path, width))


def _page_record(self: Page) -> Dict[str, Any]:
    return _json.loads(self.check_json())


def _document_check(self: Document) -> List[Dict[str, Any]]:
    return _records(self.check_json())


def _to_pil(self: Page) -> "PIL.Image.Image":
    import PIL.Image

    rows = self.decode()
    size = (self.width, rows.shape[0])
    if rows.shape[0] == 0:
        return PIL.Image.new("1", size)
    # PIL's "1" mode takes 1 as white: "1;I" reads 1 as black.
    return PIL.Image.frombuffer("1", size, rows, "raw", "1;I", rows.shape[1], 1)


_page_record.__doc__ = """The page checked: its record of `morvane check --json`, as a dict.

Each read checks the page again (Group 4 pages by morvane's decoder,
others by libtiff's codecs)."""
_document_check.__doc__ = """Every page checked: the records of `morvane check --json`, as dicts."""
_to_pil.__doc__ = """The page as a Pillow image, mode "1" (black and white).

PIL.Image.frombuffer reads the decoded array in place (no bytes object in
between); Pillow keeps a "1" image one byte a pixel, so it unpacks the rows
as it reads them.  A damaged page gives the rows before its fault."""

Page.record = property(_page_record)
Page.to_pil = _to_pil
Document.check = _document_check

for _cls in (Document, Page, Error, UnreadableFileError, RefusedPageError):
    _cls.__module__ = "morvane"
del _cls
