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
    return Pm_WriteShort(stream, 0, static_cast<int32_t>(message));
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
    return Pm_OpenOutput(&stream, deviceId, nullptr, bufferSize, nullptr, nullptr, 0);
}
