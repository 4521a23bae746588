// Which instruction sets this CPU runs.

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

}  // namespace crmath
