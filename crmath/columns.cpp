// The choice among the column exponentials.

#include "columns.h"
#include "crmath.h"

namespace crmath {

bool supported(Isa isa) {
  switch (isa) {
    case Isa::scalar:
    case Isa::sse2:
      return true;
    case Isa::avx2:
      return __builtin_cpu_supports("avx2");
    case Isa::avx2fma:
      // FMA has its own CPU feature bit, so AVX2 alone does not imply it.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

// Does not test the CPU: callers check supported() first. A value outside the enumerators gets the
// scalar column.
ExpColumn exp_column(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return exp_column_sse2;
    case Isa::avx2:
      return exp_column_avx2;
    case Isa::avx2fma:
      return exp_column_avx2fma;
    case Isa::scalar:
      break;
  }
  return exp_column_scalar;
}

}  // namespace crmath
