"""python3 -m expfit end to end: the table, --json, --csv, --plot, the exit
status with a bad file, and the progress bar on a terminal."""

import csv
import json
import math
import os
import pty
import re
import shutil
import subprocess
import sys

import matplotlib.image
import numpy as np
import pytest

import expfit
from conftest import EXAMPLE, INPUT, bits, console_figures, python_command, run_kabsmain

PNG_SIZE = (800, 1000)  # pixels of a plot, width and height


@pytest.fixture
def files(tmp_path):
    """Two good tables (the example and the example at twice the amounts)
    and a bad one between them."""
    a = tmp_path / "a.dat"
    shutil.copy(EXAMPLE, a)
    bad = tmp_path / "bad.dat"
    lines = EXAMPLE.read_text().splitlines()
    lines[11] = "0.5 0.9x"
    bad.write_text("\n".join(lines) + "\n")
    b = tmp_path / "b.dat"
    b.write_text("".join(f"{2 * float(l.split()[0])!r} {l.split()[1]}\n" for l in EXAMPLE.read_text().splitlines()))
    return a, bad, b


def test_table_json_and_status_with_a_bad_file(files, tmp_path):
    a, bad, b = files
    out = tmp_path / "fit.json"
    p = python_command(a, bad, b, tmp_path / "absent.dat", "--json", out, "-j", 2, "--frame", "program")
    assert p.returncode == 1
    # The bad files are named on standard error with their error and line.
    err = p.stderr.splitlines()
    assert err[0].startswith(f"python3 -m expfit: {bad}: Line 12 of {bad}, '0.5 0.9x', has a value that is not a number")
    assert err[1] == f"python3 -m expfit: {tmp_path / 'absent.dat'}: No such file or directory"
    assert len(err) == 2
    # The table: the five figures of each good file, as kabsmain reports them.
    shutil.copy(a, tmp_path / INPUT)
    expected = console_figures(run_kabsmain(tmp_path).out)
    rows = p.stdout.splitlines()
    assert rows[0].split() == ["1", "2", "4", "8", "16", "RMS", "file"]
    assert rows[1] == "".join(f"{v:5d}" for v in expected) + f"  E-4  {a}"
    assert rows[2].endswith(f"  E-4  {b}") and len(rows) == 3
    # Every level of every file, and the errors of the bad ones.
    d = json.loads(out.read_text())
    assert d["version"] == expfit.version()
    assert [f["file"] for f in d["files"]] == [str(a), str(bad), str(b), str(tmp_path / "absent.dat")]
    assert d["settings"] == {"terms": [1, 2, 4, 8, 16], "quadrature": "gauss-legendre", "tolerance": None,
                             "measure": "error", "frame": "program"}
    for f, path in ((d["files"][0], a), (d["files"][2], b)):
        fit = expfit.fit(*expfit.read(path), frame="program")
        assert f["figures"] == [L.figure for L in fit.levels]
        assert f["levels"] == fit.to_dict()["levels"]
    assert d["files"][1]["error"]["number"] == 59 and d["files"][1]["error"]["line"] == 12
    assert d["files"][3]["error"]["message"] == "No such file or directory"


def test_csv_has_every_term(files, tmp_path):
    a, _, b = files
    out = tmp_path / "fit.csv"
    p = python_command(a, b, "--csv", out, "--frame", "program")
    assert p.returncode == 0, p.stderr
    with open(out, newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 2 * 31
    fit = expfit.fit(*expfit.read(b), frame="program")
    mine = [r for r in rows if r["file"] == str(b)]
    assert bits([float(r["exponent"]) for r in mine]) == bits(fit.exponents)
    assert bits([float(r["weight"]) for r in mine]) == bits(expfit.weights())
    for r in mine:
        L = fit.levels[int(r["level"]) - 1]
        assert (int(r["terms"]), int(r["iterations"]), int(r["figure"])) == (L.terms, L.iterations, L.figure)
        assert float(r["error"]) == L.error and 1 <= int(r["term"]) <= L.terms
        j = int(r["term"]) - 1
        assert float(r["sample"]) == L.samples[j] and int(r["constrained"]) == L.constrained[j]
        assert float(r["max_difference"]) == L.max_difference and int(r["converged"]) == L.converged


def with_reading(k, value):
    """The example's lines with the transmission of line k (1-based) replaced."""
    lines = EXAMPLE.read_text().splitlines()
    lines[k - 1] = f"{lines[k - 1].split()[0]} {value}"
    return "\n".join(lines) + "\n"


def test_levels_without_a_figure_are_null_in_json_and_empty_in_csv(tmp_path):
    # A zero reading off the starting points: every error infinite; a tiny
    # one: the 1-term figure beyond the 32-bit range.
    (tmp_path / "zero.dat").write_text(with_reading(11, "0"))
    (tmp_path / "tiny.dat").write_text(with_reading(11, "1E-30"))
    p = python_command(tmp_path / "zero.dat", tmp_path / "tiny.dat", "--json", tmp_path / "z.json",
                       "--csv", tmp_path / "z.csv", "--frame", "program")
    assert p.returncode == 0, p.stderr
    rows = p.stdout.splitlines()
    assert rows[1] == "*" * 25 + f"  E-4  {tmp_path / 'zero.dat'}"
    assert rows[2] == "*****" + " 1407" * 4 + f"  E-4  {tmp_path / 'tiny.dat'}"
    zero, tiny = json.loads((tmp_path / "z.json").read_text())["files"]
    assert [L["error"] for L in zero["levels"]] == [None] * 5
    assert [L["figure"] for L in zero["levels"]] == zero["figures"] == [None] * 5
    assert tiny["levels"][0]["error"] > 1e6 and tiny["figures"] == [None, 1407, 1407, 1407, 1407]
    with open(tmp_path / "z.csv", newline="") as f:
        csvrows = list(csv.DictReader(f))
    assert {r["figure"] for r in csvrows if r["file"] == str(tmp_path / "zero.dat")} == {""}
    assert {(r["level"], r["figure"]) for r in csvrows if r["file"] == str(tmp_path / "tiny.dat")} == {
        ("1", ""), ("2", "1407"), ("3", "1407"), ("4", "1407"), ("5", "1407")}
    assert "2147483648" not in (tmp_path / "z.json").read_text() + (tmp_path / "z.csv").read_text() + p.stdout


def test_hints_on_standard_error_and_in_json(tmp_path):
    # A zero reading at a starting point: the fit's hint follows the error.
    path = tmp_path / "zero30.dat"
    path.write_text(with_reading(30, "0"))
    p = python_command(path, "--json", tmp_path / "h.json", "--frame", "program")
    assert p.returncode == 1
    err = p.stderr.splitlines()
    assert err[0] == (f"python3 -m expfit: {path}: The fit of level 1 failed at point 30, on the logarithm of 0: "
                      "every transmission must be above 0")
    assert err[1].startswith("hint: point 30 has transmission 0, and level 1 starts from its logarithm")
    assert len(err) == 2
    record = json.loads((tmp_path / "h.json").read_text())["files"][0]["error"]
    # The record keeps the program's own number and text.
    assert (record["number"], record["message"]) == (6202, "run-time error M6202: MATH, log: SING error, level 1 (1 term), point 30")
    assert record["hint"] == err[1].removeprefix("hint: ")


def picture(path):
    image = matplotlib.image.imread(path)
    height, width = image.shape[:2]
    return (width, height), image


def test_plot_png_for_each_file(files, tmp_path):
    a, bad, b = files
    p = python_command(a, "--plot", tmp_path / "one.png")
    assert p.returncode == 0, p.stderr
    size, image = picture(tmp_path / "one.png")
    assert size == PNG_SIZE
    assert image[..., :3].std() > 0.05  # not blank
    # Several files: one picture each, numbered as the files, none for a bad one.
    p = python_command(a, bad, b, "--plot", tmp_path / "fit.png")
    assert p.returncode == 1
    assert sorted(x.name for x in tmp_path.glob("fit*")) == ["fit-1.png", "fit-3.png"]
    assert picture(tmp_path / "fit-3.png")[0] == PNG_SIZE


def test_plot_pdf_has_a_page_per_file_and_svg_is_svg(files, tmp_path):
    a, _, b = files
    p = python_command(a, b, "--plot", tmp_path / "fits.pdf")
    assert p.returncode == 0, p.stderr
    pdf = (tmp_path / "fits.pdf").read_bytes()
    assert pdf.startswith(b"%PDF")
    assert len(re.findall(rb"/Type\s*/Page\b", pdf)) == 2
    p = python_command(a, "--plot", tmp_path / "fit.svg")
    assert p.returncode == 0, p.stderr
    assert "<svg" in (tmp_path / "fit.svg").read_text()


USAGE_ERRORS = {
    "a plot of another kind": (["--plot", "x.gif"], "--plot"),
    "a negative -j": (["-j", "-1"], "-j"),
    "no file": ([], "FILE"),
    "terms that are no numbers": (["--terms", "1,two"], "--terms"),
    "a level of 0 terms": (["--terms", "1,0"], "terms"),
    "an odd count on the split grid": (["--terms", "3", "--quadrature", "petitradtrans"], "the split grid needs an even number of terms, level 1 has 3"),
    "a tolerance of 0": (["--tolerance", "0"], "--tolerance"),
    "another measure": (["--measure", "rms"], "--measure"),
    "another frame": (["--frame", "kabsmain"], "--frame"),
    "terms in the program's frame": (["--frame", "program", "--terms", "1,2"], "--frame program"),
}


@pytest.mark.parametrize("case", USAGE_ERRORS)
def test_usage_errors(case):
    args, words = USAGE_ERRORS[case]
    p = python_command(*args, *([EXAMPLE] if args else []))
    assert p.returncode == 2 and p.stderr.startswith("usage: python3 -m expfit") and p.stdout == ""
    assert words in p.stderr.splitlines()[-1]


def test_an_output_in_a_missing_folder(tmp_path):
    p = python_command(EXAMPLE, "--json", tmp_path / "no" / "dir.json")
    assert p.returncode == 2
    # Found before any file is read.
    assert p.stderr == f"python3 -m expfit: --json {tmp_path / 'no' / 'dir.json'}: the folder {tmp_path / 'no'} does not exist\n"


def test_the_general_frame_by_default_and_the_settings(files, tmp_path):
    a, _, b = files
    p = python_command(a, b, "--terms", "2,6,12", "--tolerance", "5e-3", "--json", tmp_path / "g.json")
    assert p.returncode == 0, p.stderr
    rows = p.stdout.splitlines()
    assert rows[0] == "    2    6   12  RMS  file"
    d = json.loads((tmp_path / "g.json").read_text())
    for row, f, path in zip(rows[1:], d["files"], (a, b)):
        fit = expfit.fit(*expfit.read(path), terms=(2, 6, 12), tolerance=5e-3)
        assert f["frame"] == "general" and f["chosen"] == fit.chosen == len(fit.levels)
        # A level the tolerance left unfitted is blank.
        shown = "".join(f"{L.figure:5d}" for L in fit.levels) + " " * 5 * (3 - len(fit.levels))
        assert row == f"{shown}  E-4  {path}" and f["levels"] == fit.to_dict()["levels"]


def test_every_pair_in_the_general_frame_and_60_in_the_programs(tmp_path):
    short = tmp_path / "short.dat"
    short.write_text("".join(line + "\n" for line in EXAMPLE.read_text().splitlines()[:40]))
    p = python_command(short)
    fit = expfit.fit(*expfit.read(short))
    assert p.returncode == 0 and p.stdout.splitlines()[1] == "".join(f"{L.figure:5d}" for L in fit.levels) + \
        f"  E-4  {short}"
    p = python_command(short, "--frame", "program")
    assert p.returncode == 1 and p.stdout.splitlines() == ["    1    2    4    8   16  RMS  file"]
    assert p.stderr.startswith(f"python3 -m expfit: {short}: The file {short} ends in pair 41: the table is read as 60 pairs")


def test_help_says_which_frame_is_the_default():
    text = " ".join(python_command("--help").stdout.split())
    for words in ("--terms", "--quadrature", "--tolerance", "--measure", "--frame",
                  "general frame", "--frame program gives kabsmain's own figures"):
        assert words in text


def test_j_0_is_one_job_per_processor(files):
    a, _, b = files
    assert python_command(a, b, "-j", 0).stdout == python_command(a, b, "-j", 1).stdout


def test_plot_names_the_file_and_the_amount_unit(files, tmp_path, monkeypatch):
    # The command in this process, with the pictures caught before saving.
    from expfit import __main__ as command
    from expfit import plot

    saved = []
    monkeypatch.setattr(plot, "save", lambda figures, path, suffix=None, step=None: saved.append((figures, path)))
    a, _, b = files
    assert command.main([str(a), str(b), "--plot", str(tmp_path / "p.png"), "--amount-unit", "atm cm"]) == 0
    assert sorted(path.name for path in tmp_path.glob("p-*.png")) == ["p-1.png", "p-2.png"]
    for (fig,), name in zip((figures for figures, _ in saved), ("a.dat", "b.dat")):
        assert fig.axes[0].get_title() == name
        assert fig.axes[-1].get_xlabel() == "absorber amount u (atm cm)"


def test_progress_bar_only_on_a_terminal(tmp_path):
    names = []
    for k in range(12):
        names.append(tmp_path / f"{k}.dat")
        shutil.copy(EXAMPLE, names[-1])
    p = python_command(*names)
    assert p.returncode == 0 and p.stderr == ""
    # Standard error a terminal: the bar counts the files there.
    leader, follower = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "expfit", *map(str, names)], stdout=subprocess.PIPE,
                            stderr=follower, stdin=subprocess.DEVNULL)
    os.close(follower)
    shown = b""
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal is gone with its last writer
            break
        if not chunk:
            break
        shown += chunk
    out = proc.stdout.read()
    assert proc.wait() == 0
    os.close(leader)
    assert b"/12" in shown and b"file" in shown
    assert len(out.splitlines()) == 13


def test_a_closed_standard_output_ends_quietly():
    r, w = os.pipe()
    os.close(r)
    p = subprocess.run([sys.executable, "-m", "expfit", str(EXAMPLE)], stdout=w, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, text=True)
    os.close(w)
    assert (p.returncode, p.stderr) == (1, "")
