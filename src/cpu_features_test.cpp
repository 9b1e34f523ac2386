// SPDX-License-Identifier: MIT
// The static library's form of cpu_features.cpp: tests and benchmarks may
// deny the AVX2 loops (deny_avx2_for_tests), so that the dispatch takes the
// loops of processors without AVX2. Never part of a shared library.
#include "simd.h"

namespace dcr {

#if defined(DCR_SIMD_AVX2)
namespace {
bool g_avx2_denied = false;
}  // namespace

bool avx2_denied() { return g_avx2_denied; }
void deny_avx2_for_tests(bool deny) { g_avx2_denied = deny; }
#endif

}  // namespace dcr
