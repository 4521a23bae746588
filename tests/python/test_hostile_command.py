"""python3 -m expfit where scripts, pipelines and cron jobs put it: a lost
standard output or error, a size limit, names in no encoding, control-C. No
output it was asked for is lost or left cut short."""

import errno
import json
import os
import resource
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import EXAMPLE, PROMPT_END, SANITIZED, interrupted
from hostile import left_behind, on_full_disk

BAD_LINE = "0.5 0.9x"
OUTPUTS = ("fit.json", "fit.csv", "fit.png")


def command(*args, cwd, **kw):
    """The command in `cwd`, its output as bytes."""
    return subprocess.run([sys.executable, "-m", "expfit", *args], cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, **kw)


def output_args(names=OUTPUTS):
    return ["--json", names[0], "--csv", names[1], "--plot", names[2]]


def bad_table():
    lines = EXAMPLE.read_text().splitlines()
    lines[11] = BAD_LINE
    return "\n".join(lines) + "\n"


@pytest.fixture
def work(tmp_path):
    (tmp_path / "good.dat").write_bytes(EXAMPLE.read_bytes())
    (tmp_path / "bad.dat").write_text(bad_table())
    return tmp_path


def bad_message(name):
    return (f"python3 -m expfit: {name}: Line 12 of {name}, '{BAD_LINE}', has a value that is not a number: "
            "write each pair as two numbers, such as 0.5 0.9, with nothing before the table (no header or comment line)\n")


def assert_outputs_whole(directory, names=OUTPUTS):
    d = json.loads((directory / names[0]).read_text())
    assert [f["file"] for f in d["files"]] == ["good.dat", "bad.dat"]
    assert len((directory / names[1]).read_text().splitlines()) == 1 + 31
    # The plot of the first of the two files.
    assert (directory / names[2].replace(".", "-1.")).read_bytes().startswith(b"\x89PNG")


def closed_pipe():
    r, w = os.pipe()
    os.close(r)
    return w


# Where standard output goes: nowhere can take the table.
LOST_STDOUT = {
    "a pipe without reader": dict(stdout=closed_pipe),
    "a full device": dict(stdout=lambda: os.open("/dev/full", os.O_WRONLY)),
    "closed": dict(preexec_fn=lambda: os.close(1)),
}


@pytest.mark.parametrize("case", LOST_STDOUT)
def test_a_lost_standard_output_keeps_files_and_messages(work, case):
    kw = dict(LOST_STDOUT[case])
    if "stdout" in kw:
        kw["stdout"] = kw["stdout"]()
    p = subprocess.run([sys.executable, "-m", "expfit", "good.dat", "bad.dat", *output_args()], cwd=work,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                       stdout=kw.get("stdout"), preexec_fn=kw.get("preexec_fn"))
    if "stdout" in kw:
        os.close(kw["stdout"])
    assert p.returncode == 1
    assert p.stderr == bad_message("bad.dat")
    assert_outputs_whole(work)


@pytest.mark.parametrize("files", [2, 12], ids=["few files", "a progress bar's worth"])
def test_a_closed_standard_error_stops_nothing(work, files):
    names = ["bad.dat"] + [f"g{k}.dat" for k in range(1, files)]
    for name in names[1:]:
        (work / name).write_bytes(EXAMPLE.read_bytes())
    p = subprocess.run([sys.executable, "-m", "expfit", *names, "--json", "fit.json"], cwd=work,
                       stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True,
                       preexec_fn=lambda: os.close(2))
    assert p.returncode == 1
    # The table alone: the error has nowhere to go, and never goes there.
    rows = p.stdout.splitlines()
    assert rows[0].split() == ["1", "2", "4", "8", "16", "RMS", "file"]
    assert [r.split()[-1] for r in rows[1:]] == names[1:]
    assert [f["file"] for f in json.loads((work / "fit.json").read_text())["files"]] == names


def limited(size):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))


OUTPUT_KINDS = [("--json", "fit.json"), ("--csv", "fit.csv"), ("--plot", "fit.png"), ("--plot", "fit.svg"),
                ("--plot", "fit.pdf")]
# The size limit's and the full disk's own words.
FAILURES = {"a size limit": "File too large", "a full disk": "No space left on device"}
LIMIT = 16384


def over_the_limit(work, option):
    """The files whose output of kind `option` is over LIMIT bytes: 20 for
    JSON and CSV, one for a plot."""
    names = [f"g{k}.dat" for k in range(20 if option != "--plot" else 1)]
    for name in names:
        (work / name).write_bytes(EXAMPLE.read_bytes())
    return names


@pytest.mark.parametrize("how", FAILURES)
@pytest.mark.parametrize("option,out", OUTPUT_KINDS)
def test_an_output_that_cannot_be_written_leaves_the_earlier_file(work, how, option, out):
    names = over_the_limit(work, option)
    earlier = "the earlier output\n"
    if how == "a size limit":
        (work / out).write_text(earlier)
        p = command(*names, option, out, cwd=work, preexec_fn=limited(LIMIT))
        status, err, stdout, kept, files = p.returncode, p.stderr.decode(), p.stdout, (work / out).read_text(), []
        files = left_behind(work)
    else:
        r = on_full_disk([sys.executable, "-m", "expfit", *names, option, f"full/{out}"], work, "full", (out, earlier))
        status, err, stdout, kept, files = r["status"], r["err"], r["out"], r["kept"], r["files"]
        files.remove(out)
        out = f"full/{out}"
    assert status == 2
    assert err == f"python3 -m expfit: {out}: {FAILURES[how]}; left as it was\n"
    assert kept == earlier and files == []
    assert not stdout  # nothing done: no table either


def test_outputs_are_put_in_place_together_or_not_at_all(work):
    # One file: its JSON and CSV fit under the limit, its picture does not.
    for out in OUTPUTS:
        (work / out).write_bytes(b"the earlier output\n")
    p = command("good.dat", "--json", OUTPUTS[0], "--csv", OUTPUTS[1], "--plot", OUTPUTS[2], cwd=work,
                preexec_fn=limited(LIMIT))
    assert p.returncode == 2
    assert p.stderr.decode() == "python3 -m expfit: fit.png: File too large; no output written, each left as it was\n"
    assert all((work / out).read_bytes() == b"the earlier output\n" for out in OUTPUTS)
    assert left_behind(work) == []
    # Without the limit they are all replaced.
    p = command("good.dat", *output_args(), cwd=work)
    assert p.returncode == 0, p.stderr
    assert (work / "fit.png").stat().st_size > LIMIT and left_behind(work) == []
    assert json.loads((work / "fit.json").read_text())["files"][0]["file"] == "good.dat"


def en_us_locale(directory):
    """en_US.UTF-8, compiled into `directory` for LOCPATH: a machine need not
    have it, and then the interpreter would run in the C locale."""
    subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", str(directory / "en_US.UTF-8")], check=True,
                   capture_output=True)
    return {"LOCPATH": str(directory), "LC_ALL": "en_US.UTF-8"}


@pytest.mark.parametrize("locale", ["en_US.UTF-8", "C.UTF-8"])
def test_names_in_no_encoding_are_shown_with_escapes(work, tmp_path_factory, locale):
    env = dict(os.environ)
    if locale == "C.UTF-8":
        env["LC_ALL"] = "C.UTF-8"
    else:
        env.update(en_us_locale(tmp_path_factory.mktemp("locale")))
    check = subprocess.run([sys.executable, "-c", "import sys; print(sys.stdout.errors)"], env=env,
                           capture_output=True, text=True, check=True)
    assert check.stdout.strip() == ("strict" if locale == "en_US.UTF-8" else "surrogateescape")

    good, bad = b"caf\xe9.dat", b"bad\xe9.dat"
    os.rename(work / "good.dat", os.path.join(bytes(work), good))
    os.rename(work / "bad.dat", os.path.join(bytes(work), bad))
    p = subprocess.run([sys.executable, "-m", "expfit", good, bad, *output_args()], cwd=work, env=env,
                       capture_output=True, stdin=subprocess.DEVNULL)
    assert p.returncode == 1
    assert p.stderr.decode("ascii") == bad_message(r"bad\xe9.dat")
    assert p.stdout.decode("ascii").splitlines()[1].endswith(r"  E-4  caf\xe9.dat")
    files = json.loads((work / "fit.json").read_text())["files"]
    assert [f["file"] for f in files] == [r"caf\xe9.dat", r"bad\xe9.dat"]
    assert files[1]["error"]["message"].startswith(rf"list-directed I/O syntax error, unit 17, file {work}/bad\xe9")
    rows = (work / "fit.csv").read_text().splitlines()
    assert len(rows) == 1 + 31 and all(r.startswith(r"caf\xe9.dat,") for r in rows[1:])
    assert (work / "fit-1.png").read_bytes().startswith(b"\x89PNG") and not (work / "fit-2.png").exists()




@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer ends the process on a failed allocation")
def test_memory_running_out_in_an_endless_file_is_error_22(work):
    script = """
import resource, runpy, sys
size = [int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize")][0] * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 2**30, size + 2**30))
sys.argv[0] = "expfit"
runpy.run_module("expfit", run_name="__main__")
"""
    p = subprocess.run([sys.executable, "-c", script, "/dev/zero", "good.dat", "--json", "fit.json"], cwd=work,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    assert p.returncode == 1
    assert p.stderr == ("python3 -m expfit: /dev/zero: Line 1 of /dev/zero is too long for the memory available: "
                        "a table holds one pair on each line\n")
    assert json.loads((work / "fit.json").read_text())["files"][0]["error"]["number"] == 22
    assert p.stdout.splitlines()[1].endswith("  E-4  good.dat")


def test_a_huge_thread_count_is_bounded(work):
    # FIFOs without writers: each file holds a thread until it is fed.
    names = [f"f{k}.dat" for k in range(5 * os.cpu_count() + 10)]
    for name in names:
        os.mkfifo(work / name)
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
    proc = subprocess.Popen([sys.executable, "-m", "expfit", *names, "-j", str(10**6)], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    bound = 4 * os.cpu_count()
    try:
        # Until the threads are there, and a while more for any beyond them.
        deadline = time.monotonic() + 30
        while len(os.listdir(f"/proc/{proc.pid}/task")) < bound and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        threads = len(os.listdir(f"/proc/{proc.pid}/task"))
        for name in names:
            with open(work / name, "wb") as f:
                f.write(EXAMPLE.read_bytes())
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == 0, err
    assert len(out.splitlines()) == 1 + len(names)
    assert bound <= threads <= bound + 2  # and the main thread, the bar's


def started(proc, fifo, data):
    """Waits until the command has opened `fifo`, then writes `data` to it;
    with data None, the writer stays and sends nothing. A command that ends
    without opening it fails the test instead of holding it forever."""
    deadline = time.monotonic() + 60
    while True:
        try:
            # Without a reader yet, ENXIO at once rather than a wait.
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        assert proc.poll() is None and time.monotonic() < deadline, proc.stderr.read()
        time.sleep(0.005)
    os.set_blocking(fd, True)
    if data is None:
        return fd
    os.write(fd, data)
    os.close(fd)
    return None


@pytest.mark.parametrize("case", ["a FIFO with an idle writer", "queued files", "an endless file"])
def test_control_c_ends_the_command_at_once(work, case):
    fifo = work / "fifo.dat"
    os.mkfifo(fifo)
    if case == "queued files":
        # On one thread, some thirty seconds of fitting.
        for k in range(3000):
            os.link(work / "good.dat", work / f"g{k}.dat")
        files = ["fifo.dat", *(f"g{k}.dat" for k in range(3000)), "-j", "1"]
    elif case == "an endless file":
        files = ["fifo.dat", "/dev/zero", "-j", "1"]
    else:
        files = ["fifo.dat", "good.dat"]
    earlier = b"the earlier output\n"
    for out in OUTPUTS:
        (work / out).write_bytes(earlier)
    proc = subprocess.Popen([sys.executable, "-m", "expfit", *files, *output_args()], cwd=work,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        writer = started(proc, fifo, None if case.startswith("a FIFO") else EXAMPLE.read_bytes())
        _, _, elapsed = interrupted(proc, 0.5)
    finally:
        proc.kill()
        proc.wait()
    if writer is not None:
        os.close(writer)
    assert proc.returncode == 130
    assert elapsed < PROMPT_END
    for out in OUTPUTS:
        assert (work / out).read_bytes() == earlier
    assert left_behind(work) == []


def test_a_huge_bad_line_is_cut_in_the_json(work):
    lines = EXAMPLE.read_text().splitlines()
    lines[11] = BAD_LINE + "y" * 10**7
    (work / "huge.dat").write_text("\n".join(lines) + "\n")
    p = command("huge.dat", "--json", "fit.json", cwd=work)
    assert p.returncode == 1
    assert (work / "fit.json").stat().st_size < 4096
    error = json.loads((work / "fit.json").read_text())["files"][0]["error"]
    assert error["text"] == (BAD_LINE + "y" * 52)[:60] + "..." and error["text_length"] == len(lines[11])


# Two runs of the command at once into the same outputs, each from another
# file: the JSON and the CSV are always of one run.
RACE_ROUNDS = 6


def test_two_runs_into_the_same_outputs_leave_those_of_one(work):
    lines = EXAMPLE.read_text().splitlines()
    lines[20] = lines[20].replace(lines[20].split()[-1], "0.5")  # another curve
    (work / "other.dat").write_text("\n".join(lines) + "\n")
    for _ in range(RACE_ROUNDS):
        runs = [subprocess.Popen([sys.executable, "-m", "expfit", name, "--json", "fit.json", "--csv", "fit.csv"],
                                 cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE) for name in ("good.dat", "other.dat")]
        for run in runs:
            assert run.wait(timeout=60) == 0, run.stderr.read()
            run.stderr.close()
        from_json = json.loads((work / "fit.json").read_text())["files"][0]["file"]
        from_csv = {row.split(",")[0] for row in (work / "fit.csv").read_text().splitlines()[1:]}
        assert from_csv == {from_json}
        assert left_behind(work) == []


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_while_the_outputs_are_written_leaves_them_all_as_they_were(work, signum):
    # A PDF of 40 pages: its writing takes a few seconds.
    names = [f"g{k}.dat" for k in range(40)]
    for name in names:
        os.link(work / "good.dat", work / name)
    earlier = b"the earlier output\n"
    for out in ("fit.json", "fit.pdf"):
        (work / out).write_bytes(earlier)
    proc = subprocess.Popen([sys.executable, "-m", "expfit", *names, "--json", "fit.json", "--plot", "fit.pdf"],
                            cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not [p for p in left_behind(work) if p.endswith(".pdf")]:
            assert proc.poll() is None and time.monotonic() < deadline, proc.stderr.read()
            time.sleep(0.005)
        time.sleep(0.2)  # into the pages
        proc.send_signal(signum)
        sent = time.monotonic()
        _, err = proc.communicate(timeout=30)
        elapsed = time.monotonic() - sent
    finally:
        proc.kill()
        proc.wait()
    assert proc.returncode == (130 if signum == signal.SIGINT else -signum), err
    # The signal waits for the page being written, which matplotlib writes whole.
    assert b"Traceback" not in err and elapsed < 3.0
    assert all((work / out).read_bytes() == earlier for out in ("fit.json", "fit.pdf"))
    assert left_behind(work) == []


def test_a_signal_at_any_time_leaves_every_output_new_or_as_it_was(work):
    # Runs side by side, each signalled at a random time from its start to
    # past a lone run's end: at status 0 every output is new, interrupted
    # every one is as it was, never a mix nor a status that says otherwise.
    import random

    args = ["good.dat", "--json", "fit.json", "--csv", "fit.csv", "--plot", "fit.png"]
    start = time.monotonic()
    assert command(*args, cwd=work).returncode == 0
    span = time.monotonic() - start
    earlier = b"the earlier output\n"
    rng = random.Random(3)
    runs = []
    for i in range(12):
        folder = work / str(i)
        folder.mkdir()
        os.link(work / "good.dat", folder / "good.dat")
        for out in ("fit.json", "fit.csv", "fit.png"):
            (folder / out).write_bytes(earlier)
        signum = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[i % 3]
        proc = subprocess.Popen([sys.executable, "-m", "expfit", *args], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        runs.append((folder, signum, proc, time.monotonic() + rng.uniform(0.3, 1.3) * span))
    try:
        for folder, signum, proc, when in sorted(runs, key=lambda r: r[3]):
            time.sleep(max(0.0, when - time.monotonic()))
            proc.send_signal(signum)
        for folder, signum, proc, _ in runs:
            _, err = proc.communicate(timeout=60)
            kept = [(folder / out).read_bytes() == earlier for out in ("fit.json", "fit.csv", "fit.png")]
            interrupted = 130 if signum == signal.SIGINT else -signum
            assert (proc.returncode, kept) in ((0, [False] * 3), (interrupted, [True] * 3)), err
            assert b"Traceback" not in err and left_behind(folder) == []
    finally:
        for _, _, proc, _ in runs:
            proc.kill()
            proc.wait()
