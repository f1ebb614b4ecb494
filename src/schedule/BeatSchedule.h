// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one rule for which beat goes out when, read by every output that is on
// time: the MIDI notes and clock, Link and OSC.
//
// A beat is identified by its number in the analysis's count, never by its
// time: the published snapshot says how many beats the run has had
// (`beats`) and when the next one falls, so that next beat is number
// `beats + 1`. The schedule keeps the upcoming numbers it has seen, each with
// the latest time the tracker gave it plus the user's offset, and hands a
// beat out once (takeDue) when its time comes within the caller's horizon.
// Until then the tracker may still move it (a pull, a nudge, halve or double,
// a new tempo) and the schedule follows; once handed out it is never handed
// out again, and the next number is the next beat. So every output puts
// exactly one event on each beat, whatever the tracker does between beats.
//
// Two ways to read the analysis:
// - Predicted: the next beat as the tracker predicts it, with the offset, so
//   an output can be written ahead of its time (the MIDI port stamps it) or
//   fire on the poll at its time (the network).
// - Announced: each beat when the analysis counts it, at the time it gave
//   that beat, without offset: the outputs that follow the beat flag.
// A beat carries its place in the bar: the tracker's place for a beat it has
// counted, the place after the latest counted beat for a predicted one (beat 1
// when none was counted yet), as last seen before it goes out.
//
// Nothing is scheduled before the tracker has found a tempo: before that its
// beats are a free-running guess, and a note, a MIDI Start or a network beat
// on a guess is a wrong signal that nothing later takes back.
//
// A beat found more than half a period after its time (a thread held up for
// that long, or a beat moved into the past) is dropped rather than sent out
// of time; it still counts as handed out.
//
// Times: the 32-bit millisecond clock is followed on a timeline that does not
// wrap and equals the clock until its wrap, like the trackers' own; stampOf()
// turns a time on it back into the clock's value. Each output owns its
// schedule and calls it from its own thread; nothing here locks or allocates.

#include "analysis/AnalysisPipeline.h"

#include <array>
#include <cstdint>
#include <optional>

class BeatSchedule {
public:
    enum class Mode { Predicted, Announced };

    struct Beat {
        uint64_t number = 0;   // in the run's count: the n-th beat since sampling started
        double timeMs = 0.0;   // on the timeline, offset included
        double periodMs = 0.0; // the tracker's period when the beat was last seen
        int beatInBar = 0;     // its place in the bar, 1..N; 0 without bars
        uint64_t bar = 0;      // the bar it is in, counted from 1 in the run; 0 without bars
    };

    // A new run at the clock's `nowRaw`: beats the analysis counted before
    // `s` are not this run's to send.
    void begin(const AnalysisSnapshot& s, uint32_t nowRaw);
    // Moves the timeline to the clock's `nowRaw` and reads the latest snapshot.
    void update(const AnalysisSnapshot& s, uint32_t nowRaw, Mode mode, int offsetMs);
    // The earliest beat due by `horizonMs` (a time on the timeline), taken out
    // of the schedule. Beats too late to send are dropped on the way.
    std::optional<Beat> takeDue(double horizonMs);

    // Number of the latest beat handed out (or dropped); 0 before any.
    uint64_t lastNumber() const { return taken; }
    // When the next beat is expected: the first upcoming one, else one
    // period after `lastMs` (when the caller delivered the latest beat).
    double nextBeatAfter(double lastMs) const;
    double periodMs() const { return period; }
    // The bar is known once two bars of counted beats ran 1, 2, .., N in
    // order (an estimate of beat 1 that is still moving has not settled), or
    // at once when a press of Bar 1 set it. On music whose bar stays
    // ambiguous it is taken as known after four bars, so that what waits for
    // it (the MIDI clock) does not wait for ever.
    bool barKnown() const { return barSettled() || placedBeats >= 4 * barLength; }
    // The same without the four bars' fallback: two bars in order since beat
    // 1 last moved, or a press.
    bool barSettled() const { return steadyPlaces >= 2 * barLength; }
    // Beats per bar as last counted; 1 without bars.
    int beatsPerBar() const { return barLength; }

    int64_t nowMs() const { return now; }
    uint32_t nowRaw() const { return raw; }
    // The clock's value at a time on the timeline (rounded to the ms).
    uint32_t stampOf(double timeMs) const;
    // The time on the timeline of a clock value.
    double timeOf(uint32_t stamp) const { return double(now + int32_t(stamp - raw)); }

private:
    void advance(uint32_t nowRaw);
    double onTimeline(const AnalysisSnapshot& s, double trackerMs) const;
    void upcomingAt(uint64_t number, double timeMs, int beatInBar, uint64_t bar);

    uint32_t raw = 0;
    int64_t now = 0;
    std::array<Beat, 4> upcoming{};
    int upcomingCount = 0;
    uint64_t taken = 0;
    uint64_t counted = 0; // the analysis's count as last read
    double period = 500.0;
    int lastPlace = 0;    // the latest counted beat's place in the bar
    int steadyPlaces = 0; // counted beats in a row whose places followed in order
    int barLength = 1;
    int placedBeats = 0;  // counted beats with a place, this run
    uint32_t presses = 0; // the analysis's count of Bar 1 presses as last read
    bool pressed = false; // a press came since the latest counted beat
};
