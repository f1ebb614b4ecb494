// SPDX-License-Identifier: GPL-3.0-or-later
// Packing of short messages and the phase controller's scaling.
#include "midi/MidiMessages.h"

#include "midi/MidiOutput.h"

#include <algorithm>

// Packs channel messages into one integer without keeping state; the phase path scales, packs,
// then hands the message to the port to leave at once.
uint32_t shortMessage(int status, int data1, int data2)
{
    return (uint32_t(status) & 0xFF) | (uint32_t(data1) & 0xFF) << 8 | (uint32_t(data2) & 0xFF) << 16;
}

uint32_t noteOn(int channel, int note)
{
    // Channel 16 gives 0x9F; 17 would spill into 0xA0, another message type, so callers must stay
    // within 1 to 16.
    return shortMessage(0x90 + channel - 1, note, 127);
}

uint32_t noteOff(int channel, int note)
{
    return shortMessage(0x80 + channel - 1, note, 0);
}

uint32_t controlChange(int channel, int controller, int value)
{
    return shortMessage(0xB0 + channel - 1, controller, value);
}

int phaseControllerValue(int phase14)
{
    const int clamped = std::clamp(phase14, 0, 16383);
    // Multiplying first keeps the precision; division truncates, so 8192 gives 63 and only 16383
    // reaches 127.
    return clamped * 127 / 16383;
}

void sendPhaseController(MidiOutput& port, int channel, int controller, int phase14)
{
    port.send(controlChange(channel, controller, phaseControllerValue(phase14)));
}
