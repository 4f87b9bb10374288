"""morvane.dask: check over a LocalCluster of four worker processes gives
the JSON Lines of `morvane check --json -r` byte for byte, in input order,
also when a worker is killed in the middle of the run."""

import io
import json
import os
import shutil
import signal
import subprocess

import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (with distributed)

import morvane
import morvane.dask
from conftest import EXAMPLES


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    work = tmp_path_factory.mktemp("dask")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  local_directory=str(work), host="127.0.0.1") as cluster:
        with distributed.Client(cluster) as c:
            c.wait_for_workers(4)
            yield c


def command_report(command, *args):
    return subprocess.run([str(command), "check", "--json", "-r", *map(str, args)], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout


def test_a_folder_checked_on_four_workers_is_the_commands_report(archive, command, client):
    folder = archive[0]
    expected = command_report(command, folder)
    out = io.BytesIO()
    assert morvane.dask.write_json(folder, out, client, batch_size=3) == expected.count(b"\n")
    assert out.getvalue() == expected
    assert morvane.dask.check(folder, client) == [json.loads(line) for line in expected.splitlines()]
    assert len(set(client.run(os.getpid).values())) == 4  # four processes, none of them this one
    assert os.getpid() not in client.run(os.getpid).values()


def test_arguments_are_taken_as_check_r_takes_them(archive, command, client, tmp_path):
    """Files and folders mixed, a missing file, a folder path ending in /,
    and the order given (not sorted): the same report as the command's."""
    folder = archive[0]
    args = [folder / "sub" / "multi.tif", str(folder / "sub") + "/", folder / "missing.tif",
            folder / "README.txt", folder / "cut.t6", folder / "pdf" / "multi.pdf"]
    expected = command_report(command, *args)
    out = tmp_path / "report.json"
    morvane.dask.write_json(args, out, client, batch_size=1)
    assert out.read_bytes() == expected
    # Bytewise order, any case of the names the command takes (PDFs too).
    assert morvane.dask.files(folder)[:6] == [os.fsencode(folder / name) for name in (
        "cut.t6", "pdf/Cut.PDF", "pdf/damaged.pdf", "pdf/multi.pdf", "pdf/odd.pdf", "sample.t6")]


def test_a_group3_folder_as_check_r_coding_g3(archive, command, client, tmp_path):
    """With coding="g3" the walk takes .g3 and .fax files (any case), not
    .t6 ones, and the records are those of `check --json -r --coding g3`."""
    folder = tmp_path / "g3"
    folder.mkdir()
    with open(folder / "sample.g3", "wb") as out:
        subprocess.run(["pbmtog3", "-nofixedwidth", str(EXAMPLES / "sample.pbm")], stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    (folder / "COPY.FAX").write_bytes((folder / "sample.g3").read_bytes())
    shutil.copy(EXAMPLES / "sample.t6", folder / "sample.t6")
    shutil.copy(archive[0] / "pdf" / "multi.pdf", folder / "multi.pdf")
    expected = command_report(command, "--coding", "g3", folder)
    assert [os.path.basename(p) for p in morvane.dask.files(folder, coding="g3")] == [
        b"COPY.FAX", b"multi.pdf", b"sample.g3"]
    assert b"".join(morvane.dask.iter_json(folder, client, coding="g3")) == expected


def test_bad_arguments(client):
    cases = [
        (lambda: morvane.dask.check(5, client), TypeError, "a path or an iterable of paths"),
        (lambda: morvane.dask.check([3.5], client), TypeError, "is not a path"),
        (lambda: morvane.dask.check(".", client, batch_size=0), ValueError, "batch_size"),
        (lambda: morvane.dask.check(".", client, width=0), ValueError, "width must be 1 to 5000"),
    ]
    for call, error, words in cases:
        with pytest.raises(error, match=words):
            call()


def test_a_worker_killed_in_the_middle_loses_no_file(archive, command, client, tmp_path):
    """Forty copies of the archive, a file a task: once some records are
    in, the worker holding the most tasks and results is killed; its nanny
    starts another, Dask runs the lost tasks again, and every file is
    reported once, in order."""
    big = tmp_path / "big"
    for i in range(40):
        shutil.copytree(archive[0], big / f"copy{i:02d}")
    expected = command_report(command, big)
    before = client.run(os.getpid)
    got = []
    killed = None
    for i, text in enumerate(morvane.dask.iter_json(big, client, batch_size=1, window=64)):
        got.append(text)
        if i == 20:
            # The worker holding the most of the run: tasks it is running or
            # queued, and results not yet taken, which are lost with it.
            processing, held = client.processing(), client.has_what()
            load = {a: len(processing.get(a, ())) + len(held.get(a, ())) for a in before}
            victim = max(load, key=load.get)
            assert load[victim] > 0, "no worker holds anything of the run in its middle"
            killed = before[victim]
            os.kill(killed, signal.SIGKILL)
    assert killed is not None
    assert b"".join(got) == expected
    client.wait_for_workers(4)
    after = client.run(os.getpid)
    assert killed not in after.values()


class KillTheWorkerOf(distributed.WorkerPlugin):
    """A file whose check ends the process that checks it (as a decoder
    fault would): on each worker, and on each worker started again, the
    package's check of that one path kills its own process."""

    def __init__(self, path):
        self.path = path

    def setup(self, worker):
        from morvane import _morvane

        check, path = _morvane.check_path, self.path

        def deadly(p, *args):
            if p == path:
                os.kill(os.getpid(), signal.SIGKILL)
            return check(p, *args)

        _morvane.check_path = deadly


def test_a_file_that_kills_each_worker_does_not_end_the_run(archive, command, tmp_path):
    """Dask gives up on a task whose workers die (here on the first death,
    allowed-failures 0, so the test is quick): the batch is split until the
    file is found, that file is reported as the command reports a file
    whose worker died, and every other file is reported once, in order."""
    big = tmp_path / "big"
    for i in range(6):
        shutil.copytree(archive[0], big / f"copy{i}")
    victim = os.fsencode(big / "copy2" / "sub" / "multi.tif")
    expected = []
    for line in command_report(command, big).splitlines(keepends=True):
        if json.loads(line)["file"] != os.fsdecode(victim):
            expected.append(line)
        elif json.loads(line)["page"] == 1:
            why = "its check was ended by signal 9 (Killed)"
            expected.append(json.dumps({"file": os.fsdecode(victim), "page": None, "result": "unreadable",
                                        "decoder": None, "ending": why,
                                        "messages": [{"strip": None, "text": why}]},
                                       separators=(",", ":")).encode() + b"\n")
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                     local_directory=str(tmp_path), host="127.0.0.1") as cluster, \
            distributed.Client(cluster) as c:
        c.wait_for_workers(2)
        c.register_worker_plugin(KillTheWorkerOf(victim))
        before = set(c.run(os.getpid).values())
        got = b"".join(morvane.dask.iter_json(big, c, batch_size=8))
        died = before - set(c.run(os.getpid).values())
    assert got == b"".join(expected)
    assert died, "no worker died: the file did not kill its workers"
