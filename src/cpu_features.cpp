// SPDX-License-Identifier: MIT
// What the shared libraries ask before they take an AVX2 loop, beyond the
// processor's feature bits: nothing. (The static library that tests and
// benchmarks link takes cpu_features_test.cpp instead, which can deny AVX2.)
#include "simd.h"

namespace dcr {

#if defined(DCR_SIMD_AVX2)
bool avx2_denied() { return false; }
#endif

}  // namespace dcr
