"""The tables as exo_k, TauREx and petitRADTRANS read them. None of the
three can be installed here, so each helper below does what one function of
a reader does, step by step as its source does it (named in its comment),
on the files this package writes: how it finds a file, what it takes from
it, how it interpolates and how it combines species. The tests check what
a host would then compute, not how the file was written."""

import glob
import os
import pathlib
import re

import h5py
import numpy as np
import pytest

xr = pytest.importorskip("xarray")

import expfit  # noqa: E402
from malkmus_cube import AMOUNT, cube  # noqa: E402

LOSCHMIDT_CM3 = 2.686780111798444e19
AMU_G = 1.66053906660e-24  # g, CODATA 2018


# ---- exo_k ----------------------------------------------------------------

def exo_k_read_hdf5(path):
    """exo_k.ktable_io.Ktable_io.read_hdf5: the datasets it takes."""
    with h5py.File(path, "r") as f:
        mol = f["mol_name"][()]
        if isinstance(mol, np.ndarray):
            mol = mol[0]
        if isinstance(mol, bytes):
            mol = mol.decode("UTF-8")
        table = {
            "mol": mol, "wns": f["bin_centers"][...], "wnedges": f["bin_edges"][...],
            "kdata": f["kcoeff"][...], "kdata_unit": f["kcoeff"].attrs["units"], "tgrid": f["t"][...],
            "pgrid": f["p"][...], "p_unit": f["p"].attrs["units"], "weights": f["weights"][...],
            "ggrid": f["samples"][...],
        }
    table["logpgrid"] = np.log10(table["pgrid"])
    return table


def exo_k_interp_ind_weights(x, grid):
    """exo_k.util.interp.interp_ind_weights."""
    used = np.where(x > grid.max(), grid.max(), x)
    used = np.where(used < grid.min(), grid.min(), used)
    indices = np.searchsorted(grid, used)
    indices = np.where(indices == 0, 1, indices)
    return indices, (used - grid[indices - 1]) / (grid[indices] - grid[indices - 1])


def exo_k_interpolate_kdata(table, logp, t):
    """exo_k.data_table.Data_table.interpolate_kdata with log_interp: k at
    one (log10 p, t), bilinear in log k (exo_k.util.interp.bilinear_interpolation)."""
    tind, tw = exo_k_interp_ind_weights(np.array([t]), table["tgrid"])
    pind, pw = exo_k_interp_ind_weights(np.array([logp]), table["logpgrid"])
    k = table["kdata"]
    i, j, x, y = pind[0], tind[0], pw[0], tw[0]
    z00, z10 = np.log(k[i - 1, j - 1]), np.log(k[i, j - 1])
    z01, z11 = np.log(k[i - 1, j]), np.log(k[i, j])
    return np.exp((1 - x) * (1 - y) * z00 + x * (1 - y) * z10 + (1 - x) * y * z01 + x * y * z11)


def exo_k_finds(name, mol):
    """exo_k.settings.Settings.list_files with a molecule: its template on
    the lower-case file name (delimiters '_', '.', '-')."""
    delimiters = r"_.\-"
    mol = mol.lower()
    template = "(?=^" + mol + "[" + delimiters + "]|[" + delimiters + "]" + mol + "[" + delimiters + "])"
    return re.search(template, name.lower()) is not None


def exo_k_database(*tables):
    """exo_k.kdatabase.Kdatabase.add_ktables: every table on one g grid."""
    for other in tables[1:]:
        if not np.array_equal(other["ggrid"], tables[0]["ggrid"]):
            raise RuntimeError("All Ktables in a database must have the same g grid.")
    return tables


# ---- TauREx ----------------------------------------------------------------

def taurex_sanitize(molecule):
    """taurex.util.util.sanitize_molecule_string."""
    return "".join("".join(s) for s in re.findall("([A-Z][a-z]?)([0-9]*)", molecule))


def taurex_discover(folder):
    """taurex.opacity.ktables.hdfktable.HDF5KTable.discover: (molecule,
    file) for each table in the ktable path."""
    files = glob.glob(os.path.join(folder, "*.hdf5")) + glob.glob(os.path.join(folder, "*.h5"))
    return [(taurex_sanitize(pathlib.Path(f).stem.split("_")[0]), f) for f in files]


TO_PA = {"bar": 1e5, "Pa": 1.0}


def taurex_load(path):
    """HDF5KTable._load_pickle_file: the grids, pressures in Pa by their
    units attribute (astropy's conversion of the two units used here)."""
    with h5py.File(path, "r") as f:
        units = f["p"].attrs["units"]
        return {"wn": f["bin_centers"][...], "ngauss": f["ngauss"][()], "t": f["t"][...],
                "p": f["p"][...] * TO_PA[units.decode() if isinstance(units, bytes) else units],
                "xsec": f["kcoeff"][...], "weights": f["weights"][...]}


def taurex_opacity_at_node(table, i, j):
    """InterpolatingOpacity.compute_opacity at a node of the grid: the
    table's k there, in m^2 (its division by 10000)."""
    return table["xsec"][i, j] / 10000


def taurex_weights(*tables):
    """taurex.contributions.absorption.AbsorptionContribution.prepare_each:
    the first active gas's weights serve every gas."""
    return tables[0]["weights"]


# ---- petitRADTRANS ---------------------------------------------------------

def prt_find(input_data, species):
    """petitRADTRANS.opacities.opacities.Opacity.find with _match_function,
    for a main-isotopologue species without source or resolution: the
    folder correlated_k/BASE/ISO, its files ending in '.h5' whose part before
    the first '.' holds ISO; one such file, or none."""
    base, iso = species
    folder = os.path.join(input_data, "opacities", "lines", "correlated_k", base, iso)
    if not os.path.isdir(folder):
        return None
    files = [f for f in os.listdir(folder) if os.path.isfile(os.path.join(folder, f)) and f.endswith(".h5")]
    matching = [f for f in files if iso in f.split(".", 1)[0]]
    return os.path.join(folder, matching[0]) if len(matching) == 1 else None


def prt_load_ktable(path):
    """petitRADTRANS.radtrans.Radtrans.load_hdf5_ktables: kcoeff reshaped to
    16 g-points on its (t, p) grid, frequencies descending; and
    load_line_opacities_pressure_temperature_grid."""
    with h5py.File(path, "r") as f:
        k = np.array(f["kcoeff"])
        nw, nt, np_ = len(f["bin_centers"][:]), len(f["t"][:]), len(f["p"][:])
        k = np.swapaxes(k, 0, 1)
        k = k.reshape((np_ * nt, nw, 16))
        k = np.swapaxes(k, 0, 2)
        k = k[:, ::-1, :]
        mass = f["mol_mass"][()] * AMU_G
        doi, mol_name = f["DOI"][()][0].decode("utf-8"), f["mol_name"][()][0].decode("utf-8")
        tp = np.array([(t, p * 1e6) for t in f["t"][:] for p in f["p"][:]])
        samples, weights = f["samples"][:], f["weights"][:]
    return {"opacity": k / mass, "tp": tp, "doi": doi, "mol_name": mol_name, "samples": samples,
            "weights": weights}


def prt_g_grid(*tables):
    """Radtrans.load_line_opacities: the g-points and weights of the first
    species, for all."""
    return tables[0]["samples"], tables[0]["weights"]


# ---- the tables ------------------------------------------------------------

@pytest.fixture(scope="module")
def fitted():
    da = cube()[0]
    return da, expfit.fit_table(AMOUNT, da, terms=(16,), quadrature="petitradtrans")


def model(k_cm2, weights, column):
    """sum_j w_j exp(-k_j u) at each column u, on (..., u) of k's cells."""
    return np.moveaxis((weights * np.exp(-np.multiply.outer(column, k_cm2))).sum(axis=-1), 0, -1)


def write_in_tree(fitted, folder, **kw):
    da, ds = fitted
    path = expfit.ktable.prt_path(folder, "CH4", _edges(ds), "expfit")
    os.makedirs(os.path.dirname(path))
    expfit.write_ktable(ds, path, mol_name="CH4", mol_mass=16.043, amount_unit="atm cm", layout="petitradtrans",
                        doi="10.0000/demo", **kw)
    return path


def _edges(ds):
    """The edges write_ktable places between the bins."""
    c = ds["bin"].values
    mid = (c[1:] + c[:-1]) / 2.0
    return np.concatenate(([c[0] - (mid[0] - c[0])], mid, [c[-1] + (c[-1] - mid[-1])]))


def test_each_reader_finds_and_reads_the_table_in_the_tree(fitted, tmp_path):
    da, ds = fitted
    path = write_in_tree(fitted, str(tmp_path))
    curves = da.transpose("p", "t", "bin", "u").values
    column = AMOUNT * LOSCHMIDT_CM3

    # petitRADTRANS finds it by the species alone, and reads it on its grid.
    assert prt_find(str(tmp_path), ("CH4", "12C-1H4")) == path
    prt = prt_load_ktable(path)
    assert prt["mol_name"] == "CH4" and prt["doi"] == "10.0000/demo"
    samples, weights = prt_g_grid(prt)
    assert np.allclose(samples, expfit.ktable.split_grid()[0], rtol=0.0, atol=1e-12)
    for it, t in enumerate(ds["t"].values):
        for ip, p in enumerate(ds["p"].values):
            row = it * len(ds["p"]) + ip
            assert tuple(prt["tp"][row]) == (t, p * 1e6)
            k = prt["opacity"][:, ::-1, row].T * 16.043 * AMU_G   # back to cm^2/molecule, bins ascending
            assert np.max(np.abs(model(k, weights, column) - curves[ip, it])) < 2e-3

    # TauREx finds it as CH4 in its ktable path, and takes m^2.
    (found,) = taurex_discover(os.path.dirname(path))
    assert found == ("CH4", path)
    tau = taurex_load(path)
    assert np.array_equal(tau["p"], ds["p"].values * 1e5) and tau["ngauss"] == 16
    k_m2 = taurex_opacity_at_node(tau, 1, 2)
    assert np.max(np.abs(model(k_m2 * 1e4, taurex_weights(tau), column) - curves[1, 2])) < 2e-3

    # exo_k finds it by the molecule, and interpolates log k in log p and t.
    assert exo_k_finds(os.path.basename(path), "CH4")
    exo = exo_k_read_hdf5(path)
    assert exo["mol"] == "CH4" and exo["kdata_unit"] == "cm^2/molecule" and exo["p_unit"] == "bar"
    at_node = exo_k_interpolate_kdata(exo, np.log10(ds["p"].values[1]), ds["t"].values[2])
    assert np.allclose(at_node, exo["kdata"][1, 2], rtol=1e-13, atol=0.0)
    between = exo_k_interpolate_kdata(exo, np.log10(np.sqrt(ds["p"].values[0] * ds["p"].values[1])),
                                      ds["t"].values[0])
    low, high = np.minimum(exo["kdata"][0, 0], exo["kdata"][1, 0]), np.maximum(exo["kdata"][0, 0], exo["kdata"][1, 0])
    assert np.all((between >= low * (1 - 1e-12)) & (between <= high * (1 + 1e-12)))


def test_one_pressure_as_the_readers_would_take_it(fitted, tmp_path):
    da, ds = fitted
    one = ds.isel(p=[1])
    # Written as it is, exo_k could not interpolate it at all and
    # petitRADTRANS's (t, p) rows would not be its own: refused.
    with pytest.raises(ValueError, match="one pressure, which the exomol layout cannot hold"):
        expfit.write_ktable(one, tmp_path / "CH4_one.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")
    with pytest.raises(IndexError):
        exo_k_interpolate_kdata({"tgrid": ds["t"].values, "logpgrid": np.log10(one["p"].values),
                                 "kdata": np.ones((1, 4, 5, 16))}, 0.0, 300.0)
    # Written twice: every reader gets the one row at any pressure.
    expfit.write_ktable(one, tmp_path / "CH4_one.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm",
                        allow_single_axis=True)
    exo = exo_k_read_hdf5(tmp_path / "CH4_one.h5")
    row = exo["kdata"][0]
    assert np.array_equal(exo["kdata"][1], row) and exo["pgrid"][1] == exo["pgrid"][0] * 1.001
    for logp in (-3.0, np.log10(ds["p"].values[1]), 2.0):
        assert np.allclose(exo_k_interpolate_kdata(exo, logp, ds["t"].values[1]), row[1], rtol=1e-13, atol=0.0)
    prt = prt_load_ktable(tmp_path / "CH4_one.h5")
    for it in range(4):
        assert np.array_equal(prt["opacity"][..., 2 * it], prt["opacity"][..., 2 * it + 1])
    with h5py.File(tmp_path / "CH4_one.h5", "r") as f:
        assert "the one pressure written twice" in f.attrs["single_axis"]


def test_tables_side_by_side_share_the_first_ones_g_grid(fitted, tmp_path):
    da, ds = fitted
    first = write_in_tree(fitted, str(tmp_path))
    # A second species, fitted like the first: the same grid, bit for bit,
    # so that the first one's weights are its own in TauREx and
    # petitRADTRANS, and exo_k takes both into one database.
    second = expfit.fit_table(AMOUNT, da * 0.5 + 0.5, like=first)
    path = tmp_path / "H2O_like.h5"
    expfit.write_ktable(second, path, mol_name="H2O", mol_mass=18.015, amount_unit="atm cm", like=first)
    a, b = prt_load_ktable(first), prt_load_ktable(path)
    assert np.array_equal(prt_g_grid(a, b)[1], b["weights"])
    assert np.array_equal(taurex_weights(taurex_load(first), taurex_load(path)), taurex_load(path)["weights"])
    exo_k_database(exo_k_read_hdf5(first), exo_k_read_hdf5(path))
    # A Gauss-Legendre table beside it would be read with the split grid's
    # weights: refused with like=, and exo_k refuses the pair.
    gl = expfit.fit_table(AMOUNT, da, terms=(16,))
    with pytest.raises(ValueError, match="are not those of"):
        expfit.write_ktable(gl, tmp_path / "CH4_gl.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm",
                            like=first, layout="exomol")
    expfit.write_ktable(gl, tmp_path / "CH4_gl.h5", mol_name="CH4", mol_mass=16.043, amount_unit="atm cm")
    with pytest.raises(RuntimeError, match="same g grid"):
        exo_k_database(exo_k_read_hdf5(first), exo_k_read_hdf5(tmp_path / "CH4_gl.h5"))


# Names, and whether each reader's finder takes them for CH4 (TauREx: its
# molecule; exo_k: its search; petitRADTRANS: in its tree, with the folder
# right).
NAMES = [
    "CH4_demo.h5", "CH4.h5", "ch4_demo.h5", "out.h5", "CH4demo.h5", "CH4.R1000.h5", "CH4-demo.hdf5",
    "12C-1H4__CH4-expfit.R1000_0.3-50mu.ktable.petitRADTRANS.h5",
    "12C-1H4__HITEMP.R1000_0.3-50mu.ktable.petitRADTRANS.h5",
    "demo_CH4.h5",
]


@pytest.mark.parametrize("name", NAMES)
def test_the_name_check_agrees_with_each_readers_finder(tmp_path, name):
    folder = tmp_path / "opacities" / "lines" / "correlated_k" / "CH4" / "12C-1H4"
    folder.mkdir(parents=True)
    (folder / name).write_bytes(b"")
    taurex = dict((os.path.basename(f), m) for m, f in taurex_discover(str(folder))).get(name) == "CH4"
    exo_k = exo_k_finds(name, "CH4")
    prt = prt_find(str(tmp_path), ("CH4", "12C-1H4")) == str(folder / name)
    warned = expfit.ktable.name_warnings(str(folder / name), "CH4", "petitradtrans")
    assert any(w.startswith("TauREx") for w in warned) == (not taurex), warned
    assert any(w.startswith("exo_k") for w in warned) == (not exo_k), warned
    assert any(w.startswith("petitRADTRANS") for w in warned) == (not prt), warned


@pytest.mark.parametrize("name", ["CH4_demo.H5", "CH4_demo.HDF5", "CH4_demo.Hdf5"])
def test_a_suffix_that_only_exo_k_takes_is_refused(tmp_path, name):
    (tmp_path / name).write_bytes(b"")
    assert taurex_discover(str(tmp_path)) == []
    assert prt_find(str(tmp_path), ("CH4", "12C-1H4")) is None
    with pytest.raises(ValueError, match="in lower case"):
        expfit.ktable.name_warnings(str(tmp_path / name), "CH4")
