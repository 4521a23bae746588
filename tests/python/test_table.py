"""fit_table on a cube of Malkmus bands: the bits of one-by-one fits, on
threads, on Dask's local scheduler and on a LocalCluster; bad curves; the
arguments; import without the optional packages."""

import subprocess
import sys

import numpy as np
import pytest
import xarray as xr

import expfit
from conftest import bits
from malkmus_cube import AMOUNT, cube

PER_LEVEL = ("error", "max_difference", "figure", "iterations", "converged")
SETTINGS = [
    {},
    {"frame": "program"},
    {"terms": (2, 6), "quadrature": "split-gauss-legendre"},
    {"tolerance": 3e-3, "measure": "max"},
]


@pytest.fixture(scope="module")
def transmission():
    return cube()[0]


def check_against_fits(ds, curves, amounts, **settings):
    """ds holds for every curve of curves[..., N] the bits of expfit.fit
    with these settings."""
    levels = ds.sizes["level"]
    for index in np.ndindex(curves.shape[:-1]):
        try:
            f = expfit.fit(amounts[index], curves[index], **settings)
        except (expfit.MathError, expfit.CurveError) as e:
            assert ds["status"].values[index] == getattr(e, "number", 1), index
            assert ds["message"].values[index] == str(e.message if hasattr(e, "number") else e), index
            for m in range(1, levels + 1):
                assert np.isnan(ds[f"exponents_{m}"].values[index]).all(), index
            assert np.isnan(ds["error"].values[index]).all() and not ds["converged"].values[index].any()
            continue
        assert ds["status"].values[index] == 0 and ds["message"].values[index] == "", index
        assert ds["chosen"].values[index] == (f.chosen or 0), index
        assert ds["excluded"].values[index].nonzero()[0].tolist() == list(f.excluded), index
        for m in range(1, levels + 1):
            got = {name: ds[name].values[index][m - 1] for name in PER_LEVEL}
            if m > len(f.levels):     # left out by the tolerance
                assert np.isnan(ds[f"exponents_{m}"].values[index]).all() and np.isnan(got["error"])
                continue
            lv = f.level(m)
            assert bits(ds[f"exponents_{m}"].values[index]) == bits(lv.exponents), (index, m)
            assert ds[f"constrained_{m}"].values[index].tolist() == list(lv.constrained), (index, m)
            want = {"error": lv.error, "max_difference": lv.max_difference, "iterations": float(lv.iterations),
                    "figure": float("nan") if lv.figure is None else float(lv.figure),
                    "converged": lv.converged}
            assert bits([got[k] for k in PER_LEVEL]) == bits([want[k] for k in PER_LEVEL]), (index, m)


def same_bits(a, b):
    assert set(a.variables) == set(b.variables)
    for name in a.variables:
        x, y = a[name], b[name]
        assert x.dims == y.dims, name
        # Text is as wide as its longest message.
        assert x.dtype == y.dtype or x.dtype.kind == y.dtype.kind == "U", name
        if x.dtype.kind == "f":
            assert bits(x.values.ravel()) == bits(y.values.ravel()), name
        else:
            assert np.array_equal(x.values, y.values), name


@pytest.mark.parametrize("settings", SETTINGS)
def test_the_bits_of_one_by_one_fits(transmission, settings):
    ds = expfit.fit_table(AMOUNT, transmission, threads=3, **settings)
    check_against_fits(ds, transmission.values, np.broadcast_to(AMOUNT, transmission.shape), **settings)
    same_bits(expfit.fit_table(AMOUNT, transmission, threads=0, **settings), ds)
    assert (ds["largest_amount"].values == AMOUNT[-1]).all()
    # The input's coordinates and units, and per level its samples and weights.
    for name in ("p", "t", "bin"):
        assert np.array_equal(ds[name].values, transmission[name].values)
        assert ds[name].attrs == transmission[name].attrs
    terms = settings.get("terms", (1, 2, 4, 8, 16))
    assert ds["level"].values.tolist() == list(range(1, len(terms) + 1))
    assert ds["terms"].values.tolist() == list(terms)
    assert ds.attrs["frame"] == settings.get("frame", "general")
    for m, n in enumerate(terms, start=1):
        assert ds[f"exponents_{m}"].dims == ("p", "t", "bin", f"g_{m}")
        if settings.get("frame") == "program":
            q = (expfit.nodes(m), expfit.weights(m))
        else:
            rule = expfit.split_gauss_legendre if "quadrature" in settings else expfit.gauss_legendre
            q = (rule(n).samples, rule(n).weights)
        assert bits(ds[f"g_{m}"].values) == bits(q[0]) and bits(ds[f"weights_{m}"].values) == bits(q[1])
    assert ds["error"].dims == ("p", "t", "bin", "level")
    assert ds["status"].dims == ("p", "t", "bin") and ds["excluded"].dims == ("p", "t", "bin", "u")
    assert ds["iterations"].dtype == ds["figure"].dtype == np.float64
    if "tolerance" in settings:
        assert (ds["chosen"].values > 0).all() and np.isnan(ds["error"].values[..., -1]).any()


def test_a_quadrature_of_pairs_as_fit_takes_it(transmission):
    x, w = np.polynomial.legendre.leggauss(3)
    settings = {"quadrature": [(x, w), expfit.gauss_legendre(4)]}
    ds = expfit.fit_table(AMOUNT, transmission.isel(p=0), **settings)
    check_against_fits(ds, transmission.isel(p=0).values, np.broadcast_to(AMOUNT, transmission.isel(p=0).shape),
                       **settings)
    assert ds["terms"].values.tolist() == [3, 4] and ds.attrs["quadrature"] == "own"
    assert bits(ds["g_1"].values) == bits((x + 1) / 2) and bits(ds["weights_1"].values) == bits(w / 2)
    assert bits(ds["g_2"].values) == bits(expfit.gauss_legendre(4).samples)


@pytest.mark.parametrize("frame", ["program", "general"])
def test_bad_curves_never_stop_the_table(transmission, frame):
    t = transmission.copy()
    t[0, 1, 2, 29] = 0.0      # a starting point of the program's level 1: log of zero
    t[2, 3, 0, 2] = 0.0       # an odd point: in the program's frame every error infinite
    t[1, 0, 4, :] = np.nan    # exp of NaN; a point that is no number
    ds = expfit.fit_table(AMOUNT, t, frame=frame)
    check_against_fits(ds, t.values, np.broadcast_to(AMOUNT, t.shape), frame=frame)
    status = ds["status"].values
    assert np.count_nonzero(status) == (2 if frame == "program" else 1)
    assert np.isnan(ds["exponents_5"].values[1, 0, 4]).all() and np.isnan(ds["iterations"].values[1, 0, 4]).all()
    if frame == "program":
        assert status[0, 1, 2] == 6202 and "log: SING error" in ds["message"].values[0, 1, 2]
        assert status[1, 0, 4] == 6201
        assert status[2, 3, 0] == 0 and np.isinf(ds["error"].values[2, 3, 0]).all()
        assert np.isnan(ds["figure"].values[2, 3, 0]).all() and np.isnan(ds["figure"].values[0, 1, 2]).all()
    else:
        # Saturated readings are left out and named; a NaN is refused.
        assert status[1, 0, 4] == 1 and "not finite" in ds["message"].values[1, 0, 4]
        assert ds["excluded"].values[0, 1, 2].nonzero()[0].tolist() == [29]
        assert ds["excluded"].values[2, 3, 0].nonzero()[0].tolist() == [2]
        assert np.isfinite(ds["error"].values[2, 3, 0]).all()


@pytest.mark.parametrize("layout", ["numpy with dims", "amounts per curve", "amount on its dimension",
                                    "amount dimension first"])
def test_inputs_of_every_form_give_the_same_table(transmission, layout):
    base = expfit.fit_table(AMOUNT, transmission)
    if layout == "numpy with dims":
        ds = expfit.fit_table(AMOUNT, transmission.values, dims=("p", "t", "bin", "u"))
        base = base.drop_vars(["p", "t", "bin"])
    elif layout == "amounts per curve":
        ds = expfit.fit_table(np.broadcast_to(AMOUNT, transmission.shape).copy(), transmission)
    elif layout == "amount on its dimension":
        ds = expfit.fit_table(transmission["u"], transmission)
    else:
        ds = expfit.fit_table(AMOUNT, transmission.transpose("u", "bin", "p", "t"))
        ds = ds.transpose("p", "t", "bin", ...)
    same_bits(ds, base)


def test_amounts_that_differ_by_curve(transmission):
    # Amounts varying over temperature only, as a DataArray to broadcast.
    scale = xr.DataArray([1.0, 1.5, 2.0, 0.5], dims="t")
    amounts = scale * xr.DataArray(AMOUNT, dims="u")
    ds = expfit.fit_table(amounts, transmission)
    check_against_fits(ds, transmission.values,
                       np.broadcast_to(amounts.transpose("t", "u").values[None, :, None, :], transmission.shape))


def test_dask_array_on_the_local_scheduler_gives_the_same_bits(transmission):
    base = expfit.fit_table(AMOUNT, transmission)
    seen = []
    ds = expfit.fit_table(AMOUNT, transmission.chunk({"p": 1, "t": 3, "bin": 2}),
                          progress=lambda done, total: seen.append((done, total)))
    same_bits(ds, base)
    assert seen[-1] == (60, 60) and [d for d, _ in seen] == sorted(d for d, _ in seen)


def test_a_local_cluster_gives_the_same_bits(transmission):
    distributed = pytest.importorskip("distributed")
    base = expfit.fit_table(AMOUNT, transmission)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, dashboard_address=None,
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        # NumPy curves cut into chunks for the cluster, and a Dask array's
        # own chunks.
        same_bits(expfit.fit_table(AMOUNT, transmission, client=client), base)
        same_bits(expfit.fit_table(AMOUNT, transmission.chunk({"t": 1}), client=client), base)
        # A bad curve on a worker: its error comes back, the others stand.
        t = transmission.copy()
        t[0, 0, 0, 29] = np.nan
        ds = expfit.fit_table(AMOUNT, t.chunk({"p": 1}), client=client)
        assert ds["status"].values[0, 0, 0] == 1 and np.count_nonzero(ds["status"].values) == 1
        # The settings go with the chunks.
        split = expfit.fit_table(AMOUNT, transmission, terms=(16,), quadrature="petitradtrans")
        same_bits(expfit.fit_table(AMOUNT, transmission.chunk({"t": 2}), terms=(16,), quadrature="petitradtrans",
                                   client=client), split)
        same_bits(ds.isel(p=slice(1, None)), base.isel(p=slice(1, None)))


@pytest.mark.parametrize("call, error, text", [
    (lambda t: expfit.fit_table(AMOUNT, t, dim="w"), ValueError, "no dimension 'w'"),
    (lambda t: expfit.fit_table(AMOUNT[:59], t.isel(u=slice(0, 59)), frame="program"), ValueError, "60 amounts"),
    (lambda t: expfit.fit_table(AMOUNT, t, terms=(0,)), ValueError, "terms"),
    (lambda t: expfit.fit_table(AMOUNT, t, quadrature="simpson"), ValueError, "quadrature"),
    (lambda t: expfit.fit_table(AMOUNT, t, frame="program", terms=(1, 2)), ValueError, "leave terms"),
    (lambda t: expfit.fit_table(AMOUNT, t.values), TypeError, "dims"),
    (lambda t: expfit.fit_table(AMOUNT, t.values, dims=("p", "t")), ValueError, "4"),
    (lambda t: expfit.fit_table(AMOUNT[:7], t), ValueError, "broadcast"),
    (lambda t: expfit.fit_table(xr.DataArray(AMOUNT, dims="v"), t), ValueError, "'v'"),
    (lambda t: expfit.fit_table(AMOUNT, t, progress="yes"), TypeError, "progress"),
    (lambda t: expfit.fit_table(xr.DataArray(np.ones((2, 60)), dims=("t", "u"), coords={"t": [1.0, 2.0]}), t),
     ValueError, "coordinates of amount"),
    (lambda t: expfit.fit_table(AMOUNT, np.ma.masked_greater(t.values, 0.99), dims=t.dims), ValueError,
     "transmission has masked values: the fit needs every point"),
    (lambda t: expfit.fit_table(np.ma.masked_less(AMOUNT, 0.01), t), ValueError, "amount has masked values"),
    (lambda t: expfit.fit_table(t.values, AMOUNT, dims=t.dims), TypeError, r"\(amount, transmission\)"),
])
def test_wrong_arguments(transmission, call, error, text):
    with pytest.raises(error, match=text):
        call(transmission)


def test_import_without_the_table_packages():
    # The packages hidden: import expfit and fit one curve; the table
    # functions name what they miss.
    code = (
        "import sys\n"
        "for m in ('xarray', 'h5py', 'dask', 'distributed', 'netCDF4', 'h5netcdf'): sys.modules[m] = None\n"
        "import numpy as np, expfit\n"
        "u = np.logspace(-3, 2, 60)\n"
        "expfit.fit(u, np.exp(-u))\n"
        "for call in (lambda: expfit.fit_table(u, np.ones((2, 60)), dims=('x', 'u')),\n"
        "             lambda: expfit.write_ktable(None, 'x.h5', mol_name='x', mol_mass=1, amount_unit='atm cm'),\n"
        "             lambda: expfit.read_ktable('x.h5')):\n"
        "    try:\n"
        "        call()\n"
        "    except ModuleNotFoundError as e:\n"
        "        print(e)\n")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [
        "fit_table needs the Python package xarray (Debian: apt-get install python3-xarray)",
        "write_ktable needs the Python package h5py (Debian: apt-get install python3-h5py)",
        "read_ktable needs the Python package xarray (Debian: apt-get install python3-xarray)",
    ]
