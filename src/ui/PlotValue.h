// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <wx/colour.h>

// One trace's sample for the level plot: 0 is the bottom edge, 1 the top.
// Values are not clamped; anything outside 0..1 is drawn off the edge.
struct PlotValue {
    wxColour colour;
    float value = 0.0f;
};
