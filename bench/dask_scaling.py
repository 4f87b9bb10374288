"""morvane.dask.check over a LocalCluster of N worker processes (one thread
each) beside `morvane check -j N`, on the same archive, in pages per second.

    python bench/dask_scaling.py MORVANE ARCHIVE [N ...]     (default N: 1 2 4 8)

Run with a Python that has the morvane package (build-venv/bin/python
after scripts/test, or any venv it is installed in).  Each figure is the
best of three runs; a cluster is started (and warmed with one run) before
its runs are timed, so its start is not counted.  The pages are those of
the command's JSON records (thumbnails and file records left out), and
both reports must be the same bytes."""

import json
import subprocess
import sys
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
    command = lambda n: subprocess.run([tool, "check", "--json", "-r", "-j", str(n), archive],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    report = command(1)
    pages = pages_of(report)
    print(f"== {archive}: {len(morvane.dask.files(archive))} files, {pages} pages")
    print(f"{'N':>3} {'check -j N s':>13} {'pages/s':>9} {'dask N s':>10} {'pages/s':>9} {'dask/check':>11}")
    for n in counts:
        tc, out = best(3, lambda: command(n))
        assert out == report
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                      dashboard_address=None, host="127.0.0.1") as cluster, \
                distributed.Client(cluster) as client:
            client.wait_for_workers(n)
            client.run(lambda: __import__("morvane"))
            run = lambda: b"".join(morvane.dask.iter_json(archive, client, batch_size=4))
            assert run() == report
            td, out = best(3, run)
            assert out == report
        print(f"{n:>3} {tc:>13.3f} {pages / tc:>9.0f} {td:>10.3f} {pages / td:>9.0f} {td / tc:>11.2f}", flush=True)


if __name__ == "__main__":
    main()
