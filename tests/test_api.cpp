/*
 * Checks the public fitting interface against the routine EXPSUM, and the batch call against
 * single fits. Curves with 1-based arrays are copied into ApiCurve, and views of those copies go
 * to the library, so the copies must outlive the calls that read them. Results are compared by bit
 * pattern, and a math error counts as an outcome just as a fit does. Level m holds terms 2^(m-1)
 * to 2^m - 1 of the 1-based arrays, which the interface gives one place lower. The batch tests
 * also cover progress reports, the bound on threads, and a forked child under a process limit.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <thread>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "curves.h"
#include "expfit/expfit.h"
#include "expsum.h"
#include "needs_root.h"
#include "weights.h"
#include "throws.h"

namespace {

using namespace curves;
using expfit::NLEV;
using expfit::NTERM;

// Stricter than ==: 0.0 and -0.0 differ here, while a NaN equals a NaN with the same bits.
bool SameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The settings under which a fit has to reproduce EXPSUM bit for bit; the other tests reuse them
// so that their expectations rest on that comparison.
const expfit::Settings PROGRAM = expfit::Settings::program();

// A curve of the tests as the API takes it, with its own storage.
struct ApiCurve {
  std::array<double, NPTS> amount{};
  std::array<double, NPTS> transmission{};
  explicit ApiCurve(const Curve& c) {
    // Moves from 1-based to 0-based arrays: UAMT[1] becomes amount[0], and element 0 of the source
    // is left out.
    for (int i = 1; i <= NPTS; ++i) {
      amount[i - 1] = c.UAMT[i];
      transmission[i - 1] = c.TRANS[i];
    }
  }
};

// Views of a batch's curves for fit_many.
std::vector<expfit::Curve> Views(const std::vector<ApiCurve>& batch) {
  // Each entry refers to the arrays inside `batch`, so the batch must stay alive and must not grow
  // while the views are in use.
  std::vector<expfit::Curve> v;
  for (const ApiCurve& c : batch) v.push_back({c.amount, c.transmission});
  return v;
}

// Gives texts such as "log SING", the form that the table of expected errors uses.
std::string ErrorOf(const expfit::MathError& e) { return e.function() + " " + e.kind(); }

// Asserts that two outcomes are the same bits, or the same error.
void ExpectSameOutcome(const expfit::Outcome& a, const expfit::Outcome& b) {
  // A mismatch ends this helper here, before std::get below could throw on the wrong alternative.
  // It does not end the calling test.
  ASSERT_EQ(a.index(), b.index());
  if (const auto* ea = std::get_if<expfit::MathError>(&a)) {
    const auto& eb = std::get<expfit::MathError>(b);
    // The text spells out function, kind, number, level and point, so one comparison covers them
    // all.
    EXPECT_STREQ(ea->what(), eb.what());
    return;
  }
  const auto& fa = std::get<expfit::Fit>(a);
  const auto& fb = std::get<expfit::Fit>(b);
  for (int j = 0; j < NTERM; ++j) EXPECT_TRUE(SameBits(fa.exponents()[j], fb.exponents()[j])) << j;
  for (int m = 1; m <= NLEV; ++m) {
    EXPECT_TRUE(SameBits(fa.level(m).error(), fb.level(m).error())) << m;
    EXPECT_EQ(fa.level(m).iterations(), fb.level(m).iterations()) << m;
  }
}

// Both routines must agree on failure as well as on success. EXPSUM runs first and its error, if
// any, is kept as text; the fit then has to end the same way.
TEST(Api, SameBitsAsTheProgramsRoutine) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    double KABS[NTERM + 1] = {};
    double ERMS[NLEV + 1] = {};
    int ITERATIONS[NLEV + 1] = {};
    // Stays empty when EXPSUM succeeds, which makes it the expected value for both ways the fit
    // can end.
    std::string error;
    try {
      expfit::EXPSUM(c.curve.UAMT, c.curve.TRANS, KABS, ERMS, &ITERATIONS);
    } catch (const expfit::MathError& e) {
      error = ErrorOf(e);
    }
    const ApiCurve a(c.curve);
    try {
      const expfit::Fit f = expfit::fit(a.amount, a.transmission, PROGRAM);
      // Catches a fit that succeeds where EXPSUM raised an error. The arrays may be partly filled
      // in that case, so comparing them would mean nothing.
      ASSERT_EQ(error, "");
      for (int m = 1; m <= NLEV; ++m) {
        const expfit::Level& L = f.level(m);
        const int NBEG = 1 << (m - 1);
        EXPECT_EQ(L.number(), m);
        ASSERT_EQ(L.terms(), NBEG);
        ASSERT_EQ(L.exponents().size(), static_cast<std::size_t>(NBEG));
        ASSERT_EQ(L.weights().size(), static_cast<std::size_t>(NBEG));
        // Level 3, for example, has NBEG = 4 and terms 4 to 7: KABS[4] is entry 0 of the level and
        // entry 3 of the whole fit.
        for (int j = NBEG; j < 2 * NBEG; ++j) {
          EXPECT_TRUE(SameBits(L.exponents()[j - NBEG], KABS[j])) << j;
          EXPECT_TRUE(SameBits(f.exponents()[j - 1], KABS[j])) << j;
          EXPECT_EQ(L.weights()[j - NBEG], expfit::WGT[j]) << j;
        }
        EXPECT_TRUE(SameBits(L.error(), ERMS[m])) << m;
        EXPECT_EQ(L.iterations(), ITERATIONS[m]) << m;
      }
    } catch (const expfit::MathError& e) {
      // If EXPSUM succeeded, `error` is empty and this fails, so an error raised by the fit alone
      // is caught too.
      EXPECT_EQ(ErrorOf(e), error);
    }
  }
}

TEST(Api, ModelAndFigures) {
  const ApiCurve a(TwoLines());
  const expfit::Fit f = expfit::fit(a.amount, a.transmission, PROGRAM);
  // The model of every level is 1 at amount 0 (the weights add up to 1) and
  // reproduces the curve at level 2, which finds both lines.
  for (const expfit::Level& L : f.levels()) EXPECT_NEAR(L.transmission(0.0), 1.0, 1e-15) << L.number();
  for (int i = 0; i < NPTS; ++i)
    EXPECT_NEAR(f.level(2).transmission(a.amount[i]), a.transmission[i], 1e-14) << i;
  // A NaN amount has to come back as NaN and not raise a math error.
  EXPECT_TRUE(std::isnan(f.level(3).transmission(NAN)));
  // Levels taken from a temporary fit are copies, safe to keep.
  const expfit::Level two = expfit::fit(a.amount, a.transmission, PROGRAM).level(2);
  // `two` outlives the fit it was taken from, so this reads the level's own storage.
  EXPECT_EQ(two.exponents()[1], f.level(2).exponents()[1]);
  int m = 0;
  for (const expfit::Level& L : expfit::fit(a.amount, a.transmission, PROGRAM).levels()) EXPECT_EQ(L.number(), ++m);
  // The figures: error / sqrt(30) in units of 1E-4.
  const auto figures = f.figures();
  // The figure is rounded to the nearest integer, so the expected value is built with lround from
  // the unrounded error.
  EXPECT_EQ(figures[0], std::lround(f.level(1).error() / std::sqrt(30.0) * 1e4));
  EXPECT_EQ(figures[1], 0);
  for (int m = 1; m <= NLEV; ++m) {
    EXPECT_EQ(figures[m - 1], f.level(m).figure());
    EXPECT_EQ(f.level(m).figure_if_finite(), std::optional<std::int32_t>(figures[m - 1]));
  }
  // A zero reading off the starting points: every error infinite, every
  // figure the one of +infinity.
  const ApiCurve z(WithT(TwoLines(), 11, 0.0));
  // Point 11 is no starting point: level 1 starts from 30, level 2 from 46 and 14, level 3 from
  // 54, 38, 22 and 6, and the later levels from even points and point 1. The zero therefore never
  // reaches a logarithm, and shows up first as a division by zero in the level error.
  const expfit::Fit fz = expfit::fit(z.amount, z.transmission, PROGRAM);
  for (const expfit::Level& L : fz.levels()) {
    EXPECT_EQ(L.error(), INFINITY);
    EXPECT_EQ(L.figure(), expfit::no_figure);
    // Pins the numeric value of no_figure, which callers may have stored as a plain 32-bit
    // integer.
    EXPECT_EQ(L.figure(), INT32_MIN);
    EXPECT_EQ(L.figure_if_finite(), std::nullopt);
  }
  // A tiny reading there: the 1-term error is finite, its figure beyond the
  // 32-bit range; the other levels keep theirs.
  const ApiCurve y(WithT(TwoLines(), 11, 1e-30));
  // The error term at this point is about M^2 / 1E-30 for a model value M. With M = 0.5 it is
  // 2.5E29, which gives an error near 6.5E13 and a figure near 1.2E17, finite but far beyond 32
  // bits.
  const expfit::Fit fy = expfit::fit(y.amount, y.transmission, PROGRAM);
  EXPECT_TRUE(std::isfinite(fy.level(1).error()));
  EXPECT_GT(fy.level(1).error() / std::sqrt(30.0) * 1e4, 2147483647.0);
  EXPECT_EQ(fy.level(1).figure(), expfit::no_figure);
  EXPECT_EQ(fy.level(1).figure_if_finite(), std::nullopt);
  for (int m = 2; m <= NLEV; ++m) EXPECT_EQ(fy.level(m).figure_if_finite(), fy.level(m).figure());
}

TEST(Api, WeightsAndLevelsOutOfRange) {
  const auto w = expfit::weights();
  for (int j = 1; j <= NTERM; ++j) EXPECT_EQ(w[j - 1], expfit::WGT[j]);
  for (int m = 1; m <= NLEV; ++m) {
    const auto wm = expfit::weights(m);
    // The weights of a level are a window into the full array and no copy: level 3 begins at index
    // 3 and has 4 entries.
    EXPECT_EQ(wm.data(), w.data() + (1 << (m - 1)) - 1);
    EXPECT_EQ(wm.size(), static_cast<std::size_t>(1 << (m - 1)));
  }
  EXPECT_EQ(MessageOf<std::out_of_range>([] { expfit::weights(0); }),
            "expfit: level 0 does not exist (levels are 1 to 5)");
  EXPECT_EQ(MessageOf<std::out_of_range>([] { expfit::weights(6); }),
            "expfit: level 6 does not exist (levels are 1 to 5)");
  const ApiCurve a(TwoLines());
  // The fit checks the level number itself, with a text that differs from the one of weights().
  EXPECT_EQ(MessageOf<std::out_of_range>([&] { (void)expfit::fit(a.amount, a.transmission, PROGRAM).level(6); }),
            "expfit: level 6 is not in the fit (levels 1 to 5)");
  EXPECT_EQ(expfit::version(), EXPFIT_VERSION_STRING);
}

TEST(Api, AFitFromItsLevelsIsTheSameFit) {
  const Case two = Cases().front();
  const ApiCurve a(two.curve);
  const expfit::Fit f = expfit::fit(a.amount, a.transmission, PROGRAM);
  // Rebuilds a level from what its accessors return, so a value the accessors lost or altered
  // would show up in the comparison below.
  auto copy = [&](int m) {
    const expfit::Level& L = f.level(m);
    return expfit::Level(m, {L.exponents().begin(), L.exponents().end()}, {L.weights().begin(), L.weights().end()},
                         {L.samples().begin(), L.samples().end()}, L.error(), L.max_difference(), L.iterations(),
                         L.converged(), L.constrained());
  };
  const expfit::Fit g({copy(1), copy(2), copy(3), copy(4), copy(5)}, PROGRAM);
  ExpectSameOutcome(expfit::Outcome(g), expfit::Outcome(f));
  for (int m = 1; m <= NLEV; ++m) {
    EXPECT_EQ(g.level(m).figure(), f.level(m).figure());
    EXPECT_TRUE(SameBits(g.level(m).transmission(0.7), f.level(m).transmission(0.7)));
  }
  // Levels must come in order 1 to 5. Places count from 1, and the first level out of order is the
  // one named.
  EXPECT_EQ(MessageOf<std::invalid_argument>([&] { expfit::Fit({copy(1), copy(3), copy(2), copy(4), copy(5)}, PROGRAM); }),
            "expfit: not a fit: level 3 at place 2");
}

TEST(Api, MathErrorNamesLevelAndPoint) {
  const Curve two = TwoLines();
  // Each case breaks one reading so that a known step fails. Point 30 is the start of level 1 and
  // point 46 the first start of level 2, so a bad reading there fails in the logarithm. Point 1 is
  // first used as a start by level 5, where dividing by the amount 0 gives an exponent that is
  // infinite or NaN; times 0 it is NaN, hence the exp DOMAIN error.
  const struct {
    const char* name;
    Curve curve;
    const char* error;
    int level;
    int point;
  } cases[] = {
      {"0 at point 30", WithT(two, 30, 0.0), "log SING", 1, 30},
      {"negative at point 46", WithT(two, 46, -0.5), "log DOMAIN", 2, 46},
      {"first amount 0", WithU(two, 1, 0.0), "exp DOMAIN", 5, 1},
      {"amount -500 at point 5", WithU(two, 5, -500.0), "exp OVERFLOW", 2, 5},
      // Level 2 drives the model at point 31 to 0: 0/0 from that point on.
      {"0 at point 31", WithT(two, 31, 0.0), "sqrt DOMAIN", 2, 31},
      {"negative at point 31", WithT(two, 31, -1e-3), "sqrt DOMAIN", 4, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiCurve a(c.curve);
    try {
      expfit::fit(a.amount, a.transmission, PROGRAM);
      // Reached when nothing was thrown; without it such a case would pass unnoticed.
      ADD_FAILURE() << "no math error";
    } catch (const expfit::MathError& e) {
      EXPECT_EQ(ErrorOf(e), c.error);
      EXPECT_EQ(e.level(), c.level);
      EXPECT_EQ(e.point(), c.point);
      // Derives the expected number from the kind of error: SING and OVERFLOW have their own, and
      // the remaining cases are domain errors.
      EXPECT_EQ(e.number(), std::string(c.error) == "log SING"       ? expfit::math_singularity
                            : std::string(c.error) == "exp OVERFLOW" ? expfit::math_overflow
                                                                     : expfit::math_domain);
    }
  }
  // The constructor gets the level but no term count; "(1 term)" in the text follows from the
  // level.
  const expfit::MathError e("log", "SING", 6202, 1, 30);
  EXPECT_STREQ(e.what(), "run-time error M6202: MATH, log: SING error, level 1 (1 term), point 30");
  // Binding to the base shows that callers who catch std::runtime_error get the same text.
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), e.what());
}

// A batch of good curves with bad ones among them.
std::vector<ApiCurve> Batch() {
  std::vector<ApiCurve> batch;
  const Curve two = TwoLines();
  // Curves 2, 7, 12, 17 and 22 fail in level 1, and curves 3 and 10 in level 5. Curve 17 meets
  // both conditions and takes the first. The other 17 are bands with differing parameters, so
  // outcomes stored in the wrong place would be noticed.
  for (int k = 0; k < 24; ++k) {
    if (k % 5 == 2) {
      batch.emplace_back((WithT(two, 30, 0.0)));
    } else if (k % 7 == 3) {
      batch.emplace_back((WithU(two, 1, 0.0)));
    } else {
      batch.emplace_back((Band(0.05 * (k + 1), 0.01 * (k + 1))));
    }
  }
  return batch;
}

TEST(FitMany, EqualsOneByOneWhateverTheThreads) {
  const std::vector<ApiCurve> owned = Batch();
  const std::vector<expfit::Curve> batch = Views(owned);
  std::vector<expfit::Outcome> single;
  for (const expfit::Curve& c : batch) {
    try {
      single.emplace_back(expfit::fit(c.amount, c.transmission, PROGRAM));
    } catch (const expfit::MathError& e) {
      single.emplace_back(e);
    }
  }
  // 24 curves do not divide evenly among 7 threads, and a count of 0 has to give the same outcomes
  // too.
  for (unsigned threads : {1u, 2u, 7u, 0u}) {
    SCOPED_TRACE(threads);
    std::vector<std::size_t> seen;
    // `seen` grows without a lock, which relies on fit_many calling back on the thread that called
    // it.
    const auto many = expfit::fit_many(batch, PROGRAM, threads, [&](std::size_t done, std::size_t total) {
      EXPECT_EQ(total, batch.size());
      seen.push_back(done);
    });
    ASSERT_EQ(many.size(), batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
      SCOPED_TRACE(k);
      ExpectSameOutcome(many[k], single[k]);
    }
    // Progress counts every curve once, in order, on this thread.
    ASSERT_EQ(seen.size(), batch.size());
    for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k + 1);
  }
  // Makes sure that the batch really holds both kinds of failure, so that the comparisons above
  // covered them.
  EXPECT_EQ(std::get<expfit::MathError>(single[2]).level(), 1);
  EXPECT_EQ(std::get<expfit::MathError>(single[3]).level(), 5);
  EXPECT_TRUE(expfit::fit_many({}, PROGRAM, 3).empty());
}

TEST(FitMany, AFailingProgressCallbackStopsTheBatch) {
  const std::vector<ApiCurve> owned = Batch();
  const std::vector<expfit::Curve> batch = Views(owned);
  std::size_t calls = 0;
  // The callback's own exception, not another.
  EXPECT_EQ(MessageOf<std::runtime_error>([&] {
              // MathError is a runtime_error as well, and the batch contains curves that raise it,
              // so the text is what tells the callback's exception apart.
              expfit::fit_many(batch, PROGRAM, 2, [&](std::size_t, std::size_t) {
                ++calls;
                throw std::runtime_error("cancelled");
              });
            }),
            "cancelled");
  // After the throw no further progress may be reported, even though a second worker may still
  // have finished curves.
  EXPECT_EQ(calls, 1u);
}

// Threads of this process now.
std::size_t ThreadsNow() {
  // Linux keeps one entry here for each thread of the process, the calling one included, and the
  // iterator skips the dot entries.
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(FitMany, AHugeThreadCountIsBounded) {
  std::vector<ApiCurve> owned;
  // hardware_concurrency may return 0 when the number is unknown; 1 keeps the batch size and the
  // bound below meaningful.
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  // The batch must have more curves than the bound allows threads, or the curve count alone could
  // keep the threads down. With 8 hardware threads it grows to 72 curves against a bound of 33.
  while (owned.size() < 5 * hardware + 10) {
    const std::vector<ApiCurve> more = Batch();
    owned.insert(owned.end(), more.begin(), more.end());
  }
  const std::vector<expfit::Curve> batch = Views(owned);
  std::size_t most = 0;
  const auto outcomes =
      expfit::fit_many(batch, PROGRAM, UINT_MAX, [&](std::size_t, std::size_t) { most = std::max(most, ThreadsNow()); });
  EXPECT_EQ(outcomes.size(), batch.size());
  EXPECT_LE(most, 4 * hardware + 1);  // the workers and this thread
}

// The batch on a system that gives the process `spare` threads more than it
// has: in a child that runs as a user of its own, with that process limit.
TEST(FitMany, FewerThreadsThanAskedStillFitTheBatch) {
  SKIP_UNLESS_ROOT("run the batch as a user of its own, whose process limit counts only its threads");
  const std::vector<ApiCurve> owned = Batch();
  const std::vector<expfit::Curve> batch = Views(owned);
  // Computed before the fork, so the child inherits the expected outcomes and needs no channel to
  // receive them.
  const std::vector<expfit::Outcome> expected = expfit::fit_many(batch, PROGRAM, 1);
  for (rlim_t spare : {0, 2}) {
    SCOPED_TRACE(spare);
    // The child starts with just the thread that called fork. Its test failures would not reach
    // the parent's test run, so it reports through its exit code.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Root is never held to RLIMIT_NPROC, and the count is by user: a
      // user that runs nothing else counts this process's threads alone.
      const uid_t alone = 61717;
      // The group has to change first: once the user is no longer root, the process may not change
      // its group.
      if (setresgid(alone, alone, alone) != 0 || setresuid(alone, alone, alone) != 0) _exit(3);
      // Counted after the change of user. With one thread in the child the limits are 1 and 3,
      // both below the 8 threads asked for.
      const rlimit limit{ThreadsNow() + spare, ThreadsNow() + spare};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
      try {
        const auto outcomes = expfit::fit_many(batch, PROGRAM, 8);
        if (outcomes.size() != expected.size()) _exit(1);
        for (std::size_t k = 0; k < outcomes.size(); ++k) {
          // Checked before std::get below, which would throw if one side were an error and the
          // other a fit.
          if (outcomes[k].index() != expected[k].index()) _exit(1);
          if (const auto* f = std::get_if<expfit::Fit>(&outcomes[k]))
            if (!SameBits(f->exponents()[30], std::get<expfit::Fit>(expected[k]).exponents()[30])) _exit(1);
        }
      } catch (...) {
        // An exception must not leave this block, or the child would go on running the tests as a
        // second copy of the parent.
        _exit(2);
      }
      // Unlike exit, _exit runs no exit handlers and does not flush the output buffers copied from
      // the parent, which would print their text twice.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: wrong outcomes, 2: it threw, 3: no such user
  }
}

}  // namespace
