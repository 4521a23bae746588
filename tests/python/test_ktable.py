"""write_ktable and read_ktable: the ExoMol layout that exo_k, TauREx and
petitRADTRANS read, checked with h5py; the model rebuilt from the file; the
16-term k against the exact k(g) of the Malkmus bands; netCDF4 and xarray
reading it; the unit conversions; the atomic write."""

import math
import os
import warnings

import h5py
import netCDF4
import numpy as np
import pytest
import xarray as xr

import expfit
from conftest import bits
from malkmus_cube import AMOUNT, cube, k_of_g

AVOGADRO = 6.02214076e23
LOSCHMIDT_CM3 = 2.686780111798444e19  # CODATA 2018, at 273.15 K and 101.325 kPa
CH4 = 16.043

# What the file holds: name -> (shape, dtype kind, attributes).
LAYOUT = {
    "kcoeff": ((3, 4, 5, 16), "f", {"units": "cm^2/molecule"}),
    "p": ((3,), "f", {"units": "bar"}),
    "t": ((4,), "f", {"units": "K"}),
    "bin_centers": ((5,), "f", {"units": "cm^-1"}),
    "bin_edges": ((6,), "f", {"units": "cm^-1"}),
    "samples": ((16,), "f", {"quadrature": "gauss-legendre"}),
    "weights": ((16,), "f", {}),
    "ngauss": ((), "i", {}),
    "mol_name": ((1,), "O", {}),
    "mol_mass": ((1,), "f", {"units": "AMU"}),
    "method": ((1,), "O", {}),
    "Date_ID": ((1,), "O", {}),
    "DOI": ((1,), "O", {}),
    "key_iso_ll": ((1,), "O", {}),
    "wnrange": ((2,), "f", {"units": "cm^-1"}),
    "wlrange": ((2,), "f", {"units": "um"}),
    "temperature_grid_type": ((1,), "O", {}),
    "floored": ((3, 4, 5, 16), "u", {}),
    "filled": ((3, 4, 5), "u", {}),
    "failed": ((3, 4, 5), "u", {}),
    "amount_min": ((3, 4, 5), "f", {"units": "atm cm"}),
    "amount_max": ((3, 4, 5), "f", {"units": "atm cm"}),
    "column_min": ((3, 4, 5), "f", {"units": "molecule cm^-2"}),
    "column_max": ((3, 4, 5), "f", {"units": "molecule cm^-2"}),
    "transmission_at_amount_min": ((3, 4, 5), "f", {"units": "1"}),
    "transmission_at_amount_max": ((3, 4, 5), "f", {"units": "1"}),
}


@pytest.fixture(scope="module")
def fitted():
    da, bands = cube()
    return da, bands, expfit.fit_table(AMOUNT, da)


@pytest.fixture(scope="module")
def table(fitted, tmp_path_factory):
    path = tmp_path_factory.mktemp("ktable") / "ch4.h5"
    expfit.write_ktable(fitted[2], path, mol_name="CH4", mol_mass=CH4, amount_unit="atm cm",
                        doi="10.0000/none", key_iso_ll="12C-1H4", date_id="demo")
    return path


def attributes(d):
    return {k: v.decode() if isinstance(v, bytes) else v for k, v in d.attrs.items()
            if k not in ("CLASS", "NAME", "REFERENCE_LIST", "DIMENSION_LIST")}


def test_the_names_shapes_types_and_attributes_the_readers_need(table, fitted):
    ds = fitted[2]
    with h5py.File(table, "r") as f:
        assert set(f.keys()) == set(LAYOUT)
        for name, (shape, kind, attrs) in LAYOUT.items():
            d = f[name]
            assert d.shape == shape, name
            assert d.dtype.kind == kind, name
            assert d.dtype.itemsize == 8 or kind in "Oiu", name
            # Every dataset says what it is, for archives and their users.
            assert attributes(d) == {**attrs, "long_name": d.attrs["long_name"]}, name
            assert len(d.attrs["long_name"]) > 3, name
        assert f["kcoeff"].dtype == np.float64 and f["ngauss"][()] == 16
        assert np.array_equal(f["p"][...], ds["p"].values)
        assert np.array_equal(f["t"][...], ds["t"].values)
        assert np.array_equal(f["bin_centers"][...], ds["bin"].values)
        assert np.array_equal(f["bin_edges"][...], [1187.5, 1212.5, 1237.5, 1262.5, 1287.5, 1312.5])
        # The general frame's Gauss-Legendre quadrature, to full precision.
        assert bits(f["samples"][...]) == bits(expfit.gauss_legendre(16).samples)
        assert bits(f["weights"][...]) == bits(expfit.gauss_legendre(16).weights)
        assert 0.0 < f["samples"][0] and f["samples"][-1] < 1.0
        assert abs(f["weights"][...].sum() - 1.0) < 1e-12
        k = f["kcoeff"][...]
        assert (np.diff(k, axis=-1) >= 0).all()  # k rises with g
        text = {name: f[name][0].decode() for name in LAYOUT if LAYOUT[name][1] == "O"}
        assert text["mol_name"] == "CH4" and text["DOI"] == "10.0000/none" and text["key_iso_ll"] == "12C-1H4"
        assert text["Date_ID"] == "demo" and text["temperature_grid_type"] == "regular"
        assert text["method"].startswith("exponential-sum fit, level 5 (16 terms on gauss-legendre)")
        assert f["mol_mass"][0] == CH4
        assert np.array_equal(f["wnrange"][...], [1187.5, 1312.5])
        assert np.allclose(f["wlrange"][...], [1e4 / 1312.5, 1e4 / 1187.5], rtol=1e-15)
        # The dimension scales of kcoeff and weights.
        assert [d[0].name for d in f["kcoeff"].dims] == ["/p", "/t", "/bin_centers", "/samples"]
        assert f["weights"].dims[0][0].name == "/samples"
        assert f.attrs["producer"] == "expfit" and f.attrs["producer_version"] == expfit.__version__
        # The span the table was fitted on, from the curves themselves.
        curves = fitted[0].transpose("p", "t", "bin", "u").values
        assert (f["amount_min"][...] == AMOUNT[0]).all() and (f["amount_max"][...] == AMOUNT[-1]).all()
        assert np.allclose(f["column_max"][...], AMOUNT[-1] * LOSCHMIDT_CM3, rtol=1e-15, atol=0.0)
        assert np.array_equal(f["transmission_at_amount_min"][...], curves[..., 0])
        assert np.array_equal(f["transmission_at_amount_max"][...], curves[..., -1])
        assert not f["failed"][...].any()


def test_the_model_rebuilt_from_the_file(table, fitted):
    da = fitted[0]
    with h5py.File(table, "r") as f:
        k = f["kcoeff"][...] * LOSCHMIDT_CM3  # back to per atm cm
        w = f["weights"][...]
    for index in np.ndindex(k.shape[:3]):
        level = expfit.fit(AMOUNT, da.values[index]).level(5)
        model = (w * np.exp(-np.outer(AMOUNT, k[index]))).sum(axis=1)
        assert np.allclose(model, level.transmission(AMOUNT), rtol=1e-12, atol=0.0), index


def test_the_16_term_k_against_the_exact_k_of_each_band(table, fitted):
    # The least-squares optimum of the transmission is not the k-distribution
    # at the nodes: it trades the k of neighbouring nodes against each other
    # (the model is the same to a small part of its error). For these bands
    # near the bundled example (S = 2.4, B = 0.055) each k is within 25 %.
    bands = fitted[1]
    with h5py.File(table, "r") as f:
        k = f["kcoeff"][...] * LOSCHMIDT_CM3
        g = f["samples"][...]
    for index, (S, B) in bands.items():
        ratio = k[index] / [k_of_g(S, B, x) for x in g]
        assert (abs(ratio - 1.0) <= 0.25).all(), (index, ratio)


def test_netcdf4_and_xarray_see_named_dimensions(table):
    with netCDF4.Dataset(table) as nc:
        assert nc["kcoeff"].dimensions == ("p", "t", "bin_centers", "samples")
        assert nc["weights"].dimensions == ("samples",)
        assert {name: len(d) for name, d in nc.dimensions.items()
                if name in ("p", "t", "bin_centers", "samples", "bin_edges")} == {
            "p": 3, "t": 4, "bin_centers": 5, "samples": 16, "bin_edges": 6}
        assert nc["kcoeff"].units == "cm^2/molecule"
    with xr.open_dataset(table, engine="h5netcdf") as x:
        assert x["kcoeff"].dims == ("p", "t", "bin_centers", "samples")
        assert x["kcoeff"].attrs["units"] == "cm^2/molecule" and x["p"].attrs["units"] == "bar"
        with h5py.File(table, "r") as f:
            assert bits(x["kcoeff"].values.ravel()) == bits(f["kcoeff"][...].ravel())


def test_read_ktable_gives_the_file_back(table):
    ds = expfit.read_ktable(table)
    with h5py.File(table, "r") as f:
        assert ds["kcoeff"].dims == ("p", "t", "bin_centers", "samples")
        for name in ("kcoeff", "p", "t", "bin_centers", "samples", "weights", "bin_edges"):
            assert bits(ds[name].values.ravel()) == bits(f[name][...].ravel()), name
    assert ds["kcoeff"].attrs["units"] == "cm^2/molecule" and ds["p"].attrs["units"] == "bar"
    assert ds.attrs["mol_name"] == "CH4" and ds.attrs["mol_mass"] == CH4 and ds.attrs["ngauss"] == 16
    assert ds.attrs["DOI"] == "10.0000/none" and ds.attrs["temperature_grid_type"] == "regular"


@pytest.mark.parametrize("unit, per_cm2", [
    ("molecule cm^-2", 1.0),
    ("molecules/cm2", 1.0),
    ("g cm^-2", AVOGADRO / CH4),
    ("g/cm2", AVOGADRO / CH4),
    ("kg m^-2", 0.1 * AVOGADRO / CH4),
    ("atm cm", LOSCHMIDT_CM3),
    ("atm·cm", LOSCHMIDT_CM3),
])
def test_the_amount_units(fitted, tmp_path, unit, per_cm2):
    ds = fitted[2].isel(p=[0, 1], t=[0, 1])
    path = tmp_path / "k.h5"
    expfit.write_ktable(ds, path, mol_name="CH4", mol_mass=CH4, amount_unit=unit)
    with h5py.File(path, "r") as f:
        k = f["kcoeff"][...]
    assert np.allclose(k * per_cm2, ds["exponents_5"].values, rtol=1e-14, atol=0.0)


def test_pressures_in_pa_explicit_edges_and_a_lower_level(fitted, tmp_path):
    ds = fitted[2].assign_coords(p=("p", fitted[2]["p"].values * 1e5, {"units": "Pa"}))
    path = tmp_path / "k.h5"
    edges = [1180.0, 1210.0, 1240.0, 1260.0, 1290.0, 1320.0]
    expfit.write_ktable(ds, path, level=3, mol_name="CH4", mol_mass=CH4, amount_unit="molecule cm^-2",
                        bin_edges=edges)
    with h5py.File(path, "r") as f:
        assert np.allclose(f["p"][...], fitted[2]["p"].values, rtol=1e-15)
        assert f["bin_edges"][...].tolist() == edges and f["wnrange"][...].tolist() == [1180.0, 1320.0]
        assert f["kcoeff"].shape == (3, 4, 5, 4) and f["ngauss"][()] == 4
        assert bits(f["samples"][...]) == bits(expfit.nodes(3))
        assert bits(f["kcoeff"][...].ravel()) == bits(ds["exponents_3"].values.ravel())


@pytest.mark.parametrize("change, kwargs, text", [
    (lambda ds: ds, {"amount_unit": "furlong"}, "unknown amount unit 'furlong'"),
    (lambda ds: ds, {"level": 6}, "level 6 is not in the dataset"),
    (lambda ds: ds, {"layout": "taurex"}, "unknown layout 'taurex'"),
    (lambda ds: ds, {"layout": "petitradtrans", "level": 4}, "needs 16 g-points: .* this table has 8"),
    (lambda ds: ds, {"on_failure": "skip"}, "unknown on_failure 'skip'"),
    (lambda ds: ds, {"bin_edges": [1180.0, 1210.0, 1240.0, 1260.0, 1290.0, 1280.0]}, "strictly ascending"),
    (lambda ds: ds, {"bin_edges": [1180.0, 1210.0, 1240.0, float("nan"), 1290.0, 1320.0]}, "finite"),
    (lambda ds: ds, {"bin_edges": [1180.0, 1210.0, 1240.0, 1245.0, 1290.0, 1320.0]}, "bin 1250 is outside"),
    (lambda ds: ds.isel(bin=[4, 3, 2, 1, 0]), {"bin_edges": [1180.0, 1210.0, 1240.0, 1260.0, 1290.0, 1320.0]},
     "strictly descending"),
    (lambda ds: ds.isel(bin=[1, 0, 2, 3, 4]), {"bin_edges": [1180.0, 1210.0, 1240.0, 1260.0, 1290.0, 1320.0]},
     "ascending or descending order"),
    (lambda ds: ds.assign_coords(p=("p", [0.01, 0.1, 0.1], {"units": "bar"})), {}, "0.1 twice"),
    (lambda ds: ds.assign_coords(t=("t", [200.0, -250.0, 300.0, 350.0], {"units": "K"})), {}, "finite and positive"),
    (lambda ds: ds.assign_coords(p=("p", ds["p"].values, {"units": "psi"})), {}, "'hPa', 'mbar', 'atm', got 'psi'"),
    (lambda ds: ds, {"mol_mass": -1.0}, "mol_mass"),
    (lambda ds: ds, {"amount_unit": "g cm^-2", "mol_mass": float("nan")}, "mol_mass"),
    (lambda ds: ds, {"bin_edges": [1.0, 2.0]}, "6 values"),
    (lambda ds: ds, {"bin": "w"}, "exactly the dimensions"),
    (lambda ds: ds.assign_coords(p=("p", ds["p"].values)), {}, "units attribute"),
    (lambda ds: ds.assign_coords(t=("t", ds["t"].values, {"units": "degC"})), {}, "in K"),
    (lambda ds: ds.isel(bin=[0]), {}, "give bin_edges"),
])
def test_what_it_refuses(fitted, tmp_path, change, kwargs, text):
    args = dict(mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    args.update(kwargs)
    with pytest.raises(ValueError, match=text):
        expfit.write_ktable(change(fitted[2]), tmp_path / "k.h5", **args)
    assert os.listdir(tmp_path) == []


def test_the_write_is_atomic(fitted, tmp_path, monkeypatch):
    path = tmp_path / "k.h5"
    path.write_bytes(b"the old table")
    create = h5py.Group.create_dataset

    def failing(self, name, *args, **kw):
        if name == "kcoeff":
            raise OSError("disk full")
        return create(self, name, *args, **kw)

    monkeypatch.setattr(h5py.Group, "create_dataset", failing)
    with pytest.raises(OSError, match="disk full"):
        expfit.write_ktable(fitted[2], path, mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    assert path.read_bytes() == b"the old table" and os.listdir(tmp_path) == ["k.h5"]
    monkeypatch.undo()
    expfit.write_ktable(fitted[2], path, mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    assert h5py.is_hdf5(path) and os.listdir(tmp_path) == ["k.h5"]
    assert (path.stat().st_mode & 0o777) == 0o666 & ~_umask()


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.fixture(scope="module")
def failing(fitted):
    """The cube with failed curves: one cell, and a whole temperature row of
    another pressure and bin."""
    da = fitted[0].copy()
    da[1, 1, 1, :] = 0.0       # no point left to fit
    da[0, :, 2, :] = 0.0
    return expfit.fit_table(AMOUNT, da)


@pytest.mark.parametrize("policy", ["stop", "fill", "nan"])
def test_failed_curves_by_policy(failing, tmp_path, policy):
    path = tmp_path / "k.h5"
    args = dict(mol_name="CH4", mol_mass=CH4, amount_unit="atm cm", on_failure=policy)
    if policy == "stop":
        with pytest.raises(expfit.ktable.FailedCells) as e:
            expfit.write_ktable(failing, path, **args)
        lines = str(e.value).splitlines()
        assert lines[0] == "5 of 60 curves failed, the table is not written:"
        assert lines[1].startswith("  p=0.01, t=200, bin=1250: ") and "0 usable points (of 60)" in lines[1]
        assert lines[-1].startswith("  p=0.1, t=250, bin=1225: ") and len(lines) == 6
        assert os.listdir(tmp_path) == []
        return
    expfit.write_ktable(failing, path, **args)
    with h5py.File(path, "r") as f:
        k, filled, flagged = f["kcoeff"][...], f["filled"][...], f["failed"][...]
    failed = failing["status"].values != 0
    # Every failed cell is flagged, NaN or filled alike.
    assert np.array_equal(flagged.astype(bool), failed)
    assert np.isfinite(k[~failed]).all() and (k[~failed] > 0).all()
    if policy == "nan":
        assert np.isnan(k[failed]).all() and not filled.any()
        return
    assert (filled == failed).all() and np.isfinite(k).all()
    # t = 250 K is as far from 200 K as from 300 K: the lower is taken;
    # the row without a good temperature is filled from the next pressure.
    assert bits(k[1, 1, 1]) == bits(k[1, 0, 1])
    for j in range(4):
        assert bits(k[0, j, 2]) == bits(k[1, j, 2])


def test_a_bin_without_any_good_cell_cannot_be_filled(fitted, tmp_path):
    da = fitted[0].copy()
    da[:, :, 3, :] = 0.0
    ds = expfit.fit_table(AMOUNT, da)
    with pytest.raises(expfit.ktable.FailedCells, match="12 failed cells have no good neighbour"):
        expfit.write_ktable(ds, tmp_path / "k.h5", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm",
                            on_failure="fill")
    assert os.listdir(tmp_path) == []


def test_unconstrained_exponents_are_written_as_the_floor_and_marked(fitted, tmp_path):
    ds = fitted[2].copy(deep=True)
    k = ds["exponents_5"].values
    k[0, 0, 0, :2] = 0.0          # the bounds' zero
    k[1, 2, 3, 0] = 1e-12         # above zero, below the floor
    path = tmp_path / "k.h5"
    expfit.write_ktable(ds, path, mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    with h5py.File(path, "r") as f:
        kcoeff, floored = f["kcoeff"][...], f["floored"][...].astype(bool)
    floor = -math.log1p(-1e-6) / AMOUNT[-1] / LOSCHMIDT_CM3
    assert (kcoeff > 0).all()
    assert sorted(zip(*np.nonzero(floored))) == [(0, 0, 0, 0), (0, 0, 0, 1), (1, 2, 3, 0)]
    assert np.allclose(kcoeff[floored], floor, rtol=1e-15, atol=0.0)
    assert (np.diff(kcoeff, axis=-1) >= 0).all()
    assert bits(kcoeff[~floored]) == bits(k[~floored] / expfit.units.LOSCHMIDT_CM3)


@pytest.mark.parametrize("order", [
    {"p": [2, 1, 0]},
    {"t": [3, 2, 1, 0]},
    {"t": [2, 0, 3, 1]},
    {"bin": [4, 3, 2, 1, 0]},
    {"p": [1, 2, 0], "t": [3, 1, 0, 2], "bin": [4, 3, 2, 1, 0]},
])
def test_axes_are_written_ascending(fitted, tmp_path, order):
    edges = np.array([1180.0, 1210.0, 1240.0, 1260.0, 1290.0, 1320.0])
    args = dict(mol_name="CH4", mol_mass=CH4, amount_unit="atm cm", date_id="demo")
    expfit.write_ktable(fitted[2], tmp_path / "base.h5", bin_edges=edges, **args)
    shuffled_edges = edges[::-1] if order.get("bin") == [4, 3, 2, 1, 0] else edges
    expfit.write_ktable(fitted[2].isel(order), tmp_path / "k.h5", bin_edges=shuffled_edges, **args)
    with h5py.File(tmp_path / "base.h5", "r") as a, h5py.File(tmp_path / "k.h5", "r") as b:
        for name in ("kcoeff", "p", "t", "bin_centers", "bin_edges", "floored", "wnrange"):
            assert bits(a[name][...].ravel()) == bits(b[name][...].ravel()), name


@pytest.mark.parametrize("units, factor", [("bar", 1.0), ("Pa", 1e-5), ("hPa", 1e-3), ("mbar", 1e-3),
                                           ("atm", 1.01325)])
def test_pressure_units(fitted, tmp_path, units, factor):
    ds = fitted[2].assign_coords(p=("p", fitted[2]["p"].values, {"units": units}))
    expfit.write_ktable(ds, tmp_path / "k.h5", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    with h5py.File(tmp_path / "k.h5", "r") as f:
        assert np.allclose(f["p"][...], fitted[2]["p"].values * factor, rtol=1e-15, atol=0.0)


def split_table(fitted):
    """A Dataset as fit_table makes one, on petitRADTRANS's split grid: each
    band's exact k(g) at the 16 g-points."""
    da, bands = fitted[0], fitted[1]
    g, w = expfit.ktable.split_grid()
    k = np.empty(da.shape[:3] + (16,))
    for index, (S, B) in bands.items():
        k[index] = [k_of_g(S, B, x) for x in g]
    ds = fitted[2][["p", "t", "bin", "largest_amount", "status", "message"]].copy()
    ds.coords["g_5"] = ("g_5", g)
    ds["weights_5"] = ("g_5", w)
    ds["exponents_5"] = (("p", "t", "bin", "g_5"), k)
    return ds


@pytest.mark.parametrize("source", ["exact k(g)", "fitted"])
def test_the_petitradtrans_file_as_its_loader_reads_it(fitted, tmp_path, source):
    if source == "fitted":
        ds, level = expfit.fit_table(AMOUNT, fitted[0], terms=(16,), quadrature="petitradtrans"), None
    else:
        ds, level = split_table(fitted), 5
    path = tmp_path / "CH4_test.ktable.petitRADTRANS.h5"
    expfit.write_ktable(ds, path, level=level, layout="petitradtrans", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm",
                        doi="10.0000/none")
    with h5py.File(path, "r") as f:
        # What its loader takes, as it takes it.
        doi = f["DOI"][()][0].decode("utf-8")
        centres, edges = f["bin_centers"][:], f["bin_edges"][:]
        kcoeff = f["kcoeff"][:]
        mass = f["mol_mass"][()][0]
        name = f["mol_name"][()][0].decode("utf-8")
        p, t, samples, weights = f["p"][:], f["t"][:], f["samples"][:], f["weights"][:]
    assert (doi, name, mass) == ("10.0000/none", "CH4", CH4)
    assert kcoeff.shape == (len(p), len(t), len(centres), 16) and kcoeff.dtype == np.float64
    assert edges.shape == (len(centres) + 1,)
    assert all((np.diff(a) > 0).all() for a in (p, t, centres, edges, samples))
    # Its layout in memory: g, frequency (descending), t * p.
    opacity = np.transpose(kcoeff[:, :, ::-1, :], (3, 2, 1, 0)).reshape(16, len(centres), len(t) * len(p))
    assert opacity.shape == (16, 5, 12)
    g, w = expfit.ktable.split_grid()
    assert np.allclose(samples, g, atol=1e-15) and np.allclose(weights, w, atol=1e-15)
    assert abs(weights[:8].sum() - 0.9) < 1e-14 and abs(weights.sum() - 1.0) < 1e-14
    # The transmissions rebuilt from the file, against the bands' own.
    da = fitted[0]
    for index in np.ndindex(kcoeff.shape[:3]):
        model = (weights * np.exp(-np.outer(AMOUNT, kcoeff[index] * LOSCHMIDT_CM3))).sum(axis=1)
        assert np.abs(model - da.values[index]).max() < 2e-3, index


def test_the_example_writes_its_table_where_it_is_told(tmp_path):
    import subprocess
    import sys

    from conftest import EXAMPLE

    script = EXAMPLE.parent / "ktable.py"
    (tmp_path / "out").mkdir()
    p = subprocess.run([sys.executable, str(script), "--out", "out", "--plot", "k.png"], cwd=tmp_path,
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert "0 curves failed" in p.stdout
    assert sorted(os.listdir(tmp_path)) == ["k.png", "out"]
    assert sorted(os.listdir(tmp_path / "out")) == ["ch4_cube.nc", "opacities"]
    # In petitRADTRANS's tree, by a name that TauREx reads as CH4 and exo_k's search finds.
    folder = tmp_path / "out" / "opacities" / "lines" / "correlated_k" / "CH4" / "12C-1H4"
    (name,) = os.listdir(folder)
    assert name == "12C-1H4__CH4-demo.R50_7.62-8.42mu.ktable.petitRADTRANS.h5"
    assert expfit.ktable.name_warnings(str(folder / name), "CH4", "petitradtrans") == []
    assert expfit.read_ktable(folder / name)["kcoeff"].shape == (3, 4, 5, 16)
    # Without --out the table goes to a temporary folder that is removed.
    os.remove(tmp_path / "k.png")
    p = subprocess.run([sys.executable, str(script), "--plot", "k.png"], cwd=tmp_path, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert sorted(os.listdir(tmp_path)) == ["k.png", "out"]


@pytest.mark.parametrize("unit", ["molecule cm^-2", "g cm^-2", "kg m^-2"])
def test_the_same_curves_in_any_unit_give_the_same_table(fitted, tmp_path, unit):
    # The cube's amounts in atm cm, given in another unit: the general frame
    # fits (c u, T) as (u, T) with k / c, so that the cross-sections agree.
    da = fitted[0].isel(p=[0, 2], t=[1, 3])
    per_cm2 = expfit.units.molecules_per_cm2(unit, CH4)
    amount = AMOUNT * (expfit.units.LOSCHMIDT_CM3 / per_cm2)
    args = dict(mol_name="CH4", mol_mass=CH4, date_id="demo")
    expfit.write_ktable(expfit.fit_table(AMOUNT, da), tmp_path / "atm.h5", amount_unit="atm cm", **args)
    expfit.write_ktable(expfit.fit_table(amount, da), tmp_path / "other.h5", amount_unit=unit, **args)
    with h5py.File(tmp_path / "atm.h5", "r") as a, h5py.File(tmp_path / "other.h5", "r") as b:
        k, other, w = a["kcoeff"][...], b["kcoeff"][...], a["weights"][...]
    # Amounts rounded in another unit move the stationary point a little:
    # the exponents agree to a small part, the models (below) closely.
    assert np.allclose(other, k, rtol=1e-3, atol=0.0)
    # The band transmissions at the amounts in molecules per cm^2.
    column = AMOUNT * expfit.units.LOSCHMIDT_CM3
    for index in np.ndindex(k.shape[:3]):
        model = (w * np.exp(-np.outer(column, k[index]))).sum(axis=1)
        assert np.allclose((w * np.exp(-np.outer(column, other[index]))).sum(axis=1), model, rtol=0.0, atol=1e-9)



def test_the_span_of_the_fit_travels_with_the_table(fitted, tmp_path):
    # The whole span: no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expfit.write_ktable(fitted[2], tmp_path / "CH4_whole.h5", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    # Curves fitted from 0.03 atm cm on: the thin end is left out.
    da = fitted[0].isel(u=slice(20, None))
    with pytest.warns(expfit.ktable.SpanWarning, match=r"(?s)of 60 curves do not span transmissions from above 0.99"
                                                       r".*  p=0.01, t=200, bin=1200: transmission 0.9"):
        expfit.write_ktable(expfit.fit_table(AMOUNT[20:], da), tmp_path / "CH4_thick.h5", mol_name="CH4",
                            mol_mass=CH4, amount_unit="g cm^-2")
    table = expfit.read_ktable(tmp_path / "CH4_thick.h5")
    assert table["amount_min"].attrs["units"] == "g cm^-2" and (table["amount_min"] == AMOUNT[20]).all()
    per_cm2 = AVOGADRO / CH4
    assert np.allclose(table["column_min"], AMOUNT[20] * per_cm2, rtol=1e-15, atol=0.0)
    assert table.attrs["producer"] == "expfit"
    column = xr.DataArray([AMOUNT[0], AMOUNT[40]], dims="layer") * per_cm2
    outside = expfit.ktable.outside_span(table, column)
    assert outside.sel(layer=0).all() and not outside.sel(layer=1).any()
    # A sorted table, or one made otherwise, has no span to check against.
    ds = fitted[2].drop_vars(["smallest_amount"])
    expfit.write_ktable(ds, tmp_path / "CH4_other.h5", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    other = expfit.read_ktable(tmp_path / "CH4_other.h5")
    assert "column_min" not in other
    with pytest.raises(ValueError, match="records no fitted span"):
        expfit.ktable.outside_span(other, 1e20)


def test_a_petitradtrans_table_on_another_grid_is_warned(fitted, tmp_path):
    # Read right alone or first; beside petitRADTRANS's own tables, with
    # their weights.
    with pytest.warns(expfit.ktable.GridWarning, match="not on petitRADTRANS's split grid"):
        expfit.write_ktable(fitted[2], tmp_path / "CH4_gl.h5", mol_name="CH4", mol_mass=CH4, amount_unit="atm cm",
                            layout="petitradtrans")
