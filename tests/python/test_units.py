"""The units of the commands' inputs: cross-sections per molecule or per
mass, spectral axes in wavenumbers or wavelengths, pressures with or
without units. The same spectra in any unit make the same table; an unknown
unit is refused before any work; a missing one is the default, said once.
And what both commands infer from their options and write alike."""

import os
import subprocess
import sys

import h5py
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

from line_spectra import lorentz_spectrum, random_lines  # noqa: E402

AVOGADRO = 6.02214076e23
CO = 28.01
LOW, HIGH = 3000.0, 3010.0
P = np.array([0.1, 1.0])
T = np.array([300.0, 1000.0])
WAVENUMBER = np.linspace(LOW, HIGH, 2001)
EDGES = np.linspace(LOW, HIGH, 11)
ARGS = ["--mol-name", "CO", "--mol-mass", str(CO), "--bin-edges", "edges.txt"]


@pytest.fixture(scope="module")
def sigma():
    rng = np.random.default_rng(3)
    centres, strengths, widths = random_lines(rng, LOW, HIGH, 80)
    s = np.empty((len(P), len(T), WAVENUMBER.size))
    for i, p in enumerate(P):
        for j, t in enumerate(T):
            s[i, j] = lorentz_spectrum(WAVENUMBER, centres, strengths * np.sqrt(300.0 / t), widths * p)
    return s


def cube(s, sigma_units="cm^2/molecule", axis=WAVENUMBER, axis_units="cm^-1", p=P, p_units="bar"):
    def attrs(u):
        return {"units": u} if u is not None else {}
    return xr.DataArray(s, dims=("p", "t", "wavenumber"), name="sigma", attrs=attrs(sigma_units),
                        coords={"p": ("p", p, attrs(p_units)), "t": ("t", T, {"units": "K"}),
                                "wavenumber": ("wavenumber", axis, attrs(axis_units))}).to_dataset()


def xsec(folder, ds, *extra, name="CO_out.h5"):
    ds.to_netcdf(folder / "cube.nc")
    np.savetxt(folder / "edges.txt", EDGES, fmt="%.17g")
    output = [name] if name is not None else []
    p = subprocess.run([sys.executable, "-m", "expfit.xsec", "cube.nc", *output, *ARGS, *map(str, extra)], cwd=folder,
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return p


def read(path):
    with h5py.File(path, "r") as f:
        return f["kcoeff"][...], f["p"][...], f["bin_centers"][...]


# The same spectra in another unit of sigma or of the axis: (sigma's factor
# from cm^2/molecule, its units, the axis from the wavenumbers, its units,
# whether the axis runs the other way).
SAME = [
    (1e-4, "m^2/molecule", WAVENUMBER, "cm^-1", False),
    (1e-4, "m2 molecule-1", WAVENUMBER, "cm-1", False),
    (AVOGADRO / CO, "cm^2/g", WAVENUMBER, "cm^-1", False),
    (AVOGADRO / CO / 10.0, "m^2/kg", WAVENUMBER, "cm^-1", False),
    (1.0, "cm^2/molecule", WAVENUMBER * 100.0, "m^-1", False),
    (1.0, "cm^2/molecule", 1e4 / WAVENUMBER[::-1], "micron", True),
    (1.0, "cm2/molecule", 1e4 / WAVENUMBER[::-1], "\u00b5m", True),
    (1.0, "cm^2/molecule", 1e7 / WAVENUMBER[::-1], "nm", True),
    (1.0, "cm^2/molecule", 1e7 / WAVENUMBER, "nm", False),
    (1.0, "cm^2/molecule", WAVENUMBER[::-1], "cm^-1", True),
]


@pytest.mark.parametrize("factor, sigma_units, axis, axis_units, flip", SAME)
def test_the_same_spectra_in_any_unit_make_the_same_table(tmp_path, sigma, factor, sigma_units, axis, axis_units,
                                                           flip):
    reference = xsec(tmp_path, cube(sigma), "--method", "sort", name="CO_ref.h5")
    assert reference.returncode == 0, reference.stderr
    s = sigma * factor
    if flip:
        s = s[..., ::-1]
    p = xsec(tmp_path, cube(s, sigma_units, axis, axis_units), "--method", "sort")
    assert p.returncode == 0, p.stderr
    k, _, centres = read(tmp_path / "CO_out.h5")
    k_ref, _, centres_ref = read(tmp_path / "CO_ref.h5")
    assert np.allclose(centres, centres_ref, rtol=1e-12, atol=0.0)
    # Within what converting the axis moves a point at a bin edge by.
    assert np.allclose(k, k_ref, rtol=1e-9, atol=0.0)


def test_the_fit_in_m2_per_molecule(tmp_path, sigma):
    a = xsec(tmp_path, cube(sigma), name="CO_ref.h5")
    b = xsec(tmp_path, cube(sigma * 1e-4, "m^2/molecule"))
    assert a.returncode == 0 and b.returncode == 0, a.stderr + b.stderr
    # The amounts rounded in another unit move the fit's stationary point a
    # little within the flat valley of its optimum: the exponents agree to
    # a percent, the band transmissions they give to a millionth.
    k, k_ref = read(tmp_path / "CO_out.h5")[0], read(tmp_path / "CO_ref.h5")[0]
    assert np.allclose(k, k_ref, rtol=1e-2, atol=0.0)
    with h5py.File(tmp_path / "CO_ref.h5", "r") as f:
        w = f["weights"][...]
    for index in np.ndindex(k.shape[:-1]):
        u = np.logspace(-3, 1, 40) / k_ref[index].mean()
        model = np.exp(-np.outer(u, k[index])) @ w
        reference = np.exp(-np.outer(u, k_ref[index])) @ w
        assert np.allclose(model, reference, rtol=0.0, atol=1e-6), index


def test_a_missing_unit_is_the_default_said_once(tmp_path, sigma):
    p = xsec(tmp_path, cube(sigma, None, axis_units=None, p_units=None), "--method", "sort")
    assert p.returncode == 0, p.stderr
    for what in ("the cross-sections 'sigma' have no units attribute: taken as cm^2/molecule",
                 "the spectral axis 'wavenumber' have no units attribute: taken as cm^-1"[:50],
                 "the pressures 'p' have no units attribute: taken as bar"):
        assert p.stderr.count(what) == 1, p.stderr
    k, pressure, _ = read(tmp_path / "CO_out.h5")
    assert np.array_equal(pressure, P)
    # The options say what the file does not.
    q = xsec(tmp_path, cube(sigma[..., ::-1] * 1e-4, None, 1e4 / WAVENUMBER[::-1], None, P * 1e5, None), "--method",
             "sort",
             "--sigma-unit", "m^2/molecule", "--spectral-unit", "um", "--p-unit", "Pa", name="CO_opt.h5")
    assert q.returncode == 0, q.stderr
    assert "no units attribute" not in q.stderr
    k_opt, pressure_opt, _ = read(tmp_path / "CO_opt.h5")
    assert np.allclose(pressure_opt, P, rtol=1e-15) and np.allclose(k_opt, k, rtol=1e-9, atol=0.0)


@pytest.mark.parametrize("change, extra, text", [
    (dict(sigma_units="barn"), [], "the cross-sections 'sigma' have units 'barn', which is none of cm^2/molecule,"),
    (dict(axis_units="GHz"), [], "the spectral axis 'wavenumber' has units 'GHz', which is none of"),
    (dict(p_units=None, p=P * 1e5), [],
     "the pressures 'p' have no units attribute and reach 100000, which cannot be bar for an atmosphere: give"
     " their unit with --p-unit"),
    (dict(p_units="psi"), [], "the pressures 'p' need a units attribute, one of"),
    (dict(), ["--sigma-unit", "cm^2/g", "--mol-mass", "0"], "--mol-mass must be a positive"),
])
def test_an_unknown_unit_is_refused_before_any_work(tmp_path, sigma, change, extra, text):
    p = xsec(tmp_path, cube(sigma, **{"sigma_units": None, **change} if extra else change), *extra)
    assert p.returncode == 2 and text in p.stderr, p.stderr
    assert "band transmissions" not in p.stderr and "sorting" not in p.stderr
    assert not (tmp_path / "CO_out.h5").exists()


def test_the_table_commands_bins_in_wavelength(tmp_path):
    # The same curves on bins given in micron, the edges too: the same table.
    from malkmus_cube import cube as malkmus
    da = malkmus()[0].isel(p=[0, 1], t=[0, 1])
    edges = np.array([1187.5, 1212.5, 1237.5, 1262.5, 1287.5, 1312.5])
    args = ["--var", "transmission", "--amount-dim", "u", "--mol-name", "CH4", "--mol-mass", "16.043",
            "--amount-unit", "atm cm", "--terms", "1,2"]
    for name, bins, bin_edges, unit in (("wn", da["bin"].values, edges, "cm^-1"),
                                        ("um", 1e4 / da["bin"].values, 1e4 / edges, "micron")):
        ds = da.assign_coords(bin=("bin", bins, {"units": unit})).to_dataset()
        ds["bin_edges"] = ("bin_edge", bin_edges, {"units": unit})
        ds.to_netcdf(tmp_path / f"{name}.nc")
        p = subprocess.run([sys.executable, "-m", "expfit.table", f"{name}.nc", f"CH4_{name}.h5", *args], cwd=tmp_path,
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
        assert p.returncode == 0, p.stderr
    with h5py.File(tmp_path / "CH4_wn.h5", "r") as a, h5py.File(tmp_path / "CH4_um.h5", "r") as b:
        assert np.allclose(b["bin_edges"][...], edges, rtol=1e-15, atol=0.0)
        assert np.allclose(b["bin_centers"][...], a["bin_centers"][...], rtol=1e-15, atol=0.0)
        assert np.array_equal(b["kcoeff"][...], a["kcoeff"][...])


def test_both_commands_infer_and_record_the_same_settings(tmp_path, sigma):
    (tmp_path / "input_data").mkdir()
    # The petitRADTRANS layout takes its 16-point split grid; --tree the
    # name its finder looks for; the metadata from the options.
    p = xsec(tmp_path, cube(sigma), "--method", "sort", "--tree", "input_data", "--doi", "10.0000/x",
             "--key-iso-ll", "12C-16O__Li2015", name=None)
    assert p.returncode == 0, p.stderr
    folder = tmp_path / "input_data" / "opacities" / "lines" / "correlated_k" / "CO" / "12C-16O"
    (name,) = os.listdir(folder)
    assert name == "12C-16O__CO-Li2015.R3005_3.32-3.33mu.ktable.petitRADTRANS.h5"
    with h5py.File(folder / name, "r") as f:
        assert f["samples"].attrs["quadrature"] == "split-gauss-legendre" and f["ngauss"][()] == 16
        assert f["DOI"][0].decode() == "10.0000/x" and f["key_iso_ll"][0].decode() == "12C-16O__Li2015"
        assert "column_min" not in f      # a sorted table has no fitted span
    # A table like it, by the other command's rule: its grid, bit for bit.
    p = xsec(tmp_path, cube(sigma), "--method", "sort", "--like", folder / name, "--layout", "exomol",
             name="CO_like.h5")
    assert p.returncode == 0, p.stderr
    with h5py.File(folder / name, "r") as a, h5py.File(tmp_path / "CO_like.h5", "r") as b:
        assert a["samples"][...].tobytes() == b["samples"][...].tobytes()
        assert b["samples"].attrs["quadrature"] == "split-gauss-legendre"
    # One pressure: refused before any work, or written twice.
    one = cube(sigma[:1], p=P[:1])
    p = xsec(tmp_path, one, "--method", "sort", name="CO_one.h5")
    assert p.returncode == 2 and "one pressure, which the exomol layout cannot hold" in p.stderr, p.stderr
    assert "sorting" not in p.stderr
    p = xsec(tmp_path, one, "--method", "sort", "--allow-single-axis", name="CO_one.h5")
    assert p.returncode == 0, p.stderr
    with h5py.File(tmp_path / "CO_one.h5", "r") as f:
        assert f["p"][...].tolist() == [P[0], P[0] * 1.001]
        assert np.array_equal(f["kcoeff"][0], f["kcoeff"][1])
