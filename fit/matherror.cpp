/*
 * Builds the text of a math error from its parts and keeps the parts too, so that a copy with a
 * position can be made later.
 */
#include <string>

#include "expfit/expfit.h"
#include "levels.h"

namespace expfit {

namespace {

// "run-time error M6202: MATH, log: SING error, level 1 (1 term), point 30"
std::string describe(const std::string& function, const std::string& kind, int number, int level,
                     int point) {
  std::string s = "run-time error M" + std::to_string(number) + ": MATH, " + function + ": " + kind +
                  " error";
  // A level or point of 0 or less counts as unknown and is left out.
  if (level > 0) s += ", " + LEVELNAME(level);
  if (point > 0) s += ", point " + std::to_string(point);
  return s;
}

}  // namespace

// The base class comes first, so describe reads both strings before they are moved from.
MathError::MathError(std::string function, std::string kind, int number, int level, int point)
    : std::runtime_error(describe(function, kind, number, level, point)),
      function_(std::move(function)),
      kind_(std::move(kind)),
      number_(number),
      level_(level),
      point_(point) {}

MathError MathError::at(int level, int point) const {
  return MathError(function_, kind_, number_, level, point);
}

}  // namespace expfit
