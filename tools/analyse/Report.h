// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Prints an analysis report as a short human summary or as one JSON object.
// Floats print with 9 significant digits and doubles with 17, so every value
// reads back exactly.

#include "OfflineAnalysis.h"

#include <ostream>

void writeJsonReport(std::ostream& out, const AnalysisReport& report, bool trace);
void writeTextReport(std::ostream& out, const AnalysisReport& report);
