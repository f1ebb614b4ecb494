// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FIRKernel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RITMOLINO_X86 1
#endif

namespace firkernel {

void plain(const float* taps, const float* src, float* out, int count)
{
    for (int i = 0; i < count; ++i) {
        const float* s = src + i;
        float sum = 0.0f;
        for (int j = 0; j < kTaps; ++j)
            sum += taps[j] * s[j];
        out[i] = sum;
    }
}

#ifdef RITMOLINO_X86

namespace {

// Sums for 4 * V consecutive output samples. V accumulators in flight hide
// the adder's latency: each one waits for its own previous add only.
template <int V>
inline void group(const float* taps, const float* s, float* out)
{
    __m128 acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
        acc[v] = _mm_setzero_ps();
    for (int j = 0; j < kTaps; ++j) {
        const __m128 t = _mm_set1_ps(taps[j]);
    #pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
            acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(t, _mm_loadu_ps(s + j + 4 * v)));
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
        _mm_storeu_ps(out + 4 * v, acc[v]);
}

} // namespace

void sse2(const float* taps, const float* src, float* out, int count)
{
    int i = 0;
    for (; i + 32 <= count; i += 32)
        group<8>(taps, src + i, out + i);
    for (; i + 4 <= count; i += 4)
        group<1>(taps, src + i, out + i);
    plain(taps, src + i, out + i, count - i);
}

bool cpuHasAvx2()
{
    // Checks the processor and that the system saves the wide registers.
    return __builtin_cpu_supports("avx2");
}

Kernel best()
{
    return cpuHasAvx2() ? avx2 : sse2;
}

#else

void sse2(const float* taps, const float* src, float* out, int count)
{
    plain(taps, src, out, count);
}

void avx2(const float* taps, const float* src, float* out, int count)
{
    plain(taps, src, out, count);
}

bool cpuHasAvx2()
{
    return false;
}

Kernel best()
{
    return plain;
}

#endif

} // namespace firkernel
