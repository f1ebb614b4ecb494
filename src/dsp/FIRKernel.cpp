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

void sse2(const float* taps, const float* src, float* out, int count)
{
    int i = 0;
    // Four independent vectors keep the adder busy: each accumulator waits
    // for its previous add, so one alone would leave the unit idle.
    for (; i + 16 <= count; i += 16) {
        const float* s = src + i;
        __m128 a0 = _mm_setzero_ps();
        __m128 a1 = _mm_setzero_ps();
        __m128 a2 = _mm_setzero_ps();
        __m128 a3 = _mm_setzero_ps();
        for (int j = 0; j < kTaps; ++j) {
            const __m128 t = _mm_set1_ps(taps[j]);
            a0 = _mm_add_ps(a0, _mm_mul_ps(t, _mm_loadu_ps(s + j)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(t, _mm_loadu_ps(s + j + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t, _mm_loadu_ps(s + j + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t, _mm_loadu_ps(s + j + 12)));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
        _mm_storeu_ps(out + i + 8, a2);
        _mm_storeu_ps(out + i + 12, a3);
    }
    for (; i + 4 <= count; i += 4) {
        const float* s = src + i;
        __m128 a = _mm_setzero_ps();
        for (int j = 0; j < kTaps; ++j)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(taps[j]), _mm_loadu_ps(s + j)));
        _mm_storeu_ps(out + i, a);
    }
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
