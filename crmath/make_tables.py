#!/usr/bin/env python3
"""Prints the tables of the accurate phases, with their constants in comments:
exp gives EXP2WIDE and LN2_512 of exp_accurate.cpp, log gives LOGTAB and LN2
of log.cpp (python3 make_tables.py exp|log; tests/make_tables_test.py checks
the sources against it). Decimal arithmetic at 90 digits, whose exp and ln
are correctly rounded, then one rounding to the binary format of each
entry."""
import sys
from decimal import Decimal, getcontext

getcontext().prec = 90
LN2 = Decimal(2).ln()


def fixed(v, bits):
    """v * 2^bits rounded to the nearest integer."""
    return int((v * (Decimal(2) ** bits)).to_integral_value())


def hex64(v):
    return f"0x{v:016x}"


def wide(v):
    """{high 64, low 64, exponent, negative}: |v| = m * 2^(exponent - 127), m in [2^127, 2^128)."""
    if v == 0:
        return "{0, 0, 0, false}"
    neg = v < 0
    a = abs(v)
    e = 0
    while a >= 1:
        a /= 2
        e += 1
    while a < Decimal("0.5"):
        a *= 2
        e -= 1
    m = fixed(a, 128)  # a in [0.5, 1): m in [2^127, 2^128]
    if m == 1 << 128:
        m >>= 1
        e += 1
    return f"{{{hex64(m >> 64)}, {hex64(m & (2**64 - 1))}, {e - 1}, {'true' if neg else 'false'}}}"


LOGSPLIT = 106   # buckets from here on use m/2 and e + 1
LOGBITS = 12     # fractional bits of the short c


def log_c(i):
    """The short c of bucket i as an integer C, c = C / 2^LOGBITS."""
    if i == 0 or i == 255:
        return 1 << LOGBITS
    centre = 1 + (Decimal(i) + Decimal("0.5")) / 256
    scale = 2 if i >= LOGSPLIT else 1
    return int((Decimal(scale << LOGBITS) / centre).to_integral_value())


def main():
    what = sys.argv[1]
    if what == "exp":
        print("  // 2^(j/512) * 2^127, rounded: {high 64 bits, low 64 bits}")
        for j in range(512):
            t = fixed((Decimal(j) / 512 * LN2).exp(), 127)
            print(f"  {{{hex64(t >> 64)}, {hex64(t & (2**64 - 1))}}},")
        c = fixed(LN2 / 512, 189)
        print(f"  // ln2/512 * 2^189: {hex64(c >> 128)}, {hex64((c >> 64) & (2**64 - 1))}, {hex64(c & (2**64 - 1))}")
    elif what == "log":
        worst = Decimal(0)
        ratio = Decimal(0)  # of |T| + |log(1 + z)| to |log m'|, off buckets 0 and 255
        for i in range(256):
            C = log_c(i)
            c = Decimal(C) / (1 << LOGBITS)
            t = -c.ln()
            ends = [(m if i < LOGSPLIT else m / 2) for m in (1 + Decimal(i) / 256, 1 + Decimal(i + 1) / 256)]
            zs = [m * c - 1 for m in ends]
            worst = max(worst, *map(abs, zs))
            if 0 < i < 255:
                most = abs(t) + max(abs((1 + z).ln()) for z in zs)
                least = min(abs(m.ln()) for m in ends)
                ratio = max(ratio, most / least)
            print(f"  {{{C}, {wide(t)}}},")
        print(f"  // max |z| = {worst:.6e}, max (|T| + |log(1 + z)|)/|log m'| = {ratio:.4f}")
        print(f"  // ln2: {wide(LN2)}")


main()
