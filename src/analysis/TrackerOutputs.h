// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a beat tracker tells the rest of the program after each block. The
// classic chain and the enhanced tracker both fill it, so the window, the MIDI
// output and the offline tool never need to know which one ran.

#include <cstdint>

// Which tracker runs: the classic chain (the default) or the enhanced one.
enum class TrackerKind { Classic, Enhanced };

struct TrackerOutputs {
    float bpm = 0.0f;             // the beat clock's tempo
    float phase = 0.0f;           // 1 at a beat, falling linearly towards 0 before the next
    float tempoConfidence = 0.0f; // shown as TDC
    float beatConfidence = 0.0f;  // shown as TC
    float phaseConfidence = 0.0f; // shown as SC; brightens the plot's beat trace
    float trackedTempo = 0.0f;    // the tempo estimate of the moment
    float inputLevel = 0.0f;      // the plot's grey trace, 0..1
    float onsetLevel = 0.0f;      // the plot's olive trace, 0..1
    double lastBeatMs = 0.0;      // times on the block clock's timeline
    double nextBeatMs = 0.0;
    double periodMs = 0.0;
    bool tempoFound = false;      // false until there is any evidence of a tempo
    // Sure enough of tempo and beat to lead other devices (Link). Each
    // tracker decides by its own measure, as their confidences are on scales
    // of their own: the classic chain when TDC and SC both reach 0.5, the
    // enhanced tracker after a run of steady beats that no rival phase
    // contests.
    bool confident = false;
    int beatInBar = 0;            // the last beat's place in the bar, 1..N; 0 without bars
    int nextBeatInBar = 0;        // the next beat's place, 1..N, as the estimate now stands; 0 without bars
    uint64_t bar = 0;             // bars begun since the run started
    float barConfidence = 0.0f;   // how sure the place of beat 1 is, 0..1
    uint32_t barPresses = 0;      // presses of Bar 1 that set beat 1 this run
};
