// The band transmissions of expfit/band.h in the extension module, for
// expfit.spectra. The package checks and shapes the arrays before they come
// here; these functions take C-contiguous float64 arrays as they are.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"
#include "pickling.h"
#include "expfit/band.h"

namespace expfit_python {

namespace py = pybind11;

namespace {

using Exact = py::array_t<double, py::array::c_style>;

// Carries arrays between NumPy and the library's types: read-only spans on the way in, fresh
// arrays on the way out. A SpectralCells is made by spectral_cells, cut down by part or rebuilt
// from a pickled state by cells_from; band_transmissions then runs the library's kernel on it for
// a block of spectra and a range of bins. The kernel works on raw spans without the GIL, so the
// arrays behind them are allocated and shaped before it starts. A std::invalid_argument thrown
// here reaches Python as ValueError.
py::array_t<double> copy_of(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The library indexes with std::size_t and Python gets int64, the dtype that cells_from takes back
// from a pickled state.
py::array_t<std::int64_t> copy_of(const std::vector<std::size_t>& v) {
  py::array_t<std::int64_t> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The span owns nothing and is good only while a lives. It covers all a.size() values, so a
// two-dimensional array is read row after row.
std::span<const double> view(const Exact& a) { return {a.data(), static_cast<std::size_t>(a.size())}; }

// Cells from their three arrays, checked by the library: a state that does
// not come from spectral_cells must not send the kernel out of its arrays.
expfit::SpectralCells cells_from(const py::array_t<std::int64_t, py::array::c_style>& first,
                                 const py::array_t<std::int64_t, py::array::c_style>& start, const Exact& width) {
  // Checked first, because the code below reads size() values from data() and would flatten a
  // table silently.
  if (first.ndim() != 1 || start.ndim() != 1 || width.ndim() != 1)
    throw std::invalid_argument("SpectralCells: the first, start and width arrays must be one-dimensional");
  // The sign is tested before the conversion to std::size_t, which would turn -1 into the largest
  // index instead of an error.
  auto indices = [](const py::array_t<std::int64_t, py::array::c_style>& a, const char* name) {
    for (py::ssize_t i = 0; i < a.size(); ++i)
      if (a.data()[i] < 0)
        throw std::invalid_argument("SpectralCells: " + std::string(name) + " " + std::to_string(i) + " is negative");
    return std::vector<std::size_t>(a.data(), a.data() + a.size());
  };
  return {indices(first, "first"), indices(start, "start"), {width.data(), width.data() + width.size()}};
}

// Bins [b0, b1) alone, their first points counted from the first one's.
expfit::SpectralCells part(const expfit::SpectralCells& c, std::size_t b0, std::size_t b1) {
  // An empty range is refused too. After this first[b0] and start[b1] exist, as start has one
  // entry more than there are bins.
  if (b0 >= b1 || b1 > c.bin_count())
    throw std::invalid_argument("SpectralCells.part: bins " + std::to_string(b0) + " to " + std::to_string(b1) +
                                " of " + std::to_string(c.bin_count()));
  const auto& first = c.first();
  const auto& start = c.start();
  std::vector<std::size_t> f, s;
  // Both arrays are shifted to begin at 0. With start 0, 4, 9, 12 and first 0, 3, 8, bins [1, 3)
  // give s = 0, 5 and f = 0, 5.
  for (std::size_t b = b0; b < b1; ++b) {
    f.push_back(first[b] - first[b0]);
    s.push_back(start[b] - start[b0]);
  }
  // The end of the last bin's widths; in the example 12 - 4 = 8, so s is 0, 5, 8.
  s.push_back(start[b1] - start[b0]);
  // The widths are cut but not changed: in the example the eight from index 4 up to 12, as many as
  // the last entry of s says.
  return {std::move(f), std::move(s),
          {c.width().begin() + static_cast<std::ptrdiff_t>(start[b0]),
           c.width().begin() + static_cast<std::ptrdiff_t>(start[b1])}};
}

// (amount, transmission), each rows x bins x n: the band transmissions of
// the rows of sigma (rows x columns, grid points column0 on) over the bins
// [bin_begin, bin_end); amount None for the automatic amounts, n of them.
py::tuple band_transmissions(const Exact& sigma, std::size_t column0, const expfit::SpectralCells& cells,
                             std::size_t bin_begin, std::size_t bin_end, py::object amount, std::size_t n,
                             unsigned threads) {
  if (sigma.ndim() != 2) throw std::invalid_argument("band_transmissions: sigma must be rows x columns");
  const auto rows = static_cast<py::ssize_t>(sigma.shape(0));
  // The subtraction is unsigned, so a bin_end below bin_begin would wrap to a huge count; such a
  // range gets 0 bins here.
  const auto bins = static_cast<py::ssize_t>(bin_end > bin_begin ? bin_end - bin_begin : 0);
  const bool automatic = amount.is_none();
  py::array_t<double> u;
  if (automatic) {
    u = py::array_t<double>({rows, bins, static_cast<py::ssize_t>(n)});
  } else {
    // A copy the caller owns, returned beside the transmissions.
    u = py::array_t<double>(py::module_::import("numpy").attr("array")(amount, "float64", py::arg("order") = "C"));
    // Rows and bins must agree with sigma and the range. The third size is free and replaces the n
    // passed in, so t gets the shape of the amounts.
    if (u.ndim() != 3 || u.shape(0) != rows || u.shape(1) != bins)
      throw std::invalid_argument("band_transmissions: amount must be rows x bins x n");
    n = static_cast<std::size_t>(u.shape(2));
  }
  py::array_t<double> t({rows, bins, static_cast<py::ssize_t>(n)});
  const std::span<double> us{u.mutable_data(), static_cast<std::size_t>(u.size())};
  const std::span<double> ts{t.mutable_data(), static_cast<std::size_t>(t.size())};
  {
    // Without the GIL no Python object may be made or changed, so the library gets spans, numbers
    // and C++ cells alone. The GIL is back at the end of the block, also on an exception, before
    // the tuple is built.
    py::gil_scoped_release nogil;
    expfit::band_transmissions(view(sigma), static_cast<std::size_t>(sigma.shape(1)), column0, cells, bin_begin,
                               bin_end, us, automatic, ts, threads);
  }
  return py::make_tuple(u, t);
}

}  // namespace

void bind_band(py::module_& m) {
  // Registered before the functions that take or return it, so that pybind11 can write the Python
  // name into their signatures.
  py::class_<expfit::SpectralCells> cells(m, "SpectralCells",
                                          "The cells of a wavenumber grid inside a sequence of bins (spectral_cells).");
  cells
      .def_property_readonly("first", [](const expfit::SpectralCells& c) { return copy_of(c.first()); },
                             "Per bin, the index in the grid of its first point.")
      .def_property_readonly("start", [](const expfit::SpectralCells& c) { return copy_of(c.start()); },
                             "Per bin and one more, where the bin's widths start in width.")
      .def_property_readonly("width", [](const expfit::SpectralCells& c) { return copy_of(c.width()); },
                             "The widths of each bin's cells inside it, bin after bin.")
      .def_property_readonly("bin_count", &expfit::SpectralCells::bin_count, "The number of bins.")
      .def("part", &part, py::arg("bin_begin"), py::arg("bin_end"),
           "The cells of bins [bin_begin, bin_end) alone, their points counted\n"
           "from the first point of bin_begin.");
  pickle_by_state(
      cells,
      [](const expfit::SpectralCells& c) { return py::make_tuple(copy_of(c.first()), copy_of(c.start()), copy_of(c.width())); },
      [](const py::tuple& t) {
        if (t.size() != 3) throw py::value_error("SpectralCells: a state of 3 arrays is needed");
        // The array types leave out forcecast, so float indices in a state are refused rather than
        // cut to integers.
        return cells_from(t[0].cast<py::array_t<std::int64_t, py::array::c_style>>(),
                          t[1].cast<py::array_t<std::int64_t, py::array::c_style>>(), t[2].cast<Exact>());
      });

  m.attr("thin_depth") = expfit::thin_depth;
  m.attr("thick_depth") = expfit::thick_depth;

  m.def(
      "spectral_cells",
      [](const Exact& wavenumber, const Exact& bin_edges) {
        if (wavenumber.ndim() != 1 || bin_edges.ndim() != 1)
          throw std::invalid_argument("spectral_cells: the wavenumbers and bin edges must be one-dimensional");
        return expfit::spectral_cells(view(wavenumber), view(bin_edges));
      },
      py::arg("wavenumber"), py::arg("bin_edges"),
      "The cells of the wavenumber grid inside the bins; ValueError naming a bad\n"
      "value or a bin that reaches beyond the grid or holds none of its points.");

  // amount has no default: None must be passed for the automatic amounts, and n counts only then.
  m.def("band_transmissions", &band_transmissions, py::arg("sigma"), py::arg("column0"), py::arg("cells"),
        py::arg("bin_begin"), py::arg("bin_end"), py::arg("amount"), py::arg("n"), py::arg("threads"),
        "(amount, transmission) of a block of spectra over a range of bins; for\n"
        "expfit.spectra, which checks the arguments first.");
}

}  // namespace expfit_python
