// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/MidiOutput.h"

#include "platform/Utf8.h"

namespace {
// Room for a few beats' worth of note and controller messages.
constexpr int32_t bufferSize = 100;
}

int MidiOutput::open()
{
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
    if (stream) {
        Pm_Close(stream);
        stream = nullptr;
    }
    deviceId = id;
    return openStream();
}

int MidiOutput::send(uint32_t message)
{
    if (failedSend != 0)
        return failedSend;
    const PmError result = Pm_WriteShort(stream, 0, static_cast<int32_t>(message));
    if (result != pmNoError)
        noteFailure(result);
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
    devices.clear();
    if (stream) {
        Pm_Close(stream);
        stream = nullptr;
    }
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
    // Latency 0: PortMidi ignores time stamps and delivers at once.
    const PmError result = Pm_OpenOutput(&stream, deviceId, nullptr, bufferSize, nullptr, nullptr, 0);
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
