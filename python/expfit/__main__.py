"""python3 -m expfit FILE...: fits transmission tables and shows the fits.

Each FILE is read like kabsmain's methane_trans.dat and fitted with the
library's settings (--terms, --quadrature, --tolerance, --measure,
--frame): by default the general frame, at levels of 1, 2, 4, 8 and 16
terms on Gauss-Legendre quadratures; --frame program gives kabsmain's own
figures. Standard output gets a table of the summary figures of each level
per file; --json and --csv write every level; --plot draws the fits. A file that
cannot be read or fitted is reported on standard error with its error, and
the others go on.

Every file the command writes is whole or as it was: it is written beside
its place under another name, and once every output is written they are
renamed into place together. The files are written before the table, and a
closed or full standard output or error ends only what goes there.
Control-C drops the files not yet fitted and ends the command at once,
leaving every output as it was. The exit statuses are in STATUSES (and
--help).
"""

import argparse
import concurrent.futures
import csv
import functools
import io
import json
import math
import os
import sys
from pathlib import Path

import tqdm

import expfit
from expfit import _command, _expfit
from expfit.atomic import check_folder, check_targets, signals_held, together
from expfit.errors import TABLE_PAIRS, curve_hint

PROG = "python3 -m expfit"
PLOT_SUFFIXES = (".png", ".svg", ".pdf")
# From this many files on, a terminal on standard error gets a progress bar.
MANY = 10
# The levels when --terms is not given, as the library's.
DEFAULT_TERMS = (1, 2, 4, 8, 16)
# Characters of a bad line shown, as in the reader's diagnostics.
SHOWN_LENGTH = 60
STATUSES = """exit status: 0 every file fitted and every output written; 1 some files could not be read or
fitted (reported on standard error), or standard output was lost, and the outputs were written;
2 nothing done, every output as it was (bad arguments, an output that cannot be written, such as
on a full disk, memory exhausted); 130 control-C. SIGTERM and SIGHUP end the command by that
signal (a shell shows 143 and 129). Whatever stops it, each output is whole or as it was, and no
temporary file is left. The outputs of a run are put in place together, under a lock on their
folders: two runs writing the same outputs leave those of one run, the one that ends last. A
signal that comes once they are being renamed into place is ignored: the run ends with its own
status, so that 130 (or the end by a signal) always means every output as it was."""


def term_counts(text):
    """--terms: term counts separated by commas, e.g. 1,2,4,8,16."""
    try:
        counts = tuple(int(k) for k in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"needs term counts separated by commas, e.g. 1,2,4,8,16, got {text!r}")
    return counts


def tolerance_value(text):
    """--tolerance: a positive number."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (0.0 < value < math.inf):
        raise argparse.ArgumentTypeError(f"needs a positive number, got {text!r}")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Fits exponential sums to transmission tables (any number of pairs of "
        "absorber amount and transmission, read by kabsmain's rules for methane_trans.dat; "
        "--frame program reads 60 as kabsmain does) and prints the "
        "summary figure of each level, in units of 1E-4. The command is a client of the "
        "library and fits as it does by default: in the general frame, free of the amounts' "
        "unit, with Gauss-Legendre quadratures to full precision and saturated readings "
        "(a transmission of 0 or below) left out. --frame program gives kabsmain's own "
        "figures, bit for bit.",
        epilog="A file that cannot be read or fitted is reported on standard error and the "
        "others go on; the exit status is then 1. A level without a figure (an infinite "
        "error, a figure beyond the 32-bit range) shows ***** in the table, null in --json "
        "and an empty field in --csv; an infinite error is null in --json. A level that a "
        "tolerance left unfitted is blank in the table. " + STATUSES,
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
                   help="fit on N threads; 0, the default, one per hardware thread")
    p.add_argument("--terms", metavar="K,K,...", type=term_counts, default=None,
                   help="the term count of each level, in order, each 1 to 128 (default 1,2,4,8,16)")
    p.add_argument("--quadrature", choices=("gauss-legendre", "split-gauss-legendre", "petitradtrans"),
                   default="gauss-legendre",
                   help="the g-quadrature of every level: gauss-legendre on [0, 1] (the default), or "
                   "split-gauss-legendre (also named petitradtrans): half the points on [0, 0.9], "
                   "half on [0.9, 1], each count even")
    p.add_argument("--tolerance", metavar="X", type=tolerance_value, default=None,
                   help="fit the levels in order and stop at the first whose measure is at most X")
    p.add_argument("--measure", choices=("error", "max"), default="error",
                   help="what --tolerance is compared with: the level's error (the default) or the "
                   "largest absolute difference between model and transmission")
    p.add_argument("--frame", choices=("general", "program"), default="general",
                   help="general (the default), or program: kabsmain's frame, 60 points, levels of "
                   "1, 2, 4, 8 and 16 terms on its six-decimal weights, its figures bit for bit "
                   "(takes neither --terms nor --quadrature)")
    p.add_argument("--version", action="version", version=f"%(prog)s {expfit.__version__}")
    args = p.parse_args(argv)
    if args.threads < 0:
        p.error("-j N needs N of at least 0")
    if args.threads == 0:
        args.threads = os.cpu_count() or 1
    if args.plot is not None and Path(args.plot).suffix.lower() not in PLOT_SUFFIXES:
        p.error("--plot OUT must end in .png, .svg or .pdf")
    args.settings = {"terms": args.terms, "quadrature": args.quadrature, "tolerance": args.tolerance,
                     "measure": args.measure, "frame": args.frame}
    try:
        _expfit._levels(**args.settings)
    except (TypeError, ValueError) as e:
        p.error(f"{e}".replace("frame='program'", "--frame program").replace("terms ", "--terms ", 1))
    return args


def shown(text):
    """`text` with the bytes of a file name that the file system's encoding
    does not take (left by os.fsdecode as lone surrogates) as \\xNN escapes,
    so that it can be written anywhere."""
    encoding = sys.getfilesystemencoding()
    try:
        raw = text.encode(encoding, "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("ascii", "backslashreplace").decode("ascii")
    return raw.decode(encoding, "backslashreplace")


class Result:
    """One file: its curve and fit, or the error that stopped it."""

    def __init__(self, name):
        self.name = name
        self.amount = self.transmission = self.fit = self.error = None


# The lines of a file looked through for decimal commas: a table is rarely
# longer, and a longer file has shown them before.
COMMA_LINES = 100_000


def comma_hint(name):
    """The hint of the first line of the regular file `name` that looks
    written with decimal commas ("0,5 0,93" reads as amount 0 and
    transmission 5), as kabsmain gives it; else None. Another kind of file (a
    FIFO) is not read twice."""
    try:
        if not os.path.isfile(name):
            return None
        with open(name, "rb") as f:
            for number, line in enumerate(f, 1):
                if number > COMMA_LINES:
                    return None
                hint = _expfit._comma_hint(number, line.rstrip(b"\n").decode("utf-8", "replace"))
                if hint is not None:
                    return hint
    except OSError:
        return None
    return None


def fit_file(name, settings):
    r = Result(name)
    try:
        # kabsmain's 60 pairs in its frame; every pair of the file otherwise.
        r.amount, r.transmission = expfit.read(name, pairs=TABLE_PAIRS if settings["frame"] == "program" else None)
        r.fit = _expfit.fit(r.amount, r.transmission, **settings)
    except expfit.CurveError as e:
        # Decimal commas first, whatever else went wrong, as in kabsmain;
        # then what the values tell of the file's pairs.
        hint = comma_hint(name) or curve_hint(e, r.amount, r.transmission, file=shown(os.fsdecode(name)))
        r.error = e if hint is None else expfit.CurveError(e.message, e.reason, e.point, hint)
    except (expfit.InputError, expfit.MathError, OSError) as e:
        r.error = e
    return r


def fit_files(names, threads, settings, err):
    """Reads and fits the files on threads (the fit releases the GIL), in
    input order, with a progress bar on `err` when it is a terminal. An
    exception here, as control-C's KeyboardInterrupt, drops the files not yet
    started and leaves without waiting for those being read (a FIFO may
    never end)."""
    # Made with the signals held: a KeyboardInterrupt inside tqdm's
    # constructor leaves a half-made bar whose finalizer prints a traceback.
    with signals_held():
        bar = tqdm.tqdm(total=len(names), file=err, unit="file", leave=False,
                        disable=None if len(names) >= MANY and err.isatty() else True)
    if threads is not None:
        # As in fit_many: more threads than files, or than a few per
        # processor, only take memory.
        threads = min(threads, len(names), _expfit.threads_per_core * (os.cpu_count() or 1))
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=threads)
    try:
        with bar:
            futures = [pool.submit(fit_file, name, settings) for name in names]
            for _ in concurrent.futures.as_completed(futures):
                bar.update(1)
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown()
    return [f.result() for f in futures]


def error_text(e):
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    return str(e)


def write_bytes(outputs, out, data):
    """The new file `out` of `outputs` holds `data`."""
    with outputs.open(out) as f:
        f.write(data)


def shown_line(text):
    """The text of a bad line as the diagnostics show it: its first
    SHOWN_LENGTH characters, followed by ... when it is longer (a line of
    10 MB makes no 10 MB JSON)."""
    return shown(text[:SHOWN_LENGTH]) + ("..." if len(text) > SHOWN_LENGTH else "")


def error_record(e):
    if isinstance(e, expfit.InputError):
        return {"message": shown(e.message), "number": e.number, "line": e.line, "text": shown_line(e.text),
                "text_length": len(e.text), "pair": e.pair, "hint": e.hint}
    if isinstance(e, expfit.MathError):
        return {"message": e.message, "number": e.number, "function": e.function, "kind": e.kind,
                "level": e.level, "point": e.point, "hint": e.hint}
    if isinstance(e, expfit.CurveError):
        return {"message": e.message, "reason": e.reason, "point": e.point, "hint": e.hint}
    return {"message": shown(error_text(e)), "errno": e.errno}


def finite_or_none(x):
    """JSON has no infinity: an infinite error (a zero transmission) is null."""
    return x if math.isfinite(x) else None


def write_json(outputs, results, out, settings):
    files = []
    for r in results:
        if r.error is not None:
            files.append({"file": shown(r.name), "error": error_record(r.error)})
            continue
        d = r.fit.to_dict()
        for level in d["levels"]:
            level["error"] = finite_or_none(level["error"])
            level["max_difference"] = finite_or_none(level["max_difference"])
        files.append({"file": shown(r.name), **d})
    settings = {**settings, "terms": list(settings["terms"] or DEFAULT_TERMS)}
    text = json.dumps({"version": expfit.__version__, "settings": settings, "files": files}, indent=1,
                      allow_nan=False) + "\n"
    write_bytes(outputs, out, text.encode("utf-8"))


def csv_field(value):
    """A CSV field: empty for a value that is None (a level without a figure)."""
    return "" if value is None else value


def figure_field(value):
    """A figure in the program's five columns: ***** when too wide or None."""
    text = "*****" if value is None else f"{value:5d}"
    return "*****" if len(text) > 5 else text


def write_csv(outputs, results, out):
    text = io.StringIO(newline="")
    w = csv.writer(text)
    w.writerow(["file", "level", "terms", "term", "weight", "exponent", "error", "iterations", "figure",
                "sample", "constrained", "max_difference", "converged"])
    for r in results:
        if r.error is not None:
            continue
        for L in r.fit.levels:
            for j, (k, wt, g, c) in enumerate(zip(L.exponents, L.weights, L.samples, L.constrained), start=1):
                w.writerow([shown(r.name), L.number, L.terms, j, repr(float(wt)), repr(float(k)),
                            repr(L.error), L.iterations, csv_field(L.figure), repr(float(g)), int(c),
                            repr(L.max_difference), int(L.converged)])
    write_bytes(outputs, out, text.getvalue().encode("utf-8"))


def plot_paths(out, results):
    """The file of each result (or FILE): OUT itself for one file or a PDF,
    else OUT-K.suffix with K the position of the file among the FILEs."""
    path = Path(out)
    if len(results) == 1 or path.suffix.lower() == ".pdf":
        return [path]
    return [path.with_name(f"{path.stem}-{k}{path.suffix}") for k in range(1, len(results) + 1)]


def write_plot(outputs, results, out, amount_unit=None):
    # matplotlib's compiled modules load with the signals held: an interrupt
    # inside an extension's initialisation is swallowed there, with a
    # traceback on standard error.
    with signals_held():
        from expfit import plot

    fitted = [(k, r) for k, r in enumerate(results) if r.error is None]
    if not fitted:
        return
    paths = plot_paths(out, results)

    def figure(r):
        return plot.figure(r.fit, r.amount, r.transmission, title=shown(Path(r.name).name), amount_unit=amount_unit)

    # matplotlib's writes with the signals held, each page on its own, so
    # that control-C comes between two pages, never inside one.
    if len(paths) == 1:
        plot.save([figure(r) for _, r in fitted], outputs.open(paths[0]), paths[0].suffix, step=signals_held)
        return
    for k, r in fitted:
        plot.save([figure(r)], outputs.open(paths[k]), paths[k].suffix, step=signals_held)


def check_outputs(args):
    """What is wrong with the outputs, before any file is read: a folder
    that is missing or cannot be written, an output that is an input or
    another output (through links too); None when nothing is."""
    named = [("--json", args.json), ("--csv", args.csv)]
    if args.plot is not None:
        named += [("--plot", str(path)) for path in plot_paths(args.plot, args.files)]
    try:
        for what, path in named:
            if path is not None:
                check_folder(path, what)
        check_targets(named, [name for name in args.files if os.path.exists(name)])
    except ValueError as e:
        return str(e)
    return None


def main(argv=None):
    """The command's body: its exit status (see expfit._command)."""
    out, err = _command.standard_streams()
    args = parse_args(argv)
    refused = check_outputs(args)
    if refused is not None:
        err.write(f"{PROG}: {shown(refused)}\n")
        return _command.NOTHING_DONE
    results = fit_files(args.files, args.threads, args.settings, err)

    failed = [r for r in results if r.error is not None]
    for r in failed:
        err.write(f"{PROG}: {shown(r.name)}: {shown(error_text(r.error))}\n")

    # The outputs are written, then put in place together: all of this run,
    # or, when one cannot be written, none (each as it was).
    outputs = ((args.json, functools.partial(write_json, settings=args.settings)),
               (args.csv, write_csv),
               (args.plot, functools.partial(write_plot, amount_unit=args.amount_unit)))
    try:
        with together(ending=True) as files:
            for path, write in outputs:
                if path is not None:
                    write(files, results, path)
    except OSError as e:
        several = sum(p is not None for p, _ in outputs) > 1
        what = "no output written, each left as it was" if several else "left as it was"
        err.write(f"{PROG}: {shown(_command.file_name(e, path))}: {shown(error_text(e))}; {what}\n")
        return _command.NOTHING_DONE
    except MemoryError:
        err.write(f"{PROG}: memory ran out writing the outputs; each is left as it was\n")
        return _command.NOTHING_DONE

    # A column a level, headed by its term count; blank where a tolerance
    # stopped before the level.
    terms = args.terms or DEFAULT_TERMS
    table = ["".join(f"{k:5d}" for k in terms) + "  RMS  file\n"]
    for r in results:
        if r.error is None:
            row = "".join(figure_field(L.figure) for L in r.fit.levels)
            row += " " * 5 * (len(terms) - len(r.fit.levels))
            table.append(f"{row}  E-4  {shown(r.name)}\n")
    out.write("".join(table))
    return _command.SOME_FAILED if failed or out.failed else _command.FITTED


if __name__ == "__main__":
    _command.run(main, PROG)
