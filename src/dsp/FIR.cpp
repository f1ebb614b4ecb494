// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FIR.h"

#include "dsp/FFTEngine.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int kSize = 256;             // transform size
constexpr std::size_t kBufferBytes = 2048; // 256 complex values

// Three-term window over 255 points. The divisor is 255, not 254, and the
// first coefficient is the single-precision 0.42: both shape the taps.
void blackman(float* w)
{
    const double a0 = double(0.42f);
    const double pi = std::numbers::pi;
    for (int n = 0; n < FIR::kTaps; ++n)
        w[n] = float(a0 - 0.5 * std::cos(2.0 * pi * n / 255.0) + 0.08 * std::cos(4.0 * pi * n / 255.0));
}

} // namespace

FIR::FIR(int sampleRate, float lowHz, float highHz) : kernel(firkernel::best())
{
    isDesigned = design(sampleRate, lowHz, highHz);
    if (!isDesigned)
        std::memset(taps, 0, sizeof taps);
    std::memset(history, 0, sizeof history);
}

bool FIR::design(int sampleRate, float lowHz, float highHz)
{
    float w[kTaps];
    blackman(w);

    const FFTEngine& fft = fftEngine();
    auto* spectrum = static_cast<FFTComplex*>(fft.allocBuffer(kBufferBytes));
    auto* signal = static_cast<float*>(fft.allocBuffer(kBufferBytes));
    FFTPlan plan = (spectrum && signal) ? fft.planInverseReal(kSize, spectrum, signal) : nullptr;
    if (!plan) {
        if (signal)
            fft.freeBuffer(signal);
        if (spectrum)
            fft.freeBuffer(spectrum);
        return false;
    }
    // Only now: making the plan may have scribbled over both buffers.
    std::memset(spectrum, 0, kBufferBytes);

    const float fs = float(sampleRate);
    const float nyq = float(0.5 * fs);
    const float m = nyq > highHz ? highHz : nyq;
    const float halfWidth = float((m - lowHz) * 0.5);
    const float centre = float(lowHz + halfWidth);

    // Prototype low-pass cutoff: the high-pass is designed as a low-pass of
    // width nyq - lowHz and mirrored afterwards; the band-pass as a low-pass
    // of half the band's width, modulated up to its centre.
    float cutoff;
    if (lowHz == 0.0f)
        cutoff = highHz;
    else if (highHz >= nyq)
        cutoff = float(nyq - lowHz);
    else
        cutoff = halfWidth;

    // The first bin whose frequency reaches the cutoff is part of the band.
    for (int i = 0; i < kSize; ++i) {
        spectrum[i][0] = 1.0f;
        spectrum[i][1] = 0.0f;
        const float f = float(i * double(fs) / 256.0);
        if (f >= cutoff)
            break;
    }

    fft.execute(plan);

    // Rotate the response so its peak (signal[0]) sits on tap 127, scale
    // the unnormalised transform and window it.
    for (int j = 0; j < kTaps; ++j)
        taps[j] = float(double(w[j]) * double(signal[(j + 129) % kSize]) / 256.0);
    taps[kTaps] = 0.0f;

    fft.destroyPlan(plan);
    fft.freeBuffer(signal);
    fft.freeBuffer(spectrum);

    if (highHz == nyq) {
        // Flipping every other tap mirrors the low-pass about nyq/2.
        for (int j = 0; j < kTaps; j += 2)
            taps[j] = -taps[j];
    } else if (lowHz > 0.0f) {
        const float r = float(double(fs) / double(centre));
        const float q = float(255.0 / double(r));
        const double twoPi = 2.0 * std::numbers::pi;
        for (int k = 0; k < kTaps; ++k) {
            const float x = float((k / 255.0) * double(q));
            taps[k] = float(double(taps[k]) * std::sin(twoPi * double(x)));
        }
    }
    return true;
}

void FIR::process(const float* in, float* out, int count)
{
    // out[i] draws on ext[i .. i+254], ext being the history followed by in.
    // The first 256 outputs reach into the history (the 256th only just
    // not, but 256 splits evenly into vector groups); they read the seam.
    const int head = count < kTaps + 1 ? count : kTaps + 1;
    std::memcpy(seam, history, kTaps * sizeof(float));
    std::memcpy(seam + kTaps, in, kTaps * sizeof(float));
    kernel(taps, seam, out, head);
    kernel(taps, in + head - kTaps, out + head, count - head);
    std::memcpy(history, in + count - kTaps, kTaps * sizeof(float));
}
