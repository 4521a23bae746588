"""The units of a k-table: of the absorber amount, with the factor that
turns an absorption coefficient per unit of amount into a cross-section in
cm^2/molecule; and of the pressures and wavenumbers it takes (at the end).

A fitted exponent k is per unit of the amounts the curve was given in. With
N the column density, in molecules per cm^2, of one unit of amount, the
cross-section is k / N cm^2/molecule. The constants are exact in the SI
since 2019 (SI Brochure, 9th edition; CODATA 2018):

- Avogadro constant N_A = 6.02214076e23 per mol;
- Boltzmann constant k_B = 1.380649e-23 J/K, and the standard atmosphere
  101325 Pa, so that the Loschmidt constant at 273.15 K and 1 atm is
  n_0 = 101325 / (k_B * 273.15) = 2.686780111...e25 per m^3
  = 2.686780111...e19 per cm^3 (CODATA 2018 lists this value).

The units, and N for one unit (M the molar mass in g/mol, numerically the
molecular mass in atomic mass units):

    molecule cm^-2            N = 1
    g cm^-2                   N = N_A / M
    kg m^-2                   N = 0.1 * N_A / M     (1 kg m^-2 = 0.1 g cm^-2)
    atm cm (at 273.15 K)      N = n_0 * 1 cm = 2.686780111...e19
"""

import math

import numpy as np

AVOGADRO = 6.02214076e23          # per mol, exact
BOLTZMANN = 1.380649e-23          # J/K, exact
ATMOSPHERE = 101325.0             # Pa, exact
LOSCHMIDT_CM3 = ATMOSPHERE / (BOLTZMANN * 273.15) * 1e-6  # per cm^3 at 273.15 K and 1 atm

# The units by their canonical name, and the spellings taken for each once
# blanks, '·', '*' and '^' are dropped and letters are lower case.
UNITS = {
    "molecule cm^-2": ("moleculecm-2", "molecules/cm2", "molecule/cm2", "moleculescm-2", "molec/cm2",
                       "moleccm-2", "cm-2"),
    "g cm^-2": ("gcm-2", "g/cm2"),
    "kg m^-2": ("kgm-2", "kg/m2"),
    "atm cm": ("atmcm", "atm-cm", "cmatm", "cm-atm"),
}
SPELLINGS = {s: name for name, spellings in UNITS.items() for s in spellings}


def amount_unit(unit):
    """The canonical name of an amount unit, or ValueError listing those
    known."""
    key = "".join(c for c in str(unit).lower() if c not in " ·*^")
    try:
        return SPELLINGS[key]
    except KeyError:
        raise ValueError(f"unknown amount unit {unit!r}: use one of {', '.join(map(repr, UNITS))}") from None


def molecules_per_cm2(unit, mol_mass=None):
    """N: the column density in molecules per cm^2 of one unit of amount.
    mol_mass (atomic mass units) is needed for the mass units."""
    name = amount_unit(unit)
    if name == "molecule cm^-2":
        return 1.0
    if name == "atm cm":
        return LOSCHMIDT_CM3
    try:
        mass = float(mol_mass)
    except (TypeError, ValueError):
        mass = math.nan
    if not (math.isfinite(mass) and mass > 0.0):
        raise ValueError(f"the amount unit {name!r} needs mol_mass, a positive molecular mass in atomic mass units,"
                         f" got {mol_mass!r}")
    per_g_cm2 = AVOGADRO / mass
    return per_g_cm2 if name == "g cm^-2" else 0.1 * per_g_cm2


# Pressure units taken, and their factor to bar (1 atm = 101325 Pa exactly).
PRESSURE_TO_BAR = {"bar": 1.0, "Pa": 1e-5, "hPa": 1e-3, "mbar": 1e-3, "atm": ATMOSPHERE * 1e-5}
WAVENUMBER_UNITS = ("cm^-1", "cm-1", "1/cm", "cm**-1")
# The highest pressure, in bar, of any atmosphere a table serves (Jupiter's
# and the deepest brown-dwarf models stay below 1e3 bar): larger values
# without units are pressures in another unit (Pa, most likely).
MOST_BAR = 1e4


def _key(unit):
    """A unit's spelling reduced: lower case, no blanks, '^' or '*', the
    micro sign as 'u'."""
    text = str(unit).strip().lower().replace("\u00b5", "u").replace("\u03bc", "u")
    return "".join(c for c in text if c not in " ^*\u00b7")


def _decoded(units):
    return units.decode() if isinstance(units, bytes) else units


def pressure_to_bar(units, name="p"):
    """The factor from pressures in `units` to bar, or ValueError naming the
    pressure coordinate `name` and the units taken."""
    units = _decoded(units)
    if units not in PRESSURE_TO_BAR:
        raise ValueError(f"the pressures {name!r} need a units attribute, one of"
                         f" {', '.join(map(repr, PRESSURE_TO_BAR))}, got {units!r}")
    return PRESSURE_TO_BAR[units]


def pressure_units(units, values, name, option="--p-unit", default=None):
    """The units of a pressure coordinate as a command takes them: its
    `units` attribute; else `default` (the user's option) if given; else
    bar, said in the returned note. Values above MOST_BAR without units
    are refused (ValueError with the hint `option`): they cannot be bar.
    Returns (units, note or None)."""
    units = _decoded(units)
    if units is not None:
        pressure_to_bar(units, name)
        return units, None
    if default is not None:
        pressure_to_bar(default, name)
        return default, None
    v = np.asarray(values, dtype=np.float64)
    if v.size and np.nanmax(v) > MOST_BAR:
        raise ValueError(f"the pressures {name!r} have no units attribute and reach {np.nanmax(v):g}, which cannot"
                         f" be bar for an atmosphere: give their unit with {option} (Pa, hPa, mbar, atm, bar)")
    return "bar", f"the pressures {name!r} have no units attribute: taken as bar"


# Spectral units: the canonical name, whether it is a wavelength, and the
# factor c such that the wavenumber in cm^-1 is c * value (a wavenumber) or
# c / value (a wavelength).
SPECTRAL = {
    "cm^-1": (False, 1.0), "m^-1": (False, 0.01),
    "um": (True, 1e4), "nm": (True, 1e7),
}
SPECTRAL_SPELLINGS = {
    "cm-1": "cm^-1", "1/cm": "cm^-1", "/cm": "cm^-1", "percm": "cm^-1", "kayser": "cm^-1", "wavenumber": "cm^-1",
    "m-1": "m^-1", "1/m": "m^-1", "/m": "m^-1",
    "um": "um", "micron": "um", "microns": "um", "micrometer": "um", "micrometers": "um", "micrometre": "um",
    "micrometres": "um", "mum": "um",
    "nm": "nm", "nanometer": "nm", "nanometers": "nm", "nanometre": "nm", "nanometres": "nm",
}


def spectral_unit(units, name):
    """The canonical name of a spectral axis' units ('cm^-1', 'm^-1', 'um'
    or 'nm'), or ValueError naming the axis and the unit."""
    units = _decoded(units)
    try:
        return SPECTRAL_SPELLINGS[_key(units)]
    except KeyError:
        raise ValueError(f"the spectral axis {name!r} has units {units!r}, which is none of cm^-1, m^-1, um (micron),"
                         f" nm") from None


def to_wavenumber(values, unit):
    """Values of a spectral axis in the canonical `unit`, as wavenumbers in
    cm^-1 (in the same order: a wavelength axis comes out reversed)."""
    wavelength, c = SPECTRAL[unit]
    v = np.asarray(values, dtype=np.float64)
    if not wavelength:
        return v * c if c != 1.0 else v
    with np.errstate(divide="ignore"):
        return c / v


# Cross-section units: the canonical name and its factor to cm^2/molecule;
# "mass" for those per unit of mass, which need the molecular mass.
SIGMA = {"cm^2/molecule": (1.0, False), "m^2/molecule": (1e4, False), "cm^2/g": (1.0, True), "m^2/kg": (10.0, True)}
SIGMA_SPELLINGS = {
    "cm2/molecule": "cm^2/molecule", "cm2molecule-1": "cm^2/molecule", "cm2/molec": "cm^2/molecule",
    "cm2/molecules": "cm^2/molecule", "cm2": "cm^2/molecule",
    "m2/molecule": "m^2/molecule", "m2molecule-1": "m^2/molecule", "m2/molec": "m^2/molecule",
    "m2/molecules": "m^2/molecule", "m2": "m^2/molecule",
    "cm2/g": "cm^2/g", "cm2g-1": "cm^2/g",
    "m2/kg": "m^2/kg", "m2kg-1": "m^2/kg",
}


def sigma_to_cm2(units, name, mol_mass=None):
    """The factor from cross-sections in `units` to cm^2/molecule: 1e4 for
    m^2/molecule; M / N_A for cm^2/g and 10 M / N_A for m^2/kg (M the
    molecular mass in atomic mass units, g/mol). ValueError naming the
    variable and the unit for another."""
    units = _decoded(units)
    try:
        canonical = SIGMA_SPELLINGS[_key(units)]
    except KeyError:
        raise ValueError(f"the cross-sections {name!r} have units {units!r}, which is none of"
                         f" {', '.join(SIGMA)}") from None
    factor, per_mass = SIGMA[canonical]
    if per_mass:
        mass = float(mol_mass) if mol_mass is not None else math.nan
        if not (math.isfinite(mass) and mass > 0.0):
            raise ValueError(f"the cross-sections {name!r} in {canonical} need the molecular mass (--mol-mass)")
        factor = factor * mass / AVOGADRO
    return factor
