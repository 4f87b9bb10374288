"""The morvane package against the command: pages decoded in Python equal
the command's PBMs (and libtiff's for the good pages), records equal
`morvane check --json`, errors are clear, memory stays flat."""

import json
import os
import subprocess
import threading
from pathlib import Path

import numpy as np
import PIL.Image
import pytest

import morvane
from conftest import EXAMPLES, bits, read_pbm


def files_of(folder):
    return sorted(p for p in Path(folder).rglob("*") if p.is_file())


def command_pbm(command, path, page, tmp_path, width=1728):
    """The command's PBM of a page (TIFF) or of a bare stream: (status, rows or None)."""
    out = tmp_path / "page.pbm"
    if out.exists():
        out.unlink()
    args = [str(command), "--quiet", "--width", str(width)]
    if path.suffix != ".t6":
        args += ["--page", str(page)]
    status = subprocess.run(args + [str(path), str(out)], stderr=subprocess.DEVNULL).returncode
    return status, (read_pbm(out)[1] if out.exists() else None)


def command_json(command, *args):
    return subprocess.run([str(command), "check", "--json", *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


# --------------------------------------------------------------------------
# Pages
# --------------------------------------------------------------------------

def test_the_sample_page_is_its_source_image(command, tmp_path):
    doc = morvane.open(EXAMPLES / "sample.t6", width=1728)
    rows = doc[0].decode()
    width, source = read_pbm(EXAMPLES / "sample.pbm")
    assert (doc.kind, len(doc), width) == ("bare", 1, 1728)
    assert rows.dtype == np.uint8 and rows.flags.c_contiguous
    assert np.array_equal(rows, source)
    assert np.array_equal(rows, command_pbm(command, EXAMPLES / "sample.t6", 1, tmp_path)[1])


def test_every_page_equals_the_commands_pbm(archive, command, tmp_path):
    """Each page of each TIFF and bare stream: the command's PBM where it
    writes one (damaged pages too: the rows before the fault), and
    RefusedPageError where it refuses the page."""
    folder = archive[0]
    compared = refused = 0
    for path in files_of(folder):
        if path.suffix not in (".tif", ".t6"):
            continue
        try:
            doc = morvane.open(path)
        except morvane.UnreadableFileError:
            assert command_pbm(command, path, 1, tmp_path)[0] == 2, path
            continue
        from_bytes = morvane.open(path.read_bytes(), name=str(path))
        assert len(from_bytes) == len(doc)
        for page in doc:
            status, expected = command_pbm(command, path, page.number, tmp_path)
            if status == 2 or (status == 0 and expected is None and page.reduced):
                with pytest.raises(morvane.RefusedPageError):
                    page.decode()
                refused += 1
                continue
            rows = page.decode()
            if expected is None:  # no rows: the command writes no PBM
                expected = np.zeros((0, (page.width + 7) // 8), np.uint8)
            assert np.array_equal(rows, expected), f"{path} page {page.number}"
            assert np.array_equal(from_bytes[page.index].decode(), rows)
            compared += 1
    assert compared >= 20 and refused >= 5


def test_good_pages_equal_libtiffs(archive):
    folder, oracle, manifest = archive
    for kind, name, pages, *_ in manifest:
        if kind != "good":
            continue
        doc = morvane.open(folder / "sub" / name)
        assert len([p for p in doc if not p.reduced]) == int(pages)
        for n in range(1, int(pages) + 1):
            width, expected = read_pbm(oracle / f"{name}.{n}.pbm")
            assert doc[n - 1].width == width
            assert np.array_equal(doc[n - 1].decode(), expected), f"{name} page {n}"


def test_unpacked_rows_and_pillow_show_the_same_pixels(archive):
    page = morvane.open(archive[0] / "sub" / "odd.tif")[0]  # a width that is no multiple of 8
    packed = page.decode()
    pixels = page.decode(unpack=True)
    assert pixels.dtype == np.bool_ and pixels.shape == (packed.shape[0], page.width)
    assert np.array_equal(np.unpackbits(packed, axis=1, count=page.width).astype(bool), pixels)
    image = page.to_pil()
    assert (image.mode, image.size) == ("1", (page.width, packed.shape[0]))
    # PIL's "1": 0 is black.
    assert np.array_equal(np.asarray(image) == 0, pixels)
    same = PIL.Image.frombuffer("1", image.size, packed, "raw", "1;I", packed.shape[1], 1)
    assert same.tobytes() == image.tobytes()
    assert memoryview(packed).nbytes == packed.size


def test_the_geometry_is_the_records(archive):
    sub = archive[0] / "sub"
    cases = [  # file, page, what the page says of itself
        ("multi.tif", 2, dict(coding="g4", compression=4, tiled=False)),
        ("tiled.tif", 0, dict(coding="g4", tiled=True)),
        ("fill2.tif", 0, dict(reverse_bits=True)),
        ("lzw.tif", 0, dict(coding="lzw", compression=5)),
        ("group3.tif", 0, dict(coding="g3", compression=3)),
        ("thumbnail.tif", 1, dict(reduced=True)),
    ]
    for name, index, want in cases:
        page = morvane.open(sub / name)[index]
        assert {k: getattr(page, k) for k in want} == want, name
        record = page.record
        assert (page.number, page.width, page.length, page.strips, page.bytes) == (
            record["page"], record["width"], record["length"], record["strips"], record["bytes"]), name
    # Group 3 is decoded; a page whose T4Options allow uncompressed mode is refused.
    assert morvane.open(sub / "group3.tif")[0].refusal is None
    assert (morvane.open(sub / "group3-uncompressed-mode.tif")[0].refusal ==
            "uncompressed mode (T4Options bit 1) is not supported")
    assert morvane.open(sub / "multi.tif")[0].refusal is None
    assert morvane.open(EXAMPLES / "sample.t6")[0].length is None


# Bare streams with faults, as code words: the rows before the fault come
# back, no exception, and the record says where it is.  Width 1728: "1"
# (V0 over a white row) is a white row.
BARE_FAULTS = [
    # Row 3 has an EOL where a run length should be.
    ("1 1 001 EOL 1 1 EOFB", 2),
    # Three rows and no EOFB: the input ends.
    ("1 1 1", 3),
    # Row 2 starts with 0000001, an extension code, which the decoder does
    # not take.
    ("1 0000001 1 EOFB", 1),
]


@pytest.mark.parametrize("words,clean_rows", BARE_FAULTS)
def test_a_damaged_stream_gives_its_rows_before_the_fault(words, clean_rows, command, tmp_path):
    stream = tmp_path / "fault.t6"
    stream.write_bytes(bits(words))
    page = morvane.open(stream)[0]
    assert page.record["result"] == "damaged" and page.record["rows"] == clean_rows
    status, expected = command_pbm(command, stream, 1, tmp_path)
    assert status == 1
    rows = page.decode()
    assert np.array_equal(rows, expected)
    assert rows.shape[0] >= clean_rows and not rows[:clean_rows].any()


@pytest.mark.parametrize("words", [
    BARE_FAULTS[0][0],
    BARE_FAULTS[1][0],
    # After a fault, the stream's EOFB; and three rows, then only the first
    # EOL of an EOFB.  A bare stream from memory is taken as from a file:
    # only a TIFF strip's last lone EOL is no row of the page.
    BARE_FAULTS[2][0],
    "1 1 1 EOL",
])
def test_a_stream_in_memory_is_read_as_from_a_file(words, tmp_path):
    data = bits(words)
    stream = tmp_path / "fault.t6"
    stream.write_bytes(data)
    from_file = morvane.open(stream)
    from_memory = morvane.open(data, name=str(stream))
    assert from_memory.check_json() == from_file.check_json()
    assert np.array_equal(morvane.decode(data, 1728), from_file[0].decode())


# --------------------------------------------------------------------------
# Records
# --------------------------------------------------------------------------

def test_records_equal_check_json(archive, command):
    """Every file of the archive (unreadable ones, the text file, a folder):
    morvane.check_json is the command's output byte for byte, morvane.check
    its objects, and a document's and its pages' records the same."""
    folder = archive[0]
    for path in files_of(folder) + [folder / "sub", folder / "missing.tif"]:
        expected = command_json(command, path)
        assert morvane.check_json(path) == expected, path
        assert morvane.check(str(path)) == [json.loads(line) for line in expected.splitlines()]
        if path.suffix not in (".tif", ".t6"):
            continue
        try:
            doc = morvane.open(path)
        except morvane.UnreadableFileError:
            continue
        if b"nor a bare stream named .t6" in expected:
            assert doc.kind == "bare"  # morvane.open takes any data that is no TIFF as a bare stream
            continue
        assert doc.check_json() == expected, path
        if doc.walk_fault is None:
            assert [p.record for p in doc] == doc.check(), path


def test_a_document_from_bytes_is_named_as_asked(archive, command):
    path = archive[0] / "sub" / "damaged.tif"
    doc = morvane.open(bytearray(path.read_bytes()), name=str(path))
    assert doc.check_json() == command_json(command, path)
    assert morvane.open(path.read_bytes()).check()[0]["file"] == "(memory)"


# --------------------------------------------------------------------------
# Errors
# --------------------------------------------------------------------------

def test_bad_arguments_raise_clear_errors(archive):
    sample = EXAMPLES / "sample.t6"
    data = sample.read_bytes()
    broken_tiff = b"II*\x00" + (1 << 30).to_bytes(4, "little")  # the first directory past the end
    cases = [  # call, exception, words of its message
        (lambda: morvane.open(sample, width=0), ValueError, "width must be 1 to 5000 pixels, not 0"),
        (lambda: morvane.open(sample, width=5001), ValueError, "not 5001"),
        (lambda: morvane.open(sample, width="wide"), TypeError, "width must be an int"),
        (lambda: morvane.open(12), TypeError, "path (str or os.PathLike) or bytes, not int"),
        (lambda: morvane.open(sample, name="x"), TypeError, "name is for a document opened from bytes"),
        (lambda: morvane.open(archive[0] / "missing.tif"), morvane.UnreadableFileError, "No such file"),
        (lambda: morvane.open(archive[0]), morvane.UnreadableFileError, "a folder, not a file"),
        (lambda: morvane.open(broken_tiff), morvane.UnreadableFileError, "(memory)"),
        (lambda: morvane.decode(data, 1728, coding="g3"), ValueError, "\"g4\" (T.6) only"),
        (lambda: morvane.decode("text", 1728), TypeError, "bytes or another buffer, not str"),
        (lambda: morvane.decode(data, -3), ValueError, "not -3"),
        (lambda: morvane.check(3.5), TypeError, "not float"),
        (lambda: morvane.open(sample)[1], IndexError, "page index 1 out of range for a document of 1 page"),
        (lambda: morvane.open(sample)[-2], IndexError, "out of range"),
        (lambda: morvane.open(archive[0] / "sub" / "lzw.tif")[0].decode(), morvane.RefusedPageError,
         "Compression 5 is not Group 4"),
        (lambda: morvane.open(archive[0] / "sub" / "wide.tif")[0].decode(), morvane.RefusedPageError,
         "width 65600 is above 65534"),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as caught:
            call()
        assert words in str(caught.value), (words, str(caught.value))
    assert issubclass(morvane.UnreadableFileError, morvane.Error)
    assert issubclass(morvane.RefusedPageError, morvane.Error)


def test_a_closed_document_says_so():
    with morvane.open(EXAMPLES / "sample.t6") as doc:
        page = doc[0]
    assert doc.closed
    with pytest.raises(ValueError, match="closed"):
        page.decode()
    with pytest.raises(ValueError, match="closed"):
        len(doc)


# --------------------------------------------------------------------------
# Threads and memory
# --------------------------------------------------------------------------

def test_threads_take_turns_and_get_the_same_rows(archive):
    """Threads on one document and on several: each gets its own rows
    whole (the document's lock and the decoder's keep them apart)."""
    shared = morvane.open(archive[0] / "sub" / "multi.tif")
    expected = [p.decode() for p in shared]
    failures = []

    def work(own):
        doc = morvane.open(archive[0] / "sub" / "multi.tif") if own else shared
        for _ in range(30):
            for page in doc:
                if not np.array_equal(page.decode(), expected[page.index]):
                    failures.append(page.index)

    threads = [threading.Thread(target=work, args=(i % 2 == 0,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_memory_stays_flat_over_10000_decodes(archive):
    """10,000 decodes (pages of a document, streams from bytes, records):
    what the process holds after the first 1,000 it still holds after
    the 10,000th, give or take 4 MiB."""
    sample = (EXAMPLES / "sample.t6").read_bytes()
    doc = morvane.open(archive[0] / "sub" / "damaged.tif")

    def one(i):
        if i % 4 == 0:
            morvane.decode(sample, 1728)
        elif i % 4 == 1:
            doc[1].decode(unpack=True)
        elif i % 4 == 2:
            doc[0].decode()
        else:
            morvane.open(sample)[0].record

    for i in range(1000):
        one(i)
    before = rss_kib()
    for i in range(9000):
        one(i)
    grown = rss_kib() - before
    assert grown < 4096, f"{grown} KiB more after 9,000 more decodes"


def test_a_pdfs_ccitt_images_are_its_pages(archive, tmp_path):
    # tiff2pdf passes the Group 4 pages through: each image is its page.
    folder, oracle, _ = archive
    pdf = tmp_path / "multi.pdf"
    subprocess.run(["tiff2pdf", "-o", str(pdf), str(folder / "sub" / "multi.tif")], check=True)
    doc = morvane.open(pdf)
    assert (doc.kind, len(doc)) == ("pdf", 3)
    for page in doc:
        assert (page.pdf_page, page.image) == (page.number, f"/Im{page.number}")
        _, expected = read_pbm(oracle / f"multi.tif.{page.number}.pbm")
        assert np.array_equal(page.decode(), expected)
        assert page.record["container"] == "pdf" and page.record["object"] == page.object
