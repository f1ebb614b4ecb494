// SPDX-License-Identifier: GPL-3.0-or-later
// Packing of short messages and the phase controller's scaling.
#include "midi/MidiMessages.h"

#include "midi/MidiOutput.h"

#include <algorithm>

uint32_t shortMessage(int status, int data1, int data2)
{
    return (uint32_t(status) & 0xFF) | (uint32_t(data1) & 0xFF) << 8 | (uint32_t(data2) & 0xFF) << 16;
}

int phaseControllerValue(int phase14)
{
    const int clamped = std::clamp(phase14, 0, 16383);
    return clamped * 127 / 16383;
}

void sendPhaseController(MidiOutput& port, int channel, int controller, int phase14)
{
    port.send(shortMessage(0xB0 + channel - 1, controller, phaseControllerValue(phase14)));
}
