// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered beats from the published analysis, each handed out once; see
// BeatSchedule.h for the rules.
#include "schedule/BeatSchedule.h"

#include <algorithm>
#include <cmath>

void BeatSchedule::begin(const AnalysisSnapshot& s, uint32_t nowRaw)
{
    raw = nowRaw;
    now = nowRaw;
    upcomingCount = 0;
    taken = s.beats;
    counted = s.beats;
    period = 500.0;
    lastPlace = 0;
    steadyPlaces = 0;
    barLength = 1;
    placedBeats = 0;
    presses = s.tracker.barPresses;
    pressed = false;
}

void BeatSchedule::advance(uint32_t nowRaw)
{
    now += int32_t(nowRaw - raw);
    raw = nowRaw;
}

uint32_t BeatSchedule::stampOf(double timeMs) const
{
    return raw + static_cast<uint32_t>(std::llround(timeMs) - now);
}

double BeatSchedule::onTimeline(const AnalysisSnapshot& s, double trackerMs) const
{
    // The tracker's timeline equals the 32-bit clock until it wraps; take the
    // time relative to its block, whose raw stamp both share.
    constexpr double kWrap = 4294967296.0;
    const double blockOnTracker = double(s.blockMs) + std::round((trackerMs - double(s.blockMs)) / kWrap) * kWrap;
    const double blockHere = double(now + int32_t(s.blockMs - raw));
    return blockHere + (trackerMs - blockOnTracker);
}

void BeatSchedule::upcomingAt(uint64_t number, double timeMs, int beatInBar, uint64_t bar)
{
    const Beat beat{number, timeMs, period, beatInBar, bar};
    for (int i = 0; i < upcomingCount; ++i)
        if (upcoming[size_t(i)].number == number) {
            upcoming[size_t(i)] = beat; // moved before it went out: follow it
            return;
        }
    if (upcomingCount == int(upcoming.size())) {
        std::move(upcoming.begin() + 1, upcoming.end(), upcoming.begin());
        --upcomingCount;
    }
    upcoming[size_t(upcomingCount++)] = beat;
}

void BeatSchedule::update(const AnalysisSnapshot& s, uint32_t nowRaw, Mode mode, int offsetMs)
{
    advance(nowRaw);
    const TrackerOutputs& t = s.tracker;
    const uint64_t before = counted;
    counted = s.beats;
    if (t.barPresses > presses) {
        // Beat 1 set by hand is settled at once, and the place it gives the
        // next beat is no break in the order.
        pressed = true;
        steadyPlaces = std::max(steadyPlaces, 2 * s.beatsPerBar);
    }
    presses = t.barPresses; // a new analysis run counts from 0 again
    if (s.beats > before && t.beatInBar > 0) {
        barLength = s.beatsPerBar;
        const bool inOrder = pressed || (lastPlace > 0 && t.beatInBar == lastPlace % s.beatsPerBar + 1);
        pressed = false;
        steadyPlaces = inOrder ? std::min(steadyPlaces + 1, 1 << 20) : 1;
        lastPlace = t.beatInBar;
        placedBeats = std::min(placedBeats + 1, 1 << 20);
    }
    if (!t.tempoFound || !(t.periodMs > 0.0))
        return;
    period = t.periodMs;
    if (mode == Mode::Predicted) {
        const uint64_t number = s.beats + 1;
        if (!(t.nextBeatMs > 0.0) || number <= taken)
            return;
        // The place the estimate gives the next beat (after a change of beat
        // 1 not the latest's place plus one); the first beat of a run starts
        // a bar.
        int place = 0;
        uint64_t bar = 0;
        if (s.beatsPerBar > 1) {
            place = t.beatInBar > 0 ? (t.nextBeatInBar > 0 ? t.nextBeatInBar : t.beatInBar % s.beatsPerBar + 1) : 1;
            bar = t.bar + (place == 1 ? 1 : 0);
        }
        upcomingAt(number, onTimeline(s, t.nextBeatMs) + offsetMs, place, bar);
    } else if (s.beats > before && s.beats > taken && t.lastBeatMs > 0.0) {
        upcomingAt(s.beats, onTimeline(s, t.lastBeatMs), t.beatInBar, t.bar);
    }
}

std::optional<BeatSchedule::Beat> BeatSchedule::takeDue(double horizonMs)
{
    while (upcomingCount > 0 && upcoming[0].timeMs <= horizonMs) {
        const Beat beat = upcoming[0];
        std::move(upcoming.begin() + 1, upcoming.begin() + upcomingCount, upcoming.begin());
        --upcomingCount;
        taken = beat.number;
        if (beat.timeMs >= double(now) - beat.periodMs / 2)
            return beat;
        // Far too late: never out of time.
    }
    return std::nullopt;
}

double BeatSchedule::nextBeatAfter(double lastMs) const
{
    return upcomingCount > 0 ? upcoming[0].timeMs : lastMs + period;
}
