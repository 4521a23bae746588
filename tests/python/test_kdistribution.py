"""examples/kdistribution.py on the bundled example: its table against the
exact k(g) of the Malkmus band, computed here another way (nodes from the
eigenvalues of the Jacobi matrix, k(g) by Newton steps on the density)."""

import math
import re
import subprocess
import sys

import matplotlib.image
import numpy as np

import expfit
from conftest import EXAMPLE

SCRIPT = EXAMPLE.parent / "kdistribution.py"
S, B = 2.4, 0.055  # the band of the bundled example


def g_of_k(k):
    a = 0.5 * math.sqrt(math.pi * B * S)
    b = 0.5 * math.sqrt(math.pi * B / S)
    return 0.5 * math.erfc(a / math.sqrt(k) - b * math.sqrt(k)) + 0.5 * math.exp(math.pi * B) * math.erfc(
        a / math.sqrt(k) + b * math.sqrt(k))


def density(k):
    """dg/dk of the Malkmus band."""
    return 0.5 * math.sqrt(B * S) * k ** -1.5 * math.exp(math.pi * B / 4.0 * (2.0 - k / S - S / k))


def k_of_g(g):
    """Newton steps on log k, kept inside a bracket that shrinks."""
    lo, hi, x = math.log(S) - 50.0, math.log(S) + 50.0, math.log(S)
    while True:
        k = math.exp(x)
        r = g_of_k(k) - g
        if r == 0.0:
            return k
        if r < 0.0:
            lo = x
        else:
            hi = x
        after = x - r / (k * density(k))
        if not lo < after < hi:
            after = 0.5 * (lo + hi)
        if abs(after - x) <= 1e-14:
            return math.exp(after)
        x = after


def gauss_legendre_nodes(n):
    """Nodes on [0, 1], ascending: eigenvalues of the Jacobi matrix of the
    Legendre polynomials."""
    if n == 1:
        return np.array([0.5])
    j = np.arange(1, n)
    beta = j / np.sqrt(4.0 * j * j - 1.0)
    x = np.linalg.eigvalsh(np.diag(beta, 1) + np.diag(beta, -1))
    return (x + 1.0) / 2.0


def test_table_of_the_bundled_example(tmp_path):
    out = tmp_path / "k.png"
    p = subprocess.run([sys.executable, str(SCRIPT), "--band", "example", "--plot", str(out)],
                       capture_output=True, text=True, cwd=tmp_path)
    assert p.returncode == 0, p.stderr
    levels = re.findall(r"^(\d+) terms?: fitted/exact from (\S+) to (\S+), (\d+) of (\d+) within 2 %\n"
                        r".*\n((?:  .*\n)+)", p.stdout, re.M)
    assert [int(lv[0]) for lv in levels] == [1, 2, 4, 8, 16]
    fit = expfit.fit(*expfit.read(EXAMPLE))
    for (terms, lowest, highest, close, count, table), level in zip(levels, fit.levels):
        rows = [[float(x) for x in line.split()] for line in table.splitlines()]
        assert len(rows) == int(count) == level.terms
        ratios = []
        for (g, exact, fitted, ratio), node, k in zip(rows, gauss_legendre_nodes(level.terms), level.exponents):
            assert abs(g - node) <= 5e-7
            assert math.isclose(exact, k_of_g(node), rel_tol=1e-6)
            assert math.isclose(fitted, k, rel_tol=1e-6)
            ratios.append(k / k_of_g(node))
            assert abs(ratio - ratios[-1]) <= 5e-5
        # The bound the script reports is the one that holds.
        assert (float(lowest), float(highest)) == (round(min(ratios), 3), round(max(ratios), 3))
        assert int(close) == sum(abs(r - 1.0) <= 0.02 for r in ratios)
    image = matplotlib.image.imread(out)
    assert image.ndim == 3 and image[..., :3].std() > 0.05
