// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The FIR's inner loop: out[i] = sum over j = 0 .. 254, ascending, of
// taps[j] * src[i + j], one single-precision accumulator per output sample.
//
// The analysis is defined down to the rounding of that sum, so every variant
// here produces the same bits as the plain loop: the vector variants put
// several output samples side by side (one lane each) and run every lane's
// sum over the taps in the same order, with a separate multiply and add (never
// a fused one, which rounds once instead of twice).

namespace firkernel {

constexpr int kTaps = 255;

using Kernel = void (*)(const float* taps, const float* src, float* out, int count);

// The reference: one output sample at a time.
void plain(const float* taps, const float* src, float* out, int count);
// Four output samples per vector; x86-64 always has it.
void sse2(const float* taps, const float* src, float* out, int count);
// Eight output samples per vector; only where cpuHasAvx2().
void avx2(const float* taps, const float* src, float* out, int count);

bool cpuHasAvx2();
// The fastest variant this processor runs.
Kernel best();

} // namespace firkernel
