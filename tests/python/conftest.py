"""Fixtures of the Python package's tests: the command, make_tiffs,
make_shown_tiffs and make_aligned from a build of the project
(MORVANE_COMMAND, MORVANE_MAKE_TIFFS, MORVANE_MAKE_SHOWN_TIFFS,
MORVANE_MAKE_ALIGNED, else build/),
and an archive of clean and damaged files made by libtiff."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"


def _tool(variable, default):
    path = Path(os.environ.get(variable, REPO / default))
    if not os.access(path, os.X_OK):
        pytest.fail(f"{path} is not there: build the project (or set {variable})")
    return path


@pytest.fixture(scope="session")
def command():
    return _tool("MORVANE_COMMAND", "build/tools/morvane")


@pytest.fixture(scope="session")
def make_tiffs():
    return _tool("MORVANE_MAKE_TIFFS", "build/tests/make_tiffs")


@pytest.fixture(scope="session")
def shown_tiffs(tmp_path_factory):
    """make_shown_tiffs' TIFFs (MORVANE_MAKE_SHOWN_TIFFS, else build/):
    pages with each Orientation, made and read back by libtiff.  Returns
    (folder, manifest rows)."""
    make = _tool("MORVANE_MAKE_SHOWN_TIFFS", "build/tests/make_shown_tiffs")
    folder = tmp_path_factory.mktemp("shown")
    subprocess.run([str(make), str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder, [line.split("\t") for line in (folder / "manifest.tsv").read_text().splitlines()]


@pytest.fixture(scope="session")
def make_aligned():
    """Re-codes a bare Group 4 stream with each row from a byte boundary."""
    return _tool("MORVANE_MAKE_ALIGNED", "build/tests/make_aligned")


def bits(words):
    """Code words to bytes, first bit most significant, padded with 0 bits;
    EOL is 000000000001 and EOFB two EOLs (as tests/bits.sh)."""
    s = words.replace("EOFB", "EOL EOL").replace("EOL", "000000000001").replace(" ", "")
    s += "0" * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def read_pbm(path):
    """A P4 PBM's rows, packed, as a uint8 array (rows, stride)."""
    data = Path(path).read_bytes()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P4"
    width, height = int(fields[1]), int(fields[2])
    stride = (width + 7) // 8
    rows = np.frombuffer(data[pos + 1:], dtype=np.uint8)
    assert rows.size == height * stride
    return width, rows.reshape(height, stride)


@pytest.fixture(scope="session")
def archive(tmp_path_factory, make_tiffs):
    """A folder as tests/tiff/test_check.sh makes it: make_tiffs' TIFFs in
    sub/ (libtiff's PBMs of the good pages moved to oracle/), PDFs of some
    of them (tiff2pdf's), one cut short, bare streams, a text file.
    Returns (folder, oracle folder, manifest rows)."""
    work = tmp_path_factory.mktemp("archive")
    a, oracle = work / "archive", work / "oracle"
    (a / "sub").mkdir(parents=True)
    oracle.mkdir()
    subprocess.run([str(make_tiffs), str(a / "sub")], check=True, stdout=subprocess.DEVNULL)
    for pbm in (a / "sub").glob("*.pbm"):
        shutil.move(str(pbm), str(oracle / pbm.name))
    manifest = [line.split("\t") for line in (a / "sub" / "manifest.tsv").read_text().splitlines()]
    shutil.move(str(a / "sub" / "manifest.tsv"), str(work / "manifest.tsv"))
    # tiff2pdf passes Group 4 pages through as the PDF's images.
    (a / "pdf").mkdir()
    for name in ("multi", "damaged", "odd"):
        subprocess.run(["tiff2pdf", "-o", str(a / "pdf" / f"{name}.pdf"), str(a / "sub" / f"{name}.tif")],
                       check=True)
    pdf = (a / "pdf" / "multi.pdf").read_bytes()
    (a / "pdf" / "Cut.PDF").write_bytes(pdf[:len(pdf) * 2 // 3])
    shutil.copy(EXAMPLES / "sample.t6", a / "sample.t6")
    (a / "cut.t6").write_bytes((EXAMPLES / "sample.t6").read_bytes()[:7000])
    (a / "README.txt").write_text("not an image\n")
    # Row 3 has an EOL where a run length should be; the decoder steps over
    # it and goes on to the EOFB.
    (a / "stepped.t6").write_bytes(bits("1 1 001 EOL 1 1 EOFB"))
    return a, oracle, manifest
