// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the onset-list reader of ritmolino-analyse --onsets and, when a list
// parses, the analysis and both report formats that the tool runs on it.
//
// The analysis runs one block per 23 ms of list time, so a list that reaches
// far into the future is only parsed: the tool's own limit on how far an
// onset may lie is the parser's business and is checked by its tests, and a
// fuzzer that spends seconds on one input finds nothing else.

#include "OfflineAnalysis.h"
#include "OnsetFile.h"
#include "Report.h"
#include "dsp/FFTEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace {
constexpr uint32_t kLongestAnalysedMs = 20000;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installBuiltinFFT();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const OnsetFileResult parsed = parseOnsets(in);
    if (!parsed.error.empty() || parsed.onsets.empty())
        return 0;
    const auto last = std::max_element(parsed.onsets.begin(), parsed.onsets.end(),
                                       [](const OnsetEvent& a, const OnsetEvent& b) { return a.time < b.time; });
    if (last->time > kLongestAnalysedMs)
        return 0;

    AnalysisOptions options;
    options.trace = size % 2 == 1;
    options.durationMs = uint64_t(last->time) + 2000;
    const AnalysisReport report = analyseOnsets("fuzz.txt", parsed.onsets, options);
    std::ostringstream out;
    writeJsonReport(out, report, options.trace);
    writeTextReport(out, report);
    return 0;
}
