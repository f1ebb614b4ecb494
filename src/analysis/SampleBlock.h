// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the analysers see of a block of samples before they use it: its
// extremes (the level both trackers plot), and the block mended to full scale.
// A broken driver's sample that is not a number counts as silence, and one
// beyond +-1 as full scale, so one wild sample cannot poison a filter or a
// spectrum for good; a block within full scale passes untouched.

#include <algorithm>

// A block's extremes as its level sees them: both start at 0 and take a
// sample only when it lies beyond. So lo is never above 0, hi never below,
// and neither is ever -0, which lets the vector lanes be merged in any order
// with the sequential scan's result. Also notes whether every sample is
// finite, in the same pass.
struct Extremes {
    float lo = 0.0f;
    float hi = 0.0f;
    bool finite = true;

    float level() const { return float((hi - lo) * 0.5); }
    float loudest() const { return std::max(hi, -lo); }
};

bool isFinite(float x);
Extremes extremesOf(const float* x, int n);

// `in` itself when all n samples are finite and within +-1, otherwise
// `scratch` (n samples) holding the mended block; `extremes` gets those of
// the block returned.
const float* withinFullScale(const float* in, float* scratch, int n, Extremes& extremes);
