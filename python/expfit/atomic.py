"""Files written whole or not at all: a temporary file in the target's
folder, renamed over the target once it is complete."""

import contextlib
import os
import secrets
import stat


@contextlib.contextmanager
def replacing(target):
    """Yields the name of a new file beside `target`; when the block ends
    normally, the file is flushed to disk and renamed over `target`, else it
    is removed and `target` is as it was. The new name ends as `target`
    does, for writers that go by the suffix. Through a symbolic link the file
    it names is replaced; a target that is no regular file (a FIFO, a
    device) cannot be replaced and is yielded itself, to be written in place.
    An OSError of the system leaves with `target` as its filename, not the
    temporary one."""
    try:
        path = os.path.realpath(target)
        try:
            mode = os.stat(path).st_mode
        except FileNotFoundError:
            mode = stat.S_IFREG
        if not stat.S_ISREG(mode):
            yield path
            return
        folder, name = os.path.split(path)
        # Created here with O_EXCL, so the name is ours, with the permissions
        # that the umask gives a new file.
        while True:
            temp = os.path.join(folder, f".{secrets.token_hex(4)}.{name}")
            try:
                fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
                break
            except FileExistsError:
                continue
        try:
            yield temp
            os.fsync(fd)
            os.replace(temp, path)
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temp)
            raise
        finally:
            os.close(fd)
    except OSError as e:
        if e.errno is not None:
            e.filename = os.fspath(target)
        raise
