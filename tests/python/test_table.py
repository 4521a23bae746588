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

PER_LEVEL = ("error", "figure", "iterations")


@pytest.fixture(scope="module")
def transmission():
    return cube()[0]


def expected(t, u):
    """What one-by-one fits give for curve t: per variable, its values."""
    try:
        f = expfit.fit(u, t, frame="program")
    except expfit.MathError as e:
        nan = [float("nan")] * 5
        return {"exponents": [float("nan")] * 31, "error": nan, "figure": nan, "iterations": nan,
                "status": e.number, "message": e.message}
    return {
        "exponents": list(f.exponents),
        "error": [lv.error for lv in f.levels],
        "figure": [float("nan") if lv.figure is None else float(lv.figure) for lv in f.levels],
        "iterations": [float(lv.iterations) for lv in f.levels],
        "status": 0,
        "message": "",
    }


def check_against_fits(ds, curves, amounts):
    """ds holds for every curve of curves[..., 60] the bits of expfit.fit."""
    for index in np.ndindex(curves.shape[:-1]):
        want = expected(curves[index], amounts[index])
        got = np.concatenate([ds[f"exponents_{m}"].values[index] for m in range(1, 6)])
        assert bits(got) == bits(want["exponents"]), index
        for name in PER_LEVEL:
            assert bits(ds[name].values[index]) == bits(want[name]), (index, name)
        assert ds["status"].values[index] == want["status"], index
        assert ds["message"].values[index] == want["message"], index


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


def test_the_bits_of_one_by_one_fits(transmission):
    ds = expfit.fit_table(AMOUNT, transmission, threads=3)
    check_against_fits(ds, transmission.values, np.broadcast_to(AMOUNT, transmission.shape))
    same_bits(expfit.fit_table(AMOUNT, transmission, threads=0), ds)
    assert (ds["largest_amount"].values == AMOUNT[-1]).all()
    # The input's coordinates and units, and per level its nodes and weights.
    for name in ("p", "t", "bin"):
        assert np.array_equal(ds[name].values, transmission[name].values)
        assert ds[name].attrs == transmission[name].attrs
    assert "u" not in ds.dims
    assert ds["level"].values.tolist() == [1, 2, 3, 4, 5]
    assert ds["terms"].values.tolist() == [1, 2, 4, 8, 16]
    for m in range(1, 6):
        assert ds[f"exponents_{m}"].dims == ("p", "t", "bin", f"g_{m}")
        assert bits(ds[f"g_{m}"].values) == bits(expfit.nodes(m))
        assert bits(ds[f"weights_{m}"].values) == bits(expfit.weights(m))
    assert ds["error"].dims == ("p", "t", "bin", "level")
    assert ds["status"].dims == ("p", "t", "bin")
    assert ds["iterations"].dtype == ds["figure"].dtype == np.float64


def test_bad_curves_never_stop_the_table(transmission):
    t = transmission.copy()
    t[0, 1, 2, 29] = 0.0      # a starting point of level 1: log of zero
    t[2, 3, 0, 2] = 0.0       # an odd point: every error infinite
    t[1, 0, 4, :] = np.nan    # exp of NaN
    ds = expfit.fit_table(AMOUNT, t)
    check_against_fits(ds, t.values, np.broadcast_to(AMOUNT, t.shape))
    status = ds["status"].values
    assert status[0, 1, 2] == 6202 and "log: SING error" in ds["message"].values[0, 1, 2]
    assert status[1, 0, 4] == 6201
    assert status[2, 3, 0] == 0 and np.isinf(ds["error"].values[2, 3, 0]).all()
    assert np.isnan(ds["figure"].values[2, 3, 0]).all() and np.isnan(ds["figure"].values[0, 1, 2]).all()
    assert np.count_nonzero(status) == 2
    assert np.isnan(ds["exponents_5"].values[0, 1, 2]).all() and np.isnan(ds["iterations"].values[0, 1, 2]).all()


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
        t[0, 0, 0, 29] = 0.0
        ds = expfit.fit_table(AMOUNT, t.chunk({"p": 1}), client=client)
        assert ds["status"].values[0, 0, 0] == 6202 and np.count_nonzero(ds["status"].values) == 1
        same_bits(ds.isel(p=slice(1, None)), base.isel(p=slice(1, None)))


@pytest.mark.parametrize("call, error, text", [
    (lambda t: expfit.fit_table(AMOUNT, t, dim="w"), ValueError, "no dimension 'w'"),
    (lambda t: expfit.fit_table(AMOUNT[:59], t.isel(u=slice(0, 59))), ValueError, "60 amounts"),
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
