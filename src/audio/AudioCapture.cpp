// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioCapture.h"

#include <limits>

// The status calls report success by returning 0, while open() and close() do no more than store
// and clear the handler pointer, so no order of calls fails.
AudioCapture::~AudioCapture() = default;

int AudioCapture::initialise() { return 0; }
int AudioCapture::terminate() { return 0; }

int AudioCapture::open(wxEvtHandler* eventHandler, int, int)
{
    handler = eventHandler;
    return 0;
}

int AudioCapture::close()
{
    // Cleared without checking for an earlier open(), so a repeated close also returns 0.
    handler = nullptr;
    return 0;
}

int AudioCapture::defaultDevice() { return 0; }
void AudioCapture::selectDevice(int) {}
bool AudioCapture::isAvailable() { return false; }
int AudioCapture::latencyMs() { return 0; }
double AudioCapture::inputLatencyMs() { return std::numeric_limits<double>::quiet_NaN(); }
int AudioCapture::currentDevice() { return 0; }
bool AudioCapture::isAsioDevice() { return false; }
void AudioCapture::deviceControlPanel() {}
double AudioCapture::cpuLoad() { return 0.0; }
bool AudioCapture::streamLost() { return false; }
