#pragma once
// The floating-point contract of the kernels, stated in their sources so
// that it holds whatever flags a build gives: every operation is rounded on
// its own, none is contracted into a fused multiply-add (an explicit fused
// operation, such as _mm256_fmadd_pd, still fuses). Included first in each
// kernel's source file, before any other header, so that it covers every
// function of the translation unit, inline ones from headers included.
//
// GCC honours its optimize pragma under any -ffp-contract. Clang honours
// FP_CONTRACT OFF under its default (-ffp-contract=on) and under =off, but
// clang's -ffp-contract=fast contracts regardless of any pragma: a build with
// clang must not pass it (the build's own kabs::flags turn it off). With
// -ffast-math neither compiler keeps the contract, so it is refused here.

#if defined(__FAST_MATH__)
#error "the kernels need IEEE arithmetic: build without -ffast-math"
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
