"""expfit: exponential-sum fits of band transmission curves.

A curve of N points (absorber amount u, transmission T) is fitted at a
sequence of term levels, by default with 1, 2, 4, 8 and 16 terms, as

    T(u) ~ sum over j of w_j * exp(-k_j * u)

with the weights w_j of a g-quadrature (Gauss-Legendre on [0, 1] by
default) and fitted absorption coefficients k_j, ascending. The library's
default is the general frame: any N, any unit of amount, any term counts
and quadratures, saturated readings left out. frame="program" fits as
kabsmain does, bit for bit.

    >>> import expfit
    >>> u, t = expfit.read("examples/methane_trans.dat")
    >>> f = expfit.fit(u, t)
    >>> f.figures                    # the summary figure of each level
    >>> f.level(4).exponents         # the 8 exponents of level 4
    >>> f.level(4).transmission(u)   # its model at the amounts
    >>> expfit.fit(u, t, frame="program").figures   # what kabsmain prints
    >>> expfit.fit(u, t, terms=range(1, 33), tolerance=1e-4).chosen

fit_many() fits arrays of curves on threads; read() reads a table by
kabsmain's own rules; expfit.plot draws a fit. `python3 -m expfit FILE...`
is the command.

fit_table() fits a grid of curves (an xarray.DataArray, also on Dask) into
an xarray.Dataset with fit's settings, write_ktable() writes a level of it
as an HDF5 k-table that exo_k, TauREx and petitRADTRANS load (the ExoMol
layout, or petitRADTRANS's) and read_ktable() reads one; `python3 -m expfit.table` is
their command. They need xarray, h5py and dask only when they are called.

band_transmission() makes the band transmissions of spectral bins from
cross-section spectra, ready for fit_table(); sorted_k() makes the sorted
k-distribution of the same bins; `python3 -m expfit.xsec` makes a k-table
from a cross-section cube by either.
"""

from ._command import starting as _starting

_starting()  # before the extension and NumPy load: a command's start-up interrupt
del _starting

import functools as _functools  # noqa: E402
import inspect as _inspect  # noqa: E402

try:
    from . import _expfit
except ImportError as error:
    from ._build import import_failed

    raise import_failed(error) from error
from ._expfit import Batch, Fit, Level, Quadrature
from .errors import CurveError, InputError, MathError
from .errors import curve_hint as _curve_hint
from .grid import fit_table
from .ktable import read_ktable, write_ktable
from .spectra import band_transmission, interval_bounds, sorted_k


def _call_error(function, args, kwargs):
    """A TypeError for a call of `function` that does not match its
    signature, naming the arguments by name and never showing their values
    (an array can be millions of numbers)."""
    name = function.__name__
    signature = _inspect.signature(function)
    try:
        signature.bind(*args, **kwargs)
    except TypeError as e:
        positional = [p.name for p in signature.parameters.values()
                      if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
        keywords = [p.name for p in signature.parameters.values() if p.kind == p.KEYWORD_ONLY]
        if len(args) > len(positional) and keywords:
            return TypeError(f"{name}() takes {len(positional)} positional arguments ({', '.join(positional)}), "
                             f"got {len(args)}: give the others by keyword, such as {keywords[0]}=...")
        return TypeError(f"{name}(): {e}")
    return TypeError(f"{name}(): the arguments do not match {name}{signature}")


def _by_name(function, hints=False):
    """`function` of the extension as a function of this package. pickle
    takes an extension's function for a method of an object it cannot
    pickle; this one it pickles by name, as process pools need. A call that
    does not match the signature is a TypeError that names the arguments;
    with `hints`, a CurveError of the curve (the first two arguments) gets
    the hint its values tell."""

    @_functools.wraps(function)
    def call(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except TypeError as e:
            if not str(e).startswith(f"{function.__name__}(): incompatible function arguments"):
                raise
            error = _call_error(function, args, kwargs)
        except CurveError as e:
            if not hints or e.hint is not None or len(args) < 2:
                raise
            hint = _curve_hint(e, args[0], args[1])
            if hint is None:
                raise
            error = CurveError(e.message, e.reason, e.point, hint)
        # Raised outside the handler, so that the traceback does not show the
        # first error again (with the arrays of pybind11's message).
        raise error

    call.__module__ = __name__
    call.__qualname__ = function.__name__
    return call


def _restore(cls, state):
    """A pickled Fit, Level, Batch, Quadrature or SpectralCells rebuilt from its state (what pickle
    calls; the state is checked)."""
    return cls._from_state(state)


fit = _by_name(_expfit.fit, hints=True)
fit_many = _by_name(_expfit.fit_many)
read = _by_name(_expfit.read)
weights = _by_name(_expfit.weights)
nodes = _by_name(_expfit.nodes)
version = _by_name(_expfit.version)
gauss_legendre = _by_name(_expfit.gauss_legendre)
split_gauss_legendre = _by_name(_expfit.split_gauss_legendre)
quadrature = _by_name(_expfit.quadrature)
plan = _by_name(_expfit.plan)

__version__ = version()

__all__ = [
    "Batch",
    "CurveError",
    "Fit",
    "InputError",
    "Level",
    "Quadrature",
    "band_transmission",
    "MathError",
    "fit",
    "fit_many",
    "fit_table",
    "gauss_legendre",
    "interval_bounds",
    "nodes",
    "plan",
    "quadrature",
    "read",
    "read_ktable",
    "split_gauss_legendre",
    "sorted_k",
    "version",
    "weights",
    "write_ktable",
]

# Modules of the package that a caller names: the exceptions, the plots, the
# k-tables' module and their accuracy, and the commands. The others are how
# it is built.
_PUBLIC_MODULES = ("accuracy", "errors", "ktable", "plot", "table", "xsec")


def __dir__():
    """The package's face: its API and the modules a caller names (those
    loaded), not the modules it is built of."""
    names = set(__all__) | {"__version__"} | {m for m in _PUBLIC_MODULES if m in globals()}
    return sorted(names | {n for n in globals() if n.startswith("__") and n.endswith("__")})
