// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before the toolkit starts so that --help
// and --version answer on a terminal without a display.
//
// Besides --help and --version, the program's own options run it without a
// window:
//   --headless                 capture, analysis and every output, no display
//   --list-devices             print the audio and MIDI devices and exit
//   --settings FILE            another settings file (headless only)
//   --audio-device NAME  --rate HZ  --midi-device NAME  --tracker classic|enhanced
//   --jack-midi                this run's choice, not written to the settings
//                              (--jack-midi: MIDI out of the JACK port, as [MIDI] JackPort=1)
// GTK's own options (--display=DISPLAY and the like) are let through for the
// toolkit, which takes them out of argv as it starts; anything else is
// refused, with exit status 2.

#include <optional>
#include <ostream>
#include <string>

// Exit statuses of the program.
constexpr int kExitCannotStart = 1; // no display, no MIDI output, no audio library
constexpr int kExitBadArguments = 2;

// Nothing when the program should start; otherwise the exit status, with
// the help, the version or the complaint written to `out` or `err`.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

struct CommandLine {
    bool headless = false;
    bool listDevices = false;
    std::optional<std::string> settingsFile;
    std::optional<std::string> audioDevice;
    std::optional<int> sampleRate;
    std::optional<std::string> midiDevice;
    std::optional<std::string> tracker; // "classic" or "enhanced"
    bool jackMidi = false;              // MIDI through the JACK port for this run

    // True when any of these options was given, so that the window does not start.
    bool windowless() const { return headless || listDevices; }
};

// Parses the windowless options of argv. False with a one-line reason for an
// option of these that is malformed, or one that needs --headless without it;
// unknown arguments are left alone unless the run is windowless, where they
// are an error too.
bool parseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error);
