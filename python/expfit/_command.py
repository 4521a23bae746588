"""What the two commands, python3 -m expfit and python3 -m expfit.table,
share: their exit statuses, standard streams that never stop a run, and an
end by a signal that leaves nothing behind.

Exit statuses:
    0    every curve fitted, every output written;
    1    some curves (files) failed, and the outputs were written;
    2    nothing could be done: bad arguments or input, an unreachable
         scheduler, memory exhausted, an output that could not be written;
         every output is as it was;
    130  control-C (SIGINT): every output is as it was;
    SIGTERM and SIGHUP end the command by that signal itself (a shell shows
    143 and 129), after the new files are removed: every output is as it
    was.
"""

import contextlib
import os
import signal
import sys
import threading

from .optional import MissingPackage

FITTED = 0
SOME_FAILED = 1
NOTHING_DONE = 2
INTERRUPTED = 128 + signal.SIGINT
# The signals that end a command as control-C does, every new file removed.
ENDING = (signal.SIGTERM, signal.SIGHUP)


class Terminated(BaseException):
    """Raised by the handler of SIGTERM or SIGHUP, so that the command
    unwinds as for control-C (new files removed) before it ends by the
    signal. A BaseException, as KeyboardInterrupt, which `except
    Exception` does not stop."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# The modules that are commands, as `python3 -m` names them.
COMMANDS = ("expfit", "expfit.table", "expfit.xsec")


def _end_at_start(signum, frame):
    # Nothing is written yet: the end at once, as the command's status says
    # (an exception here would come out of an extension's initialisation as
    # an ImportError).
    if signum == signal.SIGINT:
        os._exit(INTERRUPTED)
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)


def starting():
    """Called first when the package is imported: in a process that runs
    one of the commands (python3 -m expfit[.table|.xsec]), control-C,
    SIGTERM and SIGHUP end it at once until run() starts the command's
    body, so that an interrupt while the modules load gives status 130 (or
    the end by the signal), never a traceback."""
    argv = getattr(sys, "orig_argv", [])
    if "-m" not in argv[:-1] or argv[argv.index("-m") + 1] not in COMMANDS:
        return
    for s in (signal.SIGINT,) + ENDING:
        if signal.getsignal(s) is not signal.SIG_IGN:
            signal.signal(s, _end_at_start)


def _terminate(signum, frame):
    # Once: a second signal while unwinding must not cut the cleanup short.
    for s in ENDING:
        signal.signal(s, signal.SIG_IGN)
    raise Terminated(signum)


def hold_standard_descriptors():
    """Puts /dev/null on standard input, output and error where they were
    closed: the files the command opens must not take their numbers."""
    while True:
        fd = os.open(os.devnull, os.O_RDWR)
        if fd > 2:
            os.close(fd)
            return


class Stream:
    """Standard output or error as the command writes them: None when closed
    at the start. A write that fails ends the stream for the rest of the run
    (failed is then true), and never the run; characters that its encoding
    lacks are written as escapes. A progress bar may write here too."""

    def __init__(self, f):
        self.f = f
        self.failed = False
        if f is not None and hasattr(f, "reconfigure"):
            with contextlib.suppress(OSError, ValueError):
                f.reconfigure(errors="backslashreplace")

    def write(self, text):
        if self.f is None or self.failed:
            self.failed = True
            return
        try:
            self.f.write(text)
            self.f.flush()
        except (OSError, ValueError):
            self.failed = True
            # What stays in the buffer goes nowhere, and the interpreter's
            # last flush does not fail again.
            with contextlib.suppress(OSError, ValueError):
                os.dup2(os.open(os.devnull, os.O_WRONLY), self.f.fileno())

    def flush(self):
        pass

    def isatty(self):
        try:
            return self.f is not None and not self.failed and self.f.isatty()
        except (OSError, ValueError):
            return False

    def __getattr__(self, name):  # what a progress bar asks of its stream
        if self.f is None:
            raise AttributeError(name)
        return getattr(self.f, name)


def standard_streams():
    """(out, err): standard output and error as Streams."""
    hold_standard_descriptors()
    return Stream(sys.stdout), Stream(sys.stderr)


def threads_option(parser, j):
    """The threads of a -j option as fit_many takes them: 0 (or none given)
    is one per hardware thread, None; a negative count is a usage error."""
    if j is not None and j < 0:
        parser.error(f"-j must be 0 or more (0: one per hardware thread), got {j}")
    return None if j == 0 else j


def error_text(e):
    """An exception in one line: a system error's own words, else its first
    line."""
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    text = str(e).strip()
    return text.splitlines()[0] if text else type(e).__name__


def file_name(e, default):
    """The file an OSError names, as text (never b'...'), else `default`."""
    name = e.filename if getattr(e, "filename", None) not in (None, "") else default
    return os.fsdecode(name) if isinstance(name, (bytes, os.PathLike)) else str(name)


def interruptible(function, *args, **kwargs):
    """function(*args, **kwargs) on a thread of its own, the caller waiting
    for it where control-C and the commands' signals reach it: a call that
    stays long inside the library (one curve of a million points) does not
    delay the end. Interrupted, the call runs on to its end unseen (a daemon
    thread), its result dropped, and the command ends without waiting."""
    outcome = []
    done = threading.Event()

    def call():
        try:
            outcome.append((True, function(*args, **kwargs)))
        except BaseException as e:  # given to the caller
            outcome.append((False, e))
        finally:
            done.set()

    threading.Thread(target=call, name="expfit-call", daemon=True).start()
    done.wait()
    ok, value = outcome[0]
    if not ok:
        raise value
    return value


def run(main, prog):
    """Runs main(), a command's body returning its status, and ends the
    process: with that status; 2 with one line on standard error for an
    optional package that is missing; 130 at control-C; by the signal
    itself at SIGTERM or SIGHUP. Either signal first unwinds main(), which
    removes the new files (atomic.Outputs), and the end does not wait for
    threads still running (reading a FIFO, or fitting)."""
    for s in ENDING:
        if signal.getsignal(s) is not signal.SIG_IGN:
            signal.signal(s, _terminate)
    if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        status = main()
    except MissingPackage as e:
        text = str(e)
        print(text if text.startswith(prog) else f"{prog}: {text}", file=sys.stderr)
        status = NOTHING_DONE
    except KeyboardInterrupt:
        os._exit(INTERRUPTED)
    except Terminated as e:
        signal.signal(e.signum, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {e.signum})
        os.kill(os.getpid(), e.signum)
        os._exit(128 + e.signum)
    if status == INTERRUPTED:
        # Interrupted inside a call that runs on (interruptible): the
        # interpreter's end would cut its thread short inside the library.
        for stream in (sys.stdout, sys.stderr):
            with contextlib.suppress(Exception):
                stream.flush()
        os._exit(INTERRUPTED)
    sys.exit(status)
