// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Onset lists for offline analysis: one onset a line, "time_ms" or
// "time_ms,strength" (strength 1.0 when left out, like a tap; otherwise above
// 0 and at most 1e6). Blank lines and lines starting with '#' are ignored.
// Errors quote the offending line, shortened and with control characters
// escaped, since it may be anything at all.

#include "analysis/OnsetEvent.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Longer lines are refused: no onset line needs more, and a file without
// line breaks must not be read whole.
constexpr size_t kMaxOnsetLineLength = 4096;

// Strengths are above 0 and at most this.
constexpr float kMaxOnsetStrength = 1e6f;

struct OnsetFileResult {
    std::vector<OnsetEvent> onsets;
    std::string error; // empty on success; otherwise names the line and the reason
    // Set with the error when an onset lies past the latest time allowed: the
    // list is well-formed but asks for a run the tool refuses.
    bool pastLatest = false;
};

// Onsets later than latestMs are refused (pastLatest). A read error ends the
// list with an error naming the line it stopped at and the reason.
OnsetFileResult parseOnsets(std::istream& in, uint32_t latestMs = UINT32_MAX);
