"""The package as tools see it: its stubs agree with the module
(mypy.stubtest, Debian's python3-mypy), a user's code type-checks against
them, and `import morvane` loads neither NumPy nor Pillow nor Dask."""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent


def test_the_stubs_are_the_modules(tmp_path):
    pytest.importorskip("mypy.stubtest", reason="Debian: apt-get install python3-mypy")
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist", str(HERE / "stubtest-allowlist.txt"),
                          "morvane"], cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert run.returncode == 0, run.stdout


def test_a_users_code_type_checks(tmp_path):
    """Page.check_json() is bytes (not the Page.bytes property), decode()
    a Rows with its counts, the errors OSErrors."""
    pytest.importorskip("mypy.api", reason="Debian: apt-get install python3-mypy")
    (tmp_path / "user.py").write_text(textwrap.dedent("""\
        import morvane
        doc = morvane.open("scan.tif")
        page = doc[0]
        line: bytes = page.check_json()
        size: int = page.bytes
        rows: morvane.Rows = page.decode()
        stored: morvane.Rows = page.decode(orientation="stored")
        orientation: "int | None" = page.orientation
        decoded: int = rows.rows_decoded
        first: "int | None" = rows.first_damaged_row
        records: "list[dict[str, object]]" = morvane.check("scan.tif", coding="g3")
        error: OSError = morvane.MissingFileError("x")
        missing: FileNotFoundError = morvane.MissingFileError("x")
        """))
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports", "user.py"],
                         cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert run.returncode == 0, run.stdout


def test_import_loads_no_numpy_pillow_or_dask():
    """NumPy comes with the first array, Pillow with to_pil(), Dask with
    morvane.dask: `import morvane` costs less than `import PIL.Image`."""
    code = "import sys, morvane; print(' '.join(m for m in ('numpy', 'PIL', 'distributed', 'dask', 'json') " \
           "if m in sys.modules))"
    run = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, check=True)
    assert run.stdout.split() == []
