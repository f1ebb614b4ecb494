// SPDX-License-Identifier: GPL-3.0-or-later
#include "Report.h"

#include "platform/Utf8.h"

#include <cstdio>
#include <string>

namespace {

std::string num(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    return buf;
}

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

} // namespace

void writeJsonReport(std::ostream& out, const AnalysisReport& r, bool trace)
{
    out << "{\n\"input\": " << quoted(r.input) << ", \"mode\": " << quoted(r.mode) << ",\n"
        << "\"sample_rate\": " << r.sampleRate << ", \"block_size\": " << r.blockSize << ", \"blocks\": " << r.blocks
        << ",\n"
        << "\"tempo_bpm\": " << num(r.tempoBpm) << ", \"tracked_tempo_bpm\": " << num(r.trackedTempoBpm) << ",\n"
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

    if (trace) {
        out << ",\n\"trace\": [";
        for (size_t i = 0; i < r.trace.size(); ++i) {
            const TraceRow& t = r.trace[i];
            out << (i ? ",\n" : "\n") << "[" << t.nowMs << ", " << num(t.bpm) << ", " << num(t.phase) << ", "
                << num(t.trackedTempo) << ", " << num(t.histogramConfidence) << ", "
                << num(t.correlationConfidence) << ", " << num(t.phaseConfidence) << ", " << (t.beat ? 1 : 0)
                << "]";
        }
        out << "\n]";
    }
    out << "\n}\n";
}

void writeTextReport(std::ostream& out, const AnalysisReport& r)
{
    // The input name may be any length; only the numbers go through the buffer.
    out << r.input << " (" << r.mode << ", " << r.sampleRate << " Hz, " << r.blocks << " blocks, " << r.onsets.size()
        << " onsets)\n";
    char line[160];
    std::snprintf(line, sizeof line, "Tempo: %.2f BPM (tracked %.2f BPM)\n", double(r.tempoBpm),
                  double(r.trackedTempoBpm));
    out << line;
    std::snprintf(line, sizeof line, "Confidence: TDC %.3f, TC %.3f, SC %.3f\n", double(r.histogramConfidence),
                  double(r.correlationConfidence), double(r.phaseConfidence));
    out << line;
    out << "Beats: " << r.beats.size() << "\n";
    for (const BeatRecord& b : r.beats) {
        std::snprintf(line, sizeof line, "  %.3f s\n", b.scheduledMs / 1000.0);
        out << line;
    }
}
