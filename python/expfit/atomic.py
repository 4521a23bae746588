"""Files written whole or not at all: a temporary file in the target's
folder, renamed over the target once it is complete."""

import contextlib
import os
import secrets


@contextlib.contextmanager
def replacing(path):
    """Yields the name of a new temporary file beside `path`; when the block
    ends normally, the file is flushed to disk and renamed to `path`, else it
    is removed and `path` is untouched."""
    path = os.fspath(path)
    folder, base = os.path.split(os.path.abspath(path))
    # Created here with O_EXCL, so the name is ours, with the permissions
    # that the umask gives a new file.
    while True:
        tmp = os.path.join(folder, f".{base}.{secrets.token_hex(6)}.tmp")
        try:
            os.close(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666))
            break
        except FileExistsError:
            continue
    try:
        yield tmp
        fd = os.open(tmp, os.O_RDONLY | os.O_CLOEXEC)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(tmp)
        raise
