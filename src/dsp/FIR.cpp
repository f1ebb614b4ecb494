// Placeholder until the filter design lands: a silent filter.
#include "dsp/FIR.h"

#include <algorithm>
#include <cstring>

FIR::FIR(int, float, float) {}

void FIR::process(const float* in, float* out, int count)
{
    std::fill(out, out + count, 0.0f);
    std::memcpy(history, in + count - kTaps, kTaps * sizeof(float));
}
