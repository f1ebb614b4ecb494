// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Live beat notes against the offline tool's beats of the same samples: the
// program's log says where its stream's first sample lies, so the silence it
// heard before the take is known to the block, and the offline tool is run
// on that silence and the take. Where a tracker's decisions depend on its
// history, this separates the output's timing from the tracker's accuracy.

#include "E2eProgram.h"
#include "support/SynthesizedAudio.h"
#include "tools/RunCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Figures {
    size_t n = 0;
    double medianMs = NAN;
    double spreadMs = NAN;
    size_t within5 = 0; // how many within 5 ms of 0
};

inline Figures figuresOf(const std::vector<double>& offsets)
{
    Figures f{offsets.size(), median(offsets), offsets.size() > 1 ? spread(offsets) : NAN, 0};
    for (double x : offsets)
        f.within5 += std::abs(x) <= 5;
    return f;
}

inline std::vector<double> within(const std::vector<double>& times, double from, double to)
{
    std::vector<double> out;
    for (double t : times)
        if (t >= from && t <= to)
            out.push_back(t);
    return out;
}

// The offline beats of the take by one tracker, after `preRollFrames` of
// silence (with the same take at each of `earlierTakes`, in frames from the
// stream's start): what the live stream heard before the take, with the
// analysis set up `leadMs` before the stream's first sample. (The classic
// tracker locks where its history puts it, which depends on both.) On the
// take's own clock: 0 at its first sample.
inline std::optional<std::vector<double>> offlineBeats(const std::filesystem::path& work, const std::vector<float>& take,
                                                       int rate, const std::string& tracker, long preRollFrames,
                                                       double leadMs, std::string& error,
                                                       const std::vector<long>& earlierTakes = {})
{
    std::vector<float> samples(size_t(preRollFrames), 0.0f);
    // A take played again: the stream heard the earlier ones where they began.
    for (long at : earlierTakes)
        for (size_t i = 0; i < take.size() && at >= 0 && size_t(at) + i < samples.size(); ++i)
            samples[size_t(at) + i] = take[i];
    samples.insert(samples.end(), take.begin(), take.end());
    const std::string wav = (work / (tracker + ".wav")).string();
    if (!testsupport::writeFloatWav(wav, samples, rate)) {
        error = "cannot write " + wav;
        return std::nullopt;
    }
    const CommandResult run =
        runCommand(std::string(E2E_PREFIX) + "/bin/ritmolino-analyse --format json --tracker " + tracker +
                   " --lead-ms " + std::to_string(leadMs) + " " + shellQuote(wav));
    if (run.exitCode != 0) {
        error = run.err;
        return std::nullopt;
    }
    const nlohmann::json found = nlohmann::json::parse(run.out);
    std::vector<double> beats;
    for (const nlohmann::json& b : found["beats"])
        beats.push_back(b[0].get<double>() - leadMs - 1000.0 * double(preRollFrames) / rate);
    return beats;
}

// The time in ms on the monotonic clock that the program's log gives after
// `key` (its latest such line); NaN when the log does not say.
inline double loggedMs(const std::string& log, const std::string& key)
{
    const size_t at = log.rfind(key);
    return at == std::string::npos ? NAN : std::stod(log.substr(at + key.size()));
}

// to - from on the monotonic clock as the program logs it, wrapping at 2^32 ms.
inline double msBetween(double from, double to)
{
    const double ms = std::fmod(to - from + 4294967296.0, 4294967296.0);
    return ms >= 2147483648.0 ? ms - 4294967296.0 : ms;
}

// How many frames the program's stream ran before the take's first sample,
// from where its log puts the stream's first sample on the monotonic clock;
// both begin on a cycle, so the count is a whole number of periods. -1 when
// the log does not say, or says the stream began after the take.
inline long preRollFrames(const std::string& log, double takeStartMs, int period, int rate)
{
    const double streamStartMs = loggedMs(log, "the stream's first sample at ");
    if (std::isnan(streamStartMs))
        return -1;
    const double ms = msBetween(streamStartMs, takeStartMs);
    if (ms < 0)
        return -1; // the stream was opened again after the take began
    return std::lround(ms * rate / 1000 / period) * period;
}

// How long before the stream's first sample the program set its analysis
// up, from its log; -1 when the log does not say.
inline double leadMs(const std::string& log)
{
    const double setUp = loggedMs(log, "analysis set up at "), first = loggedMs(log, "the stream's first sample at ");
    if (std::isnan(setUp) || std::isnan(first))
        return -1;
    return msBetween(setUp, first);
}

// One tracker's live notes against its offline beats of the same take heard
// after the same silence, each beat placed where the player played that
// moment of the take.
template <typename PlayedAt>
Figures againstOffline(const std::filesystem::path& work, const std::vector<float>& take, int rate,
                       const std::string& tracker, long preRoll, double lead, const std::vector<double>& notes,
                       const PlayedAt& playedAt, const std::vector<long>& earlierTakes = {})
{
    std::string error;
    const auto beats = offlineBeats(work, take, rate, tracker, preRoll, lead, error, earlierTakes);
    if (!beats) {
        ADD_FAILURE() << tracker << " offline: " << error;
        return {};
    }
    std::vector<double> played;
    for (double b : *beats)
        if (b >= 0)
            played.push_back(playedAt(b));
    return figuresOf(fromNearest(notes, played));
}

} // namespace e2e
