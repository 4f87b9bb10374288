"""morvane check spread over a Dask cluster.

    from distributed import Client, LocalCluster
    import morvane.dask

    with LocalCluster(n_workers=8, threads_per_worker=1) as cluster, Client(cluster) as client:
        records = morvane.dask.check("archive/", client)          # dicts, in input order
        with open("report.json", "wb") as out:
            morvane.dask.write_json("archive/", out, client)      # = morvane check --json -r archive/

Files are taken as `morvane check -r` takes its arguments: a folder is
walked depth first in sorted name order (bytewise), the files the command
takes from it taken (.tif, .tiff, .pdf, and the bare streams of the coding:
.t6, or .g3 and .fax; the command and the package ask the same function);
any other argument is checked as it is.  Each task checks
a batch of files in one worker with the morvane package (which it must
have installed), and the results come back in input order, as the JSON
Lines of `morvane check --json` byte for byte.

Workers open the paths as they are given: relative paths are taken from
each worker's working directory (LocalCluster's workers share the
client's).  On several hosts give absolute paths on a file system that
every worker mounts at the same place.  A task whose worker dies is run
again by Dask on another worker, so every file is reported once.

A file whose check ends its worker every time (Dask gives up on its task
with KilledWorker) does not end the run: its batch is split in halves and
each half run again, until the one file is left; that file is then checked
once more in a child process of a worker, and reported as `morvane check`
reports a file whose worker died ("its check was ended by signal 9
(Killed)", say), the run going on.

Each worker process decodes one page at a time (the decoder is one per
process): run workers with one thread each (threads_per_worker=1, or
`dask worker --nthreads 1 --nworkers N`) and as many processes as cores.
"""

import collections
import os
import stat
import typing as _t

from . import _morvane

PathLike = _t.Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

__all__ = ["check", "files", "iter_json", "write_json"]

def _walk(folder: bytes, coding: str, out: _t.List[bytes]) -> None:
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
            _walk(path, coding, out)
        elif _morvane.taken_from_folder(name, coding):
            out.append(path)


def files(paths_or_folder: _t.Union[PathLike, _t.Iterable[PathLike]], *, coding: str = "g4") -> _t.List[bytes]:
    """The files that `morvane check -r [--coding CODING] ARGS` checks, in its order, as bytes paths.

    paths_or_folder: one path (a folder or a file) or an iterable of them.
    """
    from . import _coding

    c = _coding(coding)
    if isinstance(paths_or_folder, (str, bytes)) or hasattr(paths_or_folder, "__fspath__"):
        args: _t.Sequence[_t.Any] = [paths_or_folder]
    else:
        try:
            args = list(paths_or_folder)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("morvane.dask takes a path or an iterable of paths, not "
                            f"{type(paths_or_folder).__name__}") from None
    out: _t.List[bytes] = []
    for a in args:
        try:
            p = os.fsencode(a)
        except TypeError:
            raise TypeError(f"morvane.dask: {a!r} is not a path") from None
        if os.path.isdir(p):
            _walk(p, c, out)
        else:
            out.append(p)
    return out


def _check_batch(paths: _t.List[bytes], width: int, coding: str, align: bool) -> _t.List[bytes]:
    # Runs on a worker.
    from morvane import _morvane

    return [_morvane.check_path(p, width, coding, align) for p in paths]


def _check_alone(path: bytes, width: int, coding: str, align: bool) -> bytes:
    # Runs on a worker: the one file left of batches whose workers died,
    # checked in a child process, so that only the child dies with it.  The
    # record of a child that died is the command's for a worker that died.
    from morvane import _morvane

    if not hasattr(os, "fork"):
        return _morvane.failed_record(path, "its check ended its Dask worker each time it ran")
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: the record down the pipe, and out at once
        status = 1
        try:
            os.close(read_end)
            text = _morvane.check_path(path, width, coding, align)
            view = memoryview(text)
            while view:
                view = view[os.write(write_end, view):]
            status = 0
        finally:
            os._exit(status)
    os.close(write_end)
    chunks = []
    with os.fdopen(read_end, "rb") as f:
        while True:
            chunk = f.read(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
        return b"".join(chunks)
    if os.WIFSIGNALED(status):
        import signal

        n = os.WTERMSIG(status)
        return _morvane.failed_record(path, f"its check was ended by signal {n} ({signal.strsignal(n)})")
    return _morvane.failed_record(path, f"its check ended with status {os.WEXITSTATUS(status)}")


def _lost(error: BaseException) -> bool:
    # Dask gave up on the task: its workers died while it ran.
    from distributed import KilledWorker

    return isinstance(error, KilledWorker)


def iter_json(paths_or_folder: _t.Union[PathLike, _t.Iterable[PathLike]], client: _t.Any = None, *, width: int = 1728,
              coding: str = "g4", align: bool = False, batch_size: int = 8,
              window: _t.Optional[int] = None) -> _t.Iterator[bytes]:
    """Each file's JSON Lines of `morvane check --json`, as bytes, in input order.

    client: a distributed.Client; None takes the current one
    (distributed.get_client(), as inside `with Client(...)`).  coding and
    align: of bare streams, as `morvane check --coding C --align`.  batch_size: files a task.
    window: at most this many tasks submitted and not yet consumed
    (default: 4 for each worker thread), so that an archive of millions of
    files does not fill the scheduler.  A batch that Dask gives up on
    (KilledWorker) is split until the file that ends its workers is found;
    that file's record says its check died, and the run goes on.
    """
    from distributed import get_client

    from . import _coding, _width

    w = _width(width)
    c = _coding(coding)
    a = bool(align)
    if not isinstance(batch_size, int) or batch_size < 1:
        raise ValueError(f"batch_size must be a positive int, not {batch_size!r}")
    cl = client if client is not None else get_client()
    todo = files(paths_or_folder, coding=c)
    batches = collections.deque(todo[i:i + batch_size] for i in range(0, len(todo), batch_size))
    if window is None:
        threads = sum(cl.nthreads().values()) or 1
        window = 4 * threads
    elif not isinstance(window, int) or window < 1:
        raise ValueError(f"window must be a positive int, not {window!r}")
    # The batches submitted, in input order: (paths, future, alone), alone
    # for the one file of a split batch, checked in a child process.
    pending: _t.Deque[_t.Tuple[_t.List[bytes], _t.Any, bool]] = collections.deque()
    while batches or pending:
        while batches and len(pending) < window:
            b = batches.popleft()
            pending.append((b, cl.submit(_check_batch, b, w, c, a, pure=False), False))
        paths, future, alone = pending.popleft()
        try:
            texts = [future.result()] if alone else future.result()
        except Exception as e:
            if not _lost(e):
                raise
            future.release()
            if alone:
                texts = [_morvane.failed_record(paths[0], "its check ended its Dask worker each time it ran")]
            elif len(paths) == 1:
                pending.appendleft((paths, cl.submit(_check_alone, paths[0], w, c, a, pure=False), True))
                continue
            else:
                half = (len(paths) + 1) // 2
                for part in (paths[half:], paths[:half]):
                    pending.appendleft((part, cl.submit(_check_batch, part, w, c, a, pure=False), False))
                continue
        for text in texts:
            yield text
        future.release()


def write_json(paths_or_folder: _t.Union[PathLike, _t.Iterable[PathLike]], out: _t.Union[_t.IO[bytes], PathLike],
               client: _t.Any = None, *, width: int = 1728, coding: str = "g4", align: bool = False,
               batch_size: int = 8) -> int:
    """Writes the JSON Lines of `morvane check --json -r ARGS` to `out`, byte for byte.

    out: a binary file open for writing, or a path to write.  Returns the
    number of records written.  The other arguments are iter_json's.
    """
    if isinstance(out, (str, bytes)) or hasattr(out, "__fspath__"):
        with open(out, "wb") as f:  # type: ignore[arg-type]
            return write_json(paths_or_folder, f, client, width=width, coding=coding, align=align,
                              batch_size=batch_size)
    n = 0
    for text in iter_json(paths_or_folder, client, width=width, coding=coding, align=align, batch_size=batch_size):
        out.write(text)
        n += text.count(b"\n")
    return n


def check(paths_or_folder: _t.Union[PathLike, _t.Iterable[PathLike]], client: _t.Any = None, *, width: int = 1728,
          coding: str = "g4", align: bool = False, batch_size: int = 8) -> _t.List[_t.Dict[str, _t.Any]]:
    """Checks the files over a Dask cluster: the records of `morvane check --json -r ARGS`.

    One dict a record, in input order, as morvane.check() gives them for
    one file.  client: a distributed.Client, or None for the current one.
    batch_size: files a task.
    """
    from . import _records

    return [r for text in iter_json(paths_or_folder, client, width=width, coding=coding, align=align,
                                    batch_size=batch_size) for r in _records(text)]
