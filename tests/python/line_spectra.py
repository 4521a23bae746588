"""Synthetic line spectra for the tests, and the exact band transmissions
and sorted k-distributions computed here in NumPy and plain Python,
independently of the package."""

import math

import numpy as np


def lorentz_spectrum(wavenumber, centres, strengths, halfwidths):
    """Cross-sections of Lorentz lines at the wavenumbers: sum of
    S / pi * g / ((nu - nu0)^2 + g^2), a block of lines at a time."""
    sigma = np.zeros_like(wavenumber, dtype=np.float64)
    for i in range(0, len(centres), 64):
        c = centres[i:i + 64, None]
        g = halfwidths[i:i + 64, None]
        sigma += np.sum(strengths[i:i + 64, None] / np.pi * g / ((wavenumber[None] - c) ** 2 + g ** 2), axis=0)
    return sigma


def random_lines(rng, low, high, count, strength=(-23.0, -19.0), halfwidth=(0.02, 0.1)):
    """Line centres spread a little beyond [low, high], log-uniform
    strengths in cm/molecule and uniform half widths in cm^-1."""
    span = high - low
    centres = rng.uniform(low - 0.05 * span, high + 0.05 * span, count)
    strengths = 10.0 ** rng.uniform(*strength, count)
    halfwidths = rng.uniform(*halfwidth, count)
    return centres, strengths, halfwidths


def cell_widths(wavenumber, lo, hi):
    """Each point's share of the bin [lo, hi]: its cell, between the
    midpoints with its neighbours (the grid's ends closing the end cells),
    cut at the bin's edges."""
    nu = np.asarray(wavenumber, dtype=np.float64)
    left = np.concatenate(([nu[0]], (nu[1:] + nu[:-1]) / 2))
    right = np.concatenate(((nu[1:] + nu[:-1]) / 2, [nu[-1]]))
    return np.clip(np.minimum(right, hi) - np.maximum(left, lo), 0.0, None)


def exact_transmission(sigma, wavenumber, lo, hi, amount):
    """T(u) of one spectrum over [lo, hi], with fsum for the widths."""
    w = cell_widths(wavenumber, lo, hi)
    keep = w > 0
    e = np.exp(-np.outer(np.asarray(amount), sigma[keep]))
    return e @ w[keep] / math.fsum(w[keep])


def sorted_reference(sigma, width, samples, weights, rule):
    """The sorted k-distribution of one bin, by walking the sorted points and
    the g-intervals side by side in plain Python."""
    pairs = sorted(zip(sigma.tolist(), width.tolist()), key=lambda p: p[0])
    total = math.fsum(width)
    g_end = []
    acc = 0.0
    for _, w in pairs:
        acc += w / total
        g_end.append(acc)
    k = []
    if rule == "node":
        for g in samples:
            i = next((i for i, e in enumerate(g_end) if e >= g), len(pairs) - 1)
            k.append(pairs[i][0])
        return np.array(k)
    lo = 0.0
    for w in weights:
        hi = lo + w
        part = []
        start = 0.0
        for (s, _), end in zip(pairs, g_end):
            overlap = min(end, hi) - max(start, lo)
            if overlap > 0:
                part.append(s * overlap)
            start = end
        k.append(math.fsum(part) / w)
        lo = hi
    return np.array(k)


def interval_range_reference(sigma, width, weights):
    """The least and the greatest cross-section of the points whose share
    of g overlaps each g-interval, walking the sorted points in plain
    Python."""
    pairs = sorted(zip(sigma.tolist(), width.tolist()), key=lambda p: p[0])
    total = math.fsum(width)
    spans = []
    acc = 0.0
    for s, w in pairs:
        spans.append((acc, acc + w / total, s))
        acc += w / total
    lower, upper = [], []
    lo = 0.0
    for w in weights:
        hi = lo + w
        # An overlap of rounding alone (a point ending where the interval
        # starts) does not count.
        inside = [s for start, end, s in spans if min(end, hi) - max(start, lo) > 1e-9]
        lower.append(min(inside))
        upper.append(max(inside))
        lo = hi
    return np.array(lower), np.array(upper)
