// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// 255-tap FIR filter designed by frequency sampling (a rectangular band of
// 256-point spectrum bins, inverse-transformed, shifted, windowed, then moved
// to the wanted band). process() carries the last 255 input samples across
// calls, so a stream cut into blocks is filtered as one signal.
//
// The design borrows the FFT engine inside the constructor only. process()
// runs on the audio thread: it allocates nothing and takes no lock.

#include "dsp/FIRKernel.h"

class FIR {
public:
    static constexpr int kTaps = 255;

    FIR(int sampleRate, float lowHz, float highHz);
    virtual ~FIR() = default;

    // count >= 255; in and out distinct.
    void process(const float* in, float* out, int count);

    // False when the FFT engine could not supply buffers or a plan; the
    // filter is then silent (all taps zero).
    bool designed() const { return isDesigned; }

    float taps[kTaps + 1] = {};
    float history[kTaps + 1] = {};

private:
    bool design(int sampleRate, float lowHz, float highHz);

    bool isDesigned = false;
    firkernel::Kernel kernel;
    // The history followed by the block's first 255 samples: the outputs that
    // reach back into the previous block read from here, the rest read the
    // block directly.
    float seam[2 * kTaps] = {};
};
