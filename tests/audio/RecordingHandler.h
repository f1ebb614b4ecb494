// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An event handler that keeps what is posted to it instead of queueing it for
// an event loop, so block events can be checked without a running wx app.

#include "audio/AudioCaptureEvent.h"

#include <memory>
#include <mutex>
#include <vector>

class RecordingHandler : public wxEvtHandler {
public:
    // AddPendingEvent hands its clone to QueueEvent, possibly on the audio thread.
    void QueueEvent(wxEvent* event) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(event);
    }

    std::vector<std::unique_ptr<wxEvent>> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<wxEvent>> events;
};
