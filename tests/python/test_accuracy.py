"""expfit.accuracy checked by physics: a grey gas, the optically thin and
thick limits, an isothermal atmosphere's flux from its column
transmission, the floor's convergence, the interpolation schemes on
cross-sections that follow each of them exactly, and the Planck function
against the Stefan-Boltzmann law."""

import math

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import expfit  # noqa: E402
from expfit import accuracy  # noqa: E402
from line_spectra import lorentz_spectrum, random_lines  # noqa: E402

LOW, HIGH = 2000.0, 2004.0
WAVENUMBER = np.linspace(LOW, HIGH, 4001)
EDGES = np.linspace(LOW, HIGH, 5)
P = np.array([0.01, 0.1, 1.0])          # bar
T = np.array([400.0, 900.0, 1500.0])    # K
STEFAN_BOLTZMANN = 5.670374419e-8       # W m^-2 K^-4 (CODATA 2018)
# A mixing ratio at which the lines() atmospheres span thin to thick.
VMR = 5e-8


def cube(values):
    return xr.DataArray(values, dims=("p", "t", "wavenumber"),
                        coords={"p": ("p", P), "t": ("t", T), "wavenumber": ("wavenumber", WAVENUMBER)})


def lines(scale=1.0, wavenumber=WAVENUMBER):
    """Lorentz lines whose strength falls with temperature and whose width
    grows with pressure."""
    rng = np.random.default_rng(3)
    centres, strengths, widths = random_lines(rng, LOW, HIGH, 60, strength=(-22.0, -19.0))
    s = np.empty((len(P), len(T), wavenumber.size))
    for i, p in enumerate(P):
        for j, t in enumerate(T):
            s[i, j] = scale * lorentz_spectrum(wavenumber, centres, strengths * (400.0 / t), widths * p)
    return s


def sorted_table(sigma, edges=EDGES, terms=16):
    q = expfit.gauss_legendre(terms)
    return expfit.sorted_k(sigma, None, edges, q).values, np.asarray(q.weights)


def run(sigma, atmospheres, edges=EDGES, **kw):
    return accuracy.through_atmospheres(sigma, None, edges, atmospheres, {"sort": sorted_table(sigma, edges)}, **kw)


def mean_planck(temperature, edges=EDGES):
    """The bin means of B(nu, T), W m^-2 sr^-1 (cm^-1)^-1, by the
    trapezoidal rule on a fine grid of its own."""
    h, c, k = 6.62607015e-34, 2.99792458e8, 1.380649e-23
    out = []
    for lo, hi in zip(edges[:-1], edges[1:]):
        nu = np.linspace(lo, hi, 2001) * 100.0
        b = 2 * h * c * c * nu ** 3 / (np.exp(h * c * nu / (k * temperature)) - 1.0) * 100.0
        out.append(np.sum((b[1:] + b[:-1]) / 2) / (len(nu) - 1))
    return np.array(out)


def test_the_planck_function_integrates_to_the_stefan_boltzmann_law():
    nu = np.linspace(1.0, 60000.0, 600001)  # cm^-1
    for t in (300.0, 1500.0):
        b = accuracy.planck(nu, t)
        total = math.pi * np.sum((b[1:] + b[:-1]) / 2 * np.diff(nu))
        assert total == pytest.approx(STEFAN_BOLTZMANN * t ** 4, rel=1e-6)


def test_a_grey_gas_gives_correlated_k_equal_to_line_by_line():
    """One cross-section over each bin (different in every cell): every
    g-point the same, so correlated-k is exact."""
    grey = np.broadcast_to(np.array([[1.0, 2.0, 3.0], [5.0, 7.0, 11.0], [13.0, 17.0, 19.0]])[:, :, None] * 1e-25,
                           (3, 3, WAVENUMBER.size)).copy()
    atmospheres = accuracy.standard_atmospheres(P, T, vmr=3e-4)
    values, errors = run(cube(grey), atmospheres, floor_points=50)
    assert [a.name for a in atmospheres] == ["isothermal T=400 K", "isothermal T=900 K", "isothermal T=1500 K",
                                             "rising", "inversion"]
    for a in atmospheres:
        v = values[a.name]
        # Neither transparent nor opaque, so the test means something.
        assert 0.05 < v["transmission"]["lbl"][0, -1] < 0.95
        for q in accuracy.QUANTITIES:
            for name in ("sort", "floor"):
                np.testing.assert_allclose(v[q][name], v[q]["lbl"], rtol=1e-13, atol=1e-300)


@pytest.mark.parametrize("vmr, scale, limit", [(1e-30, 1.0, "thin"), (1.0, 1e6, "thick")])
def test_thin_and_thick_limits(vmr, scale, limit):
    """Transparent: the surface's Planck function (the bottom layer's
    temperature), transmissions 1. Opaque: the top layer's, transmissions 0."""
    atmospheres = [a for a in accuracy.standard_atmospheres(P, T, vmr=vmr) if a.name in ("rising", "inversion")]
    values, _ = run(cube(lines(scale)), atmospheres, floor_points=50)
    for a in atmospheres:
        temperature = a.surface if limit == "thin" else a.temperature[0]
        expected = math.pi * mean_planck(temperature)
        for name in ("lbl", "sort", "floor"):
            v = values[a.name]
            np.testing.assert_allclose(v["flux"][name], expected, rtol=1e-6)
            for q in ("transmission", "transit"):
                np.testing.assert_allclose(v[q][name], 1.0 if limit == "thin" else 0.0, atol=1e-12)


def test_an_isothermal_atmosphere_emits_by_its_column_transmission():
    """Layers at T over a black surface at Ts: F = pi B(T) + 2 pi (B(Ts) - B(T))
    sum of w mu T_column(1 / mu), the column transmission along each slant
    path (the vertical one of the column times 1/mu). Each bin one grid
    point wide for line-by-line, so that B is one value in it; correlated-k
    on the usual bins."""
    mu, w = accuracy.gauss_mu()
    single = (WAVENUMBER[1:] + WAVENUMBER[:-1]) / 2.0
    j, surface = 1, 1800.0
    a = accuracy.layered("hot surface", P, T, [0, 1, 2], [j] * 3, vmr=VMR, surface=surface)
    slant = [accuracy.layered(f"mu={m}", P, T, [0, 1, 2], [j] * 3, vmr=VMR / m) for m in mu]
    for edges, names in ((EDGES, ("sort", "floor")), (single[1000:1040], ("lbl", "sort", "floor"))):
        values, _ = run(cube(lines()), [a] + slant, edges=edges, floor_points=50)
        b, bs = mean_b(edges, T[j]), mean_b(edges, surface)
        for name in names:
            column = np.array([values[s.name]["transmission"][name][:, -1] for s in slant])  # (mu, bin)
            assert column.max() > 0.05 and column.min() < 0.95  # neither transparent nor opaque
            expected = math.pi * b + 2 * math.pi * (bs - b) * np.sum((w * mu)[:, None] * column, axis=0)
            np.testing.assert_allclose(values[a.name]["flux"][name], expected, rtol=1e-12)


def mean_b(edges, t):
    """B averaged over each bin with the grid's cell widths, as correlated-k
    takes it."""
    job = expfit.spectra._Job(xr, cube(np.zeros((3, 3, WAVENUMBER.size))), None, edges, "wavenumber", None, "test")
    out = []
    for b in range(len(edges) - 1):
        width = job.cells.width[job.cells.start[b]:job.cells.start[b + 1]]
        nu = WAVENUMBER[job.first[b]:job.first[b] + len(width)]
        out.append(np.sum(width * accuracy.planck(nu, t)) / np.sum(width))
    return np.array(out)


def test_the_floor_falls_as_its_g_points_grow():
    """Where every layer has the same spectrum the correlated-k assumption
    holds, and the floor's error goes to 0; with pressure-broadened lines
    it falls to the correlated-k error."""
    same = np.broadcast_to(lines()[1, 1], (3, 3, WAVENUMBER.size)).copy()
    atmospheres = [a for a in accuracy.standard_atmospheres(P, T, vmr=VMR) if a.name in ("rising", "inversion")]
    for spectra, exact in ((same, True), (lines(), False)):
        medians = []
        for points in (4, 16, 64, 1000):
            _, errors = run(cube(spectra), atmospheres, floor_points=points)
            medians.append([np.median(np.concatenate([errors[a.name][q]["floor"] for a in atmospheres]))
                            for q in ("transmission", "flux", "transit")])
        medians = np.array(medians)
        print(("the same spectrum" if exact else "lines") + ": the floor's median errors at 4, 16, 64, 1000 points",
              medians.tolist())
        assert np.all(medians[-1] < medians[0] / 4)
        if exact:
            assert np.all(np.diff(medians, axis=0) < 0) and np.all(medians[-1] < 1e-5)


def test_interpolation_schemes_are_exact_where_the_cross_sections_follow_them():
    """sigma proportional to p^0.7: the sorted k are too, and ln k linear in
    ln p rebuilds them exactly; sigma linear in T: k linear in T does."""
    base = lines()[1, 1]
    power = cube(base[None, None, :] * (P[:, None, None] ** 0.7) * np.ones((1, 3, 1)))
    linear = cube(base[None, None, :] * (1.0 + T[None, :, None] / 500.0) * np.ones((3, 1, 1)))
    for sigma, axis, exact_scheme in ((power, "p", "log k"), (linear, "t", "k")):
        k, weights = sorted_table(sigma)
        T_ = expfit.band_transmission(sigma, None, EDGES, points=40)
        u, exact = T_.amount.values, T_.values
        alone = np.max(np.abs(accuracy.table_transmission(k, weights, u) - exact), axis=-1)
        errors = accuracy.interpolation_error(k, weights, P, T, u, exact)[axis]
        inner = alone[1:-1] if axis == "p" else alone[:, 1:-1]
        np.testing.assert_allclose(errors[exact_scheme], inner, rtol=1e-9, atol=1e-15)
        other = "k" if exact_scheme == "log k" else "log k"
        assert np.median(errors[other]) > 5 * np.median(inner)


def test_a_transit_chord_through_an_exponential_atmosphere():
    """Many thin isothermal layers of a grey absorber: the optical depth of
    the chord at impact parameter b is sigma n(b) sqrt(2 pi b H), n(b) the
    absorber's density there and H the scale height (H << b)."""
    p = np.geomspace(1e-6, 1.0, 49)
    t = np.array([1000.0])
    a = accuracy.layered("isothermal", p, t, np.arange(p.size), np.zeros(p.size, dtype=int), vmr=1e-6)
    sigma = xr.DataArray(np.full((p.size, 1, 3), 1e-20), dims=("p", "t", "wavenumber"),
                         coords={"p": p, "t": t, "wavenumber": [2000.0, 2001.0, 2002.0]})
    values, _ = accuracy.through_atmospheres(sigma, None, [2000.0, 2002.0], [a], {})
    depth = -np.log(values["isothermal"]["transit"]["lbl"][0])
    H = accuracy.BOLTZMANN * 1000.0 / (accuracy.MEAN_MASS * accuracy.AMU * accuracy.GRAVITY)
    n = 1e-6 * p * accuracy.BAR / (accuracy.BOLTZMANN * 1000.0) * 1e-6  # per cm^3
    expected = 1e-20 * n * np.sqrt(2 * math.pi * a.impact * H) * 100.0
    # Away from the top, where the chord leaves the atmosphere early, and
    # the bottom, where it has no layers below.
    inner = slice(10, -5)
    assert depth[inner].min() < 0.1 and 10 < depth[inner].max() < 100  # thin to thick, none lost below rounding
    ratio = depth[inner] / expected[inner]
    print("chord depth over sigma n sqrt(2 pi b H):", ratio.min(), ratio.max())
    np.testing.assert_allclose(depth[inner], expected[inner], rtol=0.02)


@pytest.mark.parametrize("p_nodes, t_nodes, atmospheres, interpolated", [
    ([0, 1, 2], [1], ["isothermal T=900 K"], ["p"]),
    ([0, 2], [0, 1, 2], ["isothermal T=400 K", "isothermal T=900 K", "isothermal T=1500 K", "rising"], ["t"]),
    ([1], [0, 2], [], []),
])
def test_the_report_of_a_small_grid(p_nodes, t_nodes, atmospheres, interpolated):
    """What a grid of few nodes allows: no inversion with 2 pressures, no
    atmosphere with 1, no flux verdict from isothermal atmospheres alone
    (they emit the Planck function whatever their opacity), no
    interpolation along an axis of fewer than 3 nodes."""
    sigma = cube(lines()).isel(p=p_nodes, t=t_nodes)
    q = expfit.gauss_legendre(8)
    k = expfit.sorted_k(sigma, None, EDGES, q).values
    bands = expfit.band_transmission(sigma, None, EDGES, points=40)
    u, exact = bands.amount.values, bands.values
    alone = np.max(np.abs(accuracy.table_transmission(k, q.weights, u) - exact), axis=-1)
    # The node rule's table as the "fitted" one: any two tables will do.
    k_node = expfit.sorted_k(sigma, None, EDGES, q, rule="node").values
    report, arrays = accuracy.host_report(sigma, EDGES, P[p_nodes], T[t_nodes], u, exact,
                                          {"fit": alone, "sort": alone}, {"fit": (k_node, q.weights),
                                                                           "sort": (k, q.weights)}, floor_points=50)
    assert list(report["atmospheres"]) == atmospheres
    expected = [q for q in ("transmission", "flux", "transit")
                if atmospheres and (q != "flux" or "rising" in atmospheres)]
    assert list(report["all_atmospheres"]) == expected
    assert [a for a in ("p", "t") if a in report["interpolation"]] == interpolated
    assert ("flux" in report["verdict"]) == ("flux" in expected)
    assert ("atmosphere" in arrays) == bool(atmospheres)
