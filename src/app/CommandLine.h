// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own options for running without a window:
//   --headless                 capture, analysis and every output, no display
//   --list-devices             print the audio and MIDI devices and exit
//   --settings FILE            another settings file (headless only)
//   --audio-device NAME  --rate HZ  --midi-device NAME  --tracker classic|enhanced
//                              this run's choice, not written to the settings
// Anything it does not know is left for the window's own start-up, so that a
// plain start sees its arguments exactly as before.

#include <optional>
#include <string>

struct CommandLine {
    bool headless = false;
    bool listDevices = false;
    std::optional<std::string> settingsFile;
    std::optional<std::string> audioDevice;
    std::optional<int> sampleRate;
    std::optional<std::string> midiDevice;
    std::optional<std::string> tracker; // "classic" or "enhanced"

    // True when any of these options was given, so that the window does not start.
    bool windowless() const { return headless || listDevices; }
};

// Parses argv. False with a one-line reason for an option of these that is
// malformed, or one that needs --headless without it; unknown arguments are
// left alone unless the run is windowless, where they are an error too.
bool parseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error);
