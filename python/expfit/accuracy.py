"""The error of a k-table where a host uses it: band transmissions, thermal
fluxes and transit chords through layered atmospheres by correlated-k,
against line-by-line from the same cross-sections; and the error that
interpolating the table's p-T grid adds.

The atmospheres (standard_atmospheres) are made of the cube's own nodes, so
that line-by-line needs no interpolation and a table is read at its nodes:
one layer per pressure node, top (lowest pressure) first, each layer
between the geometric means of its pressure and its neighbours' (the top
and bottom layers as far beyond their node as the next boundary inside),
each at one of the cube's temperatures:

- "isothermal T=...": every layer at the same temperature node, one
  atmosphere per node;
- "rising": the temperature node rising evenly with the pressure node,
  from the coldest at the top to the hottest at the bottom;
- "inversion": hottest at the top and at the bottom, coldest in the middle
  (temperature rising with height above the middle), with 3 or more
  pressures.

The absorber's column in a layer is vmr * dp / (g * mu * m_u) (hydrostatic
balance), its density on a transit chord that column over the layer's
thickness, the thickness H * ln(p_bottom / p_top) with the scale height
H = k_B T / (mu m_u g), the radii counted up from `radius` at the bottom
boundary. Defaults: VMR, GRAVITY, MEAN_MASS and RADIUS below.

On each atmosphere, for every bin (radiation):
- the column transmission from the top to the bottom of every layer,
  vertically;
- the thermal emission flux at the top, W m^-2 (cm^-1)^-1 averaged over
  the bin: no scattering, each layer isothermal at its temperature, a black
  surface at the bottom layer's temperature, the intensity integrated over
  mu = cos(zenith angle) by Gauss-Legendre on [0, 1] (ANGLES points),
  F = 2 pi sum of w_a mu_a I(mu_a);
- the transmission of the transit chord at each impact parameter, one
  through each layer's node (its geometric-mean pressure).
Line-by-line evaluates these at every point of the wavenumber grid, with
the Planck function there, and averages them over the bin with the points'
cell widths (expfit.spectra's cells). Correlated-k evaluates them at each
g-point with every layer's k at that g-point (the k correlated from layer
to layer), the Planck function averaged over the bin, and adds them with the
weights. The same code does both, on (points, widths) or (g-points,
weights); a grey gas (one cross-section per layer over the bin) gives the
same numbers either way.

The floor is correlated-k with the sorted k(g) itself, the mean over each
of FLOOR_POINTS equal intervals of g: what no table of the same k can beat,
the error of the correlated-k assumption alone.

interpolation_error() leaves each interior node of the p or T axis out,
rebuilds the table's k there from the nodes either side as a host does,
linear in ln p and in T, either in ln k (exo_k's default) or in k itself
(TauREx's default, its "linear" mode), and gives the largest transmission
error against the exact band transmission at that node.
"""

import math
import warnings

import numpy as np

from .spectra import _Job, _rows, _sorted_block

# Constants of the SI (exact since 2019) and the atomic mass unit (CODATA 2018).
PLANCK = 6.62607015e-34        # J s
LIGHT = 2.99792458e8           # m/s
BOLTZMANN = 1.380649e-23       # J/K
AMU = 1.66053906660e-27        # kg
BAR = 1e5                      # Pa

# The standard atmospheres' defaults: a trace absorber in a hot
# hydrogen-helium atmosphere of a giant planet.
VMR = 1e-3                     # volume mixing ratio of the absorber
GRAVITY = 10.0                 # m s^-2
MEAN_MASS = 2.3                # atomic mass units, of the whole gas
RADIUS = 7.0e7                 # m, at the bottom boundary (about Jupiter's radius)
ANGLES = 8                     # Gauss-Legendre points in mu
FLOOR_POINTS = 1000            # equal g-intervals of the floor's sorted k(g)

QUANTITIES = ("transmission", "flux", "transit")
UNITS = {"transmission": "largest |T - T_lbl| over the levels",
         "flux": "|F - F_lbl| / F_lbl at the top",
         "transit": "largest |T - T_lbl| over the impact parameters"}
# The interpolation schemes, and the readers that use them by default.
SCHEMES = {"log k": "exo_k", "k": "TauREx"}


def planck(wavenumber, temperature):
    """B(nu, T) in W m^-2 sr^-1 (cm^-1)^-1 at the wavenumbers (cm^-1) and
    temperatures (K), broadcast against each other."""
    nu = np.asarray(wavenumber, dtype=np.float64) * 100.0  # m^-1
    t = np.asarray(temperature, dtype=np.float64)
    # Per m^-1, times 100 per cm^-1.
    return 100.0 * 2.0 * PLANCK * LIGHT ** 2 * nu ** 3 / np.expm1(PLANCK * LIGHT * nu / (BOLTZMANN * t))


class Atmosphere:
    """Layers at nodes of the cube, top first: their indices on the p and T
    axes, pressures (bar) and temperatures (K); the absorber's column of
    each layer (molecule cm^-2); `chord[i, l]`, the column of layer l along
    the transit chord of impact parameter `impact[i]` (m); the surface's
    temperature (K)."""

    def __init__(self, name, p_index, t_index, pressure, temperature, column, chord, impact, surface):
        self.name = name
        self.p_index = np.asarray(p_index)
        self.t_index = np.asarray(t_index)
        self.pressure = np.asarray(pressure, dtype=np.float64)
        self.temperature = np.asarray(temperature, dtype=np.float64)
        self.column = np.asarray(column, dtype=np.float64)
        self.chord = np.asarray(chord, dtype=np.float64)
        self.impact = np.asarray(impact, dtype=np.float64)
        self.surface = float(surface)

    def describe(self):
        return {"name": self.name, "pressure_bar": self.pressure.tolist(), "temperature_K": self.temperature.tolist(),
                "column_molecule_cm-2": self.column.tolist()}


def layered(name, p, t, p_index, t_index, *, vmr=VMR, gravity=GRAVITY, mean_mass=MEAN_MASS, radius=RADIUS,
            surface=None):
    """The Atmosphere of layers at pressures p[p_index] (bar, ascending: top
    first) and temperatures t[t_index] (K); see the module's documentation.
    surface: the surface's temperature (K), by default the bottom layer's."""
    p_index = np.asarray(p_index)
    t_index = np.asarray(t_index)
    pressure = np.asarray(p, dtype=np.float64)[p_index]
    temperature = np.asarray(t, dtype=np.float64)[t_index]
    if pressure.size < 2 or not np.all(np.diff(pressure) > 0):
        raise ValueError(f"an atmosphere needs 2 or more pressures rising from the top, got {pressure.tolist()}")
    for value, what in ((vmr, "vmr"), (gravity, "gravity"), (mean_mass, "mean_mass"), (radius, "radius")):
        if not (math.isfinite(value) and value > 0):
            raise ValueError(f"{what} must be finite and positive, got {value!r}")
    inner = np.sqrt(pressure[1:] * pressure[:-1])
    bounds = np.concatenate(([pressure[0] ** 2 / inner[0]], inner, [pressure[-1] ** 2 / inner[-1]])) * BAR  # Pa
    mass = mean_mass * AMU
    column = vmr * np.diff(bounds) / (gravity * mass) * 1e-4  # per cm^2
    height = BOLTZMANN * temperature / (mass * gravity)  # m
    thickness = height * np.log(bounds[1:] / bounds[:-1])
    top = radius + np.cumsum(thickness[::-1])[::-1]  # the radius of each layer's upper boundary
    bottom = top - thickness
    impact = bottom + height * np.log(bounds[1:] / (pressure * BAR))
    density = column / (thickness * 100.0)  # per cm^3
    # The chord at impact b crosses the shell [r0, r1] above b over
    # 2 (sqrt(r1^2 - b^2) - sqrt(max(r0, b)^2 - b^2)).
    b = impact[:, None]
    outer = np.sqrt(np.maximum(top[None, :] ** 2 - b ** 2, 0.0))
    below = np.sqrt(np.maximum(np.maximum(bottom[None, :], b) ** 2 - b ** 2, 0.0))
    chord = density[None, :] * 2.0 * (outer - below) * 100.0
    return Atmosphere(name, p_index, t_index, pressure, temperature, column, chord, impact,
                      temperature[-1] if surface is None else surface)


def standard_atmospheres(p, t, **options):
    """The standard atmospheres of a cube's nodes (see the module's
    documentation): p in bar and t in K, the cube's axes in any order (the
    atmospheres' indices are into them); options as for layered(). Empty with fewer than 2
    pressures; without "inversion" with fewer than 3 pressures or 2
    temperatures, without "rising" with one temperature."""
    p = np.asarray(p, dtype=np.float64)
    t = np.asarray(t, dtype=np.float64)
    if p.size < 2:
        return []
    layers = np.argsort(p, kind="stable")
    hot = np.argsort(t, kind="stable")  # hot[j]: the index of the j-th coldest temperature
    out = [layered(f"isothermal T={t[j]:g} K", p, t, layers, np.full(p.size, j), **options) for j in hot]
    if t.size >= 2:
        x = np.arange(p.size) / (p.size - 1)
        out.append(layered("rising", p, t, layers, hot[np.rint(x * (t.size - 1)).astype(int)], **options))
        if p.size >= 3:
            v_shape = hot[np.rint(np.abs(2.0 * x - 1.0) * (t.size - 1)).astype(int)]
            out.append(layered("inversion", p, t, layers, v_shape, **options))
    return out


def gauss_mu(angles=ANGLES):
    """Gauss-Legendre points and weights of mu on [0, 1]."""
    x, w = np.polynomial.legendre.leggauss(angles)
    return (x + 1.0) / 2.0, w / 2.0


def radiation(s, w, source, surface, atmosphere, mu, mu_weights):
    """(transmission, flux, transit) of an atmosphere over the last axis of
    `s`, added with the weights `w` (adding up to 1): line-by-line with s
    the layers' cross-sections at the points of a bin and w their widths'
    shares, correlated-k with s their k at the g-points and w the weights.

    s: (..., layers, n) in cm^2/molecule; w: (..., n); source: the layers'
    Planck function (..., layers, n) or (..., layers, 1), surface the
    surface's (..., n) or (..., 1), W m^-2 sr^-1 (cm^-1)^-1; mu, mu_weights
    the quadrature in mu. Returns the transmissions to the bottom of each
    layer (..., layers), the flux at the top (...) in W m^-2 (cm^-1)^-1,
    and each chord's transmission (..., chords)."""
    s = np.asarray(s, dtype=np.float64)
    depth = np.cumsum(s * atmosphere.column[:, None], axis=-2)  # the optical depth to each layer's bottom
    transmission = np.sum(w[..., None, :] * np.exp(-depth), axis=-1)
    intensity = 0.0
    for m, wm in zip(mu, mu_weights):
        e = np.exp(-depth / m)
        above = np.concatenate((np.ones_like(e[..., :1, :]), e[..., :-1, :]), axis=-2)
        emitted = np.sum(source * (above - e), axis=-2) + surface * e[..., -1, :]
        intensity = intensity + 2.0 * math.pi * wm * m * emitted
    flux = np.sum(w * intensity, axis=-1)
    chords = np.exp(-np.einsum("il,...ln->...in", atmosphere.chord, s))
    transit = np.sum(w[..., None, :] * chords, axis=-1)
    return transmission, flux, transit


def errors_of(quantity, table, exact):
    """The error per bin of one quantity (see UNITS)."""
    if quantity == "flux":
        return np.abs(table - exact) / exact
    return np.max(np.abs(table - exact), axis=-1)


def through_atmospheres(sigma, wavenumber, bin_edges, atmospheres, tables, *, dims=("p", "t", "wavenumber"),
                        angles=ANGLES, floor_points=FLOOR_POINTS):
    """Line-by-line, each table by correlated-k, and the floor, through each
    atmosphere, a block of bins at a time.

    sigma: the cross-sections (cm^2/molecule) on dims (p, t, wavenumber),
    NumPy, a DataArray, lazily loaded or Dask-backed; atmospheres from
    standard_atmospheres() on its axes (their indices are into sigma's
    axes); tables: name -> (k on (p, t, bin, g) in cm^2/molecule, weights).

    Returns {atmosphere name: {quantity: {"lbl": values, name: values for
    each table and "floor"}}}, each (bins, ...) as radiation() gives them
    per bin, and the errors {atmosphere name: {quantity: {name: (bins,)}}}.
    """
    xr = _xarray()
    if isinstance(sigma, xr.DataArray):
        sigma = sigma.transpose(*dims)
    job = _Job(xr, sigma, wavenumber, bin_edges, dims[2], None if isinstance(sigma, xr.DataArray) else dims,
               "through_atmospheres")
    n_p, n_t = job.S.shape[0], job.S.shape[1]
    mu, mu_w = gauss_mu(angles)
    floor_g = (np.arange(floor_points) + 0.5) / floor_points
    floor_w = np.full(floor_points, 1.0 / floor_points)
    names = list(tables) + ["floor"]
    values = {a.name: {q: {n: [] for n in ["lbl"] + names} for q in QUANTITIES} for a in atmospheres}
    width = job.cells.width
    start = job.cells.start
    temperatures = np.unique(np.concatenate([a.temperature for a in atmospheres] + [[a.surface for a in atmospheres]]))
    for b0, b1 in job.blocks:
        block, c0 = job.spectra(b0, b1)
        rows = _rows(block.values, job.rows)
        _, floor_k = _sorted_block(rows, job.cells.part(b0, b1), floor_g, floor_w, "mean", threads=1)
        floor_k = floor_k.reshape(n_p, n_t, b1 - b0, floor_points)
        cube = rows.reshape(n_p, n_t, -1)
        for b in range(b0, b1):
            w = width[start[b]:start[b + 1]]
            first = int(job.first[b]) - c0
            points = slice(first, first + len(w))
            share = w / math.fsum(w)
            nu = job.wavenumber[c0 + first:c0 + first + len(w)]
            B = {T: planck(nu, T) for T in temperatures}
            mean_B = {T: float(np.sum(share * B[T])) for T in temperatures}
            for a in atmospheres:
                s = cube[a.p_index, a.t_index][:, points]
                source = np.stack([B[T] for T in a.temperature])
                results = {"lbl": radiation(s, share, source, B[a.surface], a, mu, mu_w)}
                bar_source = np.array([[mean_B[T]] for T in a.temperature])
                bar_surface = np.array([mean_B[a.surface]])
                for name in names:
                    if name == "floor":
                        k, weights = floor_k[a.p_index, a.t_index, b - b0], floor_w
                    else:
                        k, weights = tables[name][0][a.p_index, a.t_index, b], tables[name][1]
                    results[name] = radiation(k, np.asarray(weights), bar_source, bar_surface, a, mu, mu_w)
                for i, q in enumerate(QUANTITIES):
                    for name, r in results.items():
                        values[a.name][q][name].append(r[i])
    for a in values.values():
        for q in a.values():
            for name in q:
                q[name] = np.array(q[name])
    errors = {a: {q: {n: errors_of(q, v[q][n], v[q]["lbl"]) for n in names} for q in QUANTITIES}
              for a, v in values.items()}
    return values, errors


def _xarray():
    from .optional import require

    return require("xarray", "expfit.accuracy")


def table_transmission(k, weights, amount):
    """sum over j of w_j exp(-k_j u): k (..., g), amount (..., n)."""
    out = np.zeros(np.broadcast_shapes(k.shape[:-1] + (1,), amount.shape))
    for j, w in enumerate(weights):
        out += w * np.exp(-k[..., j, None] * amount)
    return out


def rebuilt(k, coordinate, axis, scheme):
    """k at each interior node of `axis` (0: p, 1: T) rebuilt from the two
    nodes either side, linear in `coordinate` (ln p, or T), in ln k
    ("log k") or in k ("k"): shape of k with 2 nodes fewer on `axis`."""
    x = np.asarray(coordinate, dtype=np.float64)
    a = (x[1:-1] - x[:-2]) / (x[2:] - x[:-2])
    shape = [1] * k.ndim
    shape[axis] = a.size
    a = a.reshape(shape)
    lower = np.take(k, np.arange(0, k.shape[axis] - 2), axis=axis)
    upper = np.take(k, np.arange(2, k.shape[axis]), axis=axis)
    if scheme == "k":
        return (1.0 - a) * lower + a * upper
    if scheme != "log k":
        raise ValueError(f"scheme must be 'log k' or 'k', got {scheme!r}")
    with np.errstate(divide="ignore", invalid="ignore"):
        out = np.exp((1.0 - a) * np.log(lower) + a * np.log(upper))
    # A k of 0 (a transparent bin) on either side: 0, as ln k is -inf there.
    return np.where((lower == 0.0) | (upper == 0.0), 0.0, out)


def interpolation_error(k, weights, p, t, amount, exact):
    """The largest transmission error at each interior node of each axis
    with the table's k there rebuilt from its neighbours (rebuilt()).

    k: (p, t, bin, g); p (bar) and t (K) ascending; amount and exact: the
    amounts and the exact band transmission of each node and bin, (p, t,
    bin, n). Returns {"p" or "t": {scheme: (nodes - 2, ..., bin) errors}}
    for each axis of 3 or more nodes."""
    out = {}
    for axis, name, coordinate in ((0, "p", np.log(p)), (1, "t", np.asarray(t, dtype=np.float64))):
        if k.shape[axis] < 3:
            continue
        inner = np.arange(1, k.shape[axis] - 1)
        u = np.take(amount, inner, axis=axis)
        e = np.take(exact, inner, axis=axis)
        out[name] = {scheme: np.max(np.abs(table_transmission(rebuilt(k, coordinate, axis, scheme), weights, u) - e),
                                    axis=-1) for scheme in SCHEMES}
    return out


def summary(values):
    """median and worst of the finite values, or None for each."""
    v = np.asarray(values, dtype=np.float64)
    v = v[np.isfinite(v)]
    if v.size == 0:
        return {"median": None, "worst": None}
    return {"median": float(np.median(v)), "worst": float(np.max(v))}


def compared(fit, sort, floor=None):
    """The errors of the fitted and the sorted table side by side: median
    and worst of each, the share of the bins where the fit's error is the
    smaller, the median of the per-bin ratio sort / fit, and with a floor
    each table's median over the floor's."""
    fit = np.asarray(fit, dtype=np.float64)
    sort = np.asarray(sort, dtype=np.float64)
    both = np.isfinite(fit) & np.isfinite(sort)
    out = {"fit": summary(fit), "sort": summary(sort)}
    if both.any():
        out["fit_beats_sort"] = float(np.mean(fit[both] < sort[both]))
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = sort[both] / fit[both]
        ratio = ratio[np.isfinite(ratio)]
        out["median_ratio_sort_over_fit"] = float(np.median(ratio)) if ratio.size else None
    if floor is not None:
        out["floor"] = summary(floor)
        base = out["floor"]["median"]
        for name in ("fit", "sort"):
            m = out[name]["median"]
            out[f"{name}_over_floor"] = m / base if m is not None and base else None
    return out


def verdict(report):
    """One line: which table is better for which use, by the medians."""
    uses = [("homogeneous paths", report["homogeneous"])]
    for q, label in (("transmission", "column transmission"), ("flux", "fluxes"), ("transit", "transit")):
        if q in report.get("all_atmospheres", {}):
            uses.append((label, report["all_atmospheres"][q]))
    for axis, label in (("p", "an interpolated grid"),):
        if axis in report.get("interpolation", {}):
            uses.append((label, report["interpolation"][axis]["log k"]))
    better = {"fit": [], "sort": [], "tie": []}
    for label, entry in uses:
        f, s = entry["fit"]["median"], entry["sort"]["median"]
        if f is None or s is None:
            continue
        if f < s * (1.0 - TIE):
            better["fit"].append(label)
        elif s < f * (1.0 - TIE):
            better["sort"].append(label)
        else:
            better["tie"].append(label)
    parts = []
    if better["fit"]:
        parts.append("the fitted table is better for " + ", ".join(better["fit"]))
    if better["sort"]:
        parts.append("the sorted table for " + ", ".join(better["sort"]))
    if better["tie"]:
        parts.append("they tie (within 5 %) for " + ", ".join(better["tie"]))
    return "; ".join(parts) if parts else "no comparison"


# Medians within 5 % of each other are a tie.
TIE = 0.05


def vmr_for(amount, exact, column):
    """The mixing ratio at which the whole column of an atmosphere
    transmits 1/e in the median bin: amount and exact are the amounts and
    the exact band transmissions (..., n) of the cells at the bottom
    layer's pressure, column the atmosphere's whole column at a mixing
    ratio of 1 (molecule cm^-2); at most 1. So the weaker half of a bin's
    k-distribution reaches the bottom and the stronger half is absorbed
    above it: the atmosphere spans thin to thick."""
    u = np.asarray(amount, dtype=np.float64).reshape(-1, np.shape(amount)[-1])
    t = np.asarray(exact, dtype=np.float64).reshape(u.shape)
    found = []
    for ui, ti in zip(u, t):
        below = np.flatnonzero(ti < math.exp(-1.0))
        if below.size == 0 or below[0] == 0 or not np.all(np.isfinite(ui)):
            continue
        i = below[0]
        if ti[i] <= 0.0:
            found.append(ui[i])
            continue
        # ln T is nearly linear in ln u between two close amounts.
        x0, x1 = math.log(ui[i - 1]), math.log(ui[i])
        y0, y1 = math.log(ti[i - 1]), math.log(ti[i])
        found.append(math.exp(x0 + (-1.0 - y0) * (x1 - x0) / (y1 - y0)))
    if not found:
        return VMR
    return min(1.0, float(np.median(found)) / column)


def host_report(sigma, bin_edges, p, t, amount, exact, homogeneous, tables, *, dims=("p", "t", "wavenumber"),
                vmr=None, gravity=GRAVITY, mean_mass=MEAN_MASS, radius=RADIUS, angles=ANGLES,
                floor_points=FLOOR_POINTS):
    """The whole comparison of a fitted and a sorted table where hosts use
    them, for python3 -m expfit.xsec --compare.

    sigma: the cross-sections on dims; p (bar) and t (K): its axes;
    amount, exact: the amounts and exact band transmissions per cell and bin
    (p, t, bin, n); homogeneous: {"fit": errors, "sort": errors} per cell
    and bin at those amounts; tables: {"fit": (k, weights), "sort": (k,
    weights)}, k on (p, t, bin, g). vmr None: vmr_for() the "rising"
    atmosphere (or the first).

    Returns (report, arrays): the report as plain data for JSON (with its
    "verdict"), and the per-bin errors {name: (dims, values)} for a
    Dataset."""
    p = np.asarray(p, dtype=np.float64)
    t = np.asarray(t, dtype=np.float64)
    options = {"gravity": gravity, "mean_mass": mean_mass, "radius": radius}
    chosen = "given"
    atmospheres = standard_atmospheres(p, t, vmr=1.0, **options)
    if vmr is None and atmospheres:
        deepest = int(np.argmax(p))
        reference = next((a for a in atmospheres if a.name == "rising"), atmospheres[0])
        vmr = vmr_for(amount[deepest], exact[deepest], float(np.sum(reference.column)))
        chosen = "automatic: the whole column of the rising atmosphere transmits 1/e in the median bin"
    elif vmr is None:
        vmr = VMR
    atmospheres = standard_atmospheres(p, t, vmr=vmr, **options)
    report = {
        "settings": {"vmr": vmr, "vmr_chosen": chosen, "gravity_m_s-2": gravity, "mean_mass_amu": mean_mass,
                     "radius_m": radius, "angles": angles, "floor_points": floor_points,
                     "surface": "black, at the bottom layer's temperature",
                     "layers": "one per pressure node, top first, bounded at the geometric means"},
        "units": {"homogeneous": "largest |T - T_exact| over the amounts of each cell and bin", **UNITS,
                  "interpolation": "largest |T - T_exact| over the amounts at a node rebuilt from its neighbours"},
        "homogeneous": compared(homogeneous["fit"], homogeneous["sort"]),
        "atmospheres": {},
        "all_atmospheres": {},
        "interpolation": {"readers": {s: f"{r} (its default)" for s, r in SCHEMES.items()}},
    }
    arrays = {}
    if atmospheres:
        _, errors = through_atmospheres(sigma, None, bin_edges, atmospheres, tables, dims=dims, angles=angles,
                                        floor_points=floor_points)
        names = [a.name for a in atmospheres]
        for a in atmospheres:
            entry = {"layers": a.describe()}
            for q in QUANTITIES:
                e = errors[a.name][q]
                entry[q] = compared(e["fit"], e["sort"], e["floor"])
            report["atmospheres"][a.name] = entry
        for q in QUANTITIES:
            # An isothermal atmosphere above a surface at its temperature
            # emits the Planck function whatever its opacity: no test of a
            # table's fluxes.
            use = [n for n in names if q != "flux" or not n.startswith("isothermal")]
            if not use:
                continue
            report["all_atmospheres"][q] = compared(*(np.concatenate([errors[n][q][x] for n in use])
                                                      for x in ("fit", "sort", "floor")))
            report["all_atmospheres"][q]["atmospheres"] = use
        for q in QUANTITIES:
            for x in ("fit", "sort", "floor"):
                arrays[f"{q}_error_{x}"] = (("atmosphere", "bin"), np.stack([errors[n][q][x] for n in names]))
        arrays["atmosphere"] = (("atmosphere",), np.array(names, dtype=str))
    # The interpolation on ascending axes.
    p_order, t_order = np.argsort(p, kind="stable"), np.argsort(t, kind="stable")

    def ordered(a):
        return np.take(np.take(a, p_order, axis=0), t_order, axis=1)

    u, e = ordered(amount), ordered(exact)
    rebuilt_errors = {name: interpolation_error(ordered(k), w, p[p_order], t[t_order], u, e)
                      for name, (k, w) in tables.items()}
    for axis in ("p", "t"):
        if axis not in rebuilt_errors["fit"]:
            continue
        inner = slice(1, -1)
        alone = {name: ordered(homogeneous[name])[(inner,) if axis == "p" else (slice(None), inner)]
                 for name in ("fit", "sort")}
        entry = {"table_alone": compared(alone["fit"], alone["sort"])}
        for scheme in SCHEMES:
            entry[scheme] = compared(rebuilt_errors["fit"][axis][scheme], rebuilt_errors["sort"][axis][scheme])
            for name in ("fit", "sort"):
                # On the cube's (p, t, bin), NaN at the axis' outer nodes.
                full = np.full(amount.shape[:-1], np.nan)
                inside = p_order[inner] if axis == "p" else p_order
                across = t_order if axis == "p" else t_order[inner]
                full[np.ix_(inside, across)] = rebuilt_errors[name][axis][scheme]
                arrays[f"interpolation_error_{axis}_{scheme.replace(' ', '')}_{name}"] = (("p", "t", "bin"), full)
        report["interpolation"][axis] = entry
    report["verdict"] = verdict(report)
    return report, arrays


def figure(report, arrays, centres, homogeneous):
    """The report's picture: per bin, the homogeneous error of both tables
    (the median over the cells), the flux and transit errors of both and of
    the floor in the inversion (else the rising, else the first)
    atmosphere, and the interpolation error of both over the pressure axis
    (the median over the nodes left out, in ln k) beside the tables' own
    error at those nodes; the verdict as the title."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(11.0, 8.0), dpi=100, layout="constrained")
    axes = fig.subplots(2, 2, sharex=True)
    colours = {"fit": "#0072B2", "sort": "#E69F00", "floor": "0.35"}
    labels = {"fit": "fitted", "sort": "sorted", "floor": "floor (sorted k(g), %d points)"
              % report["settings"]["floor_points"]}

    def median_over_cells(values):
        v = np.asarray(values, dtype=np.float64).reshape(-1, len(centres))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # a bin of NaN alone stays NaN
            return np.nanmedian(v, axis=0)

    def draw(ax, series, ylabel, title):
        shown = False
        for name, values, style in series:
            v = np.asarray(values, dtype=np.float64)
            if np.any(np.isfinite(v) & (v > 0)):
                ax.plot(centres, np.where(v > 0, v, np.nan), color=colours[name], linestyle=style, linewidth=1.2,
                        label=labels[name] + ("" if style == "-" else ", table alone"))
                shown = True
        if shown:
            ax.set_yscale("log")
            ax.legend(fontsize="x-small")
        else:
            ax.text(0.5, 0.5, "no errors to show", transform=ax.transAxes, ha="center")
        ax.set_ylabel(ylabel)
        ax.set_title(title, fontsize="small")
        ax.grid(True, which="major", color="0.9")

    draw(axes[0, 0], [(n, median_over_cells(homogeneous[n]), "-") for n in ("fit", "sort")],
         "largest |T - T$_{exact}$| (median over cells)", "homogeneous paths")
    names = list(arrays["atmosphere"][1]) if "atmosphere" in arrays else []
    shown = next((n for n in ("inversion", "rising") if n in names), names[0] if names else None)
    if shown is not None:
        i = names.index(shown)
        draw(axes[0, 1], [(n, arrays[f"flux_error_{n}"][1][i], "-") for n in ("fit", "sort", "floor")],
             "|F - F$_{lbl}$| / F$_{lbl}$ at the top", f"thermal emission, {shown} atmosphere")
        draw(axes[1, 0], [(n, arrays[f"transit_error_{n}"][1][i], "-") for n in ("fit", "sort", "floor")],
             "largest |T - T$_{lbl}$| over the chords", f"transit chords, {shown} atmosphere")
    else:
        for ax in (axes[0, 1], axes[1, 0]):
            ax.text(0.5, 0.5, "one pressure: no atmosphere", transform=ax.transAxes, ha="center")
    if "interpolation_error_p_logk_fit" in arrays:
        series = [(n, median_over_cells(arrays[f"interpolation_error_p_logk_{n}"][1]), "-") for n in ("fit", "sort")]
        inner = np.isfinite(arrays["interpolation_error_p_logk_fit"][1])
        series += [(n, median_over_cells(np.where(inner, homogeneous[n], np.nan)), "--") for n in ("fit", "sort")]
        draw(axes[1, 1], series, "largest |T - T$_{exact}$| (median over nodes)",
             "a pressure node rebuilt from its neighbours (ln k, linear in ln p)")
    else:
        axes[1, 1].text(0.5, 0.5, "fewer than 3 pressures: no interpolation", transform=axes[1, 1].transAxes,
                        ha="center")
    for ax in axes[1]:
        ax.set_xlabel("bin centre (cm$^{-1}$)")
    fig.suptitle(report["verdict"], fontsize="medium", wrap=True)
    return fig
