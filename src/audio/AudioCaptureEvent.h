// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Carries one captured block to the user-interface thread. Posted with
// AddPendingEvent, which queues a Clone(), so the arrays are deep-copied.

#include <wx/event.h>

#include <cstdint>
#include <memory>

class AudioCaptureEvent : public wxCommandEvent {
public:
    // The arrays start cleared so that a clone never copies indeterminate
    // values (a mono block fills only `mix`).
    AudioCaptureEvent(wxEventType type, int id, std::uint32_t frameCount);
    AudioCaptureEvent(const AudioCaptureEvent& other);
    ~AudioCaptureEvent() override;

    wxEvent* Clone() const override;

    std::unique_ptr<float[]> left;
    std::unique_ptr<float[]> right;
    std::unique_ptr<float[]> mix;
    std::uint32_t frameCount;

private:
    AudioCaptureEvent& operator=(const AudioCaptureEvent&) = delete;
};

wxDECLARE_EVENT(audioCaptureEventType, AudioCaptureEvent);
