// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Onset strength for the enhanced tracker: causal log-compressed spectral flux
// over log-spaced bands.
//
// Each frame is a Hann-windowed FFT of the latest 4 hops of input. Power is
// pooled into bands four to the octave from 30 Hz, and each band's RMS
// magnitude is log-compressed, log(1 + gamma * m), so loud and quiet mixes
// give flux of the same shape and a soft onset in one band counts beside a
// loud one in another. Flux is the half-wave rectified rise of each band over
// the largest of it and its two neighbours one frame before, which ignores
// vibrato and slow glides (a max-filtered flux, after Boeck and Widmer, 2013).
// The rises of all bands are summed into one onset strength per frame, and
// those of the bands below 250 Hz (kick, bass, a snare's body) into a second
// one, which the tracker weighs lightly beside the first when it compares
// beat phases. (Alone, as the phase cue, the low bands misled more than they
// helped: on real songs the bass sits on the off-beat often enough.)
//
// The hop is the largest power of two dividing the 1024-sample block that
// still gives at least 80 frames a second (512 at 44.1 and 48 kHz, 128 at
// 11025 Hz), so the frame rate and the frequency resolution barely change
// with the sample rate.

#include <cstddef>
#include <vector>

class SpectralFlux {
public:
    static constexpr int kBlockSize = 1024;

    SpectralFlux();
    ~SpectralFlux();
    SpectralFlux(const SpectralFlux&) = delete;
    SpectralFlux& operator=(const SpectralFlux&) = delete;

    // Allocates the buffers and the FFT plan; false when the rate is unusable
    // or the plan cannot be made. Not on the audio thread (FFT planning).
    bool init(int sampleRate);
    void release();

    int hop() const { return hopSize; }
    int framesPerBlock() const { return kBlockSize / hopSize; }
    double frameRate() const { return frameRateHz; }
    // Delay, in samples, from an onset to the end of the frame whose flux
    // peaks on it: half a window minus half a hop.
    double latencySamples() const { return 0.5 * windowSize - 0.5 * hopSize; }

    // One block of mono samples; writes framesPerBlock() onset strengths to
    // out and, when lowOut is given, as many strengths of the bands below
    // kLowTopHz alone (kick, bass, the body of a snare). No allocation;
    // non-finite samples are taken as silence.
    void process(const float* block, float* out, float* lowOut = nullptr);

    static constexpr double kLowTopHz = 250.0;

private:
    struct Plan;
    int hopSize = 0;
    int windowSize = 0;
    double frameRateHz = 0.0;
    Plan* plan = nullptr;
    std::vector<float> history; // last windowSize samples, oldest first
    std::vector<float> window;
    std::vector<int> bandStart; // first bin of each band; one more entry ends the last
    std::vector<float> level, previousLevel;
    size_t lowBands = 0; // bands wholly below kLowTopHz
    long framesSeen = 0;
};
