// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How an input device is listed: "host interface: device", both names taken
// from the audio library as UTF-8. Names that are not valid UTF-8 stay readable
// (bad bytes become U+FFFD); a missing or empty name shows as "?".

#include "audio/AudioCapture.h"

std::wstring deviceLabel(const char* hostName, const char* deviceName);

// Enters a device under its label; a device listed later with the same label
// takes the entry over, so the map keeps one index per label.
void addDevice(DeviceMap& devices, const char* hostName, const char* deviceName, int index);
