// SPDX-License-Identifier: GPL-3.0-or-later
// The bar tracker's cues from the audio; see BarFeatures.h for the idea.

#include "analysis/BarFeatures.h"

#include "analysis/SampleBlock.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Holds the two FFT buffers together with the plan created for them. The plan is tied to these
// addresses, so all three are made and dropped as one.
struct BarFeatures::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
};

namespace {
constexpr double kLowCutHz = 150.0;
constexpr double kChromaLowHz = 80.0;
constexpr double kChromaHighHz = 2500.0;
constexpr double kLowestBandHz = 40.0;
constexpr double kHighestBandHz = 12000.0;
// Seconds of cues kept: two beats of the slowest tempo the trackers follow
// when halved, with room to spare.
constexpr double kReachSeconds = 12.0;
// The same log compression as the beat tracker's flux: level changes of a
// mix shift the log but barely change its differences.
constexpr float kGamma = 1.0e4f;
// Memory of the low band's running mean (seconds); a rise counts from a
// floor this far below that mean, so silence between notes does not turn
// hiss into onsets.
constexpr double kLowMeanSeconds = 3.0;
constexpr double kLowFloor = 1.0e-3;

// Rounds up to a power of two: 3748.5 gives 4096, an exact 4096 stays, and anything up to 1 gives
// 1. The ring sizes rely on this, because slots are found by masking with size - 1.
size_t powerOfTwoAtLeast(double n)
{
    size_t size = 1;
    while (double(size) < n)
        size *= 2;
    return size;
}

int pitchClass(double hz)
{
    // A can lie octaves above the tone, so the semitone may be negative and C++'s remainder with
    // it; the second modulo brings it back to 0..11. For 110 Hz: -24 + 9 = -15, remainder -3,
    // result 9, the same class as 440 Hz.
    const long semitone = std::lround(12.0 * std::log2(hz / 440.0)) + 9; // C = 0
    return int(((semitone % 12) + 12) % 12);
}

float magnitude(const fftwf_complex& c)
{
    return std::sqrt(c[0] * c[0] + c[1] * c[1]);
}
} // namespace

float BarFeatures::Biquad::step(float x)
{
    // Transposed direct form II; state kept in double so a long quiet
    // stretch decays cleanly instead of into denormals.
    const double y = b0 * x + z1;
    // z1 takes the previous z2, so it must be updated first.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    if (std::fabs(z1) < 1e-30)
        z1 = 0.0;
    if (std::fabs(z2) < 1e-30)
        z2 = 0.0;
    return float(y);
}

// Returns null when a buffer or the plan cannot be had: dropPlan frees whatever was made and
// clears p through its reference. A real transform of size samples yields size / 2 + 1 bins.
BarFeatures::Plan* BarFeatures::makePlan(int size)
{
    Plan* p = new Plan;
    p->in = fftwf_alloc_real(size_t(size));
    p->out = fftwf_alloc_complex(size_t(size / 2 + 1));
    if (p->in && p->out)
        p->plan = fftwf_plan_dft_r2c_1d(size, p->in, p->out, FFTW_ESTIMATE);
    if (!p->plan)
        dropPlan(p);
    return p;
}

// Accepts null and half-built plans, and nulls the caller's pointer, so releasing twice does
// nothing the second time.
void BarFeatures::dropPlan(Plan*& p)
{
    if (!p)
        return;
    if (p->plan)
        fftwf_destroy_plan(p->plan);
    fftwf_free(p->in);
    fftwf_free(p->out);
    delete p;
    p = nullptr;
}

void BarFeatures::lowPass(Biquad* sections, double cutHz, int sampleRate)
{
    // Two sections of a fourth-order Butterworth low-pass (Q of each pole pair).
    const double w = 2.0 * M_PI * cutHz / sampleRate;
    const double q[2] = {0.54119610, 1.30656296};
    for (int i = 0; i < 2; ++i) {
        const double alpha = std::sin(w) / (2.0 * q[i]);
        const double a0 = 1.0 + alpha;
        Biquad& b = sections[i];
        // Clears the filter memory too, so a new run does not start with the ringing of the last.
        b = Biquad{};
        b.b0 = (1.0 - std::cos(w)) / 2.0 / a0;
        b.b1 = (1.0 - std::cos(w)) / a0;
        b.b2 = b.b0;
        b.a1 = -2.0 * std::cos(w) / a0;
        b.a2 = (1.0 - alpha) / a0;
    }
}

BarFeatures::BarFeatures() = default;

BarFeatures::~BarFeatures()
{
    release();
}

bool BarFeatures::init(int sampleRate)
{
    // The old plan goes before the rate is checked, so after a failed init process() finds no plan
    // and returns at once.
    release();
    if (sampleRate < 8000 || sampleRate > 768000)
        return false;
    rate = sampleRate;
    // At 44.1 kHz, 0.085 s is 3748.5 samples, so the window becomes 4096; it is never shorter than
    // one block, as the history shift in process() needs.
    window = int(std::max<size_t>(kBlockSize, powerOfTwoAtLeast(0.085 * sampleRate)));
    plan = makePlan(window);
    if (!plan) {
        release();
        return false;
    }
    history.assign(size_t(window), 0.0f);
    mended.assign(kBlockSize, 0.0f);
    hann.resize(size_t(window));
    for (int i = 0; i < window; ++i)
        hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / window));

    const double binHz = double(sampleRate) / window;
    const int lastBin = window / 2;
    chromaOfBin.assign(size_t(lastBin + 1), -1);
    for (int k = 1; k <= lastBin; ++k) {
        const double hz = k * binHz;
        if (hz >= kChromaLowHz && hz <= std::min(kChromaHighHz, 0.45 * sampleRate))
            chromaOfBin[size_t(k)] = pitchClass(hz);
    }
    bandStart.clear();
    const double top = std::min(kHighestBandHz, 0.5 * sampleRate);
    int start = std::max(1, int(std::lround(kLowestBandHz / binHz)));
    for (double edge = kLowestBandHz * std::cbrt(2.0); start < lastBin && int(bandStart.size()) < kMaxBands;
         edge *= std::cbrt(2.0)) {
        const int end = std::min(lastBin, int(std::lround(std::min(edge, top) / binHz)));
        // At low frequencies a third octave can be narrower than a bin. Such a band is skipped and
        // start stays put, so its range joins the next band and no band is empty.
        if (end <= start)
            continue;
        bandStart.push_back(start);
        start = end;
        if (edge >= top)
            break;
    }
    bandStart.push_back(start);

    lowPass(low, kLowCutHz, sampleRate);
    std::fill(std::begin(lowEnergy), std::end(lowEnergy), 0.0f);
    lowMean = 0.0;

    // Windows overlap by half (by none when a window is one block).
    hopBlocks = std::max(1, window / (2 * kBlockSize));
    const double blocksPerSecond = double(sampleRate) / kBlockSize;
    frameRing = powerOfTwoAtLeast(kReachSeconds * blocksPerSecond / hopBlocks);
    stepRing = powerOfTwoAtLeast(kReachSeconds * blocksPerSecond * kSteps);
    lowOnsets.assign(stepRing, 0.0f);
    chromaFrames.assign(frameRing * kChroma, 0.0f);
    bandFrames.assign(frameRing * kMaxBands, 0.0f);
    frames = steps = 0;
    blocks = 0;
    done = 0;
    return bandCount() > 0;
}

void BarFeatures::release()
{
    dropPlan(plan);
}

uint64_t BarFeatures::reach() const
{
    // Both rings are converted to blocks and the shorter one decides, less a margin of two
    // entries. At 44.1 kHz: min(510 * 2, 4096 / 4 - 2) = 1020 blocks, about 23.7 s.
    return std::min(uint64_t(frameRing - 2) * uint64_t(hopBlocks), uint64_t(stepRing / kSteps - 2)) * kBlockSize;
}

void BarFeatures::process(const float* block)
{
    if (!plan)
        return;
    Extremes extremes;
    // Both cues read x rather than block: a not-a-number entering the recursive filter would stay
    // in its state for good.
    const float* x = withinFullScale(block, mended.data(), kBlockSize, extremes);

    // Low onsets, a quarter block at a time.
    const int stepSize = kBlockSize / kSteps;
    const double lowDecay = std::exp(-double(stepSize) / (kLowMeanSeconds * rate));
    for (int s = 0; s < kSteps; ++s) {
        double energy = 0.0;
        for (int i = 0; i < stepSize; ++i) {
            const float y = low[1].step(low[0].step(x[s * stepSize + i]));
            energy += double(y) * y;
        }
        energy /= stepSize;
        lowMean = lowDecay * lowMean + (1.0 - lowDecay) * energy;
        // The constant keeps the logs finite in digital silence, where the rise is then 0. With a
        // mean of 0.01 the floor is 1e-5, and a step from 1e-8 to 1e-7 rises by only 0.009 instead
        // of 2.3.
        const double floor = kLowFloor * lowMean + 1e-12;
        // Until the shift below, lowEnergy[0] is still the energy of two steps ago.
        const float rise = float(std::log(energy + floor) - std::log(double(lowEnergy[0]) + floor));
        lowEnergy[0] = lowEnergy[1];
        lowEnergy[1] = float(energy);
        // The first two steps have only the initial zeros to compare with and would register as
        // false onsets.
        lowOnsets[size_t(steps) & (stepRing - 1)] = steps >= 2 ? std::max(0.0f, rise) : 0.0f;
        ++steps;
    }

    std::memmove(history.data(), history.data() + kBlockSize, sizeof(float) * size_t(window - kBlockSize));
    std::memcpy(history.data() + (window - kBlockSize), x, sizeof(float) * kBlockSize);
    done += kBlockSize;
    // Frame f is thus taken when (f + 1) * hopBlocks blocks are in, which meanOver relies on to
    // place it in time.
    if (++blocks % uint64_t(hopBlocks) != 0)
        return;

    // One spectrum per hop.
    for (int i = 0; i < window; ++i)
        plan->in[i] = history[size_t(i)] * hann[size_t(i)];
    fftwf_execute(plan->plan);
    const size_t slot = size_t(frames) & (frameRing - 1);
    float* chroma = &chromaFrames[slot * kChroma];
    float* bands = &bandFrames[slot * kMaxBands];
    std::fill(chroma, chroma + kChroma, 0.0f);
    // A Hann window sums to half its length and a sine splits between positive and negative
    // frequencies, so 4 / window turns a bin's magnitude back into the sine's amplitude.
    const float norm = 4.0f / float(window);
    const int lastBin = window / 2;
    for (int k = 1; k <= lastBin; ++k) {
        const int pc = chromaOfBin[size_t(k)];
        if (pc >= 0)
            chroma[pc] += magnitude(plan->out[k]) * norm;
    }
    for (int b = 0; b < bandCount(); ++b) {
        float power = 0.0f;
        for (int k = bandStart[size_t(b)]; k < bandStart[size_t(b) + 1]; ++k)
            power += plan->out[k][0] * plan->out[k][0] + plan->out[k][1] * plan->out[k][1];
        // Dividing by the bin count keeps wide high bands from reading louder merely for having
        // more bins.
        const float rms = std::sqrt(power / float(bandStart[size_t(b) + 1] - bandStart[size_t(b)])) * norm;
        bands[b] = std::log1p(kGamma * rms);
    }
    ++frames;
}

float BarFeatures::lowOnsetPeak(double from, double to) const
{
    const double stepSize = double(kBlockSize) / kSteps;
    const double oldest = double(steps > stepRing - 1 ? steps - (stepRing - 1) : 0);
    // Rounding both ends up makes the range half-open. With 256-sample steps, [1000, 1600) gives
    // steps 4 to 6, starting at 1024, 1280 and 1536. Clamping to oldest and steps avoids
    // overwritten or unwritten slots; an empty range gives 0.
    const long first = long(std::ceil(std::max(from / stepSize, oldest)));
    const long last = long(std::ceil(std::min(to / stepSize, double(steps)))) - 1;
    float peak = 0.0f;
    for (long s = first; s <= last; ++s)
        peak = std::max(peak, lowOnsets[size_t(s) & (stepRing - 1)]);
    return peak;
}

template <class Read>
bool BarFeatures::meanOver(double from, double to, double half, int width, float* out, Read read) const
{
    // Frame f's window is centred on sample (f + 1) * hop - half.
    const double hop = double(hopBlocks) * kBlockSize;
    const double oldest = double(frames > frameRing - 1 ? frames - (frameRing - 1) : 0);
    // Solves the centre formula for f. With hop and half both 2048, [22050, 44100) gives frames 11
    // to 21, centred on 22528 to 43008.
    const long first = long(std::ceil(std::max((from + half) / hop - 1.0, oldest)));
    const long last = long(std::ceil(std::min((to + half) / hop - 1.0, double(frames)))) - 1;
    // Cleared before the empty check, so out holds zeros even when the result is false.
    std::fill(out, out + width, 0.0f);
    if (last < first)
        return false;
    for (long f = first; f <= last; ++f) {
        const float* v = read(size_t(f) & (frameRing - 1));
        for (int i = 0; i < width; ++i)
            out[i] += v[i];
    }
    const float n = float(last - first + 1);
    for (int i = 0; i < width; ++i)
        out[i] /= n;
    return true;
}

bool BarFeatures::meanChroma(double from, double to, float* chroma) const
{
    return meanOver(from, to, 0.5 * window, kChroma, chroma,
                    [this](size_t slot) { return &chromaFrames[slot * kChroma]; });
}

bool BarFeatures::meanBands(double from, double to, float* bands) const
{
    // Only bandCount() values are read, but slots lie kMaxBands apart, as process() writes them.
    return meanOver(from, to, 0.5 * window, bandCount(), bands,
                    [this](size_t slot) { return &bandFrames[slot * kMaxBands]; });
}
