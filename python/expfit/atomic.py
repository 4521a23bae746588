"""Files written whole or not at all: each new file is written beside its
target under a temporary name and renamed over the target once it is
complete. Several files are put in place together as one transaction
(Outputs, together()), so that a run's outputs are all of that run.

A transaction, as a command uses it:

    check_targets(outputs={"OUT.h5": out, "--compare": report}, inputs=[cube])
    with together(ending=True) as outputs:
        with KTableWriter(out, ..., outputs=outputs) as w:   # h5py on a Sink
            ...
            w.finish()                  # written and checked, not yet in place
        with outputs.open(report) as f: # any writer of a binary file object
            ...
    # here every new file is in place; an exception before here left each
    # target as it was

What a failure leaves: every target as it was, and no temporary file,
whether a writer raised (a full disk, a size limit), a check failed, or the
process was stopped by an exception (control-C's KeyboardInterrupt, or any
exception that a signal handler raises). A system error is an OSError that
names the target, never the temporary file. The renames of a commit are
the transaction's one point of no return: they run with the signals held
and under a lock on the targets' folders, and a rename that fails puts back
the targets renamed before it.
"""

import contextlib
import errno
import fcntl
import os
import secrets
import signal
import stat
import threading

# The temporary name: "." + 8 random hexadecimal digits + "." + the
# target's name, cut at its start where the whole would exceed the folder's
# limit on a name, so that it ends as the target does (writers go by the
# suffix).
RANDOM_BYTES = 4
# POSIX's least limit is 14; Linux file systems have 255.
DEFAULT_NAME_MAX = 255
# The signals whose handlers raise an exception (control-C's
# KeyboardInterrupt, the commands' end at SIGTERM and SIGHUP).
HELD = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _noted(came):
    return lambda number, frame: came.append(number)


def _hold():
    """Replaces the handlers of HELD by ones that note the signal in a list:
    (the list, the handlers replaced). Main thread only."""
    came = []
    previous = {}
    for signum in HELD:
        handler = signal.getsignal(signum)
        if callable(handler):
            previous[signum] = handler
            signal.signal(signum, _noted(came))
    return came, previous


@contextlib.contextmanager
def signals_held():
    """Holds control-C, SIGTERM and SIGHUP for the block: a writer's own
    code (h5py's, matplotlib's) is never cut short by the exception that a
    signal handler raises, which can leave the writer's state broken (h5py
    then fails or goes on as if nothing came). A signal that came meanwhile
    is handled at the end of the block, by the handler it would have had.
    Signal handlers run in the main thread alone: elsewhere nothing is held."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    came, previous = _hold()
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        if came:
            previous[came[0]](came[0], None)


def signals_ignored():
    """From here to the end of the process, control-C, SIGTERM and SIGHUP
    are ignored (main thread only, the handlers being the process's): for
    a command whose outputs are all in place, so that a signal cannot end
    it with a status that says they are as they were. Ignored, not caught:
    the interpreter's end puts back the default action of a signal it
    catches, never of one ignored, and a signal caught but not yet handled
    is dropped."""
    if threading.current_thread() is threading.main_thread():
        for signum in HELD:
            signal.signal(signum, signal.SIG_IGN)


def temporary_name(folder, name):
    """A hidden name for a new file beside `name` in `folder`: ends as
    `name` does and fits the folder's limit on the length of a name."""
    try:
        limit = os.pathconf(folder or ".", "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = DEFAULT_NAME_MAX
    prefix = f".{secrets.token_hex(RANDOM_BYTES)}.".encode()
    raw = os.fsencode(name)
    room = max(0, limit - len(prefix))
    return os.fsdecode(prefix + raw[len(raw) - min(room, len(raw)):])


class Sink:
    """A binary file object for a writer that must not see a failure of the
    disk: h5py and matplotlib, which on a failed write or close can leave
    their own state broken (h5py then crashes the interpreter). The first
    OSError of a write is kept, and later writes are counted but dropped, so
    that the writer finishes and closes as it would on success; `error`
    holds the failure, and check() raises it. An exception that a signal
    handler raises inside a call (KeyboardInterrupt) is kept the same way,
    the call completed; check() raises that too.

    Reads of what was written are served from the file (zeros past its
    end, as the system's own driver of HDF5 gives)."""

    def __init__(self, fd, name, seekable=True):
        self._fd = fd
        self.name = name
        self.error = None
        self.interrupt = None
        self.closed = False
        self._pos = 0
        self._size = 0
        self._seekable = seekable

    # What a writer asks of a file object.
    def readable(self):
        return True

    def writable(self):
        return True

    def seekable(self):
        return self._seekable

    def fileno(self):
        return self._fd

    def isatty(self):
        return False

    def tell(self):
        return self._pos

    def seek(self, offset, whence=os.SEEK_SET):
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self._pos, os.SEEK_END: self._size}[whence]
        position = base + offset
        if position != self._pos and not self._seekable:
            self._fail(OSError(errno.ESPIPE, os.strerror(errno.ESPIPE)))
        self._pos = max(0, position)
        return self._pos

    def write(self, data):
        view = memoryview(data).cast("B")
        count = len(view)
        done = 0
        while done < count and self.error is None:
            try:
                if self._seekable:
                    done += os.pwrite(self._fd, view[done:], self._pos + done)
                else:
                    done += os.write(self._fd, view[done:])
            except OSError as e:
                self._fail(e)
            except BaseException as e:  # a signal handler's exception: the write goes on
                self._interrupted(e)
        self._pos += count
        self._size = max(self._size, self._pos)
        return count

    def read(self, size=-1):
        if size is None or size < 0:
            size = max(0, self._size - self._pos)
        data = b""
        if self.error is None:
            while True:
                try:
                    data = os.pread(self._fd, size, self._pos)
                    break
                except OSError as e:
                    self._fail(e)
                    break
                except BaseException as e:
                    self._interrupted(e)
        data += bytes(min(size, max(0, self._size - self._pos)) - len(data))
        self._pos += len(data)
        return data

    def readinto(self, buffer):
        data = self.read(len(memoryview(buffer).cast("B")))
        memoryview(buffer).cast("B")[:len(data)] = data
        return len(data)

    def truncate(self, size=None):
        size = self._pos if size is None else size
        if self.error is None and self._seekable:
            try:
                os.ftruncate(self._fd, size)
            except OSError as e:
                self._fail(e)
            except BaseException as e:
                self._interrupted(e)
        self._size = size
        return size

    def flush(self):
        pass

    def close(self):
        self.closed = True

    def __enter__(self):
        # The writer's block, with the signals held (signals_held).
        self._held = signals_held()
        self._held.__enter__()
        return self

    def __exit__(self, *exc):
        self.close()
        held, self._held = self._held, None
        return held.__exit__(*exc)

    def check(self):
        """Raises the kept interrupt, else the kept error, if any: for a
        writer of many blocks, to stop between two blocks."""
        if self.interrupt is not None:
            raise self.interrupt
        if self.error is not None:
            raise self.error

    def _fail(self, e):
        if self.error is None:
            if e.errno is not None:
                e.filename = self.name
            self.error = e

    def _interrupted(self, e):
        if self.interrupt is None:
            self.interrupt = e


class _New:
    """One file being written: its target, the temporary file (None when
    the target is written in place), and what the old target had."""

    def __init__(self, target, path, temp, fd, old):
        self.target = target
        self.path = path
        self.temp = temp
        self.fd = fd
        self.old = old
        self.sink = None

    def temp_or_path(self):
        return self.temp if self.temp is not None else self.path


class Outputs:
    """New files for targets, put in place together by commit() or all
    dropped by discard(): the context manager together() does one or the
    other. Each new file is created beside its target under a temporary
    name (temporary_name), with the old target's mode and, where the user
    may give it, its owner and group; a new target gets the mode that the
    umask gives. Through a symbolic link the file it names is replaced; a
    target that is no regular file (a FIFO, a device) cannot be replaced
    and is written in place at once."""

    def __init__(self):
        self._files = []

    def __len__(self):
        return len(self._files)

    def path(self, target):
        """The name to write the new `target` under."""
        return self._new(target).temp_or_path()

    def open(self, target):
        """A Sink on the new `target`, for writers that take a file object.
        Its failure comes out of commit() (or of its check())."""
        with signals_held():
            new = self._new(target)
            if new.temp is None:
                new.fd = os.open(new.path, os.O_WRONLY | os.O_CLOEXEC)
                new.sink = Sink(new.fd, os.fspath(target), seekable=False)
            else:
                new.sink = Sink(new.fd, os.fspath(target))
            return new.sink

    def commit(self, ending=False):
        """Puts every new file in place, or raises with every target as it
        was (an OSError naming the target). First every new file is checked
        (its writes, fsync), which an interrupt may cut short, every file
        then dropped; then, under an exclusive lock (flock) on each folder,
        the renames, with the signals held: two runs that put files into
        the same folders do so one after the other, never mixed. A rename
        that fails puts the targets renamed before it back as they were.

        A signal that comes during the renames is handled once they are
        done, as signals_held does; with `ending`, it is let go, as is every
        later one (signals_ignored): the caller ends with all its outputs in
        place, and an interrupted status would say they were as they were."""
        fds = []
        try:
            for new in self._files:
                if new.sink is not None:
                    _named(new.target, new.sink.check)
                if new.temp is not None:
                    _named(new.target, _sync, new.temp)
            fds = _folder_locks(self._files)
            if ending:
                signals_ignored()
            with signals_held():
                self._close()
                _put_in_place(self._files)
        except BaseException:
            self.discard()
            raise
        finally:
            for fd in fds:
                os.close(fd)
        self._files = []

    def discard(self):
        """Removes every new file; each target is as it was."""
        with signals_held():
            self._close()
            for new in self._files:
                if new.temp is not None:
                    with contextlib.suppress(OSError):
                        os.unlink(new.temp)
            self._files = []

    def _close(self):
        for new in self._files:
            if new.fd is not None:
                with contextlib.suppress(OSError):
                    os.close(new.fd)
                new.fd = None

    def _new(self, target):
        # Held from the temporary's creation to its registration, so that an
        # interrupt never leaves a file that discard() does not know of.
        with signals_held():
            path = os.path.realpath(target)
            for other in self._files:
                if other.path == path:
                    raise ValueError(f"{os.fspath(target)} is written twice in one run (as"
                                     f" {os.fspath(other.target)} too)")
            path, temp, fd, old = _named(target, _create, target)
            new = _New(target, path, temp, fd, old)
            self._files.append(new)
            return new


def _named(target, function, *args):
    """function(*args), its OSError naming `target`."""
    try:
        return function(*args)
    except OSError as e:
        if e.errno is None or e.filename == os.fspath(target):
            raise
        raise type(e)(e.errno, e.strerror, os.fspath(target)) from None


def _create(target):
    """(path, temp, fd, old): the file that `target` names, the new file
    beside it (None for a FIFO or a device: written in place), the new
    file's descriptor, and the old file's stat (None for a new target)."""
    path = os.path.realpath(target)
    try:
        old = os.stat(path)
    except FileNotFoundError:
        old = None
    if old is not None and not stat.S_ISREG(old.st_mode):
        if stat.S_ISDIR(old.st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), target)
        return path, None, None, old
    folder, name = os.path.split(path)
    # Created here with O_EXCL, so the name is ours. Over an old file it is
    # private until commit() gives it the old file's mode, which may be
    # narrower than the umask's.
    mode = 0o600 if old is not None else 0o666
    while True:
        temp = os.path.join(folder, temporary_name(folder, name))
        try:
            fd = os.open(temp, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, mode)
            break
        except FileExistsError:
            continue
    return path, temp, fd, old


def _sync(temp):
    fd = os.open(temp, os.O_RDONLY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _take_over(temp, old):
    """Gives `temp` the owner, group and mode of the old file: the owner
    where the user may (root), else the group where the user is in it."""
    for uid, gid in ((old.st_uid, old.st_gid), (-1, old.st_gid)):
        try:
            os.chown(temp, uid, gid)
            break
        except PermissionError:
            continue
    # After chown, which clears the set-user-ID and set-group-ID bits.
    os.chmod(temp, stat.S_IMODE(old.st_mode))


def _folder_locks(files):
    """Open descriptors of the folders of `files`, each locked exclusively,
    in one order (device, inode) for every run, so that runs never wait for
    each other in a circle. A folder that cannot be opened is not locked."""
    folders = {}
    for new in files:
        if new.temp is None:
            continue
        folder = os.path.dirname(new.path) or "."
        with contextlib.suppress(OSError):
            st = os.stat(folder)
            folders[(st.st_dev, st.st_ino)] = folder
    fds = []
    for key in sorted(folders):
        try:
            fd = os.open(folders[key], os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            continue
        fcntl.flock(fd, fcntl.LOCK_EX)
        fds.append(fd)
    return fds


def _put_in_place(files):
    """The renames of commit(). Each old target is first kept under a
    hidden hard link, so that a failed rename can put back the targets
    renamed before it; where the file system takes no link, the targets
    before a failure stay replaced."""
    done = []   # (new, the old target's link or None)
    try:
        for new in files:
            if new.temp is None:
                continue
            if new.old is not None:
                _named(new.target, _take_over, new.temp, new.old)
            kept = _keep(new.path) if new.old is not None else None
            try:
                _named(new.target, os.replace, new.temp, new.path)
            except BaseException:
                if kept is not None:
                    with contextlib.suppress(OSError):
                        os.unlink(kept)
                raise
            new.temp = None
            done.append((new, kept))
    except BaseException:
        for new, kept in reversed(done):
            with contextlib.suppress(OSError):
                if kept is not None:
                    os.replace(kept, new.path)
                else:
                    os.unlink(new.path)
        raise
    for new, kept in done:
        if kept is not None:
            with contextlib.suppress(OSError):
                os.unlink(kept)
    # The renames on disk too.
    for folder in {os.path.dirname(new.path) or "." for new, _ in done}:
        with contextlib.suppress(OSError):
            _sync_folder(folder)


def _keep(path):
    """A hidden hard link beside `path` to the file it names, or None."""
    folder, name = os.path.split(path)
    for _ in range(3):
        kept = os.path.join(folder, temporary_name(folder, name))
        try:
            os.link(path, kept)
            return kept
        except FileExistsError:
            continue
        except OSError:
            return None
    return None


def _sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@contextlib.contextmanager
def together(ending=False):
    """Yields an Outputs; when the block ends normally, its files are put in
    place together (commit, with `ending`), else all dropped (discard)."""
    outputs = Outputs()
    try:
        yield outputs
    except BaseException:
        outputs.discard()
        raise
    outputs.commit(ending)


class SamePath(ValueError):
    """An output that names an input, or another output."""


def _identity(path):
    """What a path names: (device, inode) of an existing file, through
    links; else the absolute path it would be created at."""
    try:
        st = os.stat(path)
        return ("file", st.st_dev, st.st_ino)
    except OSError:
        return ("path", os.path.realpath(path))


def check_targets(outputs, inputs=()):
    """SamePath where an output would replace an input, or two outputs are
    one file: outputs maps what names each output (an option, say) to its
    path, or is a list of such (what, path) pairs; inputs is a list of
    paths. Compared by the files they name (device and inode, through
    symbolic and hard links), new files by their absolute path. An output
    path of None is left out."""
    seen = {}
    for path in inputs:
        seen.setdefault(_identity(path), ("the input", path))
    for what, path in (outputs.items() if hasattr(outputs, "items") else outputs):
        if path is None:
            continue
        other = seen.get(_identity(path))
        if other is not None:
            kind, name = other
            raise SamePath(f"{what} {os.fspath(path)} is {kind} {os.fspath(name)}: one would replace the other")
        seen[_identity(path)] = (what, path)


def check_folder(path, what):
    """ValueError where the new file `path` (`what` names it) cannot be
    made: its folder, that of the file a symbolic link names, is missing,
    is no folder, or cannot be written."""
    folder = os.path.dirname(os.path.realpath(path))
    shown = f"{what} {os.fspath(path)}" if what else os.fspath(path)
    if os.path.isdir(path):
        raise ValueError(f"{shown} is a folder")
    if not os.path.isdir(folder):
        raise ValueError(f"{shown}: the folder {folder} does not exist")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise ValueError(f"{shown}: the folder {folder} cannot be written")


@contextlib.contextmanager
def replacing(target):
    """Yields the name of a new file beside `target`, renamed over `target`
    when the block ends normally and removed otherwise (see Outputs). The
    new name ends as `target` does, for writers that go by the suffix; a
    FIFO or a device is yielded itself, to be written in place."""
    with together() as outputs:
        yield outputs.path(target)


@contextlib.contextmanager
def writing(target):
    """Yields a Sink, a binary file object on a new file beside `target`,
    renamed over `target` when the block ends normally and removed
    otherwise (see Outputs). A failed write does not reach the writer: it
    comes out at the end as an OSError that names `target`, and a second
    write elsewhere works as ever. Used as a context manager itself, the
    Sink holds the signals for its block (signals_held)."""
    with together() as outputs:
        yield outputs.open(target)
