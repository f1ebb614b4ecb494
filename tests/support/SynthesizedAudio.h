// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recordings the tests make themselves: a hi-hat-like click track (bright,
// fast-decaying noise bursts, which is what a closed hi-hat looks like to the
// 3 kHz high-pass of the front end), a plain drum loop and one that marks its
// bars, written as float WAV when a file is needed. Include only where
// libsndfile is linked.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// A click at each of `beats` (seconds, ascending), starting at the nearest
// sample.
inline std::vector<float> hiHatClicks(int rate, const std::vector<double>& beats, double seconds,
                                      float amplitude = 0.4f)
{
    std::vector<float> audio(size_t(rate * seconds), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (double at : beats) {
        const size_t start = size_t(std::lround(at * rate));
        if (start >= audio.size())
            break;
        float previous = 0.0f;
        for (size_t i = 0; i < size_t(rate / 10) && start + i < audio.size(); ++i) {
            const float white = noise(rng);
            audio[start + i] = amplitude * (white - previous) * std::exp(-float(i) / (0.015f * float(rate)));
            previous = white;
        }
    }
    return audio;
}

// Click k starts at sample round(k * 60 / bpm * rate), so the true beats lie
// at exact multiples of the period from the first sample.
inline std::vector<float> hiHatTrack(int rate, double bpm, double seconds, float amplitude = 0.4f)
{
    const double period = 60.0 / bpm;
    std::vector<double> beats;
    for (int beat = 0; beat * period < seconds; ++beat)
        beats.push_back(beat * period);
    return hiHatClicks(rate, beats, seconds, amplitude);
}

// The voices of the drum loops, added into one recording, with their noise
// drawn from one generator in the order the voices are played.
class DrumVoices {
public:
    DrumVoices(std::vector<float>& audio, int rate, unsigned seed) : audio(audio), rate(rate), rng(seed) {}

    // A kick: a sine sweeping down from about 120 to 50 Hz.
    void kick(size_t start, double amplitude)
    {
        double phase = 0.0;
        add(start, 0.35, [&](double t) {
            phase += 2.0 * kPi * (50.0 + 70.0 * std::exp(-t / 0.04)) / rate;
            return float(amplitude * std::sin(phase) * std::exp(-t / 0.15));
        });
    }
    // A snare: a noise burst over a 200 Hz body.
    void snare(size_t start, double noiseAmplitude, double bodyAmplitude)
    {
        add(start, 0.25, [&](double t) {
            return float(noiseAmplitude * noise(rng) * std::exp(-t / 0.05) +
                         bodyAmplitude * std::sin(2.0 * kPi * 200.0 * t) * std::exp(-t / 0.06));
        });
    }
    // A noise burst through a first difference: bright, like a hi-hat (short
    // decay) or a crash (long).
    void bright(size_t start, float amplitude, double decay, double length)
    {
        float previous = 0.0f;
        add(start, length, [&](double t) {
            const float white = noise(rng);
            const float out = amplitude * (white - previous) * float(std::exp(-t / decay));
            previous = white;
            return out;
        });
    }

private:
    static constexpr double kPi = 3.14159265358979323846;
    // Adds `length` seconds of voice(t) from `start` on, t in seconds.
    template <typename Voice>
    void add(size_t start, double length, const Voice& voice)
    {
        for (size_t i = 0; i < size_t(length * rate) && start + i < audio.size(); ++i)
            audio[start + i] += voice(double(i) / rate);
    }

    std::vector<float>& audio;
    int rate;
    std::mt19937 rng;
    std::uniform_real_distribution<float> noise{-1.0f, 1.0f};
};

// A plain four-to-the-bar drum loop: a kick on beats 1 and 3, a snare on 2
// and 4, a closed hi-hat on every beat and a louder, longer open hi-hat on
// every off-beat. Above a few kHz each off-beat is as strong as a snare beat
// and stronger than a kick beat, which is what draws a tracker listening for
// bright onsets onto the off-beat; the beats stand out only through the kick
// and the snare's body below.
// Beat k starts at sample round(k * 60 / bpm * rate), beat 0 being beat 1 of
// a bar, so the true beats lie at exact multiples of the period from the
// first sample, as in hiHatTrack. Peaks stay below 0.8 of full scale.
inline std::vector<float> drumLoop(int rate, double bpm, double seconds)
{
    std::vector<float> audio(size_t(rate * seconds), 0.0f);
    DrumVoices voices(audio, rate, 11);
    const double period = 60.0 / bpm;
    for (int beat = 0;; ++beat) {
        const size_t start = size_t(std::lround(beat * period * rate));
        if (start >= audio.size())
            break;
        if (beat % 2 == 0)
            voices.kick(start, 0.45);
        else
            voices.snare(start, 0.2, 0.25);
        voices.bright(start, 0.15f, 0.015, 0.1);
        voices.bright(size_t(std::lround((beat + 0.5) * period * rate)), 0.17f, 0.06, 0.2);
    }
    return audio;
}

// A drum loop that marks its bars: a crash (long, bright noise) and a kick on
// every beat 1, a kick on beat 3 of a bar of 4 or more, a snare on the other
// beats and a closed hi-hat on every beat. The recording starts at beat
// `firstBeat` of a bar (0 is beat 1), so beat k of the recording, at sample
// round(k * 60 / bpm * rate), is beat (firstBeat + k) % beatsPerBar + 1 of
// its bar. Peaks stay within full scale.
inline std::vector<float> barLoop(int rate, double bpm, double seconds, int beatsPerBar, int firstBeat)
{
    std::vector<float> audio(size_t(rate * seconds), 0.0f);
    DrumVoices voices(audio, rate, 13);
    const double period = 60.0 / bpm;
    for (int beat = 0;; ++beat) {
        const size_t start = size_t(std::lround(beat * period * rate));
        if (start >= audio.size())
            break;
        const int inBar = (firstBeat + beat) % beatsPerBar;
        if (inBar == 0 || (inBar == 2 && beatsPerBar >= 4))
            voices.kick(start, 0.4);
        else
            voices.snare(start, 0.15, 0.2);
        if (inBar == 0)
            voices.bright(start, 0.2f, 0.6, std::min(1.5, beatsPerBar * period));
        voices.bright(start, 0.1f, 0.015, 0.1);
    }
    return audio;
}

// Writes interleaved float samples as a WAV file; false when it cannot.
inline bool writeFloatWav(const std::string& path, const std::vector<float>& interleaved, int rate,
                          int channels = 1)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    const sf_count_t frames = sf_count_t(interleaved.size() / size_t(channels));
    const bool ok = sf_writef_float(f, interleaved.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

} // namespace testsupport
