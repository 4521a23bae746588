"""crmath/make_tables.py computes the tables that crmath's sources hold: its
output entry for entry against the arrays in exp_accurate.cpp and log.cpp,
and the constants printed beside them against those in the sources.
  python3 make_tables_test.py SOURCE_DIR"""
import re
import subprocess
import sys
from pathlib import Path

source = Path(sys.argv[1])
crmath = source / "crmath"


def printed(what):
    """The lines make_tables.py prints for `what`."""
    return subprocess.run([sys.executable, str(crmath / "make_tables.py"), what], capture_output=True,
                          text=True, check=True).stdout.splitlines()


def entries(lines):
    return [line for line in lines if line.startswith("  {")]


def array(path, opening):
    """The lines between `opening` and the closing "};" of an array."""
    lines = path.read_text().splitlines()
    start = lines.index(opening) + 1
    return lines[start:lines.index("};", start)]


def after(lines, key):
    """The text after `key` in the one line that has it."""
    return next(line.split(key, 1)[1].strip() for line in lines if key in line)


def constant(path, pattern):
    return re.search(pattern, path.read_text()).group(1)


exp, log = printed("exp"), printed("log")
checks = [
    ("EXP2WIDE in exp_accurate.cpp", entries(exp),
     array(crmath / "exp_accurate.cpp", "constexpr std::uint64_t EXP2WIDE[512][2] = {")),
    ("LN2_512 in exp_accurate.cpp", after(exp, "ln2/512 * 2^189:"),
     constant(crmath / "exp_accurate.cpp", r"LN2_512\[3\] = \{(.*)\};")),
    ("LOGTAB in log.cpp", entries(log), array(crmath / "log.cpp", "constexpr Bucket LOGTAB[256] = {")),
    ("LN2 in log.cpp", after(log, "ln2:"), constant(crmath / "log.cpp", r"constexpr WideEntry LN2 = (\{.*\});")),
]
failed = False
for name, computed, committed in checks:
    if computed != committed:
        failed = True
        if isinstance(computed, list):
            wrong = [k for k, (a, b) in enumerate(zip(computed, committed)) if a != b]
            print(f"{name}: {len(computed)} entries computed, {len(committed)} committed; "
                  f"first differing entries {wrong[:5]}", file=sys.stderr)
        else:
            print(f"{name}: computed {computed}, committed {committed}", file=sys.stderr)
sys.exit(1 if failed else 0)
