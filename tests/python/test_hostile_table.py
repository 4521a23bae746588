"""The k-table path where real runs put it: a full disk and a size limit
under the table, a standard error that is closed, full or fills up, modes
and long names of the file replaced, a scheduler that does not answer, a
cube without curves or without one good curve."""

import os
import resource
import signal
import subprocess
import sys
import time

import h5py
import numpy as np
import pytest

import expfit
from expfit import atomic
from conftest import PROMPT_END
from hostile import left_behind, on_full_disk
from malkmus_cube import AMOUNT, cube

ARGS = ["--var", "transmission", "--amount-dim", "u", "--mol-name", "CH4", "--mol-mass", "16.043",
        "--amount-unit", "atm cm"]
EARLIER = "the earlier table\n"
KTABLE = dict(mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")


def table_command(*args, cwd, **kw):
    return subprocess.run([sys.executable, "-m", "expfit.table", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, **kw)


@pytest.fixture(scope="module")
def fitted():
    return expfit.fit_table(AMOUNT, cube()[0])


@pytest.fixture
def work(tmp_path):
    cube()[0].to_dataset().to_netcdf(tmp_path / "cube.nc", engine="netcdf4")
    return tmp_path


def limited(size):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


FAILURES = {"a size limit": "File too large", "a full disk": "No space left on device"}


@pytest.mark.parametrize("how", FAILURES)
def test_a_table_that_cannot_be_written_leaves_the_earlier_one(work, how):
    if how == "a size limit":
        (work / "out.h5").write_text(EARLIER)
        p = table_command("cube.nc", "out.h5", *ARGS, cwd=work, preexec_fn=limited(8192))
        status, err, kept, files, out = p.returncode, p.stderr, (work / "out.h5").read_text(), left_behind(work), "out.h5"
    else:
        r = on_full_disk([sys.executable, "-m", "expfit.table", "cube.nc", "full/out.h5", *ARGS], work, "full",
                         ("out.h5", EARLIER))
        status, err, kept, files, out = r["status"], r["err"], r["kept"], r["files"], "full/out.h5"
        files.remove("out.h5")
    assert status == 2
    assert err.splitlines()[-1] == f"python3 -m expfit.table: {out}: {FAILURES[how]}; left as it was"
    assert "Traceback" not in err
    assert kept == EARLIER and files == []


# In a child: the write under a size limit fails with an OSError naming the
# table, and a second write elsewhere works (h5py's state is whole).
SECOND_WRITE = """
import resource, sys
sys.path.insert(0, sys.argv[1])
import expfit
from malkmus_cube import AMOUNT, cube
ds = expfit.fit_table(AMOUNT, cube()[0])
hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, hard))
try:
    expfit.write_ktable(ds, "limited.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")
except OSError as e:
    print(type(e).__name__, e.errno, e.filename)
resource.setrlimit(resource.RLIMIT_FSIZE, (hard, hard))
expfit.write_ktable(ds, "elsewhere.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")
print(expfit.read_ktable("elsewhere.h5")["kcoeff"].shape)
"""


def test_a_failed_write_raises_and_the_next_one_works(tmp_path):
    here = os.path.dirname(__file__)
    p = subprocess.run([sys.executable, "-c", SECOND_WRITE, here], cwd=tmp_path, capture_output=True, text=True,
                       timeout=120)
    assert p.returncode == 0, p.stderr
    assert p.stdout == "OSError 27 limited.h5\n(3, 4, 5, 16)\n"
    assert sorted(os.listdir(tmp_path)) == ["elsewhere.h5"]


def test_replacing_keeps_the_mode_and_the_owner(fitted, tmp_path):
    path = tmp_path / "k.h5"
    path.write_text(EARLIER)
    path.chmod(0o600)
    owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    if os.geteuid() == 0:
        os.chown(path, *owner)
    expfit.write_ktable(fitted, path, **KTABLE)
    st = path.stat()
    assert h5py.is_hdf5(path) and st.st_mode & 0o7777 == 0o600 and (st.st_uid, st.st_gid) == owner
    assert os.listdir(tmp_path) == ["k.h5"]


@pytest.mark.parametrize("length", [250, 255])
def test_a_long_name_that_the_folder_takes_is_replaced(fitted, tmp_path, length):
    name = "k" * (length - 3) + ".h5"
    (tmp_path / name).write_text(EARLIER)
    expfit.write_ktable(fitted, tmp_path / name, **KTABLE)
    assert h5py.is_hdf5(tmp_path / name) and os.listdir(tmp_path) == [name]
    temp = atomic.temporary_name(str(tmp_path), name)
    assert len(os.fsencode(temp)) == 255 and temp.startswith(".") and temp.endswith(".h5")


def test_a_closed_or_full_standard_error_loses_the_messages_alone(work):
    for name, stderr in (("closed", None), ("full", "/dev/full")):
        fd = os.open(stderr, os.O_WRONLY) if stderr else None
        p = subprocess.run([sys.executable, "-m", "expfit.table", "cube.nc", f"{name}.h5", *ARGS], cwd=work,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=fd,
                           preexec_fn=None if fd else lambda: os.close(2))
        if fd:
            os.close(fd)
        assert p.returncode == 0 and p.stdout == b"", name
        assert expfit.read_ktable(work / f"{name}.h5")["kcoeff"].shape == (3, 4, 5, 16)


def test_a_standard_error_that_fails_mid_run_loses_the_rest_of_the_bar(work):
    # Its reader goes away after the bar's first line: the writes after it
    # fail (EPIPE), with the fit on one thread still running.
    proc = subprocess.Popen([sys.executable, "-m", "expfit.table", "cube.nc", "out.h5", *ARGS, "-j", "1"], cwd=work,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = b""
    while b"curve" not in first:
        first += proc.stderr.read1()
    running = proc.poll() is None
    proc.stderr.close()
    assert proc.wait(timeout=60) == 0 and running
    assert expfit.read_ktable(work / "out.h5")["kcoeff"].shape == (3, 4, 5, 16)


def test_a_scheduler_that_does_not_answer_is_status_2_within_seconds(work):
    start = time.monotonic()
    p = table_command("cube.nc", "out.h5", *ARGS, "--scheduler", "tcp://127.0.0.1:9", cwd=work)
    assert time.monotonic() - start < 15
    assert p.returncode == 2
    assert p.stderr.startswith("python3 -m expfit.table: --scheduler tcp://127.0.0.1:9: not reachable within 5 s")
    assert sorted(os.listdir(work)) == ["cube.nc"]


def test_a_cube_without_curves_is_bad_input(tmp_path):
    cube()[0].isel(p=slice(0, 0)).to_dataset().to_netcdf(tmp_path / "cube.nc", engine="netcdf4")
    p = table_command("cube.nc", "out.h5", *ARGS, cwd=tmp_path)
    assert p.returncode == 2
    assert p.stderr == "python3 -m expfit.table: transmission has no curves: its dimension 'p' (--p) is empty\n"
    assert sorted(os.listdir(tmp_path)) == ["cube.nc"]


@pytest.mark.parametrize("policy", ["stop", "nan"])
def test_a_cube_where_every_curve_fails_leaves_the_earlier_table(tmp_path, policy):
    da = cube()[0]
    da[...] = 0.0  # no point left to fit: every curve fails
    da.to_dataset().to_netcdf(tmp_path / "cube.nc", engine="netcdf4")
    (tmp_path / "out.h5").write_text(EARLIER)
    p = table_command("cube.nc", "out.h5", *ARGS, "--on-failure", policy, cwd=tmp_path)
    assert p.returncode == 2
    lines = p.stderr.splitlines()
    at = lines.index("python3 -m expfit.table: out.h5: every one of the 60 curves failed, the table is not written:")
    assert len(lines) == at + 1 + 20 + 1 and lines[-1] == "  and 40 more"
    assert lines[at + 1].startswith("  p=0.01, t=200, bin=1200: ")
    assert (tmp_path / "out.h5").read_text() == EARLIER and left_behind(tmp_path) == []


# In a child: fit_table on Dask, stopped by control-C a second into the
# fit; prints the seconds from the signal to the KeyboardInterrupt (read by
# the parent) and whether the fitting stopped: this process's CPU time, or
# the workers', hardly grows in the half second after it.
DASK_INTERRUPTED = """
import os, resource, sys, time
sys.path.insert(0, sys.argv[2])
import numpy as np, xarray as xr, expfit
from conftest import EXAMPLE
mode = sys.argv[1]
u, t = expfit.read(EXAMPLE)
# Enough curves that the fit is still running when control-C comes.
curves = xr.DataArray(np.tile(t, (9600, 1)), dims=("c", "u"))
kw, client = {"threads": 1}, None
if mode != "local scheduler":
    import distributed
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                                       silence_logs=50)
    client = distributed.Client(cluster)
if mode == "client=":
    kw["client"] = client
else:
    curves = curves.chunk({"c": 300})

def cpu():
    own = lambda: sum(resource.getrusage(resource.RUSAGE_SELF)[:2])
    return own() if client is None else sum(client.run(own).values())

print("ready", flush=True)
try:
    expfit.fit_table(u, curves, **kw)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    time.sleep(0.3)
    before = cpu()
    time.sleep(0.5)
    print("stopped" if cpu() - before < 0.2 else "still fitting", flush=True)
"""


@pytest.mark.parametrize("mode", ["local scheduler", "a LocalCluster as the current scheduler", "client="])
def test_control_c_stops_fit_table_on_dask(mode):
    if mode != "local scheduler":
        pytest.importorskip("distributed")
    proc = subprocess.Popen([sys.executable, "-c", DASK_INTERRUPTED, mode, os.path.dirname(__file__)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n", proc.stderr.read()
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert proc.stdout.readline() == "interrupted\n", proc.stderr.read()
        elapsed = time.monotonic() - sent
        assert proc.stdout.readline() == "stopped\n"
        proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait()
    assert elapsed < 2 * PROMPT_END


def wait_for_temporary(directory, proc, timeout=60):
    """Waits until a temporary file of the running `proc` is in `directory`."""
    deadline = time.monotonic() + timeout
    while not left_behind(directory):
        assert proc.poll() is None and time.monotonic() < deadline, proc.stderr.read()
        time.sleep(0.005)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_mid_write_leaves_the_earlier_table_and_nothing_else(work, signum):
    # Blocks of 20 curves on one thread: the table's temporary file is
    # there from the first block to the last.
    (work / "out.h5").write_text(EARLIER)
    proc = subprocess.Popen([sys.executable, "-m", "expfit.table", "cube.nc", "out.h5", *ARGS, "-j", "1", "--block",
                             "20"], cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        wait_for_temporary(work, proc)
        proc.send_signal(signum)
        sent = time.monotonic()
        proc.communicate(timeout=30)
        elapsed = time.monotonic() - sent
    finally:
        proc.kill()
        proc.wait()
    # control-C: status 130; SIGTERM, SIGHUP: the end by the signal itself.
    assert proc.returncode == (130 if signum == signal.SIGINT else -signum)
    assert elapsed < 2 * PROMPT_END
    assert (work / "out.h5").read_text() == EARLIER and left_behind(work) == []


@pytest.fixture
def busy():
    """Busy loops on every processor (at most 8), for the test's length:
    under load, the moments between the creation of a temporary file and
    its registration, or between the writer's start and its clean-up, last
    long enough for a signal to fall into them."""
    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(min(8, os.cpu_count() or 1))]
    yield
    for loop in loops:
        loop.kill()
        loop.wait()


def test_a_signal_as_the_temporary_appears_under_load_leaves_nothing(work, busy):
    # Each run is signalled the moment its temporary file shows: inside the
    # creation of the file, its registration, or h5py's start on it.
    rng = np.random.default_rng(5)
    for i, signum in enumerate([signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * 2):
        folder = work / str(i)
        folder.mkdir()
        os.link(work / "cube.nc", folder / "cube.nc")
        (folder / "out.h5").write_text(EARLIER)
        proc = subprocess.Popen([sys.executable, "-m", "expfit.table", "cube.nc", "out.h5", *ARGS, "-j", "1"],
                                cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_for_temporary(folder, proc)
            time.sleep(rng.uniform(0.0, 0.003))
            proc.send_signal(signum)
            proc.communicate(timeout=30)
        finally:
            proc.kill()
            proc.wait()
        assert (folder / "out.h5").read_text() == EARLIER and left_behind(folder) == [], signum
        assert proc.returncode == (130 if signum == signal.SIGINT else -signum)


def in_together(path):
    with atomic.together() as outputs:
        outputs.open(path)


def in_writing(path):
    with atomic.writing(path) as f:
        f.write(b"new")


WRITERS = {
    "write_ktable": lambda fitted, path: expfit.write_ktable(fitted, path, **KTABLE),
    "writing": lambda fitted, path: in_writing(path),
    "together": lambda fitted, path: in_together(path),
}


@pytest.mark.parametrize("writer", WRITERS)
def test_control_c_the_moment_a_temporary_is_made_leaves_nothing(fitted, tmp_path, monkeypatch, writer):
    # The signal comes as the temporary file's open returns, as when a
    # loaded machine stops the process there: it must be handled only once
    # the file is registered for removal.
    (tmp_path / "k.h5").write_text(EARLIER)
    real = os.open

    def open_and_interrupt(path, flags, *args, **kw):
        fd = real(path, flags, *args, **kw)
        if flags & os.O_EXCL:
            os.kill(os.getpid(), signal.SIGINT)
        return fd

    monkeypatch.setattr(os, "open", open_and_interrupt)
    with pytest.raises(KeyboardInterrupt):
        WRITERS[writer](fitted, tmp_path / "k.h5")
    monkeypatch.undo()
    assert os.listdir(tmp_path) == ["k.h5"] and (tmp_path / "k.h5").read_text() == EARLIER


def test_control_c_on_a_scheduler_ends_the_command_and_writes_nothing(work):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster:
        proc = subprocess.Popen([sys.executable, "-m", "expfit.table", "cube.nc", "out.h5", *ARGS, "--scheduler",
                                 cluster.scheduler_address, "--block", "20"], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_for_temporary(work, proc)
            proc.send_signal(signal.SIGINT)
            sent = time.monotonic()
            proc.communicate(timeout=30)
            elapsed = time.monotonic() - sent
        finally:
            proc.kill()
            proc.wait()
    assert proc.returncode == 130 and elapsed < 2 * PROMPT_END
    assert sorted(os.listdir(work)) == ["cube.nc"]


def test_a_rename_that_fails_puts_back_the_targets_renamed_before_it(tmp_path, monkeypatch):
    # The second of three renames fails (as on an I/O error): the first
    # target is put back as it was, the new one removed, nothing else left.
    (tmp_path / "a").write_text("old a")
    (tmp_path / "c").write_text("old c")
    renames = []
    real = os.replace

    def replace(src, dst):
        renames.append(dst)
        if len(renames) == 2:
            raise OSError(5, "Input/output error")
        return real(src, dst)

    with pytest.raises(OSError) as e:
        with atomic.together() as outputs:
            for name in "abc":
                with outputs.open(tmp_path / name) as f:
                    f.write(f"new {name}".encode())
            monkeypatch.setattr(atomic.os, "replace", replace)
    monkeypatch.undo()
    assert e.value.filename == str(tmp_path / "b") and e.value.errno == 5
    assert {p.name: p.read_text() for p in tmp_path.iterdir()} == {"a": "old a", "c": "old c"}


def test_outputs_that_are_inputs_or_each_other_are_refused(tmp_path):
    (tmp_path / "in.nc").write_text("input")
    (tmp_path / "link.nc").symlink_to("in.nc")
    os.link(tmp_path / "in.nc", tmp_path / "hard.nc")
    (tmp_path / "sub").mkdir()
    inputs = [tmp_path / "in.nc"]
    for outputs in ({"OUT": tmp_path / "link.nc"}, {"OUT": tmp_path / "hard.nc"},
                    {"OUT": tmp_path / "new.h5", "--compare": tmp_path / "sub" / ".." / "new.h5"}):
        with pytest.raises(atomic.SamePath):
            atomic.check_targets(outputs, inputs)
    atomic.check_targets({"OUT": tmp_path / "new.h5", "--compare": tmp_path / "new.nc"}, inputs)
    with pytest.raises(ValueError, match="written twice"):
        with atomic.together() as outputs:
            outputs.open(tmp_path / "x")
            outputs.open(tmp_path / "sub" / ".." / "x")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["hard.nc", "in.nc", "link.nc", "sub"]


@pytest.mark.parametrize("value", [np.inf, np.nan, 0.0], ids=["inf", "NaN", "0 without a floor"])
def test_a_fitted_cell_with_k_that_is_not_finite_and_positive_is_refused(fitted, tmp_path, value):
    # Whatever the status says: a cell marked fitted whose k is inf, NaN or
    # (with no largest amount to floor it by) 0 is never written.
    ds = fitted.drop_vars("largest_amount")
    k = ds["exponents_5"].values.copy()
    k[1, 2, 3, 0] = value
    ds["exponents_5"] = (ds["exponents_5"].dims, k)
    (tmp_path / "k.h5").write_text(EARLIER)
    with pytest.raises(ValueError, match="is not finite and positive, and its status says fitted"):
        expfit.write_ktable(ds, tmp_path / "k.h5", **KTABLE)
    assert os.listdir(tmp_path) == ["k.h5"] and (tmp_path / "k.h5").read_text() == EARLIER
