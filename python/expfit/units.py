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


def pressure_to_bar(units, name="p"):
    """The factor from pressures in `units` to bar, or ValueError naming the
    pressure coordinate `name` and the units taken."""
    if units not in PRESSURE_TO_BAR:
        raise ValueError(f"the pressures {name!r} need a units attribute, one of"
                         f" {', '.join(map(repr, PRESSURE_TO_BAR))}, got {units!r}")
    return PRESSURE_TO_BAR[units]
