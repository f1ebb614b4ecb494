// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "audio/AudioCapture.h"

#include <functional>
#include <map>
#include <vector>

// An audio input without audio: devices and their rates as the test says,
// every open and close recorded, a stream that dies when the test says so,
// and an open that fails when the test says so.
class FakeCapture : public AudioCapture {
public:
    struct Opened {
        wxEvtHandler* handler;
        int sampleRate;
        int framesPerBuffer;
    };

    int open(wxEvtHandler* h, int sampleRate, int framesPerBuffer) override
    {
        opened.push_back({h, sampleRate, framesPerBuffer});
        if (openError != 0 && !openLeavesStream)
            return openError;
        handler = h;
        return openError;
    }
    int close() override
    {
        if (onClose)
            onClose();
        ++closes;
        const bool wasOpen = handler != nullptr;
        handler = nullptr;
        lost = false;
        return wasOpen ? 0 : -1;
    }
    int defaultDevice() override { return defaultIndex; }
    void selectDevice(int index) override
    {
        selected.push_back(index);
        sampleRates.clear();
        const auto found = rates.find(index);
        if (found != rates.end())
            sampleRates = found->second;
    }
    double cpuLoad() override { return handler ? load : 0.0; }
    bool streamLost() override { return handler != nullptr && lost; }

    int defaultIndex = -1;
    std::map<int, std::vector<double>> rates;
    double load = 0.0;
    bool lost = false;
    // Non-zero: open() fails with this code. With openLeavesStream the stream
    // is left open though not started, as a device that opens and then
    // refuses to start leaves it; the caller must close it.
    int openError = 0;
    bool openLeavesStream = false;

    std::vector<Opened> opened;
    std::vector<int> selected;
    int closes = 0;
    std::function<void()> onClose;
};
