#!/usr/bin/env python3
"""Throughput of fit_table: fit_many's threads against a Dask LocalCluster
of as many single-threaded worker processes, on the same cores, side by side
in one run.

The curves are those of bench_throughput.cpp in kind: Malkmus random bands
with S from 0.1 to 10 and B from 0.01 to 1, log-uniform from a seeded
generator, at 60 amounts log-spaced from 0.001 to 100. For each count N of
cores the process is bound to the first N cores (the cluster's workers
inherit that), and each repetition times the threads and then the cluster,
so that both see the same load of the machine. The cluster is started before
its timings; its start is reported apart.

Usage (with the package built in build/):
    PYTHONPATH=build/python python3 bench/bench_table.py [--curves 1000] [--repetitions 3] [--cores 1 2 4 15]
"""

import argparse
import math
import os
import statistics
import time

import numpy as np

import expfit

SPECIES_CURVES = 3_000_000  # 22 pressures x 27 temperatures x about 5,100 bins


def curves(n, seed=20240601):
    rng = np.random.default_rng(seed)
    S = np.exp(rng.uniform(math.log(0.1), math.log(10.0), n))
    B = np.exp(rng.uniform(math.log(0.01), math.log(1.0), n))
    u = 1.0e-3 * 10.0 ** (5 * np.arange(60) / 59.0)
    y = np.pi * B[:, None] / 2.0
    t = np.exp(-y * (np.sqrt(1.0 + 4.0 * S[:, None] * u / (np.pi * B[:, None])) - 1.0))
    return t, u


def timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--curves", type=int, default=1000)
    p.add_argument("--repetitions", type=int, default=3)
    p.add_argument("--cores", type=int, nargs="+", default=[1, 2, 4, 15])
    args = p.parse_args()

    import distributed

    t, u = curves(args.curves)
    grid = t.reshape(1, args.curves, 60)
    dims = ("x", "curve", "u")
    available = sorted(os.sched_getaffinity(0))
    reference = expfit.fit_table(u, grid, dims=dims)
    rows = []
    for n in args.cores:
        os.sched_setaffinity(0, available[:n])
        start = time.perf_counter()
        cluster = distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                           dashboard_address=None, silence_logs=50)
        client = distributed.Client(cluster)
        client.wait_for_workers(n)
        startup = time.perf_counter() - start
        threads, dask = [], []
        for _ in range(args.repetitions):
            threads.append(timed(lambda: expfit.fit_table(u, grid, dims=dims, threads=n)))
            ds = None

            def on_cluster():
                nonlocal ds
                ds = expfit.fit_table(u, grid, dims=dims, client=client)

            dask.append(timed(on_cluster))
            same = all(np.array_equal(ds[v].values, reference[v].values, equal_nan=ds[v].dtype.kind == "f")
                       for v in reference.data_vars)
            if not same:
                raise SystemExit(f"{n} workers: the cluster's table differs from the threads'")
        client.close()
        cluster.close()
        rows.append((n, args.curves / statistics.median(threads), args.curves / statistics.median(dask), startup,
                     max(threads) / min(threads), max(dask) / min(dask)))
        os.sched_setaffinity(0, available)

    print(f"{args.curves} curves, medians of {args.repetitions}; the same bits on threads and on the cluster\n")
    print("| cores | fit_many threads, fits/s | LocalCluster workers, fits/s | cluster / threads | cluster start |")
    print("|---|---|---|---|---|")
    for n, threads, dask, startup, spread_t, spread_d in rows:
        print(f"| {n} | {threads:,.0f} | {dask:,.0f} | {dask / threads:.2f} | {startup:.1f} s |")
    print("\nspread (slowest / fastest repetition): " + ", ".join(
        f"{n}: {st:.2f} threads, {sd:.2f} cluster" for n, _, _, _, st, sd in rows))
    n, threads, dask, *_ = rows[-1]
    print(f"\n{SPECIES_CURVES:,} curves on one machine of {n} cores: {SPECIES_CURVES / threads / 3600:.2f} h on "
          f"threads, {SPECIES_CURVES / dask / 3600:.2f} h on a cluster of {n} workers; on 10 such machines "
          f"{SPECIES_CURVES / (10 * dask) / 3600:.2f} h (the cluster's rate times 10)")


if __name__ == "__main__":
    main()
