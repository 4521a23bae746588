"""The exceptions of expfit: an elementary function failing in a fit, and a
fault in a transmission table. Each carries, where the values tell the
cause, the hint that kabsmain prints after the same error. Both pickle and
copy (their arguments are all they hold), and compare equal when their
arguments are equal."""


def _shown(message, hint):
    return message if hint is None else f"{message}\nhint: {hint}"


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

    function: 'exp', 'log' or 'sqrt'; kind: 'DOMAIN', 'SING' or 'OVERFLOW';
    number: 6201 (DOMAIN), 6202 (SING) or 6203 (OVERFLOW); level: the term
    level (1 to 5) being fitted; point: the point (1 to 60) of the failing
    operation, 0 when none is known; hint: what to do, where the values tell
    the cause (a transmission of zero or below at the point, amounts out of
    order), else None. The message is the program's, followed by a line
    "hint: ..." when there is a hint. The usual cause is one bad reading: a
    zero or negative transmission, a zero amount, amounts out of order.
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
        return _shown(self.message, self.hint)


class InputError(_SameArgs, ValueError):
    """A transmission table that kabsmain would refuse, with its error number.

    number: 24 (the file ends before the 60th pair), 59 (a syntax fault in
    a value), 64 (a value that is no number or beyond the double range,
    quoted text, a bad repeat count), 22 (a line too long for the memory),
    39 (the system failed reading); line: the line of the fault, 0 at the end
    of the file; text: that line; pair: the pair being read, 1 to 60;
    filename: the path as given to read(); hint: what to do, where the file
    tells the cause (it is empty, it has decimal commas), else None. The
    message is the program's, followed by a line "hint: ..." when there is a
    hint.
    """

    def __init__(self, message, number, line, text, pair, filename, hint=None):
        super().__init__(message, number, line, text, pair, filename, hint)
        self.message = message
        self.number = number
        self.line = line
        self.text = text
        self.pair = pair
        self.filename = filename
        self.hint = hint

    def __str__(self):
        return _shown(self.message, self.hint)


class CurveError(_SameArgs, ValueError):
    """A curve that the general frame cannot fit, found before any fitting.

    reason: what is wrong, in words (e.g. "transmission 1.5 is above 1");
    point: the first bad point by index in the curve as given, from 0, or
    None where the fault is not one point's (lengths, too few usable points).
    The message names the argument and the point.
    """

    def __init__(self, message, reason, point=None):
        super().__init__(message, reason, point)
        self.message = message
        self.reason = reason
        self.point = point

    def __str__(self):
        return self.message
