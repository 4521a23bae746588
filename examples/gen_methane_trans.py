#!/usr/bin/env python3
"""Writes methane_trans.dat: the band-averaged transmission of a methane band
from the Malkmus random band model, at 60 ascending, log-spaced absorber
amounts.

    T(u) = exp(-(pi*B/2) * (sqrt(1 + 4*S*u/(pi*B)) - 1))

S is the mean line intensity over the mean line spacing (per atm cm) and
B = 4*gamma/delta the line-width parameter (mean Lorentz half-width gamma over
the mean spacing delta). The values are those of a moderately strong band of
pressure-broadened lines near one atmosphere. The curve is linear in u for
small amounts (weak-line limit) and goes as exp(-sqrt(pi*B*S*u)) for large
amounts (strong-line limit).

Usage: python3 gen_methane_trans.py > methane_trans.dat
"""
import math

S = 2.4      # mean intensity / mean spacing, (atm cm)^-1
B = 0.055    # 4 * mean half-width / mean spacing
U0 = 1.0e-3  # smallest absorber amount, atm cm
DECADES = 5  # amounts from U0 to U0 * 10^DECADES


def transmission(u):
    y = math.pi * B / 2.0
    return math.exp(-y * (math.sqrt(1.0 + 4.0 * S * u / (math.pi * B)) - 1.0))


for i in range(60):
    u = U0 * 10.0 ** (DECADES * i / 59.0)
    print(f"{u:14.6E} {transmission(u):12.8f}")
