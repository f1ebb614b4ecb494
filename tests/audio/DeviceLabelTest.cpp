// SPDX-License-Identifier: GPL-3.0-or-later
// Device labels and the label map the window lists and looks up.
#include "audio/DeviceLabel.h"

#include <gtest/gtest.h>

#include <vector>

// Checks how host and device names become one wide label, and how labels key the device map. Names
// are read as UTF-8, invalid bytes become U+FFFD, and an empty or null name becomes a question
// mark.
TEST(DeviceLabel, JoinsHostAndDeviceNamesReadably)
{
    struct Case {
        const char* host;
        const char* device;
        std::wstring label;
    };
    // The literal is split before "en" because a hex escape would otherwise take in the e as
    // another digit.
    const Case cases[] = {
        {"JACK Audio Connection Kit", "system", L"JACK Audio Connection Kit: system"},
        {"ALSA", "USB Audio CODEC: Audio (hw:1,0)", L"ALSA: USB Audio CODEC: Audio (hw:1,0)"},
        {"ALSA", "Mikrofon \xc3\xa4u\xc3\x9f" "en", L"ALSA: Mikrofon \u00e4u\u00dfen"},
        // Latin-1 bytes from a badly configured driver stay visible.
        {"ALSA", "Ger\xe4t", L"ALSA: Ger\uFFFDt"},
        {"OSS", "", L"OSS: ?"},
        {nullptr, nullptr, L"?: ?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deviceLabel(c.host, c.device), c.label) << (c.device ? c.device : "(null)");
}

TEST(DeviceLabel, MapKeepsTheLaterOfTwoDevicesWithOneLabelInOrdinalOrder)
{
    DeviceMap devices;
    addDevice(devices, "ALSA", "b", 1);
    addDevice(devices, "ALSA", "B", 2);
    addDevice(devices, "JACK Audio Connection Kit", "system", 3);
    addDevice(devices, "ALSA", "\xc3\xa4", 4);
    // Same label as device 1, so 5 replaces it and five calls leave four entries.
    addDevice(devices, "ALSA", "b", 5);

    std::vector<std::pair<std::wstring, int>> listed(devices.begin(), devices.end());
    const std::vector<std::pair<std::wstring, int>> expected{
        {L"ALSA: B", 2},
        {L"ALSA: b", 5},
        {L"ALSA: \u00e4", 4},
        {L"JACK Audio Connection Kit: system", 3},
    };
    EXPECT_EQ(listed, expected);
}
