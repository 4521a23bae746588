"""The general fit against an independent optimizer: SciPy's least_squares
on the same objective, sqrt(mean((model - t)^2 / t)) with the quadrature's
weights fixed and the exponents kept ascending (as increments e^theta), from
several starts. The fit must reach within 1.5 times the best of them."""

import math

import numpy as np
import pytest

import expfit
from line_spectra import cell_widths, lorentz_spectrum, random_lines

optimize = pytest.importorskip("scipy.optimize", reason="SciPy (Debian python3-scipy) is the oracle of these tests")

U = np.logspace(-3, 2, 60)


def malkmus(a, u=U):
    return np.exp(-0.5 * a * (np.sqrt(1.0 + 4.0 * u / a) - 1.0))


def goody(a, u=U):
    return np.exp(-u / np.sqrt(1.0 + u / a))


def elsasser(s, beta, u=U):
    # One period of lines of equal strength: k(x) = s sinh(beta) /
    # (cosh(beta) - cos x), its transmission averaged by the trapezoid rule.
    x = np.linspace(0.0, np.pi, 4001)
    k = s * np.sinh(beta) / (np.cosh(beta) - np.cos(x))
    w = np.full_like(x, x[1] - x[0])
    w[[0, -1]] /= 2.0
    return np.exp(-np.outer(u, k)) @ (w / w.sum())


def line_bin(width, seed=3):
    # A bin of a synthetic Lorentz spectrum; the amounts spanning it from
    # nearly clear to nearly opaque.
    rng = np.random.default_rng(seed)
    nu = np.linspace(1000.0, 1000.0 + width, 4001)
    sigma = lorentz_spectrum(nu, *random_lines(rng, nu[0], nu[-1], max(3, int(20 * width))))
    w = cell_widths(nu, nu[0], nu[-1])
    u = np.logspace(math.log10(1e-3 / sigma.max()), math.log10(10.0 / sigma.min()), 60)
    return u, np.exp(-np.outer(u, sigma)) @ (w / w.sum())


def noisy(t, seed=7, sigma=1e-4):
    return np.clip(t + np.random.default_rng(seed).normal(0.0, sigma, t.shape), 1e-6, None)


def scipy_error(u, t, weights, k0):
    """The error SciPy's least_squares reaches from the exponents k0."""
    n = len(t)

    def residuals(theta):
        k = np.cumsum(np.exp(np.clip(theta, -700.0, 700.0)))
        return (np.exp(-np.outer(u, k)) @ weights - t) / np.sqrt(t * n)

    k0 = np.maximum(np.sort(np.asarray(k0, dtype=np.float64)), 1e-12 / u[-1])
    theta = np.log(np.maximum(np.diff(np.concatenate(([0.0], k0))), 1e-9 * k0[-1]))
    r = optimize.least_squares(residuals, theta, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=20000)
    return float(np.sqrt(np.sum(r.fun ** 2)))


CURVES = {
    "Malkmus a=1": (U, malkmus(1.0)),
    "Malkmus a=10": (U, malkmus(10.0)),
    "Goody": (U, goody(1.0)),
    "Elsasser S/d=1 beta=1": (U, elsasser(1.0, 1.0)),
    "Elsasser S/d=0.1 beta=0.3": (U, elsasser(0.1, 0.3)),
    "near-grey": (U, 0.5 * np.exp(-U) + 0.5 * np.exp(-1.1 * U)),
    "one exponential": (U, np.exp(-U)),
    "narrow line bin": line_bin(0.1),
    "wide line bin": line_bin(5.0),
    "noisy Malkmus": (U, noisy(malkmus(10.0))),
}


@pytest.mark.parametrize("terms", [(1, 2, 4, 8, 16), (16,)], ids=["five levels", "16 alone"])
@pytest.mark.parametrize("u, t", [CURVES[name] for name in CURVES], ids=list(CURVES))
def test_within_the_oracles_best(u, t, terms):
    f = expfit.fit(u, t, terms=terms, transmission_allowance=1e-3)
    for level in f.levels:
        w = np.asarray(level.weights)
        g = np.asarray(level.samples)
        # SciPy's starts: the fit's own exponents, the single exponential
        # through the curve's middle at every term, and k(g) spread over the
        # decades the amounts resolve.
        mid = -math.log(t[len(t) // 2]) / u[len(u) // 2]
        starts = [level.exponents, np.full(level.terms, mid),
                  np.logspace(math.log10(0.1 / u[-1]), math.log10(10.0 / u[0]), level.terms)]
        best = min(scipy_error(u, t, w, k) for k in starts)
        assert level.error <= 1.5 * best + 1e-15, (level.number, level.error, best)
        # Never worse than any start of its own, and no level worse than the
        # one before unless it says so.
        if level.number > 1 and not level.worse:
            assert level.error <= f.levels[level.number - 2].error + 1e-13


def test_a_given_start_is_never_beaten_by_the_fit():
    # The start's own error is an upper bound of the fit's, whatever it is.
    u, t = CURVES["wide line bin"]
    q = expfit.gauss_legendre(16)
    for start in (np.full(16, 1.0 / u[-1]), np.logspace(-2, 2, 16) / u[len(u) // 2]):
        model = np.exp(-np.outer(u, start)) @ np.asarray(q.weights)
        own = math.sqrt(np.mean((model - t) ** 2 / t))
        f = expfit.fit(u, t, terms=(16,), start=start)
        assert f.levels[0].error <= own


def test_bounds_hold_and_point_weights_weigh():
    u, t = CURVES["Malkmus a=10"]
    lower = np.full(8, 0.05)
    upper = np.full(8, 5.0)
    level = expfit.fit(u, t, terms=(8,), bounds=(lower, upper)).levels[0]
    k = np.asarray(level.exponents)
    assert (k >= 0.05 * (1 - 1e-12)).all() and (k <= 5.0 * (1 + 1e-12)).all() and (np.diff(k) >= 0).all()
    # A weight of a point 1000 times the others' pulls the model to it.
    pw = np.ones(60)
    pw[30] = 1000.0
    plain = expfit.fit(u, t, terms=(2,)).levels[0]
    pulled = expfit.fit(u, t, terms=(2,), point_weights=pw).levels[0]
    assert abs(pulled.transmission(u[30]) - t[30]) < 0.1 * abs(plain.transmission(u[30]) - t[30])


def test_measured_curves_above_one_and_rising():
    # Noise of 1e-4 on a curve that starts at 0.99999: refused by the
    # default allowance, fitted with a larger one; a curve that rises beyond
    # the allowance is fitted and said to be rising.
    t = noisy(malkmus(10.0), seed=11)
    t[0] = 1.0 + 5e-5
    with pytest.raises(ValueError, match="above 1"):
        expfit.fit(U, t)
    f = expfit.fit(U, t, transmission_allowance=5e-4)
    assert not f.rising
    rising = malkmus(10.0)
    rising[40:] = rising[40]
    rising[45] += 0.05
    assert expfit.fit(U, rising).rising


def test_in_the_spectra_path_no_bin_is_worse_than_sorting():
    # 0.1 cm^-1 bins of a line spectrum, the fit started from each bin's
    # sorted k at the same quadrature, as python3 -m expfit.xsec fits: on
    # the fit's own error every bin is at least as good as sorting, the
    # error of the sorted k computed here.
    xr = pytest.importorskip("xarray")
    rng = np.random.default_rng(5)
    nu = np.linspace(2000.0, 2005.0, 20001)
    sigma = xr.DataArray(lorentz_spectrum(nu, *random_lines(rng, nu[0], nu[-1], 60, halfwidth=(0.005, 0.05))),
                         dims=("wavenumber",), coords={"wavenumber": nu})
    edges = np.linspace(2000.0, 2005.0, 51)
    q = expfit.gauss_legendre(16)
    T = expfit.band_transmission(sigma, bin_edges=edges, points=60)
    k_sorted = expfit.sorted_k(sigma, bin_edges=edges, quadrature=q).values
    u = T.amount.values.reshape(-1, 60)
    t = T.values.reshape(-1, 60)
    batch = expfit.fit_many(u, t, terms=(16,), start=k_sorted)
    assert batch.ok.all()
    w = np.asarray(q.weights)
    for b in range(len(t)):
        model = np.exp(-np.outer(u[b], k_sorted[b])) @ w
        sorted_error = math.sqrt(np.mean((model - t[b]) ** 2 / t[b]))
        assert batch.errors[b, 0] <= sorted_error, b


def test_the_plan_is_what_fit_resolves():
    f = expfit.fit(U, malkmus(10.0), terms=(2, 6), quadrature="split-gauss-legendre")
    assert expfit.plan(terms=(2, 6), quadrature="split-gauss-legendre") == tuple(
        expfit.Quadrature(level.samples, level.weights) for level in f.levels)
    assert [len(q.samples) for q in expfit.plan(frame="program")] == [1, 2, 4, 8, 16]
    with pytest.raises(ValueError, match="even number of terms"):
        expfit.plan(terms=(3,), quadrature="split-gauss-legendre")
