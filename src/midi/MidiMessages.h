// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MIDI message helpers shared by everything that sends: packing a short
// message the way PortMidi wants it, and the beat-phase controller.

#include <cstdint>

class MidiOutput;

// A three-byte channel message packed as PortMidi's Pm_Message does.
uint32_t shortMessage(int status, int data1, int data2);

// The beat note on (velocity 127) and off, and a control change; channels
// count from 1.
uint32_t noteOn(int channel, int note);
uint32_t noteOff(int channel, int note);
uint32_t controlChange(int channel, int controller, int value);

// The beat-phase controller's value for a phase in 14 bits (16384 = one whole
// beat): clamped to 0..16383 and scaled to 0..127.
int phaseControllerValue(int phase14);

// Sends the beat-phase controller: `phase14` is the phase in 14 bits
// (16384 = one whole beat), clamped to 0..16383 and scaled to 0..127.
void sendPhaseController(MidiOutput& port, int channel, int controller, int phase14);
