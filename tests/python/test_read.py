"""read() against kabsmain on a table of good and bad inputs: the same values,
and for a fault the same error number, line and diagnostic."""

import os
import pickle
import re
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import expfit
from conftest import EXAMPLE, INPUT, bits, console_figures, fit_hex, kabsmain_hint, needs_root, run_kabsmain

LINES = EXAMPLE.read_bytes().decode().splitlines()


def table(lines, end="\n"):
    return "".join(line + end for line in lines).encode()


def replaced(k, text):
    """The example with line k (1-based) replaced."""
    return table(LINES[: k - 1] + [text] + LINES[k:])


# Files that hold the example's 60 pairs, written in other ways.
GOOD = {
    "as bundled": EXAMPLE.read_bytes(),
    "CR LF line ends": table(LINES, "\r\n"),
    "no line feed at the end": table(LINES)[:-1],
    "commas and tabs": table([",".join(l.split()) if k % 2 else "\t".join(l.split()) for k, l in enumerate(LINES)]),
    "D exponents": table([l.replace("E", "D") for l in LINES]),
    "notes after the values and the pairs": table([l + " measured at 296 K" for l in LINES] + ["notes", "1..5"]),
    "blank lines": table([x for l in LINES for x in ("", l)]),
    "a pair over two lines": table([x for l in LINES for x in l.split()]),
}

# Files that kabsmain refuses.
BAD = {
    "malformed value": replaced(12, "0.5\t0.9x"),
    "two points": replaced(3, "1..5 0.9"),
    "beyond the double range": replaced(5, "1E400 0.9"),
    "quoted text": replaced(7, "'0.5' 0.9"),
    "byte-order mark": b"\xef\xbb\xbf" + table(LINES),
    "CR CR LF": table(LINES, "\r\r\n"),
    "a byte outside ASCII": replaced(9, "0.5 0.9\xff"),
    "long line": replaced(2, "0.001 0.9" + "x" * 80),
    "59 pairs": table(LINES[:59]),
    "empty": b"",
    "blank lines only": table(["", "  ", ""]),
    "pair cut at the end": table(LINES[:40] + [LINES[40].split()[0]]),
    "decimal commas apart by a semicolon": replaced(1, "0,5;0,93"),
    "decimal commas before a fault": replaced(3, "1,5 0,9").replace(LINES[7].encode(), b"0.5 0.9x"),
}
# Those with a hint, which read() gives as kabsmain does.
HINTED = {"empty", "decimal commas apart by a semicolon", "decimal commas before a fault"}


def kabsmain_fault(err):
    """From kabsmain's diagnostic: the error number, its message and what
    the traceback says of the line (line number and shown text) or of the
    pair at the end of the file."""
    m = re.match(r"kabsmain-rt: severe \((\d+)\): (.*)", err.splitlines()[0])
    number, message = int(m.group(1)), m.group(2)
    at = re.search(r"READTRANS  at line (\d+) of methane_trans\.dat: (.*)", err)
    if at:
        return number, message, int(at.group(1)), at.group(2)
    end = re.search(r"READTRANS  at the end of methane_trans\.dat, reading pair (\d+)", err)
    return number, message, 0, int(end.group(1))


@pytest.mark.parametrize("name", GOOD)
def test_good_tables_read_as_kabsmain_reads_them(name, tmp_path, monkeypatch):
    (tmp_path / INPUT).write_bytes(GOOD[name])
    run = run_kabsmain(tmp_path)
    assert run.status == 0, run.err
    monkeypatch.chdir(tmp_path)
    u, t = expfit.read(INPUT, pairs=60)
    assert u.shape == t.shape == (60,)
    u0, t0 = expfit.read(EXAMPLE)
    assert bits(u) == bits(u0) and bits(t) == bits(t0)
    cpp = fit_hex(INPUT)
    assert bits(u) == bits(cpp["amount"]) and bits(t) == bits(cpp["transmission"])
    assert expfit.fit(u, t, frame="program").figures.tolist() == list(console_figures(run.out))


@pytest.mark.parametrize("name", BAD)
def test_bad_tables_give_kabsmains_error_and_line(name, tmp_path, monkeypatch):
    (tmp_path / INPUT).write_bytes(BAD[name])
    run = run_kabsmain(tmp_path)
    number, message, line, where = kabsmain_fault(run.err)
    assert run.status == number
    monkeypatch.chdir(tmp_path)
    with pytest.raises(expfit.InputError) as caught:
        expfit.read(INPUT, pairs=60)
    e = caught.value
    assert isinstance(e, ValueError)
    assert (e.number, e.line) == (number, line)
    assert e.filename == INPUT
    assert e.hint == kabsmain_hint(run.err)
    assert (e.hint is not None) == (name in HINTED)
    # In Python's words first: the line of the file or its end, no unit
    # numbers; then the hint.
    lead, *hint = str(e).split("\nhint: ")
    assert hint == ([] if e.hint is None else [e.hint])
    assert lead.startswith(f"Line {line} of {INPUT}, " if line else f"The file {INPUT} ")
    assert "unit 17" not in lead and "\n" not in lead
    # The program's message with the full path, then where the fault stands.
    if line == 0:
        assert e.pair == where and e.text == ""
        assert e.message == f"{message}, at the end of the file, reading pair {where}"
    else:
        assert e.message == f"{message}, at line {line} of the file: {where}"
        raw = BAD[name].split(b"\n")[line - 1].removesuffix(b"\r")
        assert e.text == raw.decode("utf-8", "backslashreplace")


MORE = [f"{1e-3 * 1.01**k!r} {0.999**k!r}" for k in range(1000)]

# Tables read to their end (pairs=None): the pairs read, or the fault's
# number, pair and line.
TO_THE_END = {
    "the example": (table(LINES), 60),
    "40 pairs and blank lines after them": (table(LINES[:40] + ["", "  ", "\t"]), 40),
    "1000 pairs": (table(MORE), 1000),
    "59 pairs": (table(LINES[:59]), 59),
    "pairs over two lines": (table([x for l in LINES[:7] for x in l.split()]), 7),
    "a pair cut at the end": (table(LINES[:40] + [LINES[40].split()[0]]), (24, 41, 0)),
    "empty": (b"", (24, 1, 0)),
    "blank lines only": (table(["", "  "]), (24, 1, 0)),
    "a note after the table": (table(LINES + ["measured at 296 K"]), (59, 61, 61)),
}


@pytest.mark.parametrize("name", TO_THE_END)
def test_every_pair_to_the_end_of_the_file(name, tmp_path):
    data, expected = TO_THE_END[name]
    path = tmp_path / "t.dat"
    path.write_bytes(data)
    if isinstance(expected, int):
        u, t = expfit.read(path)
        assert len(u) == len(t) == expected
        assert bits(u) + bits(t) == bits(expfit.read(path, pairs=expected)[0]) + bits(expfit.read(path, pairs=expected)[1])
        return
    with pytest.raises(expfit.InputError) as caught:
        expfit.read(path)
    e = caught.value
    assert (e.number, e.pair, e.line) == expected and e.pairs is None
    assert pickle.loads(pickle.dumps(e)) == e


def test_the_first_pairs_alone():
    # The rest of the file is not looked at, as kabsmain does past its 60.
    path = EXAMPLE.parent / EXAMPLE.name
    u, t = expfit.read(path, pairs=3)
    assert bits(u) == bits(expfit.read(path)[0][:3]) and len(t) == 3
    with pytest.raises(expfit.InputError) as caught:
        expfit.read(path, pairs=61)
    assert (caught.value.number, caught.value.pair, caught.value.pairs) == (24, 61, 61)
    assert "read as 61 pairs" in str(caught.value)


def test_path_forms(tmp_path):
    (tmp_path / "a b.dat").write_bytes(EXAMPLE.read_bytes())
    expected = bits(expfit.read(EXAMPLE)[1])
    for path in (tmp_path / "a b.dat", str(tmp_path / "a b.dat"), os.fsencode(tmp_path / "a b.dat")):
        assert bits(expfit.read(path)[1]) == expected


def test_an_absent_file_is_not_created(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        expfit.read(tmp_path / INPUT)
    assert caught.value.filename == tmp_path / INPUT
    assert not (tmp_path / INPUT).exists()


def test_a_directory_is_refused(tmp_path):
    with pytest.raises(IsADirectoryError):
        expfit.read(tmp_path)


@needs_root("read as user nobody (setpriv), whom the permissions refuse")
def test_an_unreadable_file_is_refused(shared_dir):
    # Root reads any file: the reading runs as user nobody, with a copy of the
    # package where nobody can import it (the build tree may sit in a private
    # folder).
    modules = shared_dir / "modules"
    shutil.copytree(Path(expfit.__file__).parent, modules / "expfit")
    path = shared_dir / INPUT
    path.write_bytes(EXAMPLE.read_bytes())
    path.chmod(0o200)
    code = ("import expfit, sys\n"
            "try:\n    expfit.read(sys.argv[1])\n"
            "except PermissionError as e:\n    print('PermissionError', e.filename)\n")
    p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        sys.executable, "-c", code, str(path)],
                       capture_output=True, text=True, env={**os.environ, "PYTHONPATH": str(modules)})
    assert p.stdout == f"PermissionError {path}\n", p.stderr


def test_a_fifo_is_read_as_its_writer_writes(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as f:
            f.write(EXAMPLE.read_bytes())

    writer = threading.Thread(target=write)
    writer.start()
    u, t = expfit.read(fifo)
    writer.join()
    u0, t0 = expfit.read(EXAMPLE)
    assert bits(u) == bits(u0) and bits(t) == bits(t0)
