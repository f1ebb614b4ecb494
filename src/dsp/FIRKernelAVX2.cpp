// Built with -mavx2 and -mno-fma: the wide registers without the fused
// multiply-add, whose single rounding would change the filter's output.
// Called only when the processor has AVX2.
#include "dsp/FIRKernel.h"

#include <immintrin.h>

namespace firkernel {

void avx2(const float* taps, const float* src, float* out, int count)
{
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const float* s = src + i;
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps();
        __m256 a3 = _mm256_setzero_ps();
        for (int j = 0; j < kTaps; ++j) {
            const __m256 t = _mm256_broadcast_ss(taps + j);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(t, _mm256_loadu_ps(s + j)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(t, _mm256_loadu_ps(s + j + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(t, _mm256_loadu_ps(s + j + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(t, _mm256_loadu_ps(s + j + 24)));
        }
        _mm256_storeu_ps(out + i, a0);
        _mm256_storeu_ps(out + i + 8, a1);
        _mm256_storeu_ps(out + i + 16, a2);
        _mm256_storeu_ps(out + i + 24, a3);
    }
    for (; i + 8 <= count; i += 8) {
        const float* s = src + i;
        __m256 a = _mm256_setzero_ps();
        for (int j = 0; j < kTaps; ++j)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_broadcast_ss(taps + j), _mm256_loadu_ps(s + j)));
        _mm256_storeu_ps(out + i, a);
    }
    // The remaining few samples take the SSE2 and plain paths, same sums.
    sse2(taps, src + i, out + i, count - i);
}

} // namespace firkernel
