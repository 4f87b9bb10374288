"""morvane.dask.check over a LocalCluster of N worker processes (one thread
each) beside `morvane check -j N`, on the same archive, in pages per second.

    python bench/dask_scaling.py MORVANE ARCHIVE [N ...]     (default N: 1 2 4 8)

Run with a Python that has the morvane package (build-venv/bin/python
after scripts/test, or any venv it is installed in).  Each figure is the
best of three runs; a cluster is started (and warmed with one run) before
its runs are timed, so its start is not counted.  The pages are those of
the command's JSON records (thumbnails and file records left out), and
both reports must be the same bytes.

PDFs are part of the run: a PDF of every fourth TIFF of the archive
(tiff2pdf's, which passes Group 4 pages through as the PDF's images) is
made in a temporary folder, and both the command and morvane.dask check
ARCHIVE and that folder."""

import json
import os
import subprocess
import sys
import tempfile
import time

import distributed

import morvane.dask


def pages_of(report):
    return sum(1 for line in report.splitlines()
               if json.loads(line).get("page") is not None and json.loads(line)["result"] != "skipped")


def best(runs, f):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - start)
    return min(times), out


def main():
    tool, archive = sys.argv[1], sys.argv[2]
    counts = [int(n) for n in sys.argv[3:]] or [1, 2, 4, 8]
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as pdfs:
        tiffs = [os.fsdecode(p) for p in morvane.dask.files(archive) if p.lower().endswith((b".tif", b".tiff"))]
        for i, tiff in enumerate(tiffs[::4]):
            subprocess.run(["tiff2pdf", "-o", os.path.join(pdfs, f"{i:05d}.pdf"), tiff], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        run_all(tool, [archive, pdfs], counts)


def run_all(tool, args, counts):
    command = lambda n: subprocess.run([tool, "check", "--json", "-r", "-j", str(n), *args],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    report = command(1)
    pages = pages_of(report)
    files = morvane.dask.files(args)
    pdfs = sum(1 for f in files if f.lower().endswith(b".pdf"))
    print(f"== {' '.join(args)}: {len(files)} files ({pdfs} PDFs), {pages} pages")
    print(f"{'N':>3} {'check -j N s':>13} {'pages/s':>9} {'dask N s':>10} {'pages/s':>9} {'dask/check':>11}")
    for n in counts:
        tc, out = best(3, lambda: command(n))
        assert out == report
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, host="127.0.0.1") as cluster, \
                distributed.Client(cluster) as client:
            client.wait_for_workers(n)
            client.run(lambda: __import__("morvane"))
            run = lambda: b"".join(morvane.dask.iter_json(args, client, batch_size=4))
            assert run() == report
            td, out = best(3, run)
            assert out == report
        print(f"{n:>3} {tc:>13.3f} {pages / tc:>9.0f} {td:>10.3f} {pages / td:>9.0f} {td / tc:>11.2f}", flush=True)


if __name__ == "__main__":
    main()
