// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's audio input, as an interface. Every operation has a harmless
// default, so a bare AudioCapture is an input with no devices that opens and
// closes successfully and never delivers a block. AudioCapturePortAudio is the
// real implementation.
//
// Block callback contract: while a stream is open the implementation calls its
// block callback on the audio library's thread, once per block, with exactly the
// frames-per-buffer count given to open() of mono 32-bit float samples (nominal
// range -1.0 to 1.0), no output block, and the capture object as user data. The
// callback returns 0 to keep the stream running. After close() returns it is not
// called again.
//
// All operations are called on the user-interface thread.

#include <atomic>
#include <map>
#include <string>
#include <vector>

class wxEvtHandler;

// Display label to device index, ordered by ordinal (code-unit) comparison.
using DeviceMap = std::map<std::wstring, int>;

class AudioCapture {
public:
    AudioCapture() = default;
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;
    virtual ~AudioCapture();

    // Starts the audio library and fills `devices`. 0 or the library's error code.
    virtual int initialise();
    // Closes any open stream, shuts the library down and empties `devices`.
    virtual int terminate();
    // Opens and starts the input stream on the selected device; blocks may be
    // posted to `handler`, which must stay valid until close() returns.
    virtual int open(wxEvtHandler* handler, int sampleRate, int framesPerBuffer);
    // Stops and closes the stream. 0, -1 when no stream is open, or the library's code.
    virtual int close();
    // The library's default input device, -1 when there is none.
    virtual int defaultDevice();
    // Makes a device current and rebuilds `sampleRates`; -1 means the default device.
    virtual void selectDevice(int index);
    virtual bool isAvailable();
    // Block period plus input latency of the stream, computed when it was opened.
    virtual int latencyMs();
    // How long after its last sample a block reaches the analysis, as measured
    // on the running stream's audio clock, in ms; not a number without one.
    virtual double inputLatencyMs();
    virtual int currentDevice();
    virtual bool isAsioDevice();
    virtual void deviceControlPanel();
    // Processor load of the open stream, 0.0 to 1.0; 0.0 without a stream.
    virtual double cpuLoad();
    // True once the open stream has died under us (its server stopped, its
    // device was unplugged): no more blocks will come. Poll it from a timer;
    // close() then releases what is left without waiting on the dead device.
    virtual bool streamLost();

    // Non-null exactly while a stream is open; where block events are posted.
    // Atomic because the audio thread reads it.
    std::atomic<wxEvtHandler*> handler{nullptr};
    // The input devices under their display labels; a later device with the
    // same label replaces the earlier one.
    DeviceMap devices;
    // Rates the selected device supports, in the order they were probed.
    std::vector<double> sampleRates;
};
