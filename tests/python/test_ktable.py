"""write_ktable and read_ktable: the ExoMol layout that exo_k, TauREx and
petitRADTRANS read, checked with h5py; the model rebuilt from the file; the
16-term k against the exact k(g) of the Malkmus bands; netCDF4 and xarray
reading it; the unit conversions; the atomic write."""

import math
import os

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
    "samples": ((16,), "f", {}),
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
            assert d.dtype.itemsize == 8 or kind in "Oi", name
            assert attributes(d) == attrs, name
        assert f["kcoeff"].dtype == np.float64 and f["ngauss"][()] == 16
        assert np.array_equal(f["p"][...], ds["p"].values)
        assert np.array_equal(f["t"][...], ds["t"].values)
        assert np.array_equal(f["bin_centers"][...], ds["bin"].values)
        assert np.array_equal(f["bin_edges"][...], [1187.5, 1212.5, 1237.5, 1262.5, 1287.5, 1312.5])
        assert bits(f["samples"][...]) == bits(expfit.nodes(5))
        assert bits(f["weights"][...]) == bits(expfit.weights(5))
        assert 0.0 < f["samples"][0] and f["samples"][-1] < 1.0
        assert abs(f["weights"][...].sum() - 1.0) < 1e-12
        k = f["kcoeff"][...]
        assert (np.diff(k, axis=-1) >= 0).all()  # k rises with g
        text = {name: f[name][0].decode() for name in LAYOUT if LAYOUT[name][1] == "O"}
        assert text["mol_name"] == "CH4" and text["DOI"] == "10.0000/none" and text["key_iso_ll"] == "12C-1H4"
        assert text["Date_ID"] == "demo" and text["temperature_grid_type"] == "regular"
        assert text["method"].startswith("exponential-sum fit, level 5 (16 terms)")
        assert f["mol_mass"][0] == CH4
        assert np.array_equal(f["wnrange"][...], [1187.5, 1312.5])
        assert np.allclose(f["wlrange"][...], [1e4 / 1312.5, 1e4 / 1187.5], rtol=1e-15)
        # The dimension scales of kcoeff and weights.
        assert [d[0].name for d in f["kcoeff"].dims] == ["/p", "/t", "/bin_centers", "/samples"]
        assert f["weights"].dims[0][0].name == "/samples"


def test_the_model_rebuilt_from_the_file(table, fitted):
    da = fitted[0]
    with h5py.File(table, "r") as f:
        k = f["kcoeff"][...] * LOSCHMIDT_CM3  # back to per atm cm
        w = f["weights"][...]
    for index in np.ndindex(k.shape[:3]):
        level = expfit.fit(AMOUNT, da.values[index]).levels[4]
        model = (w * np.exp(-np.outer(AMOUNT, k[index]))).sum(axis=1)
        assert np.allclose(model, level.transmission(AMOUNT), rtol=1e-12, atol=0.0), index


def test_the_16_term_k_against_the_exact_k_of_each_band(table, fitted):
    # The 8 % that examples/kdistribution.py shows for the bundled example
    # (S = 2.4, B = 0.055) holds for these bands near it to 10 %.
    bands = fitted[1]
    with h5py.File(table, "r") as f:
        k = f["kcoeff"][...] * LOSCHMIDT_CM3
        g = f["samples"][...]
    for index, (S, B) in bands.items():
        ratio = k[index] / [k_of_g(S, B, x) for x in g]
        assert (abs(ratio - 1.0) <= 0.10).all(), (index, ratio)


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
    ds = fitted[2].isel(p=[0], t=[0])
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
    (lambda ds: ds, {"level": 6}, "level must be 1 to 5"),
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


def test_failed_curves_leave_nan(fitted, tmp_path):
    da = fitted[0].copy()
    da[1, 1, 1, 29] = 0.0
    ds = expfit.fit_table(AMOUNT, da)
    path = tmp_path / "k.h5"
    expfit.write_ktable(ds, path, mol_name="CH4", mol_mass=CH4, amount_unit="atm cm")
    with h5py.File(path, "r") as f:
        k = f["kcoeff"][...]
    assert np.isnan(k[1, 1, 1]).all() and np.isfinite(np.delete(k.reshape(60, 16), 1 * 20 + 1 * 5 + 1, 0)).all()
    assert math.isfinite(float(k[0, 0, 0, 0]))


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
    assert sorted(os.listdir(tmp_path)) == ["k.png", "out"] and os.listdir(tmp_path / "out") == ["ch4_demo.h5"]
    assert expfit.read_ktable(tmp_path / "out" / "ch4_demo.h5")["kcoeff"].shape == (3, 4, 5, 16)
    # Without --out the table goes to a temporary folder that is removed.
    os.remove(tmp_path / "k.png")
    p = subprocess.run([sys.executable, str(script), "--plot", "k.png"], cwd=tmp_path, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    assert sorted(os.listdir(tmp_path)) == ["k.png", "out"]


def test_the_nodes_are_those_of_the_weights():
    # The weights are the Gauss-Legendre weights of the nodes to six
    # decimals, but for the two that make level 5 add up to 1.
    for m in range(1, 6):
        x, w = np.polynomial.legendre.leggauss(2 ** (m - 1))
        assert np.allclose(expfit.nodes(m), (x + 1.0) / 2.0, rtol=0.0, atol=1e-15)
        micro = np.round(w / 2.0 * 1e6)
        if m == 5:
            micro[[3, 12]] += 1
        assert expfit.weights(m).tolist() == (micro / 1e6).tolist()
    assert expfit.nodes().tolist() == np.concatenate([expfit.nodes(m) for m in range(1, 6)]).tolist()
