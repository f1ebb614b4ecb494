// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AudioCapture on PortAudio: lists the input devices of every host interface,
// probes six standard rates for mono float capture, runs one mono 32-bit float
// input stream with fixed-size blocks, and shows every PortAudio error to the
// user in one standard box ("Audio Device Error", PortAudio's own text, OK).
//
// A stream whose device vanishes (its JACK or PipeWire server stops, a USB
// interface is unplugged) cannot simply be stopped through PortAudio: on JACK,
// Pa_AbortStream, Pa_CloseStream and Pa_Terminate then hang or abort the
// process. streamLost() tells such a stream. When the JACK server died,
// close() releases the stream with the help of JackClientWatch, and the next
// selectDevice() or open() restarts PortAudio, which finds the server again
// once it is back (devices keep their labels; indices may change). A stream
// that cannot be released (a stalled server) is abandoned instead of touched,
// and PortAudio is then left initialised for the rest of the process
// (terminate() skips Pa_Terminate), since shutting it down would hang.

#include "audio/AudioCapture.h"
#include "stamp/BlockStamper.h"

#include <portaudio.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class BlockRelay;

class AudioCapturePortAudio : public AudioCapture {
public:
    // Shows an error to the user; arguments as for wxMessageBox (text, caption,
    // style). The default shows a modal wxMessageBox without a parent window;
    // tests put a recorder in its place.
    using ErrorReporter = std::function<void(const wxString& text, const wxString& caption, long style)>;

    static constexpr std::array<double, 6> candidateSampleRates{11025.0, 22050.0, 32000.0,
                                                                44100.0, 48000.0, 96000.0};
    // The name under which the program's JACK client appears in patchbays.
    static constexpr const char* jackClientName = "Ritmolino";

    AudioCapturePortAudio();
    ~AudioCapturePortAudio() override;

    int initialise() override;
    int terminate() override;
    int open(wxEvtHandler* handler, int sampleRate, int framesPerBuffer) override;
    // Returns -1 without a stream. A lost stream is abandoned, not stopped: the
    // error box says "Device unavailable" once and that code is returned.
    int close() override;
    int defaultDevice() override;
    void selectDevice(int index) override;
    bool isAvailable() override;
    int latencyMs() override;
    double inputLatencyMs() override;
    int currentDevice() override;
    bool isAsioDevice() override;
    void deviceControlPanel() override;
    double cpuLoad() override;
    // True once PortAudio reports the started stream inactive although the
    // block callback never asked to stop, or when no block has arrived for a
    // second (a stalled server or device). Stays true until close().
    bool streamLost() override;

    // Reports a PortAudio error code through `errorReporter`: caption
    // "Audio Device Error", Pa_GetErrorText's text, wxOK alone.
    void showDeviceError(PaError code);

    // The default block callback: wraps the block in an AudioCaptureEvent and
    // posts it to `handler`. It allocates (events are heap objects), so the
    // program replaces it with a callback that feeds the analysis directly.
    static int postBlockEvent(const void* input, void* output, unsigned long frameCount,
                              const PaStreamCallbackTimeInfo* timeInfo,
                              PaStreamCallbackFlags statusFlags, void* capture);

    // On PortAudio's thread, from the block callback: the time of the block's
    // last sample on the program's clock, from the stream's audio clock (see
    // BlockStamper). Every delivered block must be stamped, once, in order.
    uint32_t stampBlock(const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags);

    // Called on PortAudio's thread with each block, the capture as user data.
    // Replace it only while no stream is open.
    PaStreamCallback* blockCallback = &postBlockEvent;
    ErrorReporter errorReporter;

private:
    PaStreamParameters inputParameters(const PaDeviceInfo& info) const;
    void listDevices();
    // Whether PortAudio's view of the servers is out of date: its JACK client
    // died, or a rescan missed devices that may come back.
    bool libraryStale() const;
    void restartLibrary();
    std::wstring labelOf(int index) const;
    bool releaseDeadStream();
    // Whether the open stream may no longer be touched. Waits for the next block
    // as a sign of life, at most until the silence counts as a loss.
    bool streamDead();
    void abandonStream();
    void forgetStream();

    // Writes the measured input latency to the log as soon as it is known,
    // and again once it is known after the JACK routing moved it; on the
    // controlling thread.
    void logInputLatency();
    // On JACK, follows what feeds our input port (another client, or only a
    // capture port) for the stamps; on the controlling thread, a few times a
    // second at most.
    void followJackRouting();

    PaStream* stream = nullptr;
    BlockStamper stamper;
    bool latencyLogged = false;
    uint64_t latencyKnownAfter = 0; // blocks, since the stream began, before the placement settles
    bool onJack = false;
    std::atomic<double> captureLatencyMs{0}; // read by the audio thread
    std::chrono::steady_clock::time_point routingCheckedAt;
    // On JACK, the server's xrun count, set before a stream starts; the audio
    // thread alone keeps the last count it saw.
    const std::atomic<unsigned>* serverXruns = nullptr;
    unsigned seenXruns = 0;
    int framesPerBuffer = 0;
    int sampleRate = 0;
    int device = -1;
    int latency = 0;
    // Open streams always ask for one channel; the default callback reads it.
    int channelCount = 1;

    BlockRelay* relay = nullptr;
    bool started = false;
    std::chrono::steady_clock::time_point startedAt;
    bool lost = false;
    bool initialised = false;
    bool rescanDue = false;
    // The label of the selected device, to find it again after a rescan.
    std::wstring selectedLabel;
};
