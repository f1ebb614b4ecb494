// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the bar tracker hears of the audio: two cues that, in most music, are
// strongest on the first beat of a bar, kept for the last few seconds so they
// can be read between any two beat times.
//
// Low onsets: the block is low-passed (two Butterworth sections at 150 Hz,
// where kick drums and bass notes sit) and its energy taken every quarter
// block; the rise of that energy's log over two such steps, half-wave
// rectified, marks a kick or a new bass note sharply in time (6 ms steps at
// 44.1 kHz), which a long FFT window could not.
//
// Spectrum: every 45 ms or so, a Hann window of about 90 ms is transformed and
// read two ways: a chroma vector (the energy of each pitch class from 80 Hz to
// 2.5 kHz), which changes when the chord does, and a coarse log-band spectrum
// (third octaves from 40 Hz), which changes when the instrumentation does (a
// crash, a fill, a new section). Both are averaged over a span of samples on
// request, so the caller can compare the music before and after a beat.
//
// The trade: one FFT every other block, with windows overlapping by half, is
// plenty for means over whole beats and keeps the cost near the beat
// tracker's own; chroma from a 90 ms window cannot tell semitones apart
// below about 100 Hz, so the bass range is left to the low onsets.
//
// Threading: process() and the queries run on the audio thread, allocate
// nothing and take no lock; init() allocates and plans the FFT.

#include <cstddef>
#include <cstdint>
#include <vector>

class BarFeatures {
public:
    static constexpr int kBlockSize = 1024;
    static constexpr int kChroma = 12;
    static constexpr int kMaxBands = 32;

    BarFeatures();
    ~BarFeatures();
    BarFeatures(const BarFeatures&) = delete;
    BarFeatures& operator=(const BarFeatures&) = delete;

    // False when the rate is unusable or the FFT cannot be planned.
    bool init(int sampleRate);
    void release();

    // One block of mono samples; not-a-number counts as silence, beyond full
    // scale as full scale.
    void process(const float* block);

    // Samples seen so far; sample positions below are counted from the run's
    // first sample.
    uint64_t samplesDone() const { return done; }
    int sampleRate() const { return rate; }
    // How far back the queries reach, in samples.
    uint64_t reach() const;

    // The strongest low onset whose step starts in [from, to).
    float lowOnsetPeak(double from, double to) const;
    // Means over the frames whose windows are centred in [from, to); false
    // when there is none. `bands` receives bandCount() values.
    bool meanChroma(double from, double to, float* chroma) const;
    bool meanBands(double from, double to, float* bands) const;
    int bandCount() const { return int(bandStart.size()) - 1; }

private:
    struct Plan;
    static Plan* makePlan(int size);
    static void dropPlan(Plan*& p);
    struct Biquad {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        float step(float x);
    };
    template <class Read>
    bool meanOver(double from, double to, double half, int width, float* out, Read read) const;

    int rate = 0;
    int window = 0;
    uint64_t done = 0;
    Plan* plan = nullptr;
    std::vector<float> history, hann, mended;
    std::vector<int> bandStart;   // first bin of each band, one more ends the last
    std::vector<int> chromaOfBin; // pitch class of each bin, -1 outside the range

    static void lowPass(Biquad* sections, double cutHz, int sampleRate);

    Biquad low[2];
    static constexpr int kSteps = 4; // low-energy steps per block
    float lowEnergy[2] = {};         // the last two steps, newest last
    double lowMean = 0.0;            // running mean of the step energy
    std::vector<float> lowOnsets;    // ring, one per step
    std::vector<float> chromaFrames; // ring, kChroma per frame
    std::vector<float> bandFrames;   // ring, kMaxBands per frame
    int hopBlocks = 1;               // blocks from one spectrum to the next
    size_t frameRing = 0, stepRing = 0;
    uint64_t frames = 0, steps = 0, blocks = 0;
};
