// SPDX-License-Identifier: GPL-3.0-or-later
// Built with -mavx2 and -mno-fma: the wide registers without the fused
// multiply-add, whose single rounding would change the filter's output.
// Called only when the processor has AVX2.
#include "dsp/FIRKernel.h"

#include <immintrin.h>

namespace firkernel {

namespace {

// Sums for 8 * V consecutive output samples. V accumulators in flight hide
// the adder's latency: each one waits for its own previous add only.
template <int V>
inline void group(const float* taps, const float* s, float* out)
{
    __m256 acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
        acc[v] = _mm256_setzero_ps();
    for (int j = 0; j < kTaps; ++j) {
        const __m256 t = _mm256_broadcast_ss(taps + j);
    #pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
            acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(t, _mm256_loadu_ps(s + j + 8 * v)));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
        _mm256_storeu_ps(out + 8 * v, acc[v]);
}

} // namespace

void avx2(const float* taps, const float* src, float* out, int count)
{
    int i = 0;
    for (; i + 64 <= count; i += 64)
        group<8>(taps, src + i, out + i);
    for (; i + 8 <= count; i += 8)
        group<1>(taps, src + i, out + i);
    // The remaining few samples take the SSE2 and plain paths, same sums.
    sse2(taps, src + i, out + i, count - i);
}

} // namespace firkernel
