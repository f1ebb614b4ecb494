// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one MIDI output: a PortMidi stream on one output device, plus
// the names of every output device for the window's device list.
//
// The stream runs on the program's millisecond clock (its time_proc returns
// systemClock()), so a beat time from the analysis is a PortMidi time stamp
// as it stands: this is the one place the two time bases meet. It is opened
// with a small latency, which makes PortMidi (and the ALSA sequencer below
// it) honour time stamps: a message stamped T goes out at T + latency. send()
// stamps a message so that it leaves at once, as with latency 0; sendAt()
// stamps it for a time on the clock. Before the stream closes, every message
// already written is given the time to leave, so nothing scheduled is lost
// on the old port.
//
// The window's tick and the output scheduler's thread both write, so every
// operation takes the port's own lock; the audio thread never comes here.
// Operations return PortMidi's status code (0 for success).
//
// While the JACK MIDI port is in use (useJackPort), every write goes to a
// JACK MIDI output of the program's own (JackMidiPort) instead, and the
// PortMidi stream, left open, gets nothing until the port is turned off
// again. A JACK port that cannot open, or whose server goes away, fails like
// a PortMidi device: sendError() says so, and turning it on again (or a new
// run doing so) tries once more. Messages stamped ahead must then be written
// up to a period ahead rather than a few ms: leadMs() says how far.

#include <portmidi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class JackMidiPort;

class MidiOutput {
public:
    // PortMidi honours time stamps only with a latency above 0. Every message
    // is stamped this much before its time, so the value adds no delay to
    // anything written through this class; it is kept to a few milliseconds
    // so that a message stamped "now" by anyone else is hardly late.
    static constexpr int kLatencyMs = 5;
    // How far ahead of its time a message stamped ahead is written through
    // PortMidi; the ALSA sequencer then delivers it on time.
    static constexpr int kPortMidiLeadMs = 15;
    // Through the JACK port it must be queued before its cycle starts: a
    // period ahead, plus this for a writer that wakes a little late.
    static constexpr int kJackLeadMarginMs = 5;

    MidiOutput();
    ~MidiOutput();
    MidiOutput(const MidiOutput&) = delete;
    MidiOutput& operator=(const MidiOutput&) = delete;

    // Starts PortMidi, lists the output devices and opens the default one.
    // Without any output device it returns pmHostError and opens nothing.
    int open();
    // Closes the stream, if any, and opens device `id`. On failure the stream
    // stays closed and every send is dropped until a later reopen succeeds.
    int reopen(int id);
    // Writes one short message to leave now: status in bits 0-7, data 1 in
    // bits 8-15, data 2 in bits 16-23. Without a stream PortMidi rejects it.
    //
    // The first failed write (the device went away: a synth that quit takes
    // its port with it) is kept, and every later send is dropped with the same
    // code without touching PortMidi, until a reopen succeeds.
    int send(uint32_t message);
    // Writes one short message to leave at `atMs` on the program's clock (at
    // once when that has passed). `subMs` (under a millisecond either way)
    // places it between two stamps: the JACK MIDI port, which writes at a
    // frame, honours it; PortMidi's stamps are whole milliseconds.
    int sendAt(uint32_t message, uint32_t atMs, float subMs = 0.0f);
    // The code of that failed write (or of a failed reopen), 0 while every
    // write since the last successful (re)open went through.
    int sendError();
    // Why it failed, in PortMidi's words (with the system's, for a host error);
    // empty while sendError() is 0.
    std::string sendErrorText();
    // Forgets the devices, closes the stream, if any, and stops PortMidi.
    int shutdown();

    // Every write to the JACK MIDI port "Ritmolino MIDI:midi_out" (on), or
    // to the PortMidi device again (off). On opens the port, or opens it
    // anew when it failed or its server went away, and returns 0 or
    // pmHostError (sendErrorText() saying why); on while it works does
    // nothing. Off gives what was queued the time to leave, then closes it.
    int useJackPort(bool on);
    // Lets go of the JACK port's client when its server went away (the port
    // then counts as failed until useJackPort(true) opens it anew). libjack
    // frees a dead server's clients whenever the process opens a client, so
    // this must come before anything opens one.
    void closeDeadJackPort();
    bool jackPortOn()
    {
        std::lock_guard guard(lock);
        return jackOn;
    }
    // How far ahead of its time a message stamped ahead must be written.
    int leadMs();

    // The label listed for a device: its name, readable even when it is not
    // valid UTF-8, and never empty.
    static std::wstring deviceLabel(const char* name, int id);

    // Output devices by label; of two with one label the higher id stays.
    std::map<std::wstring, int> devices;
    PortMidiStream* stream = nullptr;
    int deviceId = -1;

private:
    int openStream();
    // Waits (briefly) until the last message written has left, then closes.
    void closeStream();
    int write(uint32_t message, uint32_t atMs);
    int writeJack(uint32_t message, uint32_t atMs, bool now, float subMs = 0.0f);
    void noteFailure(int code);
    // Closes a JACK port whose server went away, before anything else in
    // the process opens a JACK client, and says so as its failure.
    void checkJackServer();

    std::mutex lock;
    uint32_t lastDueMs = 0; // when the latest-stamped message written leaves
    int failedSend = 0;
    std::string failedSendText;

    bool jackOn = false;
    std::unique_ptr<JackMidiPort> jack;
    int jackFailed = 0; // pmHostError once the JACK port failed, until it opens again
    std::string jackFailedText;
};
