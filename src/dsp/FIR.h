#pragma once
// 255-tap FIR filter designed by frequency sampling (a rectangular band of
// 256-point spectrum bins, inverse-transformed, shifted, windowed, then moved
// to the wanted band). process() carries the last 255 input samples across
// calls, so a stream cut into blocks is filtered as one signal.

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
    bool isDesigned = false;
};
