"""Band transmissions and sorted k-distributions from synthetic line spectra,
against sums and sorts done independently in NumPy and plain Python; the
same bits on threads, in blocks and on a LocalCluster."""

import pickle

import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import expfit  # noqa: E402
from expfit import _expfit, spectra  # noqa: E402
from line_spectra import (cell_widths, exact_transmission, interval_range_reference, lorentz_spectrum,  # noqa: E402
                          random_lines, sorted_reference)

LOW, HIGH = 2000.0, 2010.0


def gauss_legendre(n):
    x, w = np.polynomial.legendre.leggauss(n)
    return (x + 1) / 2, w / 2


def split_gauss_legendre(n):
    x, w = gauss_legendre(n // 2)
    return np.concatenate((0.9 * x, 0.9 + 0.1 * x)), np.concatenate((0.9 * w, 0.1 * w))


QUADRATURES = {
    "gauss_legendre_16": gauss_legendre(16),
    "gauss_legendre_5": gauss_legendre(5),
    "split_16": split_gauss_legendre(16),
    "fit_level_5": (expfit.nodes(5), expfit.weights(5)),
    "expfit_gauss_legendre_16": expfit.gauss_legendre(16),
    "expfit_split_16": expfit.split_gauss_legendre(16),
    "own": ([0.1, 0.5, 0.95], [0.3, 0.5, 0.2]),
}


@pytest.fixture(scope="module")
def cube():
    """Cross-sections on a non-uniform grid for 2 pressures x 3
    temperatures: each cell the same lines, broadened and scaled by cell."""
    rng = np.random.default_rng(23)
    wn = np.sort(rng.uniform(LOW, HIGH, 4000))
    wn[0], wn[-1] = LOW, HIGH
    centres, strengths, widths = random_lines(rng, LOW, HIGH, 80)
    p = np.array([0.1, 1.0])
    t = np.array([300.0, 600.0, 1200.0])
    sigma = np.empty((2, 3, wn.size))
    for i, pi in enumerate(p):
        for j, tj in enumerate(t):
            sigma[i, j] = lorentz_spectrum(wn, centres, strengths * (300.0 / tj), widths * pi)
    return xr.DataArray(sigma, dims=("p", "t", "wavenumber"),
                        coords={"p": p, "t": t, "wavenumber": ("wavenumber", wn, {"units": "cm^-1"})})


# Edges that cut cells, one on a grid point, a narrow bin of one point.
EDGES = np.array([LOW, 2001.2345, 2003.0, 2003.05, 2006.5, HIGH])


@pytest.mark.parametrize("grid, edges, widths", [
    # Cells cut at the edges: the end cells close at the grid's ends.
    ([0.0, 1.0, 2.0, 3.0], [0.25, 2.75], [[0.25, 1.0, 1.0, 0.25]]),
    # An edge on a point: its cell is split between the two bins.
    ([0.0, 1.0, 2.0, 3.0], [0.0, 1.0, 3.0], [[0.5, 0.5], [0.5, 1.0, 0.5]]),
    # A non-uniform grid, one bin over all of it.
    ([0.0, 1.0, 4.0], [0.0, 4.0], [[0.5, 2.0, 1.5]]),
    # A bin inside the cell of its one point; a neighbour's cell reaching in.
    ([0.0, 2.0, 4.0], [1.5, 2.5], [[1.0]]),
    ([0.0, 2.0, 4.0], [0.5, 2.0], [[0.5, 1.0]]),
])
def test_cells_cut_at_the_bin_edges(grid, edges, widths):
    cells = _expfit.spectral_cells(np.array(grid), np.array(edges))
    got = [cells.width[cells.start[b]:cells.start[b + 1]].tolist() for b in range(cells.bin_count)]
    assert got == widths
    for b, w in enumerate(widths):
        expected = cell_widths(np.array(grid), edges[b], edges[b + 1])
        assert expected[cells.first[b]:cells.first[b] + len(w)].tolist() == w


def test_band_transmission_against_numpy(cube):
    amount = np.geomspace(1e17, 1e23, 40)
    T = expfit.band_transmission(cube, None, EDGES, amount)
    assert T.dims == ("p", "t", "bin", "u")
    assert T.amount.dims == ("u",)
    np.testing.assert_array_equal(T.bin_lower, EDGES[:-1])
    wn = cube.wavenumber.values
    for i in range(2):
        for j in range(3):
            for b in range(len(EDGES) - 1):
                exact = exact_transmission(cube.values[i, j], wn, EDGES[b], EDGES[b + 1], amount)
                np.testing.assert_allclose(T.values[i, j, b], exact, rtol=1e-13, atol=1e-300)


def test_amounts_of_every_form(cube):
    shared = np.geomspace(1e18, 1e22, 7)
    per_bin = shared[None, :] * np.arange(1, 6)[:, None]
    per_cell = shared * np.arange(1, 7).reshape(2, 3, 1, 1) * np.ones((1, 1, 5, 1))
    expected = np.empty((2, 3, 5, 7))
    wn = cube.wavenumber.values
    for i, j, b in np.ndindex(2, 3, 5):
        expected[i, j, b] = exact_transmission(cube.values[i, j], wn, EDGES[b], EDGES[b + 1], per_cell[i, j, b])
    T = expfit.band_transmission(cube, None, EDGES, per_cell)
    np.testing.assert_allclose(T.values, expected, rtol=1e-13)
    assert T.amount.dims == ("p", "t", "bin", "u")
    as_array = xr.DataArray(per_cell.transpose(2, 1, 0, 3), dims=("bin", "t", "p", "u"))
    assert np.array_equal(expfit.band_transmission(cube, None, EDGES, as_array).values, T.values)
    by_bin = expfit.band_transmission(cube, None, EDGES, per_bin)
    assert by_bin.amount.dims == ("bin", "u")
    assert np.array_equal(by_bin.values,
                          expfit.band_transmission(cube, None, EDGES, per_bin * np.ones((2, 3, 1, 1))).values)


def test_automatic_amounts_span_the_curve_of_growth(cube):
    T = expfit.band_transmission(cube, None, EDGES, points=30)
    assert T.shape == (2, 3, 5, 30) and T.amount.shape == T.shape
    u = T.amount.values
    wn = cube.wavenumber.values
    for i, j, b in np.ndindex(2, 3, 5):
        inside = cell_widths(wn, EDGES[b], EDGES[b + 1]) > 0
        s = cube.values[i, j][inside]
        np.testing.assert_allclose(u[i, j, b, [0, -1]], [1e-3 / s.max(), 10.0 / s[s > 0].min()], rtol=1e-14)
        assert np.all(np.diff(np.log(u[i, j, b])) > 0)
    assert np.all(T.values[..., 0] >= 0.999) and np.all(T.values[..., -1] < 0.05)


def test_same_bits_on_threads_and_in_blocks(cube, monkeypatch):
    one = expfit.band_transmission(cube, None, EDGES, threads=1)
    eight = expfit.band_transmission(cube, None, EDGES, threads=8)
    assert one.values.tobytes() == eight.values.tobytes()
    assert one.amount.values.tobytes() == eight.amount.values.tobytes()
    monkeypatch.setattr(spectra, "BLOCK_VALUES", 1)
    blocks = expfit.band_transmission(cube, None, EDGES, threads=3)
    assert len(spectra._Job(xr, cube, None, EDGES, "wavenumber", None, "test").blocks) == 5
    assert one.values.tobytes() == blocks.values.tobytes()
    # The sorted k likewise, its bins side by side on threads.
    q = QUADRATURES["split_16"]
    assert expfit.sorted_k(cube, None, EDGES, q, threads=1).values.tobytes() == \
        expfit.sorted_k(cube, None, EDGES, q, threads=4).values.tobytes()


def test_same_bits_on_dask_and_a_local_cluster(cube):
    distributed = pytest.importorskip("distributed")
    local = expfit.band_transmission(cube, None, EDGES)
    k = expfit.sorted_k(cube, None, EDGES, QUADRATURES["split_16"])
    on_dask = expfit.band_transmission(cube.chunk({"p": 1}), None, EDGES)
    assert local.values.tobytes() == on_dask.values.tobytes()
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        remote = expfit.band_transmission(cube, None, EDGES, client=client)
        remote_k = expfit.sorted_k(cube, None, EDGES, QUADRATURES["split_16"], client=client)
    assert local.values.tobytes() == remote.values.tobytes()
    assert local.amount.values.tobytes() == remote.amount.values.tobytes()
    assert k.values.tobytes() == remote_k.values.tobytes()


@pytest.mark.parametrize("name", QUADRATURES)
def test_the_range_of_each_g_interval_against_an_independent_walk(cube, name):
    """The least and greatest sorted cross-section of each g-interval, the
    bounds of a fitted k that is to stay a value of the sorted k(g); the
    mean and node rules' k lie within them."""
    q = QUADRATURES[name]
    samples, weights = (q.samples, q.weights) if hasattr(q, "samples") else q
    low, high = expfit.interval_bounds(cube, None, EDGES, q)
    assert low.dims == high.dims == ("p", "t", "bin", "g")
    np.testing.assert_array_equal(low.g, samples)
    rows = spectra._rows(cube.values, 6)
    lower, upper = low.values.reshape(6, 5, -1), high.values.reshape(6, 5, -1)
    wn = cube.wavenumber.values
    for r, b in np.ndindex(6, 5):
        w = cell_widths(wn, EDGES[b], EDGES[b + 1])
        inside = w > 0
        expected = interval_range_reference(rows[r][inside], w[inside], weights)
        np.testing.assert_array_equal(lower[r, b], expected[0])
        np.testing.assert_array_equal(upper[r, b], expected[1])
    for rule in ("mean", "node"):
        k = expfit.sorted_k(cube, None, EDGES, q, rule=rule).values.reshape(lower.shape)
        assert np.all(lower <= k * (1 + 1e-12)) and np.all(k <= upper * (1 + 1e-12))


def test_sorted_k_takes_the_quadratures_that_fit_takes(cube):
    # A name with terms=, and a pair as leggauss gives it on [-1, 1], are
    # the quadratures fit reads from them.
    x, w = np.polynomial.legendre.leggauss(5)
    by_pair = expfit.sorted_k(cube, None, EDGES, (x, w))
    assert by_pair.identical(expfit.sorted_k(cube, None, EDGES, expfit.Quadrature((x + 1) / 2, w / 2)))
    by_name = expfit.sorted_k(cube, None, EDGES, "split-gauss-legendre", terms=16)
    assert by_name.identical(expfit.sorted_k(cube, None, EDGES, expfit.split_gauss_legendre(16)))


@pytest.mark.parametrize("rule", ["mean", "node"])
@pytest.mark.parametrize("name", QUADRATURES)
def test_sorted_k_against_an_independent_sort(cube, rule, name):
    q = QUADRATURES[name]
    samples, weights = (q.samples, q.weights) if hasattr(q, "samples") else q
    k = expfit.sorted_k(cube, None, EDGES, QUADRATURES[name], rule=rule)
    assert k.dims == ("p", "t", "bin", "g")
    np.testing.assert_array_equal(k.g, samples)
    wn = cube.wavenumber.values
    for i, j, b in np.ndindex(2, 3, 5):
        w = cell_widths(wn, EDGES[b], EDGES[b + 1])
        inside = w > 0
        expected = sorted_reference(cube.values[i, j][inside], w[inside], samples, weights, rule)
        np.testing.assert_allclose(k.values[i, j, b], expected, rtol=1e-12)
    # k(g) rises with g (up to rounding where intervals share one point),
    # and the mean rule keeps the bin's mean.
    assert np.all(np.diff(k.values, axis=-1) >= -1e-12 * k.values[..., 1:])
    if rule == "mean":
        w = cell_widths(wn, EDGES[1], EDGES[2])
        np.testing.assert_allclose(k.values[..., 1, :] @ np.asarray(weights),
                                   cube.values[..., w > 0] @ w[w > 0] / w.sum(), rtol=1e-6)


def sigma_with(value, at=1234):
    s = np.full((2, 3000), 1e-21)
    s[1, at] = value
    return xr.DataArray(s, dims=("t", "wavenumber"), coords={"t": [300.0, 500.0]})


WN = np.linspace(LOW, HIGH, 3000)


@pytest.mark.parametrize("call, error, text", [
    (lambda: expfit.band_transmission(sigma_with(np.nan), WN, EDGES, [1.0]), ValueError,
     "the spectrum t=500 in bin 3 (2003.05 to 2006.5) has the cross-section nan at wavenumber 2004.11"),
    (lambda: expfit.band_transmission(sigma_with(-1e-20), WN, EDGES), ValueError,
     "finite and not negative"),
    (lambda: expfit.band_transmission(sigma_with(0.0) * 0, WN, EDGES), ValueError,
     "the spectrum t=300 in bin 0 (2000 to 2001.23) is transparent"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, [1990.0, 2005.0]), ValueError,
     "bin 0 (1990 to 2005) reaches beyond the wavenumber grid (2000 to 2010)"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, [2000.001, 2000.002, 2005.0]), ValueError,
     "bin 0 (2000.001 to 2000.002) holds no point"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, [2000.0, 2005.0, 2004.0]), ValueError,
     "the bin edges must be strictly ascending, value 2"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN[::-1], EDGES), ValueError,
     "the wavenumbers must be strictly ascending"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN[:10], EDGES), ValueError,
     "one value per point of 'wavenumber' (3000)"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, EDGES, dim="nu"), ValueError,
     "no dimension 'nu'"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, EDGES, [[1.0, 2.0]]), ValueError,
     "one row per bin (5)"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, EDGES, [-1.0]), ValueError,
     "amounts must be finite and not negative"),
    (lambda: expfit.band_transmission(sigma_with(1.0), WN, EDGES, points=1), ValueError,
     "points must be an integer of at least 2"),
    (lambda: expfit.band_transmission(np.ones((2, 3000)), WN, EDGES), TypeError,
     "dimension names in dims"),
    (lambda: expfit.sorted_k(sigma_with(np.inf), WN, EDGES, QUADRATURES["own"]), ValueError,
     "has the cross-section inf"),
    (lambda: expfit.sorted_k(sigma_with(1.0), WN, EDGES, QUADRATURES["own"], rule="median"), ValueError,
     "rule must be 'mean' or 'node'"),
    (lambda: expfit.sorted_k(sigma_with(1.0), WN, EDGES, ([0.5, 0.2], [0.5, 0.5])), ValueError,
     "sample 0.2 at index 1 is not above the one before it"),
    (lambda: expfit.sorted_k(sigma_with(1.0), WN, EDGES, ([0.2, 0.5], [0.5, 0.6])), ValueError,
     "add up to 1.1, not 1"),
    (lambda: expfit.sorted_k(sigma_with(1.0), WN, EDGES, "gauss-legendre"), TypeError, "needs terms="),
])
def test_bad_input_is_named(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert text in str(e.value)


def test_numpy_input_and_the_wavenumber_coordinate(cube):
    T = expfit.band_transmission(cube.values, cube.wavenumber.values, EDGES, [1e20], dims=("p", "t", "nu"),
                                 dim="nu")
    assert T.dims == ("p", "t", "bin", "u")
    assert np.array_equal(T.values, expfit.band_transmission(cube, None, EDGES, [1e20]).values)


def test_progress_counts_every_curve(cube, monkeypatch):
    monkeypatch.setattr(spectra, "BLOCK_VALUES", 1)
    seen = []
    expfit.band_transmission(cube, None, EDGES, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (30, 30) and len(seen) == 5


def test_memory_is_bounded_by_a_block_of_bins(tmp_path, monkeypatch):
    """A lazily read cube of 16 MB goes through in blocks of 256 kB: what
    NumPy holds at once stays near a block, far from the cube."""
    import tracemalloc

    wn = np.linspace(LOW, HIGH, 500001)
    s = np.abs(np.sin(wn * 31.0)) * 1e-21 + 1e-25
    xr.Dataset({"sigma": (("t", "wavenumber"), np.stack([s, 2 * s, 3 * s, 4 * s]))},
               coords={"wavenumber": wn}).to_netcdf(tmp_path / "cube.nc")
    monkeypatch.setattr(spectra, "BLOCK_VALUES", 1 << 15)
    edges = np.linspace(LOW, HIGH, 201)
    with xr.open_dataset(tmp_path / "cube.nc") as source:
        tracemalloc.start()
        T = expfit.band_transmission(source.sigma, None, edges, threads=2)
        k = expfit.sorted_k(source.sigma, None, edges, QUADRATURES["own"])
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    assert T.shape == (4, 200, 60) and k.shape == (4, 200, 3)
    assert peak < 4 << 20, f"{peak} bytes at most"


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_spectral_cells_pickle_with_every_protocol(protocol):
    cells = _expfit.spectral_cells(np.linspace(1000.0, 1010.0, 41), np.array([1000.0, 1003.3, 1010.0]))
    twin = pickle.loads(pickle.dumps(cells, protocol))
    for name in ("first", "start", "width"):
        assert np.array_equal(getattr(twin, name), getattr(cells, name))
    assert twin.bin_count == cells.bin_count


def test_spectral_cells_come_only_from_a_whole_state():
    cells = _expfit.spectral_cells(np.linspace(1000.0, 1010.0, 41), np.array([1000.0, 1003.3, 1010.0]))
    first, start, width = cells.__getstate__()
    with pytest.raises(ValueError):
        _expfit.SpectralCells._from_state((first, start[:-1], width))
    with pytest.raises(TypeError):
        _expfit.SpectralCells.__new__(_expfit.SpectralCells)
