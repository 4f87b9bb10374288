"""morvane check spread over a Dask cluster.

    from distributed import Client, LocalCluster
    import morvane.dask

    with LocalCluster(n_workers=8, threads_per_worker=1) as cluster, Client(cluster) as client:
        records = morvane.dask.check("archive/", client)          # dicts, in input order
        with open("report.json", "wb") as out:
            morvane.dask.write_json("archive/", out, client)      # = morvane check --json -r archive/

Files are taken as `morvane check -r` takes its arguments: a folder is
walked depth first in sorted name order (bytewise), its .tif, .tiff and
.t6 files taken; any other argument is checked as it is.  Each task checks
a batch of files in one worker with the morvane package (which it must
have installed), and the results come back in input order, as the JSON
Lines of `morvane check --json` byte for byte.

Workers open the paths as they are given: relative paths are taken from
each worker's working directory (LocalCluster's workers share the
client's).  On several hosts give absolute paths on a file system that
every worker mounts at the same place.  A task whose worker dies is run
again by Dask on another worker, so every file is reported once.

Each worker process decodes one page at a time (the decoder is one per
process): run workers with one thread each (threads_per_worker=1, or
`dask worker --nthreads 1 --nworkers N`) and as many processes as cores.
"""

import json
import os
import stat
from typing import IO, Any, Dict, Iterable, Iterator, List, Optional, Sequence, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["check", "files", "iter_json", "write_json"]

_TAKEN = (b".tif", b".tiff", b".t6")


def _walk(folder: bytes, out: List[bytes]) -> None:
    # As morvane check -r: lstat's view (a link to a folder is no folder),
    # names sorted bytewise, an unreadable folder reported as itself.
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        out.append(folder)
        return
    sep = b"" if folder.endswith(b"/") else b"/"
    for name in names:
        path = folder + sep + name
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISDIR(st.st_mode):
            _walk(path, out)
        elif name.lower().endswith(_TAKEN):
            out.append(path)


def files(paths_or_folder: Union[PathLike, Iterable[PathLike]]) -> List[bytes]:
    """The files that `morvane check -r ARGS` checks, in its order, as bytes paths.

    paths_or_folder: one path (a folder or a file) or an iterable of them.
    """
    if isinstance(paths_or_folder, (str, bytes)) or hasattr(paths_or_folder, "__fspath__"):
        args: Sequence[Any] = [paths_or_folder]
    else:
        try:
            args = list(paths_or_folder)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("morvane.dask takes a path or an iterable of paths, not "
                            f"{type(paths_or_folder).__name__}") from None
    out: List[bytes] = []
    for a in args:
        try:
            p = os.fsencode(a)
        except TypeError:
            raise TypeError(f"morvane.dask: {a!r} is not a path") from None
        if os.path.isdir(p):
            _walk(p, out)
        else:
            out.append(p)
    return out


def _check_batch(paths: List[bytes], width: int) -> List[bytes]:
    # Runs on a worker.
    from morvane import _morvane

    return [_morvane.check_path(p, width) for p in paths]


def iter_json(paths_or_folder: Union[PathLike, Iterable[PathLike]], client: Any = None, *, width: int = 1728,
              batch_size: int = 8, window: Optional[int] = None) -> Iterator[bytes]:
    """Each file's JSON Lines of `morvane check --json`, as bytes, in input order.

    client: a distributed.Client; None takes the current one
    (distributed.get_client(), as inside `with Client(...)`).  batch_size:
    files a task.  window: at most this many tasks submitted and not yet
    consumed (default: 4 for each worker thread), so that an archive of
    millions of files does not fill the scheduler.
    """
    from distributed import get_client

    from . import _width

    w = _width(width)
    if not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive int, not {batch_size!r}")
    c = client if client is not None else get_client()
    todo = files(paths_or_folder)
    batches = [todo[i:i + batch_size] for i in range(0, len(todo), batch_size)]
    if window is None:
        threads = sum(c.nthreads().values()) or 1
        window = 4 * threads
    elif not isinstance(window, int) or window < 1:
        raise ValueError(f"window must be a positive int, not {window!r}")
    pending = []
    submitted = 0
    for i in range(len(batches)):
        while submitted < len(batches) and submitted < i + window:
            pending.append(c.submit(_check_batch, batches[submitted], w, pure=False))
            submitted += 1
        future = pending[i]
        for text in future.result():
            yield text
        pending[i] = None
        future.release()


def write_json(paths_or_folder: Union[PathLike, Iterable[PathLike]], out: Union[IO[bytes], PathLike],
               client: Any = None, *, width: int = 1728, batch_size: int = 8) -> int:
    """Writes the JSON Lines of `morvane check --json -r ARGS` to `out`, byte for byte.

    out: a binary file open for writing, or a path to write.  Returns the
    number of records written.  The other arguments are iter_json's.
    """
    if isinstance(out, (str, bytes)) or hasattr(out, "__fspath__"):
        with open(out, "wb") as f:  # type: ignore[arg-type]
            return write_json(paths_or_folder, f, client, width=width, batch_size=batch_size)
    n = 0
    for text in iter_json(paths_or_folder, client, width=width, batch_size=batch_size):
        out.write(text)
        n += text.count(b"\n")
    return n


def check(paths_or_folder: Union[PathLike, Iterable[PathLike]], client: Any = None, *, width: int = 1728,
          batch_size: int = 8) -> List[Dict[str, Any]]:
    """Checks the files over a Dask cluster: the records of `morvane check --json -r ARGS`.

    One dict a record, in input order, as morvane.check() gives them for
    one file.  client: a distributed.Client, or None for the current one.
    batch_size: files a task.
    """
    return [json.loads(line) for text in iter_json(paths_or_folder, client, width=width, batch_size=batch_size)
            for line in text.splitlines()]
