// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioCapturePortAudio.h"

#include "audio/AudioCaptureEvent.h"
#include "audio/BlockRelay.h"
#include "audio/DeviceLabel.h"
#include "audio/JackClientWatch.h"
#include "audio/SilenceAlsa.h"
#include "platform/MillisecondClock.h"
#include "platform/Utf8.h"

#include <pa_jack.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A healthy stream delivers a block at least every 93 ms (1024 frames at
// 11025 Hz); a second without one means its device is gone.
constexpr auto silenceLimit = 1000ms;
// How long close() waits for a call in progress to leave the block callback
// of a stream it abandons.
constexpr auto shutPatience = 500ms;
// How long stopping a stream whose JACK server died may take once PortAudio
// has been told again of the shutdown; it returns within a few milliseconds.
constexpr auto releasePatience = 2000ms;
// Labels of devices that vanished in a rescan stay listed (the window still
// offers them) under indices from here downwards, which no device has.
constexpr int vanishedIndexBase = -1000;

// Set once a dead stream has been abandoned inside PortAudio. Pa_Terminate
// would try to close it and hang, so the library then stays up until the
// process ends. PortAudio is process-wide, and so is this flag.
std::atomic<bool> portAudioAbandoned{false};

// PortAudio's description of a device, or null for an index it does not know
// (also when the library is not initialised).
const PaDeviceInfo* deviceInfo(int index)
{
    if (index < 0 || index >= Pa_GetDeviceCount())
        return nullptr;
    return Pa_GetDeviceInfo(index);
}

} // namespace

AudioCapturePortAudio::AudioCapturePortAudio()
    : errorReporter([](const wxString& text, const wxString& caption, long style) {
          wxMessageBox(text, caption, style, nullptr);
      })
{
}

AudioCapturePortAudio::~AudioCapturePortAudio()
{
    // Owners close before destroying (the application terminates at exit).
    // Should a stream still be open, keep its callback from ever reaching this
    // object again; the relay stays with PortAudio.
    if (relay)
        relay->shut(shutPatience);
}

void AudioCapturePortAudio::showDeviceError(PaError code)
{
    if (errorReporter)
        errorReporter(wxString(wideFromUtf8(Pa_GetErrorText(code))), wxString(L"Audio Device Error"),
                      wxOK);
}

int AudioCapturePortAudio::initialise()
{
    silenceAlsaErrors();
    if (!initialised) {
        // Must precede Pa_Initialize, which opens the JACK client.
        PaJack_SetClientName(jackClientName);
        const PaError error = Pa_Initialize();
        if (error != paNoError) {
            showDeviceError(error);
            return error;
        }
        initialised = true;
    } else if (libraryStale()) {
        restartLibrary();
        return initialised ? 0 : paNotInitialized;
    }

    listDevices();
    return 0;
}

void AudioCapturePortAudio::listDevices()
{
    devices.clear();
    const PaHostApiIndex hostCount = Pa_GetHostApiCount();
    for (PaHostApiIndex host = 0; host < hostCount; ++host) {
        const PaHostApiInfo* hostInfo = Pa_GetHostApiInfo(host);
        if (!hostInfo)
            continue;
        for (int position = 0; position < hostInfo->deviceCount; ++position) {
            const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(host, position);
            if (index == paInvalidHostApi)
                break;
            if (index < 0)
                continue;
            const PaDeviceInfo* info = deviceInfo(index);
            if (!info || info->maxInputChannels <= 0)
                continue;
            addDevice(devices, hostInfo->name, info->name, index);
        }
    }
}

bool AudioCapturePortAudio::libraryStale() const
{
    return !stream && !portAudioAbandoned &&
           (rescanDue || (initialised && JackClientWatch::serverGone(jackClientName)));
}

// PortAudio learns which servers and devices exist only when it starts, and
// its JACK client cannot reconnect: the only way back to a server that went
// away is to shut the library down and start it again.
void AudioCapturePortAudio::restartLibrary()
{
    const DeviceMap before = devices;
    PaError error = initialised ? Pa_Terminate() : paNoError;
    initialised = false;
    devices.clear();
    if (error == paNoError) {
        PaJack_SetClientName(jackClientName);
        error = Pa_Initialize();
    }
    if (error != paNoError) {
        showDeviceError(error);
        return;
    }
    initialised = true;
    listDevices();
    // A server still down: keep its devices on offer and look again next time.
    rescanDue = false;
    int vanished = vanishedIndexBase;
    for (const auto& [label, index] : before) {
        if (!devices.count(label)) {
            devices[label] = vanished--;
            rescanDue = true;
        }
    }
}

std::wstring AudioCapturePortAudio::labelOf(int index) const
{
    for (const auto& [label, listed] : devices)
        if (listed == index)
            return label;
    return {};
}

int AudioCapturePortAudio::terminate()
{
    close();
    if (initialised && !portAudioAbandoned) {
        const PaError error = Pa_Terminate();
        if (error != paNoError) {
            showDeviceError(error);
            return error;
        }
        // Pa_Terminate closes a stream that close() could not.
        if (stream)
            forgetStream();
    }
    initialised = false;
    devices.clear();
    return 0;
}

PaStreamParameters AudioCapturePortAudio::inputParameters(const PaDeviceInfo& info) const
{
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info.defaultLowInputLatency;
    parameters.hostApiSpecificStreamInfo = nullptr;
    return parameters;
}

int AudioCapturePortAudio::open(wxEvtHandler* eventHandler, int rate, int frames)
{
    // One stream at a time: a second open replaces the first.
    if (stream)
        close();
    if (libraryStale()) {
        restartLibrary();
        const auto found = devices.find(selectedLabel);
        device = found != devices.end() ? found->second : -1;
    }

    sampleRate = rate;
    framesPerBuffer = frames;

    const PaDeviceInfo* info = deviceInfo(device);
    if (!info) {
        showDeviceError(paInvalidDevice);
        return paInvalidDevice;
    }
    // Zero would ask PortAudio for blocks of varying size.
    if (frames <= 0) {
        showDeviceError(paBufferTooSmall);
        return paBufferTooSmall;
    }

    const PaStreamParameters parameters = inputParameters(*info);
    auto* newRelay = new BlockRelay(blockCallback ? blockCallback : &postBlockEvent, this,
                                    static_cast<unsigned long>(frames));
    PaStream* newStream = nullptr;
    PaError error = Pa_OpenStream(&newStream, &parameters, nullptr, static_cast<double>(rate),
                                  static_cast<unsigned long>(frames), paNoFlag,
                                  &BlockRelay::streamCallback, newRelay);
    if (error != paNoError) {
        delete newRelay;
        showDeviceError(error);
        return error;
    }
    stream = newStream;
    relay = newRelay;
    lost = false;

    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    const double inputLatency = streamInfo ? streamInfo->inputLatency : 0.0;
    latency = static_cast<int>(1000.0 / (static_cast<double>(rate) / frames) + 1000.0 * inputLatency);

    handler = eventHandler;

    BlockStamper::Stream clock;
    clock.sampleRate = rate;
    clock.blockFrames = static_cast<unsigned>(frames);
    clock.reportedInputLatencyMs = 1000.0 * inputLatency;
    const PaHostApiInfo* hostInfo = Pa_GetHostApiInfo(info->hostApi);
    serverXruns = nullptr;
    onJack = hostInfo && hostInfo->type == paJACK;
    captureLatencyMs.store(0, std::memory_order_relaxed);
    routingCheckedAt = {};
    if (onJack) {
        clock.jackPeriodFrames = JackClientWatch::periodFrames(jackClientName);
        serverXruns = JackClientWatch::xrunCount(jackClientName);
    }
    seenXruns = serverXruns ? serverXruns->load(std::memory_order_relaxed) : 0;
    stamper.start(clock);
    latencyLogged = false;
    latencyKnownAfter = BlockStamper::kWindow;
    std::fprintf(stderr, "Ritmolino: audio input opened at %d Hz, blocks of %d frames, reported input latency %.1f ms%s\n",
                 rate, frames, 1000.0 * inputLatency,
                 clock.jackPeriodFrames ? (", JACK period " + std::to_string(clock.jackPeriodFrames) + " frames").c_str()
                                        : "");

    error = Pa_StartStream(stream);
    if (error != paNoError) {
        // A stream that opened but did not start would keep the device busy:
        // close it and forget it, so that nothing of the attempt is left.
        Pa_CloseStream(stream);
        forgetStream();
        showDeviceError(error);
        return error;
    }
    started = true;
    startedAt = BlockRelay::Clock::now();
    return 0;
}

uint32_t AudioCapturePortAudio::stampBlock(const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags)
{
    BlockStamper::Call call;
    call.arrivalMs = systemClock().preciseMs();
    if (timeInfo) {
        call.streamNowSec = timeInfo->currentTime;
        call.adcSec = timeInfo->inputBufferAdcTime;
    }
    call.overflow = (statusFlags & paInputOverflow) != 0;
    call.captureLatencyMs = captureLatencyMs.load(std::memory_order_relaxed);
    // A JACK xrun costs the server the time it stalled, whether or not its
    // flag survived PortAudio's gathering of cycles into this block.
    if (serverXruns) {
        const unsigned xruns = serverXruns->load(std::memory_order_relaxed);
        call.overflow = call.overflow || xruns != seenXruns;
        seenXruns = xruns;
    }
    return stamper.stamp(call);
}

double AudioCapturePortAudio::inputLatencyMs()
{
    return stream ? stamper.inputLatencyMs() : std::numeric_limits<double>::quiet_NaN();
}

void AudioCapturePortAudio::followJackRouting()
{
    const auto now = BlockRelay::Clock::now();
    if (!onJack || now - routingCheckedAt < std::chrono::milliseconds(250))
        return;
    routingCheckedAt = now;
    const double ms = 1000.0 * JackClientWatch::captureLatencyFrames(jackClientName, "in_0") / sampleRate;
    if (ms == captureLatencyMs.load(std::memory_order_relaxed))
        return;
    captureLatencyMs.store(ms, std::memory_order_relaxed);
    // The stamper starts its placement afresh with the next block.
    latencyLogged = false;
    latencyKnownAfter = (relay ? relay->calls() : 0) + BlockStamper::kWindow;
}

void AudioCapturePortAudio::logInputLatency()
{
    if (latencyLogged || !relay || relay->calls() < latencyKnownAfter)
        return;
    static const char* const sources[] = {"none", "the converter's time", "the JACK cycle", "the arrival"};
    const double capture = captureLatencyMs.load(std::memory_order_relaxed);
    const std::string path =
        !onJack ? "" : capture > 0 ? ", fed by capture ports only (" + std::to_string(std::lround(capture)) + " ms)"
                                   : ", read as played by another client";
    std::fprintf(stderr,
                 "Ritmolino: measured input latency %.1f ms (blocks placed by %s%s); the stream's first sample at "
                 "%.1f ms on the monotonic clock\n",
                 stamper.inputLatencyMs(), sources[int(stamper.source())], path.c_str(), stamper.streamStartMs());
    latencyLogged = true;
}

bool AudioCapturePortAudio::streamLost()
{
    if (!stream || !started)
        return false;
    followJackRouting();
    logInputLatency();
    if (lost)
        return true;
    if (relay->finishedByCallback())
        return false;
    // Opening can take a while; the silence counts from the start at the earliest.
    const auto lastSign = std::max(relay->lastCall(), startedAt);
    if (Pa_IsStreamActive(stream) != 1 || BlockRelay::Clock::now() - lastSign > silenceLimit)
        lost = true;
    return lost;
}

bool AudioCapturePortAudio::streamDead()
{
    if (streamLost())
        return true;
    if (!started || relay->finishedByCallback())
        return false;
    // Stopping waits for the audio thread to acknowledge, so it hangs on a
    // server that has stalled or died without PortAudio noticing yet. Touch
    // the stream only after a block that arrived after close() was called
    // (within one block period on a healthy stream); until then the silence
    // may turn into a loss.
    const std::uint64_t seen = relay->calls();
    while (relay->calls() == seen) {
        if (streamLost())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

void AudioCapturePortAudio::forgetStream()
{
    delete relay;
    relay = nullptr;
    serverXruns = nullptr;
    stream = nullptr;
    handler = nullptr;
    started = false;
    lost = false;
}

void AudioCapturePortAudio::abandonStream()
{
    relay->shut(shutPatience);
    // PortAudio keeps the stream and its pointer to the relay; both are leaked.
    relay = nullptr;
    portAudioAbandoned = true;
    stream = nullptr;
    handler = nullptr;
    started = false;
    lost = false;
}

// Only a stream whose JACK server shut PortAudio's client down can be
// released: PortAudio's stop waits for a signal that its shutdown handler
// gives, so that handler is called again until the stop returns. Closing then
// unregisters the ports of the dead client, which the watch lets pass.
bool AudioCapturePortAudio::releaseDeadStream()
{
    if (!JackClientWatch::serverGone(jackClientName))
        return false;
    relay->shut(shutPatience);
    // The stopper may outlive this call (it is left behind when the stop
    // hangs), so the flag it sets is owned jointly, never by this frame.
    const auto stopped = std::make_shared<std::atomic<bool>>(false);
    PaStream* const dead = stream;
    std::thread stopper([dead, stopped] {
        Pa_AbortStream(dead);
        stopped->store(true);
    });
    const auto deadline = BlockRelay::Clock::now() + releasePatience;
    while (!stopped->load() && BlockRelay::Clock::now() < deadline) {
        JackClientWatch::repeatShutdownNotice(jackClientName);
        std::this_thread::sleep_for(2ms);
    }
    if (!stopped->load()) {
        // Left waiting inside PortAudio; the stream is abandoned instead.
        stopper.detach();
        return false;
    }
    stopper.join();
    Pa_CloseStream(dead);
    forgetStream();
    // Let go of the dead JACK client at once: libjack frees the clients of a
    // dead server behind their owners' backs as soon as the process opens
    // another one. The device list stays as it is until the next rescan.
    if (Pa_Terminate() == paNoError)
        initialised = false;
    rescanDue = true;
    return true;
}

int AudioCapturePortAudio::close()
{
    if (!stream)
        return -1;
    if (streamDead()) {
        if (!releaseDeadStream())
            abandonStream();
        showDeviceError(paDeviceUnavailable);
        return paDeviceUnavailable;
    }
    PaError error = Pa_AbortStream(stream);
    // Already stopped (its callback finished it) is what close() wants anyway.
    if (error != paNoError && error != paStreamIsStopped) {
        showDeviceError(error);
        return error;
    }
    error = Pa_CloseStream(stream);
    if (error != paNoError) {
        showDeviceError(error);
        return error;
    }
    forgetStream();
    return 0;
}

int AudioCapturePortAudio::defaultDevice()
{
    return Pa_GetDefaultInputDevice();
}

void AudioCapturePortAudio::selectDevice(int index)
{
    if (index != -1)
        selectedLabel = labelOf(index);
    if (libraryStale() && (index == -1 || !selectedLabel.empty())) {
        restartLibrary();
        if (index != -1) {
            const auto found = devices.find(selectedLabel);
            index = found != devices.end() ? found->second : vanishedIndexBase;
        }
    }
    device = index;
    sampleRates.clear();
    if (device == -1)
        device = defaultDevice();
    if (device == -1)
        return;
    // An index PortAudio cannot describe leaves the rate list empty.
    const PaDeviceInfo* info = deviceInfo(device);
    if (!info)
        return;
    const PaStreamParameters parameters = inputParameters(*info);
    for (const double rate : candidateSampleRates) {
        if (Pa_IsFormatSupported(&parameters, nullptr, rate) == paFormatIsSupported)
            sampleRates.push_back(rate);
    }
}

bool AudioCapturePortAudio::isAvailable() { return true; }
int AudioCapturePortAudio::latencyMs() { return latency; }
int AudioCapturePortAudio::currentDevice() { return device; }

bool AudioCapturePortAudio::isAsioDevice()
{
    const PaDeviceInfo* info = deviceInfo(device);
    if (!info)
        return false;
    const PaHostApiInfo* hostInfo = Pa_GetHostApiInfo(info->hostApi);
    return hostInfo && hostInfo->type == paASIO;
}

void AudioCapturePortAudio::deviceControlPanel() {}

double AudioCapturePortAudio::cpuLoad()
{
    return stream ? Pa_GetStreamCpuLoad(stream) : 0.0;
}

int AudioCapturePortAudio::postBlockEvent(const void* input, void*, unsigned long frameCount,
                                          const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                          void* userData)
{
    auto* capture = static_cast<AudioCapturePortAudio*>(userData);
    wxEvtHandler* target = capture->handler.load();
    if (!target || !input)
        return 0;
    AudioCaptureEvent event(audioCaptureEventType, 0, static_cast<std::uint32_t>(frameCount));
    const auto* samples = static_cast<const float*>(input);
    const int channels = capture->channelCount;
    if (channels < 2) {
        std::copy_n(samples, frameCount, event.mix.get());
    } else {
        for (unsigned long i = 0; i < frameCount; ++i) {
            const float left = samples[i * channels];
            const float right = samples[i * channels + 1];
            event.left[i] = left;
            event.right[i] = right;
            event.mix[i] = (left + right) * 0.5f;
        }
    }
    target->AddPendingEvent(event);
    return 0;
}
