#pragma once

class MidiOutput;

// Sends the beat-phase controller: `phase14` is the phase in 14 bits
// (16384 = one whole beat), clamped to 0..16383 and scaled to 0..127.
void sendPhaseController(MidiOutput& port, int channel, int controller, int phase14);
