// SPDX-License-Identifier: GPL-3.0-or-later
// Block extremes in one vector pass, and the mending to full scale; see
// SampleBlock.h.
#include "analysis/SampleBlock.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

bool isFinite(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // An exponent of all ones means infinity or NaN, whatever the sign and mantissa.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

Extremes extremesOf(const float* x, int n)
{
    Extremes e;
    int i = 0;
#ifdef __SSE2__
    // minps and maxps are exactly "x < lo ? x : lo" and "x > hi ? x : hi".
    __m128 lo = _mm_setzero_ps();
    __m128 hi = _mm_setzero_ps();
    __m128i special = _mm_setzero_si128();
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(x + i);
        // With v first, a NaN lane returns the second operand, so the running extreme survives it.
        lo = _mm_min_ps(v, lo);
        hi = _mm_max_ps(v, hi);
        // A non-finite sample fills its lane with ones, which the OR keeps.
        special = _mm_or_si128(special, _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent));
    }
    alignas(16) float l[4], h[4];
    _mm_store_ps(l, lo);
    _mm_store_ps(h, hi);
    for (int k = 0; k < 4; ++k) {
        if (l[k] < e.lo)
            e.lo = l[k];
        if (h[k] > e.hi)
            e.hi = h[k];
    }
    e.finite = _mm_movemask_epi8(special) == 0;
#endif
    // Takes the last n % 4 samples, or the whole block without SSE2.
    for (; i < n; ++i) {
        if (x[i] < e.lo)
            e.lo = x[i];
        if (x[i] > e.hi)
            e.hi = x[i];
        e.finite = e.finite && isFinite(x[i]);
    }
    return e;
}

const float* withinFullScale(const float* in, float* scratch, int n, Extremes& extremes)
{
    extremes = extremesOf(in, n);
    // NaN fails every comparison and leaves no trace in lo or hi, so the flag must catch it.
    if (extremes.finite && extremes.lo >= -1.0f && extremes.hi <= 1.0f)
        return in;
    // Infinity becomes 0, not full scale: 1.5, -3 and infinity give 1, -1 and 0.
    for (int i = 0; i < n; ++i)
        scratch[i] = isFinite(in[i]) ? std::clamp(in[i], -1.0f, 1.0f) : 0.0f;
    extremes = extremesOf(scratch, n);
    return scratch;
}
