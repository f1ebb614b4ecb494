// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one MIDI output: a PortMidi stream on one output device, plus
// the names of every output device for the window's device list. Messages go
// out with latency 0, so PortMidi hands each one to the system as it is
// written. Operations return PortMidi's status code (0 for success); all of
// them run on the GUI thread.

#include <portmidi.h>

#include <cstdint>
#include <map>
#include <string>

class MidiOutput {
public:
    MidiOutput() = default;
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;

    // Starts PortMidi, lists the output devices and opens the default one.
    // Without any output device it returns pmHostError and opens nothing.
    int open();
    // Closes the stream, if any, and opens device `id`. On failure the stream
    // stays closed and every send is dropped until a later reopen succeeds.
    int reopen(int id);
    // Writes one short message now: status in bits 0-7, data 1 in bits 8-15,
    // data 2 in bits 16-23. Without a stream PortMidi rejects it.
    //
    // The first failed write (the device went away: a synth that quit takes
    // its port with it) is kept, and every later send is dropped with the same
    // code without touching PortMidi, until a reopen succeeds.
    int send(uint32_t message);
    // The code of that failed write (or of a failed reopen), 0 while every
    // write since the last successful (re)open went through.
    int sendError() const { return failedSend; }
    // Why it failed, in PortMidi's words (with the system's, for a host error);
    // empty while sendError() is 0.
    const std::string& sendErrorText() const { return failedSendText; }
    // Forgets the devices, closes the stream, if any, and stops PortMidi.
    int shutdown();

    // The label listed for a device: its name, readable even when it is not
    // valid UTF-8, and never empty.
    static std::wstring deviceLabel(const char* name, int id);

    // Output devices by label; of two with one label the higher id stays.
    std::map<std::wstring, int> devices;
    PortMidiStream* stream = nullptr;
    int deviceId = -1;

private:
    int openStream();
    void noteFailure(int code);

    int failedSend = 0;
    std::string failedSendText;
};
