// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of a run of the program, window or headless, in its one safe order.

class AudioCapturePortAudio;
class HandsFree;
class MidiOutput;
class SyncOutput;

// Stops the hands-free inputs (no control may arrive for what is going),
// leaves the Link session and closes the OSC socket, closes a stream still
// open (no block callback after this), frees the analysis, and ends the MIDI
// output with its notes. Either pointer may be null.
void shutDownProgram(HandsFree* handsFree, SyncOutput* sync, AudioCapturePortAudio& capture, MidiOutput& midiOut);
