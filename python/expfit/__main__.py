"""python3 -m expfit FILE...: fits transmission tables and shows the fits.

Each FILE is read like kabsmain's methane_trans.dat and fitted at the five
term levels. Standard output gets a table of the five summary figures per
file; --json and --csv write every level; --plot draws the fits. A file that
cannot be read or fitted is reported on standard error with its error, and
the others go on; the exit status is 1 when any file failed.
"""

import argparse
import concurrent.futures
import csv
import functools
import json
import math
import os
import sys
from pathlib import Path

import tqdm

import expfit

PROG = "python3 -m expfit"
PLOT_SUFFIXES = (".png", ".svg", ".pdf")
# From this many files on, a terminal on standard error gets a progress bar.
MANY = 10


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Fits exponential sums of 1, 2, 4, 8 and 16 terms to transmission "
        "tables (60 pairs of absorber amount and transmission, read like kabsmain's "
        "methane_trans.dat) and prints the summary figure of each level, in units of 1E-4.",
        epilog="A file that cannot be read or fitted is reported on standard error and the "
        "others go on; the exit status is then 1. A level without a figure (an infinite "
        "error, a figure beyond the 32-bit range) shows ***** in the table, null in --json "
        "and an empty field in --csv; an infinite error is null in --json.",
    )
    p.add_argument("files", nargs="+", metavar="FILE", help="transmission table")
    p.add_argument("--json", metavar="OUT", help="write every level of every file as JSON")
    p.add_argument("--csv", metavar="OUT", help="write every term of every level as CSV, one row a term")
    p.add_argument("--plot", metavar="OUT",
                   help="draw the fits: OUT.png or OUT.svg for one file (with several, "
                   "OUT-1.png, OUT-2.png, ... numbered as the FILEs), OUT.pdf one page per file")
    p.add_argument("--amount-unit", metavar="UNIT",
                   help="the unit of the absorber amounts, for the plot's axis (e.g. 'atm cm')")
    p.add_argument("-j", "--threads", metavar="N", type=int, default=0,
                   help="fit on N threads; 0, the default, one per processor")
    p.add_argument("--version", action="version", version=f"%(prog)s {expfit.__version__}")
    args = p.parse_args(argv)
    if args.threads < 0:
        p.error("-j N needs N of at least 0")
    if args.threads == 0:
        args.threads = os.cpu_count() or 1
    if args.plot is not None and Path(args.plot).suffix.lower() not in PLOT_SUFFIXES:
        p.error("--plot OUT must end in .png, .svg or .pdf")
    return args


class Result:
    """One file: its curve and fit, or the error that stopped it."""

    def __init__(self, name):
        self.name = name
        self.amount = self.transmission = self.fit = self.error = None


def fit_file(name):
    r = Result(name)
    try:
        r.amount, r.transmission = expfit.read(name)
        r.fit = expfit.fit(r.amount, r.transmission)
    except (expfit.InputError, expfit.MathError, OSError) as e:
        r.error = e
    return r


def fit_files(names, threads):
    """Reads and fits the files on threads (the fit releases the GIL), in
    input order."""
    bar = tqdm.tqdm(total=len(names), file=sys.stderr, unit="file", leave=False,
                    disable=None if len(names) >= MANY else True)
    with bar, concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        futures = [pool.submit(fit_file, name) for name in names]
        for _ in concurrent.futures.as_completed(futures):
            bar.update(1)
    return [f.result() for f in futures]


def error_text(e):
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return str(e)


def error_record(e):
    if isinstance(e, expfit.InputError):
        return {"message": e.message, "number": e.number, "line": e.line, "text": e.text, "pair": e.pair,
                "hint": e.hint}
    if isinstance(e, expfit.MathError):
        return {"message": e.message, "number": e.number, "function": e.function, "kind": e.kind,
                "level": e.level, "point": e.point, "hint": e.hint}
    return {"message": error_text(e), "errno": e.errno}


def finite_or_none(x):
    """JSON has no infinity: an infinite error (a zero transmission) is null."""
    return x if math.isfinite(x) else None


def write_json(results, out):
    files = []
    for r in results:
        if r.error is not None:
            files.append({"file": r.name, "error": error_record(r.error)})
            continue
        d = r.fit.to_dict()
        for level in d["levels"]:
            level["error"] = finite_or_none(level["error"])
        files.append({"file": r.name, **d})
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"version": expfit.__version__, "files": files}, f, indent=1, allow_nan=False)
        f.write("\n")


def csv_field(value):
    """A CSV field: empty for a value that is None (a level without a figure)."""
    return "" if value is None else value


def figure_field(value):
    """A figure in the program's five columns: ***** when too wide or None."""
    text = "*****" if value is None else f"{value:5d}"
    return "*****" if len(text) > 5 else text


def write_csv(results, out):
    with open(out, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "level", "terms", "term", "weight", "exponent", "error", "iterations", "figure"])
        for r in results:
            if r.error is not None:
                continue
            for L in r.fit.levels:
                for j, (k, wt) in enumerate(zip(L.exponents, L.weights), start=1):
                    w.writerow([r.name, L.number, L.terms, j, repr(float(wt)), repr(float(k)),
                                repr(L.error), L.iterations, csv_field(L.figure)])


def plot_paths(out, results):
    """The file of each fitted result: OUT itself for one file or a PDF,
    else OUT-K.suffix with K the position of the file among the FILEs."""
    path = Path(out)
    if len(results) == 1 or path.suffix.lower() == ".pdf":
        return [path]
    return [path.with_name(f"{path.stem}-{k}{path.suffix}") for k in range(1, len(results) + 1)]


def write_plot(results, out, amount_unit=None):
    from expfit import plot

    figures = {k: plot.figure(r.fit, r.amount, r.transmission, title=Path(r.name).name,
                              amount_unit=amount_unit)
               for k, r in enumerate(results) if r.error is None}
    if not figures:
        return
    paths = plot_paths(out, results)
    if len(paths) == 1:
        plot.save(list(figures.values()), paths[0])
    else:
        for k, fig in figures.items():
            plot.save([fig], paths[k])


def main(argv=None):
    args = parse_args(argv)
    results = fit_files(args.files, args.threads)

    print("    1    2    4    8   16  RMS  file")
    for r in results:
        if r.error is None:
            row = "".join(figure_field(L.figure) for L in r.fit.levels)
            print(f"{row}  E-4  {r.name}")
    sys.stdout.flush()
    failed = [r for r in results if r.error is not None]
    for r in failed:
        print(f"{PROG}: {r.name}: {error_text(r.error)}", file=sys.stderr)

    outputs = ((args.json, write_json), (args.csv, write_csv),
               (args.plot, functools.partial(write_plot, amount_unit=args.amount_unit)))
    for out, write in outputs:
        if out is None:
            continue
        try:
            write(results, out)
        except OSError as e:
            print(f"{PROG}: {out}: {error_text(e)}", file=sys.stderr)
            failed.append(e)
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
    except BrokenPipeError:
        # The reader of standard output is gone: end quietly, and keep the
        # interpreter's final flush from failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
