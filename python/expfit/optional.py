"""The packages that the table functions need beyond NumPy. They are
imported when first used, so that `import expfit` works without them."""

import importlib

from .atomic import signals_held

# Debian's package of each.
DEBIAN = {
    "dask": "python3-dask",
    "distributed": "python3-distributed",
    "h5py": "python3-h5py",
    "netCDF4": "python3-netcdf4",
    "tqdm": "python3-tqdm",
    "xarray": "python3-xarray",
}


class MissingPackage(ModuleNotFoundError):
    """An optional package that is not installed: its message names what
    needs it, the module and its Debian package. The commands end on it with
    that one line and status 2."""

    def __init__(self, message, name, package):
        super().__init__(message, name=name)
        self.package = package


def require(module, needed_by):
    """The module `module` (of a package in DEBIAN), or MissingPackage (a
    ModuleNotFoundError) naming it, its Debian package and what needs it."""
    try:
        # With the signals held: an interrupt inside an extension's
        # initialisation comes out as an ImportError, not as itself.
        with signals_held():
            return importlib.import_module(module)
    except ImportError as e:
        package = DEBIAN[module.split(".")[0]]
        raise MissingPackage(f"{needed_by} needs the Python package {module} (Debian: apt-get install {package})",
                             module, package) from e
