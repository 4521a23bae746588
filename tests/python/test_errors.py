"""The exceptions speak Python's words: a plain sentence first (what is
wrong, which line or point, what to do), the hint after it, and the
program's own number and text kept as attributes."""

import pickle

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
