// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Recordings the tests make themselves: a hi-hat-like click track (bright,
// fast-decaying noise bursts, which is what a closed hi-hat looks like to the
// 3 kHz high-pass of the front end), written as float WAV when a file is
// needed. Include only where libsndfile is linked.

#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// Click k starts at sample round(k * 60 / bpm * rate), so the true beats lie
// at exact multiples of the period from the first sample.
inline std::vector<float> hiHatTrack(int rate, double bpm, double seconds, float amplitude = 0.4f)
{
    std::vector<float> audio(size_t(rate * seconds), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double period = 60.0 / bpm;
    for (int beat = 0;; ++beat) {
        const size_t start = size_t(std::lround(beat * period * rate));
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
