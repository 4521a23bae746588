"""One level of a fitted grid as an HDF5 k-table in the ExoMol layout, which
exo_k, TauREx and petitRADTRANS read, and such a table read back.

The file holds, each a dataset at the root:

    kcoeff[p, t, bin, g]  float64, units "cm^2/molecule", k rising with g
    p[p]                  float64, units "bar"
    t[t]                  float64, units "K"
    bin_centers[bin]      float64, units "cm^-1"
    bin_edges[bin + 1]    float64, units "cm^-1"
    samples[g]            float64, the g-points in (0, 1)
    weights[g]            float64, adding up to 1
    ngauss                int32 scalar, the number of g-points
    mol_name[1]           str
    mol_mass[1]           float64, units "AMU"
    method[1]             str
    Date_ID[1]            str
    DOI[1]                str
    key_iso_ll[1]         str
    wnrange[2]            float64, units "cm^-1": the first and last edge
    wlrange[2]            float64, units "um": the same range in wavelength
    temperature_grid_type[1]  str, "regular"

Every one-dimensional dataset is an HDF5 dimension scale of its own, and
kcoeff's axes are attached to p, t, bin_centers and samples (weights' to
samples), so that netCDF4 and xarray (engine "h5netcdf") see the dimensions
p, t, bin_centers and samples by name. The single values are arrays of one
element, as the readers take them ([0]).
"""

import datetime
import math

import numpy as np

from . import _expfit
from .atomic import replacing
from .optional import require
from . import units as amount_units

# Pressure units taken, and their factor to bar.
PRESSURE_TO_BAR = {"bar": 1.0, "Pa": 1e-5}
WAVENUMBER_UNITS = ("cm^-1", "cm-1", "1/cm", "cm**-1")
STRINGS = ("mol_name", "method", "Date_ID", "DOI", "key_iso_ll", "temperature_grid_type")


def write_ktable(ds, path, *, level=5, mol_name, mol_mass, amount_unit, bin_edges=None, p="p", t="t", bin="bin",
                 doi="", key_iso_ll="", date_id=None, method=None):
    """Writes level `level` of a Dataset of fit_table as an HDF5 k-table in
    the ExoMol layout (see the module's documentation) to `path`, with h5py.

    p, t, bin: the names of ds's pressure, temperature and bin dimensions;
    exponents_LEVEL must have these and its g dimension, and nothing else.
    Pressures are converted to bar from the `units` attribute of ds[p]
    ("bar" or "Pa"); temperatures must be in K (a `units` attribute, if
    there is one, "K"). The bin centres are ds[bin], in cm^-1; the edges are
    bin_edges (bins + 1 values, ascending) or else the midpoints between the
    centres, with the outer edges half a spacing beyond the outer centres.

    The exponents are per unit of amount; amount_unit names that unit, and
    k is divided by N, the molecules per cm^2 of one unit (expfit.units):
      "molecule cm^-2"        N = 1;
      "g cm^-2"               N = N_A / mol_mass;
      "kg m^-2"               N = 0.1 N_A / mol_mass;
      "atm cm" (at 273.15 K)  N = n_0 * 1 cm = 2.686780111e19,
    with the Avogadro constant N_A = 6.02214076e23 /mol and the Loschmidt
    constant n_0 = 101325 Pa / (k_B 273.15 K), k_B = 1.380649e-23 J/K, both
    exact in the SI since 2019 (SI Brochure, 9th edition; CODATA 2018).
    mol_mass is the molecular mass in atomic mass units (g/mol).

    A curve that failed leaves NaN in its cell of kcoeff. The samples are the
    level's Gauss-Legendre nodes and the weights the fit's own fixed weights,
    those the exponents were fitted with. method: the text of the file's
    `method`, for a table made otherwise (by default it names the fit and
    the level). The file is written to a temporary
    file beside `path` and renamed to `path` when complete.
    """
    h5py = require("h5py", "write_ktable")
    if not 1 <= level <= 5:
        raise ValueError(f"level must be 1 to 5, got {level}")
    name = f"exponents_{level}"
    g = f"g_{level}"
    if name not in ds:
        raise ValueError(f"the dataset has no {name}: give one made by fit_table")
    k = ds[name]
    wanted = {p, t, bin, g}
    if set(k.dims) != wanted:
        raise ValueError(f"{name} must have exactly the dimensions {p!r}, {t!r}, {bin!r} and {g!r}"
                         f" (p, t and bin name them), got {k.dims}")
    k = k.transpose(p, t, bin, g)
    pressure = _coordinate(ds, p) * _pressure_factor(ds[p])
    temperature = _coordinate(ds, t)
    units = ds[t].attrs.get("units")
    if units is not None and units != "K":
        raise ValueError(f"temperatures must be in K, {t!r} has units {units!r}")
    centres = _coordinate(ds, bin)
    units = ds[bin].attrs.get("units")
    if units is not None and units not in WAVENUMBER_UNITS:
        raise ValueError(f"bin centres must be wavenumbers in cm^-1, {bin!r} has units {units!r}")
    edges = _edges(centres, bin_edges)
    per_cm2 = amount_units.molecules_per_cm2(amount_unit, mol_mass)
    mass = float(mol_mass)
    if not (math.isfinite(mass) and mass > 0.0):
        raise ValueError(f"mol_mass must be a positive molecular mass in atomic mass units, got {mol_mass!r}")
    kcoeff = np.asarray(k.values, dtype=np.float64) / per_cm2
    samples = np.array(_expfit.nodes(level))
    weights = np.array(_expfit.weights(level))
    with np.errstate(divide="ignore"):
        wavelengths = 1e4 / edges[[-1, 0]]
    if method is None:
        method = (f"exponential-sum fit, level {level} ({2 ** (level - 1)} terms), expfit {_expfit.version()};"
                  f" amounts in {amount_units.amount_unit(amount_unit)}")
    strings = {
        "mol_name": str(mol_name),
        "method": str(method),
        "Date_ID": date_id if date_id is not None else datetime.date.today().isoformat(),
        "DOI": str(doi),
        "key_iso_ll": str(key_iso_ll),
        "temperature_grid_type": "regular",
    }
    text = h5py.string_dtype()

    with replacing(path) as tmp, h5py.File(tmp, "w") as f:
        scales = {}

        def scale(name, data, units=None, dtype=None):
            d = f.create_dataset(name, data=data, dtype=dtype)
            if units is not None:
                d.attrs["units"] = units
            d.make_scale(name)
            scales[name] = d
            return d

        scale("p", pressure, "bar")
        scale("t", temperature, "K")
        scale("bin_centers", centres, "cm^-1")
        scale("bin_edges", edges, "cm^-1")
        scale("samples", samples)
        w = f.create_dataset("weights", data=weights)
        w.dims[0].attach_scale(scales["samples"])
        kc = f.create_dataset("kcoeff", data=kcoeff)
        kc.attrs["units"] = "cm^2/molecule"
        for axis, dimension in enumerate(("p", "t", "bin_centers", "samples")):
            kc.dims[axis].attach_scale(scales[dimension])
        f.create_dataset("ngauss", data=np.int32(len(samples)))
        scale("mol_mass", np.array([mass]), "AMU")
        scale("wnrange", edges[[0, -1]], "cm^-1")
        scale("wlrange", wavelengths, "um")
        for key, value in strings.items():
            scale(key, np.array([value], dtype=object), dtype=text)


def read_ktable(path):
    """An HDF5 k-table of the ExoMol layout as an xarray.Dataset: kcoeff on
    the dimensions p, t, bin_centers and samples (coordinates, with their
    units), weights on samples, bin_edges on its own dimension; ngauss and the
    metadata (mol_name, mol_mass, method, Date_ID, DOI, key_iso_ll, wnrange,
    wlrange, temperature_grid_type), where the file has them, as attributes."""
    xr = require("xarray", "read_ktable")
    h5py = require("h5py", "read_ktable")
    with h5py.File(path, "r") as f:
        def values(name):
            return f[name][()]

        def attrs(name):
            return {key: _text(value) for key, value in f[name].attrs.items() if key == "units"}

        coords = {name: (name, values(name), attrs(name)) for name in ("p", "t", "bin_centers", "samples")}
        ds = xr.Dataset(
            {
                "kcoeff": (("p", "t", "bin_centers", "samples"), values("kcoeff"), attrs("kcoeff")),
                "weights": (("samples",), values("weights")),
                "bin_edges": (("bin_edges",), values("bin_edges"), attrs("bin_edges")),
            },
            coords=coords)
        for name in ("ngauss", "mol_mass", "wnrange", "wlrange") + STRINGS:
            if name not in f:
                continue
            value = values(name)
            if name in STRINGS:
                value = _text(np.ravel(value)[0])
            elif name in ("ngauss", "mol_mass"):
                value = np.ravel(value)[0].item()
            ds.attrs[name] = value
    return ds


def _text(value):
    return value.decode() if isinstance(value, bytes) else value


def _coordinate(ds, name):
    if name not in ds.coords:
        raise ValueError(f"the dataset has no coordinate {name!r}")
    return np.asarray(ds[name].values, dtype=np.float64)


def _pressure_factor(pressure):
    units = pressure.attrs.get("units")
    if units not in PRESSURE_TO_BAR:
        raise ValueError(f"the pressures {pressure.name!r} need a units attribute, 'bar' or 'Pa', got {units!r}")
    return PRESSURE_TO_BAR[units]


def _edges(centres, bin_edges):
    if bin_edges is not None:
        edges = np.asarray(bin_edges, dtype=np.float64)
        if edges.shape != (len(centres) + 1,):
            raise ValueError(f"bin_edges must have {len(centres) + 1} values (bins + 1), got shape {edges.shape}")
        return edges
    if len(centres) < 2:
        raise ValueError("one bin has no neighbour to place its edges by: give bin_edges")
    mid = (centres[1:] + centres[:-1]) / 2.0
    return np.concatenate(([centres[0] - (mid[0] - centres[0])], mid, [centres[-1] + (centres[-1] - mid[-1])]))

