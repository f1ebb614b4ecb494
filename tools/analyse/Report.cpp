// SPDX-License-Identifier: GPL-3.0-or-later
#include "Report.h"

#include "platform/Utf8.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Turns a finished AnalysisReport into text, as one JSON object or as a few readable lines. Both
// writers send their output straight to the stream they are given and leave it to the caller to
// check that stream for failure. Flags in the report decide on optional parts such as the gain.
// When no tempo was found, the text form asks noTempoReason() for the likely cause, which it picks
// from the peaks and block count gathered during the run.
std::string num(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

// Kept apart from the float overload because 17 digits would expose a float's rounding: 0.1f would
// print as 0.10000000149011612 instead of 0.100000001.
std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A JSON string. File names are bytes, JSON text is UTF-8: invalid sequences
// are written as U+FFFD.
std::string quoted(const std::string& s)
{
    std::string out = "\"";
    // Read as unsigned, the bytes of a multi-byte character are 0x80 or more and pass through
    // unchanged. As signed values they could be negative and be taken for control characters.
    for (const unsigned char c : validUtf8(s)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// Full scale, 1.0, is 0 dB and 0.1 is -20 dB. Zero would give minus infinity, so noTempoReason()
// rules it out before calling.
double dbfs(float level)
{
    return 20.0 * std::log10(double(level));
}

// Why a run found no tempo, and what to try. The classic chain needs onsets
// above 3 kHz; the enhanced tracker needs the spectral flux of the whole band
// to repeat clearly for a moment, whatever the level.
std::string noTempoReason(const AnalysisReport& r)
{
    if (r.mode != "audio")
        return "no onsets in the list";
    const bool enhanced = r.tracker == TrackerKind::Enhanced;
    const std::string none = enhanced ? "no rhythm" : "no onsets";
    // The tests run from no data, to no signal, to no onsets, and each answer relies on the
    // earlier ones being ruled out. Silence, for instance, must be excluded before the range above
    // 3 kHz is blamed.
    if (r.blocks == 0)
        return none + "; the recording is shorter than one block";
    if (!(r.inputPeak > 0.0f))
        return none + "; the input is silent";
    if (enhanced)
        return "no rhythm; the spectral flux never repeated clearly";
    char text[240];
    // An onset needs a high-passed peak 0.1 (-20 dBFS) above the threshold.
    if (!(r.bandPeak > 0.0f))
        return "no onsets; nothing above 3 kHz";
    // The automatic level was already on, so advising it would not help; the text names the gain
    // reached instead. The peak is taken after that gain: 0.05 prints as -26.0 dBFS.
    if (r.autoGain)
        std::snprintf(text, sizeof text, "no onsets; nothing above 3 kHz stood out of its own floor, so --auto-gain "
                      "did not raise it (peak %.1f dBFS at %+.1f dB, an onset needs more than -20 dBFS)",
                      dbfs(r.bandPeak), double(r.gainDb));
    else
        std::snprintf(text, sizeof text, "no onsets; input too quiet above 3 kHz (peak %.1f dBFS, an onset needs "
                      "more than -20 dBFS), try --auto-gain", dbfs(r.bandPeak));
    return text;
}

} // namespace

// `trace` alone decides whether the trace array appears; if the run recorded no rows, it is
// written empty.
void writeJsonReport(std::ostream& out, const AnalysisReport& r, bool trace)
{
    out << "{\n\"input\": " << quoted(r.input) << ", \"mode\": " << quoted(r.mode) << ",\n"
        << "\"sample_rate\": " << r.sampleRate << ", \"block_size\": " << r.blockSize << ", \"blocks\": " << r.blocks
        << ",\n"
        << "\"tempo_bpm\": " << num(r.tempoBpm) << ", \"tracked_tempo_bpm\": " << num(r.trackedTempoBpm)
        << ", \"tempo_found\": " << (r.tempoFound ? "true" : "false") << ",\n";
    // This part sits between fixed ones and brings its own trailing comma. The optional parts at
    // the end start with a comma instead, so leaving any of them out keeps the JSON valid.
    if (r.levelReported)
        out << "\"gain_db\": " << num(r.gainDb) << ",\n";
    out
        << "\"histogram_confidence\": " << num(r.histogramConfidence)
        << ", \"correlation_confidence\": " << num(r.correlationConfidence)
        << ", \"phase_confidence\": " << num(r.phaseConfidence) << ",\n";

    out << "\"onsets\": [";
    for (size_t i = 0; i < r.onsets.size(); ++i)
        out << (i ? ", " : "") << "[" << r.onsets[i].time << ", " << num(r.onsets[i].strength) << "]";
    out << "],\n\"beats\": [";
    for (size_t i = 0; i < r.beats.size(); ++i)
        out << (i ? ", " : "") << "[" << num(r.beats[i].scheduledMs) << ", " << r.beats[i].blockMs << "]";
    out << "]";
    if (r.barsReported) {
        out << ",\n\"beats_per_bar\": " << r.beatsPerBar << ", \"downbeats\": [";
        // The index cannot decide on the comma, since other beats are skipped: with places 3, 4, 1
        // the first entry written is the third beat.
        bool any = false;
        for (const BeatRecord& b : r.beats) {
            if (b.beatInBar != 1)
                continue;
            out << (any ? ", " : "") << "[" << num(b.scheduledMs) << ", " << b.blockMs << "]";
            any = true;
        }
        out << "]";
    }

    if (trace) {
        out << ",\n\"trace\": [";
        for (size_t i = 0; i < r.trace.size(); ++i) {
            const TraceRow& t = r.trace[i];
            out << (i ? ",\n" : "\n") << "[" << t.nowMs << ", " << num(t.bpm) << ", " << num(t.phase) << ", "
                << num(t.trackedTempo) << ", " << num(t.histogramConfidence) << ", "
                << num(t.correlationConfidence) << ", " << num(t.phaseConfidence) << ", " << (t.beat ? 1 : 0);
            // Rows are read by position: 8 columns, or 10 with the bar columns added at the end,
            // so the first 8 keep their places.
            if (r.barsReported)
                out << ", " << t.beatInBar << ", " << t.bar;
            out << "]";
        }
        out << "\n]";
    }
    out << "\n}\n";
}

void writeTextReport(std::ostream& out, const AnalysisReport& r)
{
    // The input name may be any length; only the numbers go through the buffer.
    // The classic chain finds single onsets; the enhanced tracker weighs the
    // spectral flux of every frame instead and has no onsets to count.
    out << r.input << " (" << r.mode << ", " << r.sampleRate << " Hz, " << r.blocks << " blocks, ";
    if (r.tracker == TrackerKind::Enhanced)
        out << "enhanced tracker: spectral flux)\n";
    else
        out << r.onsets.size() << " onsets)\n";
    char line[160];
    if (r.tempoFound) {
        std::snprintf(line, sizeof line, "Tempo: %.2f BPM (tracked %.2f BPM)\n", double(r.tempoBpm),
                      double(r.trackedTempoBpm));
        out << line;
    } else {
        out << "Tempo: none found (" << noTempoReason(r) << ")\n";
    }
    if (r.levelReported) {
        std::snprintf(line, sizeof line, "Gain: %+.1f dB\n", double(r.gainDb));
        out << line;
    }
    std::snprintf(line, sizeof line, "Confidence: TDC %.3f, TC %.3f, SC %.3f\n", double(r.histogramConfidence),
                  double(r.correlationConfidence), double(r.phaseConfidence));
    out << line;
    out << "Beats: " << r.beats.size() << "\n";
    for (const BeatRecord& b : r.beats) {
        // Milliseconds become seconds, rounded to three places: 12345.6 prints as 12.346 s.
        std::snprintf(line, sizeof line, "  %.3f s\n", b.scheduledMs / 1000.0);
        out << line;
    }
}
