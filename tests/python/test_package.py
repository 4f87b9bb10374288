"""The morvane package against the command: pages decoded in Python equal
the command's PBMs (and libtiff's for the good pages), records equal
`morvane check --json`, errors are clear, memory stays flat."""

import io
import json
import os
import pickle
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import PIL.Image
import PIL.ImageOps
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
        except morvane.UnidentifiedImageError:
            # No TIFF, and not named as a bare stream: as check takes it.
            assert b"nor a bare stream named .t6" in command_json(command, path), path
            continue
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
            # The command writes the rows decoded; the package gives the
            # page full height, the rest white, and says how many it decoded.
            assert rows.rows_decoded == expected.shape[0], f"{path} page {page.number}"
            assert np.array_equal(rows[:rows.rows_decoded], expected), f"{path} page {page.number}"
            assert not rows[rows.rows_decoded:].any()
            if page.length is not None:
                assert rows.shape[0] == max(page.length, rows.rows_decoded)
            record = page.record
            assert rows.damaged == (record["result"] == "damaged") == (status == 1), f"{path} page {page.number}"
            if rows.damaged:
                assert (rows.first_damaged_row, rows.fault) == (record["rows"], record["ending"])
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


def command_image(command, path, *options):
    """The command's PBM of a TIFF's first page (shown, unless options say
    --stored-orientation), unpacked: a bool array, True = black."""
    out = path.parent / (path.name + ".command.pbm")
    subprocess.run([str(command), "--quiet", *options, str(path), str(out)], stderr=subprocess.DEVNULL)
    width, rows = read_pbm(out)
    out.unlink()
    return np.unpackbits(rows, axis=1, count=width).astype(bool)


def test_each_orientation_is_the_commands(shown_tiffs, command):
    """Every Orientation (Group 4 strips, Group 3, tiles, big-endian): the
    page as shown is the command's PBM (tifftopnm's reading, as its own
    test confirms) and Pillow's; as stored, the command's with
    --stored-orientation and libtiff's; to_pil() agrees with both and
    with Pillow's exif_transpose."""
    folder, manifest = shown_tiffs
    seen = set()
    for kind, name, value in manifest:
        if kind != "orient":
            continue
        path = folder / name
        page = morvane.open(path)[0]
        o = int(value)
        seen.add(o)
        assert page.orientation == o, name
        shown, stored = page.decode(unpack=True), page.decode(unpack=True, orientation="stored")
        assert np.array_equal(shown, command_image(command, path)), name
        assert np.array_equal(stored, command_image(command, path, "--stored-orientation")), name
        width, libtiffs = read_pbm(folder / (name + ".stored.pbm"))
        assert np.array_equal(page.decode(orientation="stored"), libtiffs), name
        # Packed rows are the unpacked ones, whatever the turn did to the width.
        assert np.array_equal(np.unpackbits(page.decode(), axis=1, count=shown.shape[1]).astype(bool), shown)
        assert shown.shape == ((page.width, page.length) if o >= 5 else (page.length, page.width)), name
        image, kept = page.to_pil(), page.to_pil(orientation="stored")
        assert image.size == shown.shape[::-1] and np.array_equal(np.asarray(image), ~shown), name
        assert kept.size == stored.shape[::-1] and np.array_equal(np.asarray(kept), ~stored), name
        # Pillow turns the stored image by the Orientation in its Exif; the
        # shown one has none left to turn.
        assert kept.getexif().get(0x0112) == (o if o != 1 else None), name
        assert PIL.ImageOps.exif_transpose(kept).tobytes() == image.tobytes(), name
        assert PIL.ImageOps.exif_transpose(image).tobytes() == image.tobytes(), name
        if name == f"orient-{o}.tif":
            # Pillow reads the page through libtiff, which turns it: the
            # default is what Pillow loads.
            with PIL.Image.open(path) as pillows:
                pillows.load()
                assert pillows.size == image.size and pillows.tobytes() == image.tobytes(), name
    assert seen == set(range(1, 9))


def test_a_damaged_page_is_turned_at_full_height(shown_tiffs, command):
    """Orientation 6 (stored row 0 at the right): the rows decoded are the
    right-hand columns, as the command turns them, the rest white; the
    counts are the rows as stored, as the record's."""
    folder, manifest = shown_tiffs
    [(name, flip)] = [(n, v) for k, n, v in manifest if k == "orient-damaged"]
    assert flip == "-cw"
    page = morvane.open(folder / name)[0]
    stored, shown = page.decode(unpack=True, orientation="stored"), page.decode(unpack=True)
    assert stored.damaged and page.orientation == 6
    assert (shown.rows_decoded, shown.first_damaged_row, shown.fault) == \
        (stored.rows_decoded, stored.first_damaged_row, stored.fault) == \
        (stored.rows_decoded, page.record["rows"], page.record["ending"])
    assert shown.shape == (page.width, page.length)
    count = stored.rows_decoded
    assert np.array_equal(shown[:, page.length - count:], command_image(command, folder / name))
    assert not shown[:, :page.length - count].any()
    assert np.array_equal(stored[:count], command_image(command, folder / name, "--stored-orientation"))
    assert page.to_pil().size == (page.length, page.width)


def test_a_page_shown_as_columns_swaps_its_dpi(shown_tiffs, tmp_path):
    """Orientation 6 with 204 x 98 dpi (libtiff's tiffset): shown, the
    image's x runs along the stored columns, so its dpi is (98, 204)."""
    path = tmp_path / "dpi.tif"
    path.write_bytes((shown_tiffs[0] / "orient-6.tif").read_bytes())
    for tag, value in (("282", "204"), ("283", "98"), ("296", "2")):
        subprocess.run(["tiffset", "-s", tag, value, str(path)], check=True)
    page = morvane.open(path)[0]
    assert (page.dpi, page.orientation) == ((204.0, 98.0), 6)
    assert page.to_pil().info["dpi"] == (98.0, 204.0)
    assert page.to_pil(orientation="stored").info["dpi"] == (204.0, 98.0)


def test_orientation_arguments_and_pages_without_one(archive):
    page = morvane.open(archive[0] / "sub" / "multi.tif")[0]
    assert page.orientation == 1
    assert np.array_equal(page.decode(), page.decode(orientation="stored"))
    assert page.to_pil(orientation="stored").getexif().get(0x0112) is None
    bare = morvane.open(EXAMPLES / "sample.t6")[0]
    assert bare.orientation is None
    assert np.array_equal(bare.decode(orientation="shown"), bare.decode(orientation="stored"))
    assert morvane.open(archive[0] / "pdf" / "multi.pdf")[0].orientation is None
    with pytest.raises(ValueError, match="orientation must be"):
        page.decode(orientation="rotated")
    with pytest.raises(TypeError, match="orientation must be a str"):
        page.to_pil(orientation=6)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        page.decode(False, "stored")  # type: ignore[misc]  # a keyword only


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


def test_resolution_as_pillow_gives_it(archive, tmp_path):
    """XResolution and YResolution (set by libtiff's tiffset) in the units
    of ResolutionUnit: inch (the default), centimetre, none; page.dpi and
    to_pil().info["dpi"] are Pillow's info["dpi"] for the file.  Where the
    file gives no resolution (Pillow makes it (1, 1)), or no unit, None."""
    cases = [  # tags set, dpi
        ([("282", "204"), ("283", "98")], (204.0, 98.0)),
        ([("282", "204"), ("283", "98"), ("296", "2")], (204.0, 98.0)),
        ([("282", "80"), ("283", "38.5"), ("296", "3")], (80 * 2.54, 38.5 * 2.54)),
        ([("282", "204"), ("283", "98"), ("296", "1")], None),
        ([], None),
    ]
    for i, (tags, dpi) in enumerate(cases):
        path = tmp_path / f"dpi{i}.tif"
        path.write_bytes((archive[0] / "sub" / "multi.tif").read_bytes())
        for tag, value in tags:
            subprocess.run(["tiffset", "-s", tag, value, str(path)], check=True)
        page = morvane.open(path)[0]
        assert page.dpi == pytest.approx(dpi) if dpi else page.dpi is None, tags
        image = page.to_pil()
        if dpi is None:
            assert "dpi" not in image.info
            continue
        assert image.info["dpi"] == pytest.approx(dpi)
        assert PIL.Image.open(path).info["dpi"] == pytest.approx(dpi)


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
# Bare streams: only where the caller or the name says so; Group 3 too
# --------------------------------------------------------------------------

def test_data_that_is_no_fax_is_not_opened_as_one(archive, tmp_path):
    """A PNG, a text file, a TIFF's bytes given to decode(): no page of
    garbage.  Data that is no TIFF or PDF opens as a bare stream only with
    a coding, bare=True, or a name that says so (.t6)."""
    png = tmp_path / "not-a-fax.png"
    PIL.Image.new("1", (16, 16)).save(png)
    sample = (EXAMPLES / "sample.t6").read_bytes()
    for source in (png, archive[0] / "README.txt", png.read_bytes(), io.BytesIO(sample)):
        with pytest.raises(morvane.UnidentifiedImageError) as caught:
            morvane.open(source)
        assert isinstance(caught.value, OSError) and isinstance(caught.value, morvane.UnreadableFileError)
    width, source = read_pbm(EXAMPLES / "sample.pbm")
    for doc in (morvane.open(sample, bare=True), morvane.open(sample, coding="g4"),
                morvane.open(sample, name="scan.T6"), morvane.open(EXAMPLES / "sample.t6")):
        assert doc.kind == "bare" and np.array_equal(doc[0].decode(), source)
    tiff = (archive[0] / "sub" / "multi.tif").read_bytes()
    with pytest.raises(ValueError, match="a TIFF file, not a bare stream"):
        morvane.decode(tiff, 1728)
    with pytest.raises(ValueError, match="a PDF file, not a bare stream"):
        morvane.decode((archive[0] / "pdf" / "multi.pdf").read_bytes(), 1728)


def test_bare_group3_streams(command, tmp_path):
    """netpbm's pbmtog3 codes the sample page as a bare T.4 stream: open(),
    decode() and check() with coding="g3" read it as the command does
    (--coding g3), and as the page it was coded from."""
    width, source = read_pbm(EXAMPLES / "sample.pbm")
    g3 = tmp_path / "sample.g3"
    with open(g3, "wb") as out:
        subprocess.run(["pbmtog3", "-nofixedwidth", str(EXAMPLES / "sample.pbm")], stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    doc = morvane.open(g3, coding="g3")
    page = doc[0]
    assert (doc.kind, len(doc), page.coding, page.compression) == ("bare", 1, "g3", 3)
    rows = page.decode()
    assert np.array_equal(rows, source) and not rows.damaged
    assert np.array_equal(morvane.decode(g3.read_bytes(), width, coding="g3"), source)
    assert np.array_equal(morvane.decode(g3, width, coding="g3", unpack=True),
                          np.unpackbits(source, axis=1, count=width).astype(bool))
    expected = command_json(command, "--coding", "g3", g3)
    assert b'"result":"clean"' in expected
    assert morvane.check_json(g3, coding="g3") == expected == doc.check_json()
    assert morvane.check_json(g3.read_bytes(), coding="g3", name=str(g3)) == expected
    # Without the coding, check takes a .g3 file as the command does: not at all.
    assert morvane.check(g3)[0]["ending"] == "not a TIFF file, nor a bare stream named .t6"
    # A damaged Group 3 stream: the command's rows (damaged ones copies of
    # the row above) and its record.  Row 2 has eight zeros and a 1, no code.
    damaged = tmp_path / "damaged.g3"
    damaged.write_bytes(bits("EOL 1011 011 EOL 000000001 EOL 0111 10 1000 EOL 10011 EOL EOL EOL EOL EOL EOL"))
    rows = morvane.open(damaged, width=8, coding="g3")[0].decode()
    status, expected_rows = command_pbm_coded(command, damaged, "g3", 8, tmp_path)
    assert status == 1 and np.array_equal(rows, expected_rows)
    record = morvane.check(damaged, 8, coding="g3")[0]
    assert rows.damaged and (rows.first_damaged_row, rows.fault) == (record["rows"], record["ending"])


def test_byte_aligned_group3_streams(command, tmp_path):
    """align=True with coding="g3", as the command's --align: each row
    starts on the byte after its EOL (the 0 bits up to it are no code).
    Row 1 white 8, row 2 white 4 black 4, then RTC back to back."""
    aligned = tmp_path / "aligned.g3"
    aligned.write_bytes(bits("EOL 0000 10011 000 EOL 0000 1011 011 0 EOL EOL EOL EOL EOL EOL"))
    rows = morvane.open(aligned, width=8, coding="g3", align=True)[0].decode()
    assert rows.tolist() == [[0x00], [0x0F]] and not rows.damaged
    status, expected_rows = command_pbm_coded(command, aligned, "g3", 8, tmp_path)
    assert status == 1  # read bit after bit, the pad bits run into the row's codes
    out = tmp_path / "aligned.pbm"
    assert subprocess.run([str(command), "--quiet", "--coding", "g3", "--align", "--width", "8", str(aligned),
                           str(out)], stderr=subprocess.DEVNULL).returncode == 0
    assert np.array_equal(rows, read_pbm(out)[1])
    assert morvane.check(aligned, 8, coding="g3", align=True)[0]["result"] == "clean"


def test_byte_aligned_group4_streams(command, make_aligned, tmp_path):
    """align=True, as the command's --align: the sample page re-coded with
    each row from a byte boundary is the sample's rows, and checks clean,
    in open(), decode() and check(); read bit after bit it is damaged."""
    width, source = read_pbm(EXAMPLES / "sample.pbm")
    aligned = tmp_path / "aligned.t6"
    subprocess.run([str(make_aligned), str(EXAMPLES / "sample.t6"), "1728", str(aligned)], check=True)
    rows = morvane.open(aligned, align=True)[0].decode()
    assert np.array_equal(rows, source) and not rows.damaged
    assert np.array_equal(morvane.decode(aligned.read_bytes(), 1728, align=True), source)
    expected = command_json(command, "--align", aligned)
    assert b'"result":"clean"' in expected
    assert morvane.check_json(aligned, align=True) == expected == morvane.open(aligned, align=True).check_json()
    assert morvane.check(aligned)[0]["result"] == "damaged" and morvane.decode(aligned, 1728).damaged


def command_pbm_coded(command, path, coding, width, tmp_path):
    out = tmp_path / "coded.pbm"
    status = subprocess.run([str(command), "--quiet", "--coding", coding, "--width", str(width), str(path),
                             str(out)], stderr=subprocess.DEVNULL).returncode
    return status, read_pbm(out)[1]


def test_a_damaged_page_is_full_height_and_says_where(archive, command):
    """A damaged TIFF page comes back ImageLength rows high, the rows not
    decoded white, with the rows decoded, the first damaged row and the
    fault on the array (slices keep them); a clean one says it is clean."""
    doc = morvane.open(archive[0] / "sub" / "damaged.tif")
    damaged = [p for p in doc if p.record["result"] == "damaged" and p.coding == "g4"]
    assert damaged
    for page in damaged:
        record = page.record
        for rows in (page.decode(), page.decode(unpack=True)):
            assert rows.shape[0] == page.length > rows.rows_decoded
            assert rows.damaged and rows.first_damaged_row == record["rows"] and rows.fault == record["ending"]
            assert not rows[rows.rows_decoded:].any()
            assert rows[:10].fault == record["ending"]
            again = pickle.loads(pickle.dumps(rows))
            assert np.array_equal(again, rows) and (again.rows_decoded, again.first_damaged_row, again.fault) == (
                rows.rows_decoded, rows.first_damaged_row, rows.fault)
    clean = morvane.open(archive[0] / "sub" / "multi.tif")[0].decode()
    assert (clean.damaged, clean.first_damaged_row, clean.fault, clean.rows_decoded) == (
        False, None, None, clean.shape[0])
    # A bare stream has no length: its rows as decoded, and the fault.
    rows = morvane.decode(bits("1 1 001 EOL 1 1 EOFB"), 1728)
    assert rows.damaged and rows.first_damaged_row == 2


def test_paths_data_and_file_objects_everywhere(archive, command, tmp_path):
    """str and os.PathLike are paths; bytes, bytearray, memoryview and binary
    file objects are data, in open(), check(), check_json() and decode()."""
    path = archive[0] / "sub" / "damaged.tif"
    data = path.read_bytes()
    expected = command_json(command, path)
    for source in (path, str(path)):
        assert morvane.check_json(source) == expected
        assert morvane.open(source).check_json() == expected
    with open(path, "rb") as f:  # an open file names the records by its name
        assert morvane.check_json(f) == expected
    with open(path, "rb") as f:
        assert morvane.open(f).check_json() == expected
    for make in (lambda: data, lambda: bytearray(data), lambda: memoryview(data), lambda: io.BytesIO(data)):
        assert morvane.check_json(make(), name=str(path)) == expected
        assert morvane.open(make(), name=str(path)).check_json() == expected
    assert morvane.check(data)[0]["file"] == "(memory)"
    assert morvane.check(b"not a fax")[0]["ending"] == "not a TIFF file, nor a bare stream named .t6"
    sample = EXAMPLES / "sample.t6"
    with open(sample, "rb") as f:
        assert np.array_equal(morvane.decode(f, 1728), morvane.decode(sample.read_bytes(), 1728))
    assert np.array_equal(morvane.decode(str(sample), 1728), morvane.decode(sample, 1728))


def test_a_pages_record_is_kept(tmp_path):
    """page.record checks the page once: a decode() first gives it, and
    later reads give it again though the file has changed since."""
    stream = tmp_path / "kept.t6"
    stream.write_bytes(bits("1 1 1 EOFB"))
    page = morvane.open(stream)[0]
    first = page.record
    stream.write_bytes(bits("1 1 001 EOL 1 1 EOFB"))
    assert page.record == first and first["result"] == "clean"
    decoded = morvane.open(stream)[0]
    decoded.decode()
    stream.write_bytes(bits("1 1 1 EOFB"))
    assert decoded.record["result"] == "damaged"


def test_a_decodes_record_is_the_checks(archive):
    """The record that decode() leaves is the one check gives, for every
    page of every file that decodes."""
    for path in files_of(archive[0]):
        try:
            doc = morvane.open(path)
        except morvane.UnreadableFileError:
            continue
        for page in doc:
            fresh = doc[page.index].record
            try:
                page.decode()
            except morvane.RefusedPageError:
                continue
            assert page.record == fresh, f"{path} page {page.number}"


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
# Names as the file system gives them
# --------------------------------------------------------------------------

def test_names_that_are_not_utf8(command, tmp_path):
    """Linux names are bytes.  A name with each byte 0x80 to 0xFF leading a
    sequence (scan-\\xNN\\x80\\x80.t6), as os.listdir() gives it (str with
    surrogates, os.fsdecode) and as a Path: the document prints and names
    it, its records parse and are the command's, and a missing file of such
    a name says which."""
    stream = bits("1 1 1 EOFB")  # three white rows, clean
    for lead in range(0x80, 0x100):
        raw = os.fsencode(tmp_path) + b"/scan-" + bytes([lead, 0x80, 0x80]) + b".t6"
        with open(raw, "wb") as f:
            f.write(stream)
        name = os.fsdecode(raw)
        for source in (name, Path(name)):
            doc = morvane.open(source)
            assert doc.name == name and os.fsencode(doc.name) == raw
            assert repr(doc) == f"<morvane.Document {name}, 1 page>"
            print(doc, file=io.StringIO())
            # Bytes of a name that are not UTF-8 are escaped in the records;
            # the package reads any that are not as os.fsdecode does.
            expected = [json.loads(line.decode("utf-8", "surrogateescape"))
                        for line in command_json(command, name).splitlines()]
            assert morvane.check(source) == expected == doc.check() == [doc[0].record], hex(lead)
            assert expected[0]["result"] == "clean"
        from_bytes = morvane.open(stream, name=raw)
        assert from_bytes.name == name and from_bytes.check() == expected
        os.unlink(raw)
        with pytest.raises(morvane.MissingFileError) as missing:
            morvane.open(name)
        assert missing.value.filename == name and name in missing.value.args[0]
        str(missing.value).encode("utf-8")  # printable: the name as repr() shows it
        assert isinstance(missing.value, FileNotFoundError)
        assert morvane.check(name)[0]["result"] == "unreadable"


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
        (lambda: morvane.open(12), TypeError, "path (str or os.PathLike), bytes or a binary file, not int"),
        (lambda: morvane.open(sample, name="x"), TypeError, "name is for a document opened from data"),
        (lambda: morvane.open(io.StringIO("text")), TypeError, "a binary file"),
        (lambda: morvane.open(sample, coding="g5"), ValueError, "\"g4\" (T.6), \"g3\" (T.4 1D)"),
        (lambda: morvane.open(sample, coding=4), TypeError, "coding must be a str"),
        (lambda: morvane.open(archive[0] / "missing.tif"), morvane.UnreadableFileError, "No such file"),
        (lambda: morvane.open(archive[0]), morvane.UnreadableFileError, "a folder, not a file"),
        (lambda: morvane.open(broken_tiff), morvane.UnreadableFileError, "(memory)"),
        (lambda: morvane.open(data), morvane.UnidentifiedImageError, "give coding="),
        (lambda: morvane.decode(data, 1728, coding="g5"), ValueError, "is not one morvane decodes"),
        (lambda: morvane.decode(broken_tiff, 1728), ValueError, "a TIFF file, not a bare stream"),
        (lambda: morvane.decode("no such file.t6", 1728), FileNotFoundError, "No such file"),
        (lambda: morvane.decode(3.5, 1728), TypeError, "bytes or a binary file, not float"),
        (lambda: morvane.decode(data, -3), ValueError, "not -3"),
        (lambda: morvane.check(3.5), TypeError, "not float"),
        (lambda: morvane.open(sample)[1], IndexError, "page index 1 out of range for a document of 1 page"),
        (lambda: morvane.open(sample)[-2], IndexError, "out of range"),
        (lambda: morvane.open(archive[0] / "sub" / "lzw.tif")[0].decode(), morvane.RefusedPageError,
         "Compression 5 is not"),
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
    # The first page is looked up from what the document took when it was
    # opened: closed, it is refused all the same.
    for index in (0, -1):
        with pytest.raises(ValueError, match="closed"):
            doc[index]


PAGE_FACTS = ("index", "number", "width", "pdf_page", "image", "object", "length", "compression", "coding",
              "tiled", "strips", "bytes", "reverse_bits", "black_is_zero", "orientation", "reduced", "dpi",
              "refusal")


def test_the_first_page_is_the_same_however_it_is_reached(archive):
    """doc[0] and doc[-len(doc)] come from what the document read when it
    was opened; iteration and the other indexes read the page then: each
    fact of the first page is the same by every way, for a path and for
    bytes, TIFFs (Group 3, LZW, a thumbnail after the page), PDFs and bare
    streams."""
    folder = archive[0]
    cases = [  # file, open()'s arguments
        ("sub/multi.tif", {}),
        ("sub/thumbnail.tif", {}),
        ("sub/lzw.tif", {}),
        ("sub/group3.tif", {}),
        ("sub/fill2.tif", {}),
        ("pdf/multi.pdf", {}),
        ("sample.t6", dict(coding="g4")),
        ("sample.t6", dict(coding="g3", width=1000)),
    ]
    for name, arguments in cases:
        path = folder / name
        for source in (path, path.read_bytes()):
            doc = morvane.open(source, **arguments)
            ways = [doc[0], doc[-len(doc)], next(iter(doc))]
            facts = [{k: getattr(page, k) for k in PAGE_FACTS} for page in ways]
            assert facts[0] == facts[1] == facts[2], (name, arguments)
            assert repr(ways[0]) == repr(ways[2])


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


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="counts open files by /proc/self/fd")
def test_a_document_reading_its_file_closes_it_when_freed(archive, tmp_path):
    """A file past 64 MiB is read through a handle the document keeps; the
    last reference dropped (no close()) closes it there and then, on the
    main thread and on a thread that lives on, though a document of bytes
    is freed by the thread's next call into the package."""
    big = tmp_path / "big.tif"
    big.write_bytes((archive[0] / "sub" / "multi.tif").read_bytes())
    with open(big, "r+b") as f:
        f.truncate((64 << 20) + 1)  # zeros after the TIFF's last byte
    expected = [p.decode() for p in morvane.open(archive[0] / "sub" / "multi.tif")]

    def files():
        return len(os.listdir("/proc/self/fd"))

    before = files()
    doc = morvane.open(big)
    assert files() > before
    assert all(np.array_equal(p.decode(), expected[p.index]) for p in doc)
    del doc
    assert files() == before

    freed, done = threading.Event(), threading.Event()
    results = []

    def work():
        page = morvane.open(big)[1]
        results.append(np.array_equal(page.decode(), expected[1]))
        del page
        freed.set()
        done.wait(30)

    t = threading.Thread(target=work)
    t.start()
    assert freed.wait(30)
    try:
        assert files() == before
    finally:
        done.set()
        t.join()
    assert results == [True]


def test_memory_let_go_on_threads_that_end_leaves_the_rows_whole(archive):
    """Threads that open, decode and drop documents and arrays, and end:
    what each let go of is freed by its next call or as it ends, and the
    arrays kept (handed to the main thread) keep their rows."""
    data = (archive[0] / "sub" / "multi.tif").read_bytes()
    expected = [p.decode() for p in morvane.open(data)]
    kept = []

    def work(i):
        for j in range(20):
            doc = morvane.open(data)
            rows = [p.decode(unpack=j % 2 == 1) for p in doc]
            if j == i % 20:
                k = i % len(rows)
                kept.append((k, rows[k] if j % 2 == 0 else np.packbits(rows[k], axis=1)))

    for _ in range(3):
        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert len(kept) == 24
    assert all(np.array_equal(rows, expected[k]) for k, rows in kept)


def test_first_arrays_made_on_threads_at_once_do_not_hang():
    """The first arrays of a process, made on four threads at once by
    to_pil() (NumPy not yet imported): NumPy's set-up lets another thread
    take the GIL, which then must not wait for that set-up holding it."""
    code = f"""
import concurrent.futures, sys
import morvane
assert "numpy" not in sys.modules
pages = [morvane.open({str(EXAMPLES / "sample.t6")!r})[0] for _ in range(280)]
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    shapes = set(pool.map(lambda page: page.to_pil().size, pages))
assert len(shapes) == 1, shapes
"""
    for _ in range(3):
        subprocess.run([sys.executable, "-c", code], check=True, timeout=30)


def test_threads_decoding_as_the_interpreter_exits_end_cleanly(archive):
    """Daemon threads still opening, decoding and checking when the
    interpreter exits: Python ends each as it takes the GIL back, by an
    unwind that must not leave a destructor (std::terminate, the process
    killed by SIGABRT, when the GIL was taken back in one).  The first
    array is made before the threads start (NumPy's import)."""
    folder = archive[0]
    code = f"""
import threading, time
import morvane
tiff, pdf, sample = {str(folder / "sub" / "multi.tif")!r}, {str(folder / "pdf" / "multi.pdf")!r}, {str(EXAMPLES / "sample.t6")!r}
data = open(tiff, "rb").read()
kept = morvane.open(data)
kept[0].decode()
def spin(i):
    while True:
        if i == 0:
            morvane.open(data)[0].decode(unpack=True)
        elif i == 1:
            morvane.open(tiff)[1].check_json()
        elif i == 2:
            morvane.check(pdf)
        else:
            morvane.decode(sample, 1728)
            kept[0].decode()
for i in range(4):
    threading.Thread(target=spin, args=(i,), daemon=True).start()
time.sleep(0.05)
"""
    for _ in range(5):
        subprocess.run([sys.executable, "-c", code], check=True, timeout=30)


def test_pages_kept_hold_no_open_files(archive):
    """300 pages kept, each of its own document (TIFFs, PDFs, bare
    streams), under a limit of 64 open files: each document read its file
    and closed it, and every page decodes later."""
    folder = archive[0]
    code = f"""
import resource, sys
import morvane
resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
files = [{str(folder / "sub" / "multi.tif")!r}, {str(folder / "pdf" / "multi.pdf")!r}, {str(folder / "sample.t6")!r}]
pages = [morvane.open(files[i % 3])[0] for i in range(300)]
assert all(page.decode().shape[0] > 0 for page in pages)
"""
    subprocess.run([sys.executable, "-c", code], check=True)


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
            morvane.open(sample, coding="g4")[0].record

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


def test_a_pdf_images_dpi_is_where_its_page_paints_it(archive, tmp_path):
    """tiff2pdf paints each page's image at the size its resolution gives
    (-x, -y for a TIFF without one): page.dpi is that resolution,
    pdfimages -list's x-ppi and y-ppi rounded, and to_pil().info["dpi"]; an
    image nothing paints has none."""
    folder, _, _ = archive
    tif = folder / "sub" / "multi.tif"
    pdf = tmp_path / "placed.pdf"
    subprocess.run(["tiff2pdf", "-x", "204", "-y", "98", "-o", str(pdf), str(tif)], check=True)
    listed = subprocess.run(["pdfimages", "-list", str(pdf)], check=True, capture_output=True, text=True)
    ppi = [tuple(int(v) for v in line.split()[-4:-2]) for line in listed.stdout.splitlines()[2:]]
    pages = list(morvane.open(pdf))
    assert len(pages) == len(ppi) == 3
    for page, (x, y) in zip(pages, ppi):
        assert page.dpi == pytest.approx((204, 98), abs=0.005)
        assert (round(page.dpi[0]), round(page.dpi[1])) == (x, y)
        assert page.to_pil().info["dpi"] == page.dpi
    # The same image in the resources, painted by nothing.
    unpainted = tmp_path / "unpainted.pdf"
    data = pdf.read_bytes().replace(b"/Im1 Do", b"/Im9 Do")
    unpainted.write_bytes(data)
    first = morvane.open(unpainted)[0]
    assert first.dpi is None and "dpi" not in first.to_pil().info


def test_a_mixed_pdfs_numbers(archive, tmp_path):
    """A PDF of four pages, CCITT images on pages 2 and 4 only (qpdf joins
    Pillow's grey PDF page and tiff2pdf's pages): len(doc) counts the
    CCITT images, index is a page's place among them, number and pdf_page
    its PDF page, as its record's "page" says; check() reports the other
    images too."""
    grey = tmp_path / "grey.pdf"
    PIL.Image.new("L", (50, 50), 128).save(grey)
    mixed = tmp_path / "mixed.pdf"
    multi = str(archive[0] / "pdf" / "multi.pdf")
    subprocess.run(["qpdf", "--empty", "--pages", str(grey), multi, "1", str(grey), multi, "2", "--", str(mixed)],
                   check=True)
    doc = morvane.open(mixed)
    assert len(doc) == 2 and [r["page"] for r in doc.check()] == [1, 2, 3, 4]
    assert [(p.index, p.number, p.pdf_page, p.record["page"]) for p in doc] == [(0, 2, 2, 2), (1, 4, 4, 4)]
    assert repr(doc[1]).startswith("<morvane.Page index=1 number=4: ")

