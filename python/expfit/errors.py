"""The exceptions of expfit: an elementary function failing in a fit, a
fault in a transmission table, and a curve that cannot be fitted.

MathError and InputError say first, in a plain sentence, what is wrong,
where (the level and point, or the line of the file) and what to do; then,
where the values tell the cause, a line "hint: ..." with the hint that
kabsmain prints after the same error. The program's own error number and
text stay with them, as `number` and `message`. All pickle and copy (their
arguments are all they hold), and compare equal when their arguments are
equal."""

import os

# The pairs of amount and transmission that kabsmain reads, and read() with
# pairs=60.
TABLE_PAIRS = 60

# A line of a table is shown up to this many characters: a line can be as
# long as memory allows.
SHOWN_LINE = 80

# (function, kind) of a math error: what failed, and what the curve must be
# so that it does not.
_MATH_CASES = {
    ("log", "SING"): ("the logarithm of 0", "every transmission must be above 0"),
    ("log", "DOMAIN"): ("the logarithm of a negative number or of NaN",
                        "every transmission must be a number above 0"),
    ("sqrt", "DOMAIN"): ("the square root of the level's error, which became negative or NaN",
                         "every transmission must be a number above 0"),
    ("exp", "OVERFLOW"): ("an exponential beyond the range of doubles",
                          "the amounts must ascend, the smallest first"),
    ("exp", "DOMAIN"): ("the exponential of NaN", "every amount and transmission must be a number"),
}
_MATH_DEFAULT = "check that the amounts ascend and that every transmission is a number above 0"


def _shown(lead, hint):
    return lead if hint is None else f"{lead}\nhint: {hint}"


def _name(filename):
    """The file as the user named it, as text."""
    try:
        name = os.fspath(filename)
    except TypeError:
        return str(filename)
    return os.fsdecode(name) if isinstance(name, bytes) else name


def _line_text(text):
    if len(text) > SHOWN_LINE:
        text = text[:SHOWN_LINE] + "..."
    return repr(text)


class _SameArgs:
    """Equality by type and arguments, as for the values they describe."""

    def __eq__(self, other):
        if not isinstance(other, BaseException):
            return NotImplemented
        return type(other) is type(self) and other.args == self.args

    def __hash__(self):
        return hash((type(self), self.args))


class MathError(_SameArgs, ArithmeticError):
    """An elementary function failed inside a fit.

    str() says what failed, at which level and point, and what the curve
    must be, e.g. "The fit of level 1 failed at point 30, on the logarithm
    of 0: every transmission must be above 0", then the hint's line where
    there is one. The usual cause is one bad reading: a zero or negative
    transmission, a zero amount, amounts out of order.

    function: 'exp', 'log' or 'sqrt'; kind: 'DOMAIN', 'SING' or 'OVERFLOW';
    level: the level being fitted; point: the point of the failing
    operation, 0 when none is known; hint: what to do, where the values tell
    the cause (a transmission of zero or below at the point, amounts out of
    order), else None. kabsmain's own words: number, 6201 (DOMAIN), 6202
    (SING) or 6203 (OVERFLOW), and message, its text, e.g. "run-time error
    M6202: MATH, log: SING error, level 1 (1 term), point 30".
    """

    def __init__(self, message, function, kind, number, level=0, point=0, hint=None):
        super().__init__(message, function, kind, number, level, point, hint)
        self.message = message
        self.function = function
        self.kind = kind
        self.number = number
        self.level = level
        self.point = point
        self.hint = hint

    def __str__(self):
        failed, need = _MATH_CASES.get((self.function, self.kind),
                                       (f"{self.function} ({self.kind})", _MATH_DEFAULT))
        where = f" at point {self.point}" if self.point else ""
        return _shown(f"The fit of level {self.level} failed{where}, on {failed}: {need}", self.hint)


class InputError(_SameArgs, ValueError):
    """A transmission table that kabsmain would refuse.

    str() says what is wrong, on which line of which file, and what to do,
    e.g. "Line 12 of ch4.dat, '0.5 0.9x', has a value that is not a number:
    write each pair as two numbers, such as 0.5 0.9, with nothing before the
    table", then the hint's line where there is one.

    line: the line of the fault, 0 at the end of the file; text: that line;
    pair: the pair being read, from 1; filename: the path as given to
    read(); hint: what to do, where the file tells the cause (it is empty,
    it has decimal commas), else None; pairs: the pairs read() was to read,
    None for all to the end of the file. kabsmain's own words: number, 24
    (the file ends before the last pair to read, or inside a pair), 59 (a syntax fault in a value), 64 (a
    value that is no number or beyond the double range, quoted text, a bad
    repeat count), 22 (a line too long for the memory) or 39 (the system
    failed reading), and message, its text, e.g. "list-directed I/O syntax
    error, unit 17, file /full/path, at line 12: "0.5 0.9x"".
    """

    def __init__(self, message, number, line, text, pair, filename, hint=None, pairs=TABLE_PAIRS):
        super().__init__(message, number, line, text, pair, filename, hint, pairs)
        self.message = message
        self.number = number
        self.line = line
        self.text = text
        self.pair = pair
        self.filename = filename
        self.hint = hint
        self.pairs = pairs

    def _lead(self):
        name = _name(self.filename)
        where = f"Line {self.line} of {name}, {_line_text(self.text)}," if self.line else f"The end of {name}"
        if self.number == 59:
            return (f"{where} has a value that is not a number: write each pair as two numbers, such as "
                    "0.5 0.9, with nothing before the table (no header or comment line)")
        if self.number == 64:
            return (f"{where} has a value that is no number or is beyond the range of doubles (quoted text, "
                    "a bad repeat count): write each value as a plain number, such as 0.5 or 1.5E-3")
        if self.number == 24 and self.pair <= 1:
            need = "at least one pair" if self.pairs is None else f"{self.pairs} pairs"
            return (f"The file {name} holds no pair of absorber amount and transmission: a table needs "
                    f"{need}, each starting on a new line")
        if self.number == 24 and self.pairs is None:
            return (f"The file {name} ends inside pair {self.pair}, after its amount: give each pair its "
                    "transmission, or remove the unfinished pair")
        if self.number == 24:
            return (f"The file {name} ends in pair {self.pair}: the table is read as {self.pairs} pairs of "
                    f"absorber amount and transmission, and it holds {self.pair - 1}")
        if self.number == 22:
            line = f"Line {self.line} of {name}" if self.line else f"A line of {name}"
            return f"{line} is too long for the memory available: a table holds one pair on each line"
        if self.number == 39:
            at = f"line {self.line}" if self.line else "its end"
            return f"Reading {name} failed at {at}, in the system: check the file and the device it is on"
        return f"The file {name}: {self.message}"

    def __str__(self):
        return _shown(self._lead(), self.hint)


class CurveError(_SameArgs, ValueError):
    """A curve that the general frame cannot fit, found before any fitting.

    reason: what is wrong, in words (e.g. "transmission 1.5 is above 1");
    point: the first bad point by index in the curve as given, from 0, or
    None where the fault is not one point's (lengths, too few usable points);
    hint: what to do, where the curve tells the cause (amounts that descend
    or repeat, transmissions in percent, a file with decimal commas), else
    None. The message names the argument and the point; str() adds the
    hint's line.
    """

    def __init__(self, message, reason, point=None, hint=None):
        super().__init__(message, reason, point, hint)
        self.message = message
        self.reason = reason
        self.point = point
        self.hint = hint

    def __str__(self):
        return _shown(self.message, self.hint)


# Transmissions all within [0, PERCENT], at least half of them above 1, are
# percentages.
PERCENT = 100.0


def curve_hint(error, amount, transmission, file=None):
    """What to do about the CurveError `error` of the curve (amount,
    transmission), where the values tell the cause; else None. `file`: the
    table the curve was read from, whose pairs are then what to mend."""
    import numpy as np

    try:
        u = np.asarray(amount, dtype=float).ravel()
        t = np.asarray(transmission, dtype=float).ravel()
    except (TypeError, ValueError):
        return None
    i = error.point
    # A table written with decimal commas reads as whole numbers: "0,5 0,93"
    # is amount 0 and transmission 5 (and the rest of the line is passed over).
    finite = np.isfinite(u).all() and np.isfinite(t).all()
    if ("is not positive" in error.reason or "is above 1" in error.reason) and finite and u.size == t.size \
            and np.array_equal(u, np.round(u)) and np.array_equal(t, np.round(t)):
        return ("every amount and transmission is a whole number, as a table written with decimal commas reads "
                "(0,5 0,93 is amount 0 and transmission 5): write the values with decimal points, 0.5 0.93")
    if "not above the one before" in error.reason and i is not None and 0 < i < u.size:
        if u[i] == u[i - 1]:
            return (f"points {i - 1} and {i} have the same amount, {u[i]:g}: keep one of them (or their mean "
                    "transmission), as the amounts must ascend strictly")
        descend = u.size > 1 and bool(np.all(np.diff(u) < 0))
        if file is not None:
            order = "the amounts descend" if descend else "the amounts are not in ascending order"
            return f"{order}: sort the pairs by amount, the smallest first, e.g. sort -g {file} -o {file}"
        if descend:
            return ("the amounts descend: reverse both arrays, amount[::-1] and transmission[::-1], so that the "
                    "smallest amount comes first")
        return ("the amounts are not in ascending order: sort the pairs by amount, e.g. order = "
                "numpy.argsort(amount), then amount[order] and transmission[order]")
    if "is above 1" in error.reason and t.size and np.all(np.isfinite(t)):
        # Most of a curve in percent is above 1; one reading above 1 is a fault
        # of its own.
        if t.max() <= PERCENT and t.min() >= 0.0 and np.count_nonzero(t > 1.0) * 2 >= t.size:
            return f"the transmissions look like percentages (the largest is {t.max():g}): divide them by 100"
    return None
