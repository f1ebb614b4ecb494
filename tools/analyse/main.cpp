// SPDX-License-Identifier: GPL-3.0-or-later
// ritmolino-analyse: runs the live tempo analysis over a recording or an onset
// list, without sound hardware, and prints what the program would have found.

#include "OfflineAnalysis.h"
#include "OnsetFile.h"
#include "Report.h"
#include "dsp/FFTEngine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    CLI::App app{"Finds the tempo and the beats of a recording or of an onset list, as Ritmolino would live.",
                 "ritmolino-analyse"};
    std::string format = "text";
    bool trace = false;
    bool onsetsMode = false;
    int rate = 44100;
    uint64_t durationMs = 0;
    float gainDb = 0.0f;
    bool autoGain = false;
    std::string input;
    app.add_option("--format", format, "Output format")->check(CLI::IsMember({"text", "json"}));
    app.add_flag("--trace", trace, "With --format json: one row of published values per block");
    app.add_flag("--onsets", onsetsMode, "INPUT is a text file of onsets (time_ms[,strength] per line)");
    app.add_option("--rate", rate, "Sample rate for --onsets (default 44100)")
        ->check(CLI::Range(kMinSampleRate, kMaxSampleRate));
    auto* duration = app.add_option("--duration-ms", durationMs, "Stop after the first block at or past MS")
                         ->check(CLI::NonNegativeNumber);
    app.add_option("--gain-db", gainDb, "Input gain in dB before the analysis, -20 to +40 (default 0)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Range alone lets "nan" through: it compares false both ways.
                float db = 0.0f;
                if (!CLI::detail::lexical_cast(text, db) || !(db >= -20.0f && db <= 40.0f))
                    return std::string("Value " + text + " not in range -20 to 40");
                return std::string();
            },
            "FLOAT in [-20 - 40]"));
    app.add_flag("--auto-gain", autoGain,
                 "Steer the input gain so the music's onsets reach the detector's threshold (starts at --gain-db)");
    app.add_option("INPUT", input, "Audio file (WAV, FLAC, OGG, AIFF, ...) or, with --onsets, onset list")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    }

    AnalysisOptions options;
    options.sampleRate = rate;
    options.trace = trace;
    options.gainDb = gainDb;
    options.autoGain = autoGain;
    if (*duration)
        options.durationMs = durationMs;

    installBuiltinFFT();
    bindFFTW();

    AnalysisReport report;
    if (onsetsMode) {
        std::ifstream file(input);
        if (!file) {
            std::cerr << "ritmolino-analyse: " << input << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        OnsetFileResult parsed = parseOnsets(file);
        if (!parsed.error.empty()) {
            std::cerr << "ritmolino-analyse: " << input << ": " << parsed.error << "\n";
            return 1;
        }
        report = analyseOnsets(input, parsed.onsets, options);
    } else {
        std::string error;
        if (!analyseAudioFile(input, options, report, error)) {
            std::cerr << "ritmolino-analyse: " << input << ": " << error << "\n";
            return 1;
        }
    }

    if (format == "json")
        writeJsonReport(std::cout, report, trace);
    else
        writeTextReport(std::cout, report);
    return std::cout.good() ? 0 : 1;
}
