"""What the tests under hostile conditions share: a command run on a full
disk, and the files its writes leave behind."""

import json
import os
import shutil
import subprocess
import sys

import pytest

# Run in a private mount namespace: a small tmpfs on FOLDER, the earlier
# output in it, every block then taken by a filler, and the command run.
# Prints what the command said and left.
FULL_DISK = r"""
import json, os, subprocess, sys
folder, name, earlier = sys.argv[1], sys.argv[2], sys.argv[3].encode()
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder], check=True)
if name:
    with open(os.path.join(folder, name), "wb") as f:
        f.write(earlier)
fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
try:
    while True:
        os.write(fd, bytes(4096))
except OSError:
    os.close(fd)
p = subprocess.run(sys.argv[4:], capture_output=True, stdin=subprocess.DEVNULL)
kept = open(os.path.join(folder, name), "rb").read().decode() if name else None
print(json.dumps({"status": p.returncode, "out": p.stdout.decode(), "err": p.stderr.decode(), "kept": kept,
                  "files": sorted(os.listdir(folder))}))
"""


def on_full_disk(argv, cwd, folder, earlier=None):
    """`argv` run in `cwd` with a full tmpfs on cwd/folder that holds only
    the file earlier = (name, text) and a filler: a dict of its status,
    out, err, the text of that file after it, and the files left in the
    folder. Skips where no tmpfs can be mounted (not root)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("a full disk is a tmpfs mounted in a private mount namespace (unshare -m): root only")
    (cwd / folder).mkdir(exist_ok=True)
    name, text = earlier if earlier is not None else ("", "")
    p = subprocess.run(["unshare", "-m", sys.executable, "-c", FULL_DISK, folder, name, text, *map(str, argv)],
                       cwd=cwd, capture_output=True, text=True, timeout=120)
    if p.returncode != 0 and "unshare failed" in p.stderr:
        pytest.skip(f"no private mount namespace here: {p.stderr.strip()}")
    assert p.returncode == 0, p.stderr
    result = json.loads(p.stdout)
    result["files"].remove("filler")
    return result


def left_behind(directory):
    """Temporary files of the commands' writes: hidden names."""
    return [p.name for p in directory.iterdir() if p.name.startswith(".")]
