// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the live analysis over a recording or an onset list, block by block,
// on a simulated clock: block i is stamped floor((i + 1) * 1024 * 1000 / rate)
// ms, as if the audio had arrived in real time from clock 0. The results are
// what the program would have published after each block. A lead moves the
// audio that much later on the clock, the analysis still set up at 0, as a
// live stream opens some time after its analysis (the classic beat clock runs
// from the set-up, so where it locks depends on that time).

#include "analysis/OnsetEvent.h"
#include "analysis/TrackerOutputs.h"

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AnalysisOptions {
    int sampleRate = 44100;              // onsets mode only; audio files carry their own
    std::optional<uint64_t> durationMs;  // stop after the first block at or past this time
    bool trace = false;
    TrackerKind tracker = TrackerKind::Classic; // enhanced: audio only
    float gainDb = 0.0f;                 // audio only: input gain, -20..+40 dB
    bool autoGain = false;               // audio only: the automatic level
    int beatsPerBar = 4;                 // 1..12; 1: no bars
    bool findMeter = false;              // found from the audio instead (3 or 4; the classic tracker counts 4)
    bool reportBars = false;             // downbeats and bar columns even for the classic tracker
    double leadMs = 0;                   // audio only: the analysis was set up this long before the first sample
};

struct TraceRow {
    uint32_t nowMs;
    float bpm, phase, trackedTempo, histogramConfidence, correlationConfidence, phaseConfidence;
    bool beat;
    int beatInBar; // 0 without bars
    uint64_t bar;
};

struct BeatRecord {
    double scheduledMs; // the clock's last-beat time right after the beat
    uint32_t blockMs;   // the block in which it was reported
    int beatInBar;      // its place in the bar as published with it; 0 without bars
};

struct AnalysisReport {
    std::string input;
    std::string mode; // "audio" or "onsets"
    TrackerKind tracker = TrackerKind::Classic; // the one that ran
    int sampleRate = 0;
    int blockSize = 1024;
    uint64_t blocks = 0;
    float tempoBpm = 0, trackedTempoBpm = 0;
    float histogramConfidence = 0, correlationConfidence = 0, phaseConfidence = 0;
    bool tempoFound = false;    // any onset reached the tracker
    bool levelReported = false; // a gain was asked for: the JSON carries gain_db
    bool autoGain = false;      // the automatic level was on
    bool barsReported = false;  // the JSON carries downbeats and the trace the bar columns
    int beatsPerBar = 4;        // in force at the end of the run
    float gainDb = 0;           // the gain at the end of the run
    float inputPeak = 0;        // largest raw sample magnitude (audio)
    float bandPeak = 0;         // largest high-passed sample after the gain (audio)
    std::vector<OnsetEvent> onsets;
    std::vector<BeatRecord> beats;
    std::vector<TraceRow> trace;
};

// Time stamp of block i at the given rate, after a lead of leadMs.
uint32_t blockTimeMs(uint64_t block, int sampleRate, double leadMs = 0);

AnalysisReport analyseOnsets(const std::string& input, const std::vector<OnsetEvent>& onsets,
                             const AnalysisOptions& options);

// Decodes an audio file (WAV, FLAC, OGG, AIFF, ...) and analyses it at its own
// rate. Returns false with a reason when it cannot be read or decoded.
bool analyseAudioFile(const std::string& path, const AnalysisOptions& options, AnalysisReport& report,
                      std::string& error);

// The same over a file already opened for reading (by sf_open_virtual, say);
// `name` is what the report calls the input. The caller closes `file`.
bool analyseSoundFile(SNDFILE* file, const SF_INFO& info, const std::string& name, const AnalysisOptions& options,
                      AnalysisReport& report, std::string& error);

// The longest run the tool simulates: durations and onset times beyond it are
// refused, since a run costs a block of work (and, with --trace, a row of
// memory) per 23 ms of simulated time.
constexpr uint64_t kMaxRunMs = 24ull * 60 * 60 * 1000;

// Sample rates the tool runs at. The onset detector listens above 3 kHz, which
// needs a rate well above 6 kHz; 11025 Hz is also the lowest the program offers.
constexpr int kMinSampleRate = 11025;
constexpr int kMaxSampleRate = 768000;
