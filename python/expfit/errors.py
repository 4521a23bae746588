"""The exceptions of expfit: an elementary function failing in a fit, and a
fault in a transmission table. Both pickle and copy (their arguments are all
they hold), and compare equal when their arguments are equal."""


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
    operation, 0 when none is known. The usual cause is one bad reading: a
    zero or negative transmission, a zero amount, amounts out of order.
    """

    def __init__(self, message, function, kind, number, level=0, point=0):
        super().__init__(message, function, kind, number, level, point)
        self.message = message
        self.function = function
        self.kind = kind
        self.number = number
        self.level = level
        self.point = point

    def __str__(self):
        return self.message


class InputError(_SameArgs, ValueError):
    """A transmission table that kabsmain would refuse, with its error number.

    number: 24 (the file ends before the 60th pair), 59 (a syntax fault in
    a value), 64 (a value that is no number or beyond the double range,
    quoted text, a bad repeat count), 22 (a line too long for the memory),
    39 (the system failed reading); line: the line of the fault, 0 at the end
    of the file; text: that line; pair: the pair being read, 1 to 60;
    filename: the path as given to read().
    """

    def __init__(self, message, number, line, text, pair, filename):
        super().__init__(message, number, line, text, pair, filename)
        self.message = message
        self.number = number
        self.line = line
        self.text = text
        self.pair = pair
        self.filename = filename

    def __str__(self):
        return self.message
