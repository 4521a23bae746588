"""Where `cmake --install` puts the package expfit for a prefix, as the
interpreter that will import it lays out its packages.

    python3 install_dir.py PREFIX

prints two lines: the directory, and "found" when this interpreter looks
there by itself (a directory of its path, its site directories or the
user's), else "not-found".

The directory is, in this order: the interpreter's default directory for
packages when it is one of PREFIX (Debian's /usr/local/lib/python3.X/
dist-packages); the user's site directory when PREFIX is the user's base
(~/.local/lib/python3.X/site-packages); the directory of any of the
interpreter's install schemes for PREFIX that it looks at (Debian's
/usr/lib/python3/dist-packages for /usr); else that of the standard scheme
for PREFIX (PREFIX/lib/python3.X/site-packages, as in a virtual
environment).
"""

import os
import site
import sys
import sysconfig

STANDARD_SCHEME = "posix_prefix"


def _normal(path):
    return os.path.normpath(os.path.abspath(path))


def _inside(path, prefix):
    """Whether `path` is a library directory of `prefix` (PREFIX/lib...), not
    one of a prefix below it (/usr/local/lib... is none of /usr)."""
    return os.path.relpath(path, prefix).split(os.sep)[0].startswith("lib")


def _looked_at():
    """The directories this interpreter imports packages from by itself."""
    places = [p for p in sys.path if p] + site.getsitepackages()
    if site.ENABLE_USER_SITE:
        places.append(site.getusersitepackages())
    return {_normal(p) for p in places}


def install_dir(prefix):
    """(directory, whether the interpreter looks there) for `prefix`."""
    prefix = _normal(prefix)
    looked_at = _looked_at()
    default = _normal(sysconfig.get_path("platlib"))
    if _inside(default, prefix):
        return default, default in looked_at
    if prefix == _normal(site.getuserbase()):
        user = _normal(site.getusersitepackages())
        return user, user in looked_at
    base = {k: prefix for k in ("base", "platbase", "installed_base", "installed_platbase", "userbase")}
    for scheme in sysconfig.get_scheme_names():
        if scheme.startswith(("nt", "osx")):
            continue
        path = _normal(sysconfig.get_path("platlib", scheme, vars=base))
        if _inside(path, prefix) and path in looked_at:
            return path, True
    path = _normal(sysconfig.get_path("platlib", STANDARD_SCHEME, vars=base))
    return path, path in looked_at


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: install_dir.py PREFIX")
    path, found = install_dir(sys.argv[1])
    print(path)
    print("found" if found else "not-found")


if __name__ == "__main__":
    main()
