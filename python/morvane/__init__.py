"""morvane: CCITT fax images decoded into NumPy arrays.

It reads Group 4 (ITU-T T.6), Group 3 (T.4, one- and two-dimensional) and
CCITT RLE pages, from TIFF files, from PDF files (their CCITT images), and
from bare streams.

    import morvane
    doc = morvane.open("scan.tif")           # a TIFF or a PDF, told by its header
    for page in doc:
        rows = page.decode()                 # uint8, packed rows, 1 = black
        image = page.to_pil()                # a Pillow image, mode "1"
    morvane.open("fax.bin", coding="g3")     # a bare Group 3 stream
    morvane.check("scan.tif")                # the records of `morvane check --json`
    morvane.decode(data, 1728)               # one bare Group 4 stream in memory

Documents come from a path (str or os.PathLike), from bytes (any bytes-like
object) or from a binary file object; pages are decoded by morvane's
decoders through its page layer, in this process (no command is run, no
temporary file is written).  Data that is neither a TIFF nor a PDF is a
bare stream only where the caller says so (coding=..., or bare=True) or
its name does (.t6, as the command takes it); else open() raises
UnidentifiedImageError, as Pillow does.

A damaged page is no exception: decode() gives the page full height (the
rows it could not decode white), and the array says how many rows were
decoded, the first damaged row and the fault (Rows); the page's record
says the same in the command's words.

Threads: the GIL is released while a page is decoded or checked, and each
document owns its decoders, so documents on different threads decode at
once; threads that share one document take turns.  Processes work as
well: concurrent.futures.ProcessPoolExecutor, multiprocessing, or Dask
(morvane.dask spreads check over a cluster).

NumPy is imported with the first array made, Pillow by to_pil(), so that
`import morvane` costs little.
"""

from __future__ import annotations

import os as _os

from . import _morvane
from ._morvane import (Document, Error, MissingFileError, Page, RefusedPageError, UnidentifiedImageError,
                       UnreadableFileError)

TYPE_CHECKING = False
if TYPE_CHECKING:
    import typing as _t

    import PIL.Image as _PIL_Image  # type: ignore[import]  # Debian has no stubs of Pillow

    from ._rows import Rows

    _Path = _t.Union[str, "_os.PathLike[str]", "_os.PathLike[bytes]"]
    _Data = _t.Union[bytes, bytearray, memoryview, _t.IO[bytes]]

__all__ = [
    "CODINGS",
    "ORIENTATIONS",
    "Document",
    "Error",
    "MissingFileError",
    "Page",
    "RefusedPageError",
    "Rows",
    "UnidentifiedImageError",
    "UnreadableFileError",
    "check",
    "check_json",
    "decode",
    "open",
]

# The codings of a bare stream, named as the command's --coding names them:
# Group 4 (T.6); Group 3 one-dimensional with EOLs (T.4), two-dimensional
# (an EOL and a tag bit before each row); TIFF's CCITT RLE (no EOLs, each
# row from a byte boundary).
CODINGS = ("g4", "g3", "g3-2d", "rle")
_ALIASES = {"t6": "g4", "t.6": "g4"}


def __getattr__(name: str) -> _t.Any:
    # Rows subclasses numpy.ndarray: made with the first array, so that the
    # package's import does not import NumPy.
    if name == "Rows":
        from ._rows import Rows

        return Rows
    raise AttributeError(f"module 'morvane' has no attribute {name!r}")


def _width(width: _t.Any) -> int:
    import operator

    try:
        w = operator.index(width)
    except TypeError:
        raise TypeError(f"width must be an int, not {type(width).__name__}") from None
    if not 1 <= w <= 5000:
        raise ValueError(f"width must be 1 to 5000 pixels, not {w}")
    return w


def _coding(coding: _t.Any) -> str:
    if not isinstance(coding, str):
        raise TypeError(f"coding must be a str, not {type(coding).__name__}")
    c = _ALIASES.get(coding.lower(), coding.lower())
    if c not in CODINGS:
        raise ValueError(f"coding {coding!r} is not one morvane decodes: \"g4\" (T.6), \"g3\" (T.4 1D), "
                         f"\"g3-2d\" (T.4 2D) or \"rle\" (CCITT RLE)")
    return c


# How decode() and to_pil() give a TIFF page's rows: "shown" (the
# default), turned as its Orientation says, as the command writes PBM and
# PNG, tifftopnm and viewers show the page, and Pillow's Image.open loads
# a CCITT TIFF through libtiff; or "stored", as the file holds them.
ORIENTATIONS = ("stored", "shown")


def _shown(orientation: _t.Any) -> bool:
    if not isinstance(orientation, str):
        raise TypeError(f"orientation must be a str, not {type(orientation).__name__}")
    if orientation not in ORIENTATIONS:
        raise ValueError(f"orientation must be \"stored\" (the rows as the file holds them) or \"shown\" "
                         f"(turned as the page's Orientation says), not {orientation!r}")
    return orientation == "shown"


def _is_path(source: _t.Any) -> bool:
    return isinstance(source, str) or hasattr(source, "__fspath__")


def _data(source: _t.Any, what: str) -> _t.Tuple[memoryview, _t.Optional[bytes]]:
    """The bytes of a bytes-like object or of a binary file object, and the
    file object's name (as bytes) where it has one."""
    name = None
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview)):
        file_name = getattr(source, "name", None)
        if isinstance(file_name, (str, bytes)):
            name = _os.fsencode(file_name)
        source = source.read()
        if isinstance(source, str):
            raise TypeError(f"{what} takes a binary file (open(..., \"rb\")), not a text file")
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(f"{what} takes a path (str or os.PathLike), bytes or a binary file, "
                        f"not {type(source).__name__}") from None
    if not view.contiguous:
        raise ValueError(f"{what} takes a contiguous buffer")
    return (view.cast("B") if view.format != "B" or view.ndim != 1 else view), name


def _read(path: _t.Any) -> bytes:
    # A file's bytes; the errors as open() raises them for the file.
    p = _os.fsencode(path)
    try:
        with _os.fdopen(_os.open(p, _os.O_RDONLY | getattr(_os, "O_BINARY", 0)), "rb") as f:
            return f.read()
    except OSError as error:
        name = _os.fsdecode(p)
        e = (MissingFileError if isinstance(error, FileNotFoundError) else UnreadableFileError)(
            f"{name}: {error.strerror}")
        e.errno, e.strerror, e.filename = error.errno, error.strerror, name
        raise e from None


def _records(lines: bytes) -> _t.List[_t.Dict[str, _t.Any]]:
    import json

    # The records are UTF-8; a byte that is not is kept as os.fsdecode keeps it.
    return [json.loads(line.decode("utf-8", "surrogateescape")) for line in lines.splitlines()]


def open(source: _t.Union[_Path, _Data], width: int = 1728, name: _t.Union[str, bytes, None] = None, *,
         coding: _t.Optional[str] = None, bare: bool = False, align: bool = False) -> Document:
    """Opens a document: a TIFF or a PDF (told by its header), or a bare stream.

    source: a path (str or os.PathLike), the file's bytes (bytes, bytearray,
    memoryview or any contiguous buffer, copied once) or a binary file
    object (read to its end; its name, where it has one, names the
    document).  width: the rows' width of a bare stream, 1 to 5000 pixels
    (a TIFF's or PDF's pages have their own).  name: the file named in the
    records of a document opened from data (default "(memory)").

    Data that is neither a TIFF nor a PDF is a bare stream when coding is
    given ("g4", "g3", "g3-2d" or "rle", as the command's --coding), when
    bare=True (Group 4 unless coding says otherwise), or when its name ends
    in .t6 (Group 4); else UnidentifiedImageError.  align=True: a bare
    stream's rows each start on a byte boundary (the command's --align;
    Group 4 rows, and Group 3 ones where the layer takes it as the command
    does).  Raises
    UnreadableFileError (an OSError; MissingFileError, also a
    FileNotFoundError, for a missing file) when the file cannot be read or
    its TIFF header or first directory is broken; TypeError or ValueError
    for bad arguments.
    """
    if type(source) is bytes and type(width) is int and width == 1728 and name is None and coding is None and \
            bare is False and align is False:
        # The usual call, open(data), at the cost of a few comparisons: bytes
        # named "(memory)", which is no bare stream's name.
        return _morvane.open_data(source)
    w = _width(width)
    c = "g4" if coding is None else _coding(coding)
    if _is_path(source):
        if name is not None:
            raise TypeError("morvane.open: name is for a document opened from data; a file is named by its path")
        path = _os.fsencode(source)  # type: ignore[arg-type]  # a path: _is_path told
        if _os.path.isdir(path):
            e = UnreadableFileError(f"{_os.fsdecode(path)}: a folder, not a file")
            e.errno = 21  # EISDIR
            raise e
        taken = bool(bare) or coding is not None or _morvane.named_bare(path, "g4")
        return _morvane.open_path(path, w, c, bool(align), taken)
    data, file_name = _data(source, "morvane.open")
    n = _os.fsencode(name) if name is not None else file_name if file_name is not None else b"(memory)"
    taken = bool(bare) or coding is not None or _morvane.named_bare(n, "g4")
    return _morvane.open_bytes(data, w, n, c, bool(align), taken)


def decode(data: _t.Union[_Path, _Data], width: int, coding: str = "g4", unpack: bool = False, *,
           align: bool = False) -> Rows:
    """Decodes one bare stream in memory into a NumPy array.

    data: bytes-like, a binary file object, or a path (str or
    os.PathLike) to read.  coding: "g4" (T.6), "g3"
    (T.4 1D), "g3-2d" (T.4 2D) or "rle", as the command's --coding.  The
    array is as Page.decode() gives it: uint8 packed rows (shape (rows,
    (width + 7) // 8), 1 = black), or with unpack=True bool (shape (rows,
    width), True = black).  A damaged stream gives the rows decoded, and
    the array says so: rows.damaged, rows.first_damaged_row (the rows
    before it are clean), rows.fault.  align: as open()'s.  A TIFF or a
    PDF is no bare stream:
    it raises ValueError (open it with morvane.open()).

    The GIL is released while it decodes; streams on different threads
    decode at once.
    """
    w = _width(width)
    c = _coding(coding)
    if _is_path(data):
        data = _read(data)
    view, _ = _data(data, "morvane.decode")
    container = _morvane.looks_like_container(view)
    if container is not None:
        raise ValueError(f"morvane.decode: the data is a {container} file, not a bare stream: "
                         "open it with morvane.open(data)")
    return _morvane.decode_bare(view, w, c, bool(align), bool(unpack))


def _check_data(source: _t.Any, width: int, coding: _t.Optional[str], name: _t.Union[str, bytes, None],
                align: bool) -> bytes:
    data, file_name = _data(source, "morvane.check")
    n = _os.fsencode(name) if name is not None else file_name if file_name is not None else b"(memory)"
    c = "g4" if coding is None else coding
    taken = coding is not None or _morvane.named_bare(n, c)
    try:
        doc = _morvane.open_bytes(data, width, n, c, align, taken)
    except UnidentifiedImageError:
        why = ("not a TIFF file, nor a bare stream named .t6" if c == "g4" else
               "not a TIFF file, nor a bare stream named .g3 or .fax")
        return _morvane.failed_record(n, why)
    except UnreadableFileError as e:
        prefix = _os.fsdecode(n) + ": "
        text = str(e)
        return _morvane.failed_record(n, text[len(prefix):] if text.startswith(prefix) else text)
    with doc:
        return doc.check_json()


def check_json(source: _t.Union[_Path, _Data], width: int = 1728, *, coding: _t.Optional[str] = None,
               name: _t.Union[str, bytes, None] = None, align: bool = False) -> bytes:
    """The JSON Lines of `morvane check --json [--coding CODING] [--align] PATH`, byte for byte, as bytes.

    source: a path (str or os.PathLike), or data (bytes-like, or a binary
    file object) named `name` in the records.  Every page of a TIFF or a
    PDF (CCITT pages by morvane's decoders, others by libtiff's codecs),
    or a bare stream: named .t6 (Group 4), or .g3 or .fax with a Group 3
    coding, as the command takes them; rows `width` pixels wide.  A file
    that cannot be read gives its record, no exception.
    """
    w = _width(width)
    c = None if coding is None else _coding(coding)
    if _is_path(source):
        if name is not None:
            raise TypeError("morvane.check: name is for data; a file is named by its path")
        return _morvane.check_path(_os.fsencode(source), w, c or "g4", bool(align))  # type: ignore[arg-type]
    return _check_data(source, w, c, name, bool(align))


def check(source: _t.Union[_Path, _Data], width: int = 1728, *, coding: _t.Optional[str] = None,
          name: _t.Union[str, bytes, None] = None, align: bool = False) -> _t.List[_t.Dict[str, _t.Any]]:
    """Checks every page of a file: the records of `morvane check --json PATH`.

    One dict a record, with the same keys and values as the command's JSON
    objects ("file", "page", "result", "rows", "ending", "messages", ...).
    The arguments are check_json()'s.  A file that cannot be read gives its
    record ("result": "unreadable"), no exception.  The GIL is released
    while it runs; see the package's docstring on threads and processes.
    """
    return _records(check_json(source, width, coding=coding, name=name, align=align))


def _page_decode(self: Page, unpack: bool = False, *, orientation: str = "shown") -> Rows:
    # The default at the cost of a comparison: the extension makes the Rows.
    shown = True if type(orientation) is str and orientation == "shown" else _shown(orientation)
    return self._rows(bool(unpack), shown)


def _page_record(self: Page) -> _t.Dict[str, _t.Any]:
    return _records(self.check_json())[0]


def _document_check(self: Document) -> _t.List[_t.Dict[str, _t.Any]]:
    return _records(self.check_json())


def _to_pil(self: Page, *, orientation: str = "shown") -> _PIL_Image.Image:
    import PIL.Image

    shown = _shown(orientation)
    rows, _, _, _, width = self._decode(False, shown)
    size = (width, rows.shape[0])
    if rows.shape[0] == 0:
        image = PIL.Image.new("1", size)
    else:
        # PIL's "1" mode takes 1 as white: "1;I" reads 1 as black.
        image = PIL.Image.frombuffer("1", size, rows, "raw", "1;I", rows.shape[1], 1)
    turned = shown and self.orientation in (5, 6, 7, 8)
    if self.dpi is not None:
        image.info["dpi"] = self.dpi[::-1] if turned else self.dpi
    if not shown and self.orientation in (2, 3, 4, 5, 6, 7, 8):
        # As Pillow's own TIFF image: the Orientation in its Exif, so that
        # ImageOps.exif_transpose() shows the page.
        image.getexif()[0x0112] = self.orientation
    return image


_page_decode.__doc__ = """The page's rows as a NumPy array (a Rows, an ndarray).

orientation="shown" (the default): a TIFF page turned or mirrored as its
Orientation tag says (page.orientation), as the command writes PBM and
PNG, as image viewers show it and as Pillow loads it through libtiff;
Orientation 5 to 8 swap width and height.  orientation="stored": the rows
as the file stores them.  Pages without Orientation (2 to 8), PDF images
and bare streams are the same either way.  A damaged page is turned at
full height; rows_decoded and first_damaged_row count the rows as stored
either way, as the record does.

unpack=False: uint8, shape (rows, (width + 7) // 8), packed, the first pixel
in the top bit, 1 = black (PBM's sense).  unpack=True: bool, shape (rows,
width), True = black (note: np.asarray(page.to_pil()) is True = white, as
Pillow's mode "1" is).  A damaged page of known length comes back full
height, the rows not decoded white; the array says how many rows were
decoded (rows_decoded), the first damaged row (first_damaged_row: the rows
before it are clean) and the fault.  A page that cannot be decoded at all
raises RefusedPageError.  Decoding also gives the page's record (record),
so it is not checked again."""
_page_record.__doc__ = """The page checked: its record of `morvane check --json`, as a dict.

The page is checked at the first read (or by its first decode()); later
reads give the same record without checking it again."""
_document_check.__doc__ = """Every page checked: the records of `morvane check --json`, as dicts."""
_to_pil.__doc__ = """The page as a Pillow image, mode "1" (black and white).

In Pillow's mode "1" a pixel is True = white (np.asarray(image)), the
opposite of decode(unpack=True).  PIL.Image.frombuffer reads the decoded
array in place (no bytes object in between); Pillow keeps a "1" image one
byte a pixel, so it unpacks the rows as it reads them.  A damaged page is
as decode() gives it: full height, the rows not decoded white.  Its
info["dpi"] is the page's dpi, where the file gives one.

orientation="shown" (the default): the page turned as its Orientation
says, as decode() gives it, with no Orientation in its Exif, so that
PIL.ImageOps.exif_transpose() leaves it as it is; width and height (and
the dpi) swap for 5 to 8.  orientation="stored": the rows as stored, and
the page's Orientation (2 to 8) in the image's Exif, so that
exif_transpose(image) shows the page."""

# The stubs (_morvane.pyi) declare these as the classes' own.
setattr(Page, "decode", _page_decode)
setattr(Page, "record", property(_page_record))
setattr(Page, "to_pil", _to_pil)
setattr(Document, "check", _document_check)

for _cls in (Document, Page):
    _cls.__module__ = "morvane"
del _cls
