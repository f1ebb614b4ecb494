// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class AudioCapture;
class MidiOutput;
class UserMessages;
class wxConfigBase;

// What the main window works with. The application owns every piece and keeps
// it alive for longer than the window; tests hand in doubles.
struct FrameContext {
    AudioCapture& capture;
    MidiOutput& midiOut;
    // Read once while the window is built, written at every change.
    wxConfigBase& config;
    UserMessages& messages;
    // No MIDI port could be opened, but Link or OSC carries the beat: the
    // window samples all the same and says so in the status line.
    bool withoutMidi = false;
};
