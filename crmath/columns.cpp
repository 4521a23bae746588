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
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }
  return false;
}

ExpColumn expColumn(Isa isa) {
  switch (isa) {
    case Isa::sse2:
      return expColumnSse2;
    case Isa::avx2:
      return expColumnAvx2;
    case Isa::avx2fma:
      return expColumnAvx2Fma;
    case Isa::scalar:
      break;
  }
  return expColumnScalar;
}

}  // namespace crmath
