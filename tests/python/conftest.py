"""What the Python tests share: the built program, the C++ helper fit_hex,
the bundled example, and ways to run them. CTest gives the paths in the
environment."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

KABSMAIN = os.environ["KABSMAIN"]
FIT_HEX = os.environ["FIT_HEX"]
EXAMPLE = Path(os.environ["EXAMPLES_DIR"]) / "methane_trans.dat"
INPUT = "methane_trans.dat"


def needs_root(why):
    """Marks a test that runs a process as another user, which only root may
    do: skipped without root, saying it needs root to do `why`."""
    return pytest.mark.skipif(os.geteuid() != 0, reason=f"needs root to {why}")


class Run:
    def __init__(self, p):
        self.status = p.returncode
        self.out = p.stdout
        self.err = p.stderr


def run_kabsmain(directory):
    """kabsmain run in `directory`, its output as text."""
    p = subprocess.run([KABSMAIN], cwd=directory, capture_output=True, text=True,
                       errors="backslashreplace", stdin=subprocess.DEVNULL)
    return Run(p)


def console_figures(out):
    """The five figures of kabsmain's console line."""
    fields = out.split()
    assert fields[-1] == "E-4", out
    return tuple(int(x) for x in fields[1:6])


def fit_hex(path, frame="program"):
    """What the C++ API read and fitted from `path` in `frame`: name ->
    values, doubles as floats from their hexadecimal digits."""
    p = subprocess.run([FIT_HEX, str(path), *([frame] if frame == "general" else [])], capture_output=True,
                       text=True, check=True)
    rows = {}
    for line in p.stdout.splitlines():
        name, *values = line.split()
        if name in ("matherror", "inputerror", "curveerror"):
            rows[name] = tuple(int(v) if v.isdigit() else v for v in values)
        elif name in ("iterations", "excluded"):
            rows[name] = tuple(int(v) for v in values)
        elif name == "figures":
            rows[name] = tuple(None if v == "none" else int(v) for v in values)
        else:
            rows[name] = [float.fromhex(v) for v in values]
    return rows


def kabsmain_hint(err):
    """The text of the hint line of kabsmain's standard error, or None."""
    lines = [line for line in err.splitlines() if line.startswith("hint: ")]
    assert len(lines) <= 1, err
    return lines[0][len("hint: "):] if lines else None


def bits(values):
    """Doubles as their 64-bit patterns, for comparisons that tell -0.0 from
    0.0 and compare NaNs."""
    import numpy as np

    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


def python_command(*args, cwd=None, env=None, **kw):
    """`python3 -m expfit ARGS` with this interpreter."""
    return subprocess.run([sys.executable, "-m", "expfit", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)


@pytest.fixture
def shared_dir():
    """A temporary directory that the unprivileged user can enter and read
    (pytest's own are private to root)."""
    d = Path(tempfile.mkdtemp(prefix="expfit-py-"))
    d.chmod(0o755)
    yield d
    shutil.rmtree(d, ignore_errors=True)


# Under AddressSanitizer freed memory waits in quarantine, an allocation
# that fails ends the process, and an instrumented interpreter takes longer
# between a signal and its end.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# Seconds from control-C to the end of a process that stops promptly.
PROMPT_END = 3.0 if SANITIZED else 1.0


def interrupted(proc, pause):
    """Sends control-C to the running `proc` after `pause` seconds, and waits
    for its end: its standard output and error, and the seconds from the
    signal to its end."""
    time.sleep(pause)
    assert proc.poll() is None
    proc.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, err = proc.communicate(timeout=30)
    return out, err, time.monotonic() - sent
