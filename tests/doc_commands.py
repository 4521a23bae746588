#!/usr/bin/env python3
"""Runs the commands and code blocks of documentation pages as a reader
copies them: each page in a fresh copy of the source tree, from its top,
one block after the other, with the built tree where the quick start puts
it (build/ and build-example/).

A ```sh block runs in bash, a ```python block in python3; the working
folder and the exported variables carry from one block to the next, as in
one terminal. Blocks of any other kind (outputs) are not run. An HTML
comment on the line before a block marks it:

    <!-- doc-test: fails N -->      the block must end with status N
    <!-- doc-test: needs MODULE --> run where the Python module MODULE
                                    imports, else reported as skipped
    <!-- doc-test: skip REASON -->  not run (the build itself, say)
    <!-- doc-test: output -->       an output block: each of its lines is a
                                    line of what the block run before it
                                    printed (standard output and error)

Usage: doc_commands.py --source DIR --build DIR --python PYTHON PAGE...
(PAGE relative to the source tree). `python3` in the blocks is PYTHON, the
interpreter the package was built for.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FENCE = re.compile(r"^```(\w*)\s*$")
MARK = re.compile(r"^<!--\s*doc-test:\s*(fails|needs|skip|output)\s*(.*?)\s*-->\s*$")
RUN = {"sh": "sh", "bash": "sh", "python": "python"}
# One block of the pages is small work; a block that takes longer is stuck.
BLOCK_TIMEOUT = 120  # seconds
# Not copied: the build trees (linked instead, or left out) and the repository.
LEFT_OUT = {".git", "build", "build-example", "build-sanitize"}


def blocks(text):
    """(line, kind, mark, argument, code) of each fenced block of a page."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start, kind = i, m.group(1)
        j = i + 1
        while j < len(lines) and lines[j].rstrip() != "```":
            j += 1
        mark = MARK.match(lines[start - 1]) if start > 0 else None
        found.append((start + 1, kind, mark.group(1) if mark else None, mark.group(2) if mark else "",
                      "\n".join(lines[start + 1:j])))
        i = j + 1
    return found


def copy_tree(source, target, build):
    def ignore(folder, names):
        return [n for n in names if n in LEFT_OUT or n.startswith("build-")] if Path(folder) == source else []

    shutil.copytree(source, target, ignore=ignore, symlinks=True)
    # Both presets lay out the program alike (program/kabsmain): one built
    # tree stands for both.
    for name in ("build", "build-example"):
        (target / name).symlink_to(build)


def run_page(page, args, work):
    tree = work / "tree"
    copy_tree(args.source, tree, args.build)
    state = work / "state"
    state.mkdir()
    cwd_file, env_file = state / "cwd", state / "env"
    cwd_file.write_text(str(tree))
    env_file.write_text("")
    failures, skipped, ran, report = [], [], 0, []
    printed = None  # what the last block run printed, line by line
    for line, kind, mark, arg, code in blocks((args.source / page).read_text(encoding="utf-8")):
        where = f"{page}:{line}"
        if mark == "output":
            missing = [text for text in code.split("\n") if printed is None or text not in printed]
            if missing:
                failures.append(f"{where}: not printed by the block before it: {missing}\n--- printed\n"
                                + "\n".join(printed or []))
            else:
                report.append(f"ok {where} (output as shown)")
            continue
        if kind not in RUN:
            continue
        if mark == "skip":
            skipped.append(f"{where}: {arg}")
            continue
        prologue = f'cd "$(cat {cwd_file})" && source {env_file}\n'
        if mark == "needs":
            probe = subprocess.run(["bash", "-c", prologue + f"python3 -c 'import {arg}' 2>/dev/null"],
                                   env=args.env)
            if probe.returncode != 0:
                skipped.append(f"{where}: needs the Python module {arg}, not installed here")
                continue
        if RUN[kind] == "sh":
            body = f"set -e\n{code}\n"
        else:
            body = f"set -e\npython3 - <<'DOC_TEST_PYTHON_END'\n{code}\nDOC_TEST_PYTHON_END\n"
        # The state is kept only after a block that ran to its end.
        epilogue = f"pwd > {cwd_file}; export -p > {env_file}\n"
        script = prologue + body + epilogue
        try:
            done = subprocess.run(["bash", "-c", script], env=args.env, capture_output=True, text=True,
                                  timeout=BLOCK_TIMEOUT)
        except subprocess.TimeoutExpired:
            failures.append(f"{where}: still running after {BLOCK_TIMEOUT} s\n{code}")
            continue
        ran += 1
        printed = (done.stdout + done.stderr).splitlines()
        expected = int(arg) if mark == "fails" else 0
        if done.returncode != expected:
            failures.append(f"{where}: status {done.returncode}, expected {expected}\n--- block\n{code}\n"
                            f"--- stdout\n{done.stdout}--- stderr\n{done.stderr}")
        else:
            report.append(f"ok {where} ({kind}{', fails ' + arg + ' as it should' if mark == 'fails' else ''})")
    report += [f"skipped {s}" for s in skipped]
    return ran, failures, report


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--source", type=Path, required=True)
    p.add_argument("--build", type=Path, required=True)
    p.add_argument("--python", required=True)
    p.add_argument("pages", nargs="+")
    args = p.parse_args()
    args.source, args.build = args.source.resolve(), args.build.resolve()
    failures, ran = [], 0
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as tmp:
        tmp = Path(tmp)
        bin_dir, home = tmp / "bin", tmp / "home"
        bin_dir.mkdir()
        home.mkdir()
        (bin_dir / "python3").symlink_to(shutil.which(args.python) or args.python)
        # A reader's shell: the interpreter the package was built for as
        # python3, a home of its own, no PYTHONPATH until a page sets it.
        args.env = {"PATH": f"{bin_dir}:/usr/local/bin:/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8",
                    "MPLBACKEND": "Agg", "PYTHONDONTWRITEBYTECODE": "1", "TMPDIR": str(tmp)}
        # The pages are independent: each in its own copy, side by side.
        works = [tmp / f"page-{n}" for n in range(len(args.pages))]
        for work in works:
            work.mkdir()
        with concurrent.futures.ThreadPoolExecutor(len(args.pages)) as pool:
            for r, f, report in pool.map(lambda job: run_page(job[0], args, job[1]), zip(args.pages, works)):
                print("\n".join(report))
                ran += r
                failures += f
    for f in failures:
        print(f"FAILED {f}", file=sys.stderr)
    print(f"{ran} blocks run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
