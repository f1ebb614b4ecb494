// SPDX-License-Identifier: GPL-3.0-or-later
// ritmolino-analyse: runs the live tempo analysis over a recording or an onset
// list, without sound hardware, and prints what the program would have found.

#include "OfflineAnalysis.h"
#include "OnsetFile.h"
#include "analysis/InputGain.h"
#include "Report.h"
#include "dsp/FFTEngine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

// A number from lo to hi. CLI::Range alone lets "nan" through: it compares
// false both ways.
CLI::Validator numberIn(double lo, double hi)
{
    // Twelve digits show a limit such as 86400000 in full; the stream's default of six would print
    // 8.64e+07 in the help and the error messages.
    const auto shown = [](double v) {
        std::ostringstream text;
        text << std::setprecision(12) << v;
        return text.str();
    };
    const std::string range = shown(lo) + " to " + shown(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) {
            // CLI11 takes an empty string as acceptance and any other as the error message. The
            // limits and the range text are captured by value because the validator outlives this
            // call.
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || !(value >= lo && value <= hi))
                return std::string("Value " + text + " not in range " + range);
            return std::string();
        },
        "FLOAT in [" + shown(lo) + " - " + shown(hi) + "]");
}

} // namespace

// Works in stages: parse the options, reject combinations that make no sense, fill
// AnalysisOptions, run the analysis, write the report. Failures go to stderr and end the run with
// status 1 or 2 before any report is begun, except when writing the report itself fails.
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
    std::string tracker = "classic";
    // Held as text because "auto" is accepted beside the numbers.
    std::string beatsPerBar = "4";
    double leadMs = 0;
    app.set_version_flag("--version", "ritmolino-analyse " RITMOLINO_VERSION, "Print the version and exit");
    app.footer("Exit status:\n"
               "  0  the report was written\n"
               "  1  the input could not be read or parsed (the message names the file and the reason), or the "
               "report could not be written\n"
               "  2  bad arguments");
    app.add_option("--format", format, "Output format (default text)")->check(CLI::IsMember({"text", "json"}));
    app.add_flag("--trace", trace, "With --format json: one row of published values per block");
    app.add_flag("--onsets", onsetsMode,
                 "INPUT is a text file of onsets, one a line: time_ms[,strength] (time_ms from 0 to "
                 "86400000; strength above 0 and at most 1e6, 1 when left out)");
    app.add_option("--rate", rate, "Sample rate for --onsets (default 44100)")
        ->check(CLI::Range(kMinSampleRate, kMaxSampleRate));
    // The option itself is kept, as its presence matters later: a duration of 0 looks the same as
    // none when only the value is seen.
    auto* duration = app.add_option("--duration-ms", durationMs,
                                    "Stop after the first block at or past MS (at most 86400000, 24 h)")
                         ->check(CLI::Range(uint64_t(0), kMaxRunMs));
    app.add_option("--tracker", tracker, "Beat tracker: classic (default) or enhanced (audio input only)")
        ->check(CLI::IsMember({"classic", "enhanced"}));
    app.add_option("--gain-db", gainDb, "Input gain in dB before the analysis, -20 to +40 (default 0)")
        ->check(numberIn(InputGain::kMinDb, InputGain::kMaxDb));
    app.add_flag("--auto-gain", autoGain,
                 "Steer the input gain so the music's onsets reach the detector's threshold (starts at --gain-db)");
    auto* bars = app.add_option("--beats-per-bar", beatsPerBar,
                                "Beats per bar, 1 to 12 (1: no bars; default 4), or auto: the enhanced tracker "
                                "finds 3 or 4 as it goes (the classic counts 4); reports the downbeats and, with "
                                "--trace, each block's beat in the bar and bar count (the enhanced tracker always "
                                "does)")
                     ->check(CLI::Validator(
                         [](std::string& text) {
                             // This number serves the check alone; the accepted text is converted
                             // again when the options are filled in.
                             int n = 0;
                             if (text == "auto" || (CLI::detail::lexical_cast(text, n) && n >= 1 && n <= 12))
                                 return std::string();
                             return std::string("Value " + text + " is neither auto nor in range 1 to 12");
                         },
                         "INT in [1 - 12] or auto"));
    auto* lead = app.add_option("--lead-ms", leadMs,
                                "Audio input: the analysis is set up MS before the first sample (default 0), as "
                                "live, where the stream opens after it; the classic beat clock runs from the set-up")
                     ->check(numberIn(0.0, double(kMaxRunMs)));
    app.add_option("INPUT", input, "Audio file (WAV, FLAC, OGG, AIFF, ...) or, with --onsets, onset list")
        ->required();

    try {
        // CLI11 reports --help and --version by throwing Success, which derives from ParseError
        // and so has to be caught first.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) { // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit() prints the message and returns a code of CLI11's own, which is dropped in favour
        // of the 2 promised in the footer.
        app.exit(e);
        return 2;
    }

    // The count is tested and not the value, so even an explicit --lead-ms 0 is refused together
    // with --onsets.
    if (lead->count() > 0 && onsetsMode) {
        std::cerr << "ritmolino-analyse: --lead-ms applies to audio; onset lists carry their own times\n";
        return 2;
    }
    // Only the enhanced tracker clashes. Naming classic with --onsets is accepted, since that is
    // what an onset run uses anyway.
    if (tracker == "enhanced" && onsetsMode) {
        std::cerr << "ritmolino-analyse: --tracker enhanced works from audio; it cannot take --onsets\n";
        return 2;
    }

    AnalysisOptions options;
    options.tracker = tracker == "enhanced" ? TrackerKind::Enhanced : TrackerKind::Classic;
    options.sampleRate = rate;
    options.trace = trace;
    options.gainDb = gainDb;
    options.autoGain = autoGain;
    options.findMeter = beatsPerBar == "auto";
    // The validator let through only auto or 1 to 12, so the conversion needs no check of its own.
    // With auto, beatsPerBar keeps its default of 4.
    if (!options.findMeter)
        CLI::detail::lexical_cast(beatsPerBar, options.beatsPerBar);
    // Spelling out --beats-per-bar 4 turns the bar output on, although the number equals the
    // default.
    options.reportBars = bars->count() > 0;
    options.leadMs = leadMs;
    // A given 0 is a real limit that ends the run after one block. Without the option the field
    // stays empty: audio then runs to its end, an onset list to 10 s past its latest onset.
    if (*duration)
        options.durationMs = durationMs;

    installBuiltinFFT();
    bindFFTW();

    // A directory opens like a file and fails only when read, in ways that
    // say little (libsndfile: "format not recognised"): name it up front.
    std::error_code ignored;
    // The error_code overload does not throw. A missing path simply counts as no directory, and
    // the attempt to open it below reports the reason.
    if (std::filesystem::is_directory(input, ignored)) {
        std::cerr << "ritmolino-analyse: " << input << ": " << std::strerror(EISDIR) << "\n";
        return 1;
    }

    AnalysisReport report;
    if (onsetsMode) {
        std::ifstream file(input);
        if (!file) {
            std::cerr << "ritmolino-analyse: " << input << ": " << std::strerror(errno) << "\n";
            return 1;
        }
        // The limit of 86400000 ms fits easily in 32 bits, so the cast loses nothing.
        OnsetFileResult parsed = parseOnsets(file, uint32_t(kMaxRunMs));
        if (!parsed.error.empty()) {
            std::cerr << "ritmolino-analyse: " << input << ": " << parsed.error << "\n";
            // A run past the limit is a refused request, like a bad argument.
            return parsed.pastLatest ? 2 : 1;
        }
        report = analyseOnsets(input, parsed.onsets, options);
    } else {
        std::string error;
        if (!analyseAudioFile(input, options, report, error)) {
            std::cerr << "ritmolino-analyse: " << input << ": " << error << "\n";
            return 1;
        }
    }

    // Only the JSON form takes `trace`; the text summary prints no rows.
    if (format == "json")
        writeJsonReport(std::cout, report, trace);
    else
        writeTextReport(std::cout, report);
    // The report is the whole point of the run: a full disk or a closed pipe
    // must not pass for success. Most of it is still buffered here.
    errno = 0;
    std::cout.flush();
    // The stream also remembers a write that failed before the flush. The flush then does nothing
    // and errno stays 0, so the message goes out without a reason, not with a stale one.
    if (!std::cout) {
        const int code = errno;
        std::cerr << "ritmolino-analyse: cannot write the report"
                  << (code ? std::string(": ") + std::strerror(code) : std::string()) << "\n";
        return 1;
    }
    return 0;
}
