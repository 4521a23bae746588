"""The g-quadrature of a level: for each term its cumulative probability g
(the sample) and its weight. Read as a k-distribution, a level's exponents
are the absorption coefficients k(g) at the samples."""

from . import _expfit


class Quadrature:
    """Samples ascending inside (0, 1) and one positive weight for each, the
    weights adding up to 1 within 1e-12, as two read-only arrays.

    Quadrature(samples, weights) checks them (ValueError naming the first
    bad entry, from 0); gauss_legendre(n) and split_gauss_legendre(n) make
    the library's own. Give one to fit(quadrature=...) for a one-level fit,
    or one per level. Quadratures pickle, copy and compare equal when they
    hold the same bits.
    """

    __slots__ = ("_samples", "_weights")

    def __init__(self, samples, weights):
        self._samples, self._weights = _expfit._checked_quadrature(samples, weights)

    @classmethod
    def _checked(cls, samples, weights):
        """One of the library's quadratures, already checked."""
        q = cls.__new__(cls)
        q._samples, q._weights = samples, weights
        return q

    @property
    def samples(self):
        """The cumulative probabilities g of the terms, ascending (read-only)."""
        return self._samples

    @property
    def weights(self):
        """The weights of the terms, adding up to 1 (read-only)."""
        return self._weights

    def __len__(self):
        return len(self._samples)

    def __repr__(self):
        return f"<expfit.Quadrature of {len(self)} points>"

    def __eq__(self, other):
        if not isinstance(other, Quadrature):
            return NotImplemented
        return self._samples.tobytes() == other._samples.tobytes() and \
            self._weights.tobytes() == other._weights.tobytes()

    def __hash__(self):
        return hash((self._samples.tobytes(), self._weights.tobytes()))

    def __reduce__(self):
        # Checked again when read back: a pickle may come from anywhere.
        return (Quadrature, (self._samples, self._weights))
