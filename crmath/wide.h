#pragma once
// 128-bit integer arithmetic of the accurate phases.

#include <cstdint>

namespace crmath {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// floor(a * b / 2^s) for 0 < s < 256, where the quotient fits in 128 bits.
inline u128 mul_shift(u128 a, u128 b, int s) {
  const std::uint64_t a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t a0 = static_cast<std::uint64_t>(a);
  const std::uint64_t b1 = static_cast<std::uint64_t>(b >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b);
  const u128 p00 = static_cast<u128>(a0) * b0;
  const u128 p01 = static_cast<u128>(a0) * b1;
  const u128 p10 = static_cast<u128>(a1) * b0;
  const u128 p11 = static_cast<u128>(a1) * b1;
  // The 256-bit product as hi * 2^128 + lo.
  const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
  const u128 lo = (mid << 64) | static_cast<std::uint64_t>(p00);
  const u128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
  if (s >= 128) return hi >> (s - 128);
  return (hi << (128 - s)) | (lo >> s);
}

// The same for signed a and b, rounded toward zero.
inline i128 mul_shift(i128 a, i128 b, int s) {
  const bool neg = (a < 0) != (b < 0);
  const u128 p = mul_shift(static_cast<u128>(a < 0 ? -a : a), static_cast<u128>(b < 0 ? -b : b), s);
  return neg ? -static_cast<i128>(p) : static_cast<i128>(p);
}

inline u128 join(std::uint64_t hi, std::uint64_t lo) { return (static_cast<u128>(hi) << 64) | lo; }

}  // namespace crmath
