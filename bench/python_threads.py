#!/usr/bin/env python3
"""The Python package against Pillow on threads, side by side in one run.

    bench/python_threads.py FILE.tif [DECODES [THREADS...]]

Decodes FILE's first page DECODES times (default 280) from its bytes, with
concurrent.futures.ThreadPoolExecutor at 1 and at each of THREADS (default
4) threads, by morvane (open from bytes, decode the first page) and by
Pillow (open from bytes, load).  Prints the best of 5 rounds of each, the
two taking turns, and each one's speed-up over its own single thread.  Pin
it (taskset -c 11-14) so that both get the same CPUs.  Then, for scale,
morvane on as many processes of one thread each (ProcessPoolExecutor, each
decoding its share, the processes started first): what the CPUs give
where no GIL is shared, on a loaded machine less than their number.
"""
import concurrent.futures as cf
import io
import sys
import time

import morvane
from PIL import Image


def by_morvane(data):
    return len(morvane.open(data)[0].decode())


def by_pillow(data):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.size


def timed(job, data, decodes, threads):
    with cf.ThreadPoolExecutor(threads) as pool:
        list(pool.map(job, [data] * 4))  # the threads started
        start = time.perf_counter()
        list(pool.map(job, [data] * decodes))
        return time.perf_counter() - start


def share(data, decodes):
    return [by_morvane(data) for _ in range(decodes)]


def timed_processes(data, decodes, processes):
    with cf.ProcessPoolExecutor(processes) as pool:
        list(pool.map(share, [data] * processes, [1] * processes))  # the processes started
        start = time.perf_counter()
        counts = [decodes // processes + (i < decodes % processes) for i in range(processes)]
        list(pool.map(share, [data] * processes, counts))
        return time.perf_counter() - start


def main():
    data = open(sys.argv[1], "rb").read()
    decodes = int(sys.argv[2]) if len(sys.argv) > 2 else 280
    counts = [1] + ([int(a) for a in sys.argv[3:]] or [4])
    jobs = {"morvane": by_morvane, "Pillow": by_pillow}
    best = {}
    for _ in range(5):
        for name, job in jobs.items():
            for n in counts:
                t = timed(job, data, decodes, n)
                best[name, n] = min(best.get((name, n), t), t)
    print(f"{decodes} decodes of {sys.argv[1]} from bytes, best of 5 rounds (seconds)")
    for name in jobs:
        one = best[name, 1]
        print(f"{name:8}" + "".join(f"  {n} thread(s) {best[name, n]:.3f} ({one / best[name, n]:.2f}x)" for n in counts))
    print(f"4 threads, Pillow over morvane: {best['Pillow', counts[-1]] / best['morvane', counts[-1]]:.2f}")
    n = counts[-1]
    apart = min(timed_processes(data, decodes, n) for _ in range(5))
    print(f"morvane, {n} processes of one thread: {apart:.3f} ({best['morvane', 1] / apart:.2f}x one thread)")


if __name__ == "__main__":
    main()
