"""The exceptions speak Python's words: a plain sentence first (what is
wrong, which line or point, what to do), the hint after it, and the
program's own number and text kept as attributes."""

import pickle

import numpy as np

import pytest

from expfit import InputError, MathError

HINT = 'sort the pairs by amount; see "Ascending amounts" in doc/guide/program.md'

# (number, line, text, pair): the start of the sentence and what it tells to do.
INPUT_CASES = {
    "syntax": ((59, 12, "0.5 0.9x", 12), "Line 12 of t.dat, '0.5 0.9x', has a value that is not a number",
               "write each pair as two numbers"),
    "conversion": ((64, 3, "1E400 0.9", 3), "Line 3 of t.dat, '1E400 0.9', has a value that is no number",
                   "write each value as a plain number"),
    "empty": ((24, 0, "", 1), "The file t.dat holds no pair", "a table needs 60 pairs"),
    "short": ((24, 0, "", 41), "The file t.dat ends in pair 41", "it holds 40"),
    "empty, all pairs": ((24, 0, "", 1, None), "The file t.dat holds no pair", "at least one pair"),
    "pair cut in half": ((24, 0, "", 7, None), "The file t.dat ends inside pair 7", "give each pair its transmission"),
    "long line": ((22, 1, "x" * 10**6, 1), "Line 1 of t.dat is too long for the memory available",
                  "one pair on each line"),
    "system": ((39, 7, "", 7), "Reading t.dat failed at line 7", "check the file"),
}


@pytest.mark.parametrize("case", INPUT_CASES)
def test_input_error_leads_with_a_plain_sentence(case):
    (number, line, text, pair, *pairs), lead, todo = INPUT_CASES[case]
    program = f"program text {number}"
    for hint in (None, HINT):
        e = InputError(program, number, line, text, pair, "t.dat", hint, *pairs)
        first, *rest = str(e).split("\n")
        assert first.startswith(lead) and todo in first
        assert len(first) < 300  # a line of any length is shown cut
        assert rest == ([] if hint is None else [f"hint: {hint}"])
        assert (e.number, e.message) == (number, program)
        assert str(pickle.loads(pickle.dumps(e))) == str(e)


# (function, kind, number): what failed, and what the curve must be.
MATH_CASES = {
    ("log", "SING", 6202): ("on the logarithm of 0", "every transmission must be above 0"),
    ("log", "DOMAIN", 6201): ("on the logarithm of a negative number", "must be a number above 0"),
    ("sqrt", "DOMAIN", 6201): ("on the square root of the level's error", "must be a number above 0"),
    ("exp", "OVERFLOW", 6203): ("on an exponential beyond the range of doubles", "the amounts must ascend"),
    ("exp", "DOMAIN", 6201): ("on the exponential of NaN", "must be a number"),
}


@pytest.mark.parametrize("case", MATH_CASES)
def test_math_error_leads_with_a_plain_sentence(case):
    function, kind, number = case
    failed, need = MATH_CASES[case]
    program = f"run-time error M{number}: MATH, {function}: {kind} error, level 2 (2 terms), point 14"
    e = MathError(program, function, kind, number, 2, 14, HINT)
    first, hint = str(e).split("\n")
    assert first.startswith(f"The fit of level 2 failed at point 14, {failed}") and need in first
    assert hint == f"hint: {HINT}"
    assert (e.number, e.message) == (number, program)
    assert str(MathError(program, function, kind, number, 2, 0)).startswith(f"The fit of level 2 failed, {failed}")


def methane():
    import expfit

    return expfit.read(str(__import__("conftest").EXAMPLE))


# (amount, transmission) from the example's: what the hint must tell.
CURVE_CASES = {
    "descending": (lambda u, t: (u[::-1], t[::-1]), "reverse both arrays"),
    "one out of order": (lambda u, t: (np.r_[u[:5], u[6], u[5], u[7:]], t), "numpy.argsort"),
    "a repeated amount": (lambda u, t: (np.r_[u[:5], u[4], u[6:]], t), "points 4 and 5 have the same amount"),
    "percent": (lambda u, t: (u, 100.0 * t), "look like percentages (the largest is 99.76"),
    "above 1, not percent": (lambda u, t: (u, np.r_[t[:3], 1.5e3, t[4:]]), None),
    # What "0,001 0,99" and the like read as: amount 0, transmission 1.
    "decimal commas": (lambda u, t: (np.round(u), np.round(t)), "written with decimal commas"),
}


@pytest.mark.parametrize("case", CURVE_CASES)
def test_a_refused_curve_says_what_to_do(case):
    import expfit

    change, hint = CURVE_CASES[case]
    u, t = change(*methane())
    with pytest.raises(expfit.CurveError) as e:
        expfit.fit(u, t)
    lines = str(e.value).split("\n")
    if hint is None:
        assert e.value.hint is None and len(lines) == 1
    else:
        assert hint in e.value.hint and lines[1] == f"hint: {e.value.hint}"
        assert lines[0] == e.value.message
    assert pickle.loads(pickle.dumps(e.value)) == e.value


# (the file's two lines of changes, or a text): the hint of the command.
COMMAND_CASES = {
    "decimal commas": ("0,001 0,99\n0,01 0,95\n0,1 0,8\n1 0,5\n", 'line 1, "0,001 0,99", looks written with decimal commas'),
    "descending": ("1 0.5\n0.1 0.8\n0.01 0.95\n0.001 0.99\n", "sort the pairs by amount, the smallest first, e.g. sort -g t.dat -o t.dat"),
    "percent": ("0.001 99\n0.01 95\n0.1 80\n1 50\n", "divide them by 100"),
}


@pytest.mark.parametrize("case", COMMAND_CASES)
def test_the_command_gives_the_hint_of_a_refused_file(case, tmp_path):
    from conftest import python_command

    text, hint = COMMAND_CASES[case]
    (tmp_path / "t.dat").write_text(text)
    p = python_command("t.dat", "--terms", "1,2", "--json", "t.json", cwd=tmp_path)
    assert p.returncode == 1
    message, second = p.stderr.strip().split("\n")
    assert message.startswith("python3 -m expfit: t.dat: ") and second.startswith("hint: ") and hint in second
    import json

    assert hint in json.loads((tmp_path / "t.json").read_text())["files"][0]["error"]["hint"]


@pytest.mark.parametrize("call, text", [
    (lambda f, u, t: f(u, t, (16,)), "fit() takes 2 positional arguments (amount, transmission), got 3: "
                                     "give the others by keyword, such as terms=..."),
    (lambda f, u, t: f(u, t, term=3), "fit(): got an unexpected keyword argument 'term'"),
    (lambda f, u, t: f(u), "fit(): missing a required argument: 'transmission'"),
])
def test_a_wrong_call_of_fit_names_the_argument_never_the_arrays(call, text):
    import traceback

    import expfit

    u, t = methane()
    with pytest.raises(TypeError) as e:
        call(expfit.fit, u, t)
    assert str(e.value) == text
    shown = "".join(traceback.format_exception(e.value))
    assert "array(" not in shown and "incompatible function arguments" not in shown
