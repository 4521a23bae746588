"""python3 -m expfit.xsec where real runs put it: signals at any time over
the table and the comparison, a full disk or a size limit under either,
outputs that name inputs or each other, an input that cannot be read, a
cube without absorption."""

import os
import random
import resource
import signal
import subprocess
import sys
import time

import h5py
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

from conftest import PROMPT_END  # noqa: E402
from hostile import left_behind, on_full_disk  # noqa: E402
from malkmus_cube import cube as transmission_cube  # noqa: E402

ARGS = ["--bin-edges", "edges.txt", "--mol-name", "CO", "--mol-mass", "28.01"]
EARLIER = "the earlier output\n"
# 2 x 2 cells, 16 bins of 100 points.
WAVENUMBER = np.linspace(3000.0, 3016.0, 1601)
EDGES = np.linspace(3000.0, 3016.0, 17)


def sigma_cube(values=None):
    if values is None:
        rng = np.random.default_rng(3)
        values = rng.lognormal(-48.0, 2.0, (2, 2, WAVENUMBER.size))
    return xr.DataArray(values, dims=("p", "t", "wavenumber"), name="sigma", attrs={"units": "cm^2/molecule"},
                        coords={"p": ("p", [0.1, 1.0], {"units": "bar"}), "t": ("t", [300.0, 1000.0], {"units": "K"}),
                                "wavenumber": ("wavenumber", WAVENUMBER, {"units": "cm^-1"})})


def xsec(*args, **kw):
    return [sys.executable, "-m", "expfit.xsec", *map(str, args), *kw.get("extra", ())]


def run(argv, cwd, **kw):
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120, **kw)


def inputs(folder, values=None, **encoding):
    sigma_cube(values).to_dataset().to_netcdf(folder / "cube.nc", encoding={"sigma": encoding} if encoding else None)
    np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")


@pytest.fixture
def work(tmp_path):
    inputs(tmp_path)
    return tmp_path


def earlier(folder, *names):
    for name in names:
        (folder / name).write_text(EARLIER)


def whole(folder):
    """Every output new and readable, or every one as it was: which. The
    table and the comparison were there before, the comparison's report
    and picture were not."""
    table, report = folder / "out.h5", folder / "errors.nc"
    beside = [folder / "errors.json", folder / "errors.png"]
    if table.read_bytes() == EARLIER.encode() and report.read_bytes() == EARLIER.encode():
        assert not any(p.exists() for p in beside)
        return "as they were"
    assert all(p.stat().st_size > 0 for p in beside)
    with h5py.File(table, "r") as f:
        k = f["kcoeff"][...]
    assert np.isfinite(k).all() and (k > 0).all()
    with xr.open_dataset(report) as ds:
        assert ds["error_fit"].shape == (2, 2, 16)
    return "new"


def one_line(err, text):
    """The command's last word: one line holding `text`, no traceback."""
    assert "Traceback" not in err, err
    last = err.strip().splitlines()[-1]
    assert last.startswith("python3 -m expfit.xsec: ") and text in last, err
    return last


def plain_hdf5(folder):
    """cube.h5: the cube as plain HDF5 datasets, without NetCDF's
    dimensions (read through Dask)."""
    sigma = sigma_cube()
    with h5py.File(folder / "cube.h5", "w") as f:
        f["sigma"] = sigma.values
        for name in ("p", "t", "wavenumber"):
            f[name] = sigma[name].values
            f[name].attrs["units"] = sigma[name].attrs["units"]


def signalled_runs(tmp_path, count, extra=("-j", "1"), cube="cube.nc"):
    """`count` runs side by side, each sent SIGINT, SIGTERM or SIGHUP: half
    at a random time over the span of a lone run, half at a random time
    after its first temporary file appears, over twice the time a lone run
    then takes to end (the outputs written and put in place). (signal,
    status, outcome) of each."""
    inputs(tmp_path)
    plain_hdf5(tmp_path)
    # A lone run: its span, and the time from its first temporary file to
    # its end (the outputs written and put in place).
    start = time.monotonic()
    proc = subprocess.Popen(xsec(cube, "out.h5", *ARGS, "--compare", "errors.nc", extra=extra), cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    first = None
    while proc.poll() is None:
        if first is None and left_behind(tmp_path):
            first = time.monotonic()
        time.sleep(0.002)
    span = time.monotonic() - start
    tail = span - (first - start if first is not None else span)
    assert proc.returncode == 0, proc.stderr.read()
    rng = random.Random(11)
    runs = []
    for i in range(count):
        folder = tmp_path / str(i)
        folder.mkdir()
        for name in (cube, "edges.txt"):
            os.link(tmp_path / name, folder / name)
        earlier(folder, "out.h5", "errors.nc")
        signum = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[i % 3]
        proc = subprocess.Popen(xsec(cube, "out.h5", *ARGS, "--compare", "errors.nc", extra=extra),
                                cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        at_end = i % 2 == 1
        when = rng.uniform(0.0, 2.0) * tail if at_end else time.monotonic() + rng.uniform(0.2, 1.0) * span
        runs.append([folder, signum, proc, at_end, when])
    outcomes = []
    try:
        pending = list(runs)
        deadline = time.monotonic() + 60
        while pending and time.monotonic() < deadline:
            now = time.monotonic()
            for r in list(pending):
                folder, signum, proc, at_end, when = r
                if at_end and left_behind(folder):
                    # From the first temporary on: the delay counts from now.
                    r[3], r[4] = False, now + when
                elif not at_end and now >= when:
                    proc.send_signal(signum)
                    pending.remove(r)
                elif proc.poll() is not None:
                    pending.remove(r)
            time.sleep(0.002)
        for folder, signum, proc, _, _ in runs:
            _, err = proc.communicate(timeout=60)
            assert "Traceback" not in err, err
            outcome = whole(folder)
            assert left_behind(folder) == [], err
            outcomes.append((signum, proc.returncode, outcome, err))
    finally:
        for _, _, proc, _, _ in runs:
            proc.kill()
            proc.wait()
    return outcomes


def check_outcomes(outcomes):
    for signum, status, outcome, err in outcomes:
        # Status 0 (the signal came once the outputs were being put in
        # place, or after the run): both new. Interrupted: both as they were.
        interrupted = 130 if signum == signal.SIGINT else -signum
        assert (status, outcome) in ((0, "new"), (interrupted, "as they were")), (signum, status, outcome, err)


@pytest.mark.parametrize("cube", ["cube.nc", "cube.h5"], ids=["NetCDF", "plain HDF5"])
def test_a_signal_at_any_time_leaves_every_output_new_or_as_it_was(tmp_path, cube):
    check_outcomes(signalled_runs(tmp_path, 12, cube=cube))


def test_a_signal_at_any_time_on_a_scheduler_leaves_every_output_new_or_as_it_was(tmp_path):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        check_outcomes(signalled_runs(tmp_path, 6, extra=("--scheduler", cluster.scheduler_address)))


@pytest.mark.parametrize("full", ["the comparison", "the table"])
def test_a_full_disk_under_either_output_keeps_both_as_they_were(work, full):
    # The folder on a full disk holds one output; the other, beside the
    # input, would be written whole: it is kept as it was too.
    if full == "the comparison":
        earlier(work, "out.h5")
        argv, kept = xsec("cube.nc", "out.h5", *ARGS, "--compare", "full/errors.nc"), ("errors.nc", EARLIER)
        shown = "full/errors.nc"
    else:
        earlier(work, "errors.nc")
        argv, kept = xsec("cube.nc", "full/out.h5", *ARGS, "--compare", "errors.nc"), ("out.h5", EARLIER)
        shown = "full/out.h5"
    r = on_full_disk(argv, work, "full", kept)
    assert r["status"] == 2, r["err"]
    one_line(r["err"], f"{shown}: No space left on device; nothing written, every output as it was")
    assert r["kept"] == EARLIER and r["files"] == [kept[0]]
    other = "out.h5" if full == "the comparison" else "errors.nc"
    assert (work / other).read_text() == EARLIER and left_behind(work) == []


def test_a_size_limit_keeps_both_outputs_as_they_were(work):
    earlier(work, "out.h5", "errors.nc")
    p = run(xsec("cube.nc", "out.h5", *ARGS, "--compare", "errors.nc"), work,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096)))
    assert p.returncode == 2
    one_line(p.stderr, "out.h5: File too large; nothing written")
    assert whole(work) == "as they were" and left_behind(work) == []


SAME = [
    (["cube.nc", "out.h5", "--compare", "cube.nc"], "--compare cube.nc is the input cube.nc"),
    (["cube.nc", "out.h5", "--compare", "out.h5"], "--compare out.h5 is the table out.h5"),
    (["cube.nc", "out.h5", "--compare", "link.nc"], "--compare link.nc is the input cube.nc"),
    (["cube.nc", "hard.h5", "--compare", "errors.nc"], "the table hard.h5 is the input cube.nc"),
    (["cube.nc", "out.h5", "--compare", "edges.txt"], "--compare edges.txt is the input edges.txt"),
    (["txt/co_{p}bar_{t}K.txt", "out.h5", "--compare", "txt/co_1bar_300K.txt"],
     "--compare txt/co_1bar_300K.txt is the input txt/co_1bar_300K.txt"),
    (["cube.nc", "out.h5", "--compare", "no/errors.nc"], "the folder"),
    (["cube.nc", "out.h5", "--compare", "dangling.nc"], "does not exist"),
    (["twice/co_{p}bar_{t}K.txt", "out.h5"], "twice/co_0.10bar_1000K.txt and twice/co_0.1bar_1000K.txt both match"),
    (["garbage.nc", "out.h5"], "garbage.nc: cannot be read as NetCDF or HDF5 (neither engine takes it)"),
    (["cube.nc", "out.h5", "--wavenumber", "nu"],
     "cube.nc: no variable is on the dimension 'nu' (--wavenumber names it): the file holds sigma on (p, t,"
     " wavenumber)"),
]


def test_outputs_that_name_inputs_and_unreadable_inputs_are_refused_before_any_work(work):
    (work / "garbage.nc").write_text("not a cube\n")
    (work / "link.nc").symlink_to("cube.nc")
    (work / "dangling.nc").symlink_to("gone/errors.nc")
    os.link(work / "cube.nc", work / "hard.h5")
    sigma = sigma_cube()
    for folder, names in (("txt", ("0.1", "1")), ("twice", ("0.1", "0.10", "1"))):
        (work / folder).mkdir()
        for p in names:
            for i, t in enumerate((300, 1000)):
                values = sigma.values[0 if p.startswith("0.1") else 1, i]
                np.savetxt(work / folder / f"co_{p}bar_{t}K.txt", np.c_[WAVENUMBER, values])
    before = {p: p.read_bytes() for p in work.rglob("*") if p.is_file()}
    runs = [(subprocess.Popen(xsec(*args, *ARGS), cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True), text) for args, text in SAME]
    for proc, text in runs:
        _, err = proc.communicate(timeout=60)
        assert proc.returncode == 2, err
        one_line(err, text)
        # Before any work: no band transmission was made.
        assert "band transmissions" not in err
    assert {p: p.read_bytes() for p in work.rglob("*") if p.is_file()} == before


def corrupted(path):
    """`path` with some bytes in the middle of its data flipped."""
    data = bytearray(path.read_bytes())
    middle = len(data) // 2
    data[middle:middle + 64] = bytes(b ^ 0xFF for b in data[middle:middle + 64])
    path.write_bytes(bytes(data))


def test_a_chunk_that_fails_to_decode_is_status_2_in_one_line(tmp_path):
    inputs(tmp_path, zlib=True, chunksizes=(2, 2, 100))
    corrupted(tmp_path / "cube.nc")
    earlier(tmp_path, "out.h5")
    p = run(xsec("cube.nc", "out.h5", *ARGS), tmp_path)
    assert p.returncode == 2
    one_line(p.stderr, "cube.nc: cannot be read (")
    assert (tmp_path / "out.h5").read_text() == EARLIER and left_behind(tmp_path) == []
    # The table command too.
    curves = transmission_cube()[0]
    curves.to_dataset().to_netcdf(tmp_path / "curves.nc", encoding={"transmission": {
        "zlib": True, "chunksizes": tuple(max(1, n // 2) for n in curves.shape)}})
    corrupted(tmp_path / "curves.nc")
    p = run([sys.executable, "-m", "expfit.table", "curves.nc", "out.h5", "--var", "transmission", "--amount-dim", "u",
             "--mol-name", "CH4", "--mol-mass", "16.043", "--amount-unit", "atm cm"], tmp_path)
    assert p.returncode == 2 and "Traceback" not in p.stderr, p.stderr
    assert p.stderr.strip().splitlines()[-1].startswith("python3 -m expfit.table: curves.nc: cannot be read (")
    assert (tmp_path / "out.h5").read_text() == EARLIER


@pytest.mark.parametrize("method", ["fit", "sort"])
def test_bins_without_absorption_are_the_floor_and_a_cube_without_any_is_refused(tmp_path, method):
    # The upper half of the bins has no absorption in any cell.
    values = sigma_cube().values.copy()
    values[..., WAVENUMBER >= 3008.0] = 0.0
    inputs(tmp_path, values)
    p = run(xsec("cube.nc", "out.h5", *ARGS, "--method", method), tmp_path)
    assert p.returncode == 0, p.stderr
    with h5py.File(tmp_path / "out.h5", "r") as f:
        k, floored = f["kcoeff"][...], f["floored"][...]
    assert np.isfinite(k).all() and (k > 0).all()
    assert floored[:, :, 8:].all() and not floored[:, :, :8].all()
    # One floor for every transparent bin: the table's largest amount.
    assert np.unique(k[:, :, 8:]).size == 1
    inputs(tmp_path, np.zeros_like(values))
    p = run(xsec("cube.nc", "zero.h5", *ARGS, "--method", method), tmp_path)
    assert p.returncode == 2
    one_line(p.stderr, "cube.nc: every cross-section is 0, no bin absorbs")
    assert not (tmp_path / "zero.h5").exists() and left_behind(tmp_path) == []


def wait_for_caught(proc, signum, seconds=30.0):
    """Whether the process came to catch the signal (its SigCgt mask in
    /proc) within the seconds; False where it ended first."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
        except (OSError, StopIteration):
            return False
        if mask >> (signum - 1) & 1:
            return True
        time.sleep(0.002)
    return False


@pytest.mark.parametrize("module", ["expfit", "expfit.table", "expfit.xsec"])
def test_control_c_while_the_command_starts_is_130_without_a_traceback(work, module):
    # Sent while NumPy, the extension, xarray and h5py load (the command's
    # arguments would make a run of a second or more; the first command's
    # input is a FIFO that is never written).
    os.mkfifo(work / "fifo")
    transmission_cube()[0].to_dataset().to_netcdf(work / "curves.nc")
    args = {"expfit": ["fifo", "--json", "out.json"],
            "expfit.table": ["curves.nc", "out.h5", "--var", "transmission", "--amount-dim", "u", "--mol-name", "CH4",
                             "--mol-mass", "16.043", "--amount-unit", "atm cm", "-j", "1", "--block", "20"],
            "expfit.xsec": ["cube.nc", "out.h5", *ARGS, "-j", "1"]}[module]
    # Each signal from the moment the package's first line has run (the
    # command then catches SIGTERM, which /proc shows), 0 to 0.3 s later:
    # before it, the interpreter's own start is under way, whose interrupts
    # are Python's, and on a loaded machine that moment comes late. One run
    # at a time: the commands' own work is short.
    for delay in np.linspace(0.0, 0.3, 7):
        proc = subprocess.Popen([sys.executable, "-m", module, *args], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        started = wait_for_caught(proc, signal.SIGTERM)
        time.sleep(delay)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        assert started, err
        assert proc.returncode == 130 and "Traceback" not in err, err
    assert sorted(p.name for p in work.iterdir()) == ["cube.nc", "curves.nc", "edges.txt", "fifo"]


@pytest.mark.parametrize("stage", ["band transmissions", "fits"])
def test_control_c_inside_one_long_curve_ends_the_command_at_once(work, stage):
    # One bin, four curves of a million amounts: each block of the band
    # transmissions and each fit stays seconds inside the library.
    np.savetxt(work / "one.txt", [3000.0, 3001.0])
    proc = subprocess.Popen(xsec("cube.nc", "out.h5", "--bin-edges", "one.txt", *ARGS[2:], "--points", 1000000,
                                 "-j", 1), cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if line.startswith(f"python3 -m expfit.xsec: {stage}"):
                break
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        _, err = proc.communicate(timeout=60)
        elapsed = time.monotonic() - sent
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 130 and "Traceback" not in err, err
    assert elapsed < 2 * PROMPT_END
    assert not (work / "out.h5").exists() and left_behind(work) == []


@pytest.mark.parametrize("module", ["expfit", "expfit.table", "expfit.xsec"])
def test_help_lists_the_exit_statuses(tmp_path, module):
    p = run([sys.executable, "-m", module, "--help"], tmp_path)
    text = " ".join(p.stdout.split())
    assert p.returncode == 0
    for status in ("exit status: 0 ", "; 1 ", "; 2 nothing done", "; 130 control-C", "SIGTERM and SIGHUP"):
        assert status in text, status
