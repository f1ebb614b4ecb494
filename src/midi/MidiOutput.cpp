// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiOutput.h"

#include "midi/JackMidiPort.h"
#include "platform/MillisecondClock.h"
#include "platform/Utf8.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// Room for a few beats' worth of note, controller and clock messages.
constexpr int32_t bufferSize = 100;
// The longest a close waits for messages written ahead: the scheduler writes
// at most a few milliseconds ahead, so this only bounds a clock that stands
// still (a test's simulated one).
constexpr int kDrainLimitMs = 50;

// The stream's time base: the program's millisecond clock, whose wrap at
// 2^32 PortMidi's 32-bit stamps share.
PmTimestamp programTime(void*)
{
    return static_cast<PmTimestamp>(systemClock().nowMs());
}

bool later(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}
const std::string kJackPrefix = "JACK MIDI port: ";
} // namespace

MidiOutput::MidiOutput() = default;
MidiOutput::~MidiOutput() = default;

int MidiOutput::open()
{
    std::lock_guard guard(lock);
    const PmError init = Pm_Initialize();
    if (init != pmNoError)
        return init;
    deviceId = Pm_GetDefaultOutputDeviceID();
    if (deviceId == pmNoDevice)
        return pmHostError;

    devices.clear();
    const int count = Pm_CountDevices();
    for (int id = 0; id < count; ++id) {
        const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
        if (info && info->output > 0)
            devices[deviceLabel(info->name, id)] = id;
    }
    return openStream();
}

int MidiOutput::reopen(int id)
{
    std::lock_guard guard(lock);
    closeStream();
    deviceId = id;
    return openStream();
}

int MidiOutput::send(uint32_t message)
{
    std::lock_guard guard(lock);
    if (jackOn)
        return writeJack(message, systemClock().nowMs(), true);
    return write(message, systemClock().nowMs());
}

int MidiOutput::sendAt(uint32_t message, uint32_t atMs, float subMs)
{
    std::lock_guard guard(lock);
    if (jackOn)
        return writeJack(message, atMs, false, subMs);
    return write(message, atMs);
}

int MidiOutput::sendError()
{
    std::lock_guard guard(lock);
    if (!jackOn)
        return failedSend;
    checkJackServer();
    return jackFailed;
}

std::string MidiOutput::sendErrorText()
{
    std::lock_guard guard(lock);
    if (!jackOn)
        return failedSendText;
    checkJackServer();
    return jackFailedText;
}

int MidiOutput::useJackPort(bool on)
{
    std::lock_guard guard(lock);
    if (!on) {
        jack.reset(); // drains, then closes
        jackOn = false;
        jackFailed = 0;
        jackFailedText.clear();
        return 0;
    }
    jackOn = true;
    checkJackServer();
    if (jack && jack->isOpen())
        return 0;
    if (!jack)
        jack = std::make_unique<JackMidiPort>();
    if (jack->open()) {
        jackFailed = 0;
        jackFailedText.clear();
        return 0;
    }
    jackFailed = pmHostError;
    jackFailedText = kJackPrefix + jack->error();
    return jackFailed;
}

void MidiOutput::closeDeadJackPort()
{
    std::lock_guard guard(lock);
    checkJackServer();
}

int MidiOutput::leadMs()
{
    std::lock_guard guard(lock);
    if (!jackOn || !jack || !jack->isOpen())
        return kPortMidiLeadMs;
    return int(std::ceil(jack->periodMs())) + kJackLeadMarginMs;
}

void MidiOutput::checkJackServer()
{
    if (!jack || !jack->isOpen() || !jack->serverGone())
        return;
    jack->close();
    jackFailed = pmHostError;
    jackFailedText = kJackPrefix + "the JACK server went away";
}

int MidiOutput::writeJack(uint32_t message, uint32_t atMs, bool now, float subMs)
{
    checkJackServer();
    if (jackFailed != 0)
        return jackFailed;
    if (!jack || !jack->isOpen())
        return pmBadPtr;
    const bool queued = now ? jack->writeNow(message, atMs) : jack->writeAt(message, atMs, subMs);
    // A full queue is a server that stopped running its cycles for a while:
    // this message is lost, and the port goes on once the cycles come back.
    return queued ? 0 : pmBufferOverflow;
}

int MidiOutput::write(uint32_t message, uint32_t atMs)
{
    if (failedSend != 0)
        return failedSend;
    // Stamped a latency early, so it leaves at `atMs`. A stamp of 0 would
    // mean "now plus latency"; one millisecond earlier still means "at once".
    PmTimestamp stamp = static_cast<PmTimestamp>(atMs - uint32_t(kLatencyMs));
    if (stamp == 0)
        stamp = -1;
    const PmError result = Pm_WriteShort(stream, stamp, static_cast<int32_t>(message));
    if (result != pmNoError)
        noteFailure(result);
    else if (later(atMs, lastDueMs))
        lastDueMs = atMs;
    return result;
}

void MidiOutput::noteFailure(int code)
{
    failedSend = code;
    failedSendText = Pm_GetErrorText(static_cast<PmError>(code));
    if (code == pmHostError) {
        char host[PM_HOST_ERROR_MSG_LEN] = {};
        Pm_GetHostErrorText(host, sizeof host);
        if (host[0] != '\0')
            failedSendText += std::string(": ") + host;
    }
}

int MidiOutput::shutdown()
{
    std::lock_guard guard(lock);
    devices.clear();
    jack.reset();
    jackOn = false;
    closeStream();
    return Pm_Terminate();
}

std::wstring MidiOutput::deviceLabel(const char* name, int id)
{
    std::wstring label = wideFromUtf8(name);
    if (label.empty())
        label = L"Unnamed MIDI output " + std::to_wstring(id);
    return label;
}

int MidiOutput::openStream()
{
    lastDueMs = systemClock().nowMs();
    const PmError result = Pm_OpenOutput(&stream, deviceId, nullptr, bufferSize, programTime, nullptr, kLatencyMs);
    // A device that cannot be opened fails every send the same way, and the
    // window says so.
    if (result == pmNoError) {
        failedSend = 0;
        failedSendText.clear();
    } else {
        noteFailure(result);
    }
    return result;
}

void MidiOutput::closeStream()
{
    if (!stream)
        return;
    for (int waited = 0; waited < kDrainLimitMs && later(lastDueMs, systemClock().nowMs()); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pm_Close(stream);
    stream = nullptr;
}
