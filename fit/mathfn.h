#pragma once
// Elementary functions of the fit with the run's error rules: a math error
// leaves as a MathError exception instead of a silent NaN or infinity.

#include <exception>

struct MathError : std::exception {
  const char* function;  // "exp", "log" or "sqrt"
  const char* kind;      // "DOMAIN", "SING" or "OVERFLOW"
  int number;            // 6201, 6202 or 6203
  MathError(const char* f, const char* k, int n) noexcept : function(f), kind(k), number(n) {}
  const char* what() const noexcept override { return kind; }
};

// exp: a NaN argument is DOMAIN; a finite argument whose result overflows is
// OVERFLOW. exp(+inf) = +inf and underflow to a denormal or zero are no error.
double XEXP(double x);
// log: +0 and -0 are SING; a negative normal number, -inf and NaN are DOMAIN;
// a negative denormal gives NaN without an error.
double XLOG(double x);
// sqrt: a number below zero, -inf and NaN are DOMAIN; sqrt(-0) is -0.
double XSQRT(double x);
