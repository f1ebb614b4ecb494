// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/DeviceLabel.h"

#include "platform/Utf8.h"

namespace {

// Labels are built from two converted names and serve as map keys. A name that converts to nothing
// becomes "?", so two such names give "?: ?".
std::wstring readableName(const char* name)
{
    std::wstring wide = wideFromUtf8(name);
    return wide.empty() ? std::wstring(L"?") : wide;
}

} // namespace

std::wstring deviceLabel(const char* hostName, const char* deviceName)
{
    return readableName(hostName) + L": " + readableName(deviceName);
}

void addDevice(DeviceMap& devices, const char* hostName, const char* deviceName, int index)
{
    devices[deviceLabel(hostName, deviceName)] = index;
}
