// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/AudioCaptureEvent.h"

#include <algorithm>

// Allocated with wxNewEventType during static initialisation.
wxDEFINE_EVENT(audioCaptureEventType, AudioCaptureEvent);

// Sizes come from the parameter because `frameCount` is declared after the arrays and is still
// unset while they are allocated.
AudioCaptureEvent::AudioCaptureEvent(wxEventType type, int id, std::uint32_t frames)
    : wxCommandEvent(type, id)
    , left(new float[frames]())
    , right(new float[frames]())
    , mix(new float[frames]())
    , frameCount(frames)
{
}

// Arrays stay uninitialised here because the body overwrites every element; 1024 frames means
// three separate copies of 1024 floats.
AudioCaptureEvent::AudioCaptureEvent(const AudioCaptureEvent& other)
    : wxCommandEvent(other)
    , left(new float[other.frameCount])
    , right(new float[other.frameCount])
    , mix(new float[other.frameCount])
    , frameCount(other.frameCount)
{
    std::copy_n(other.left.get(), frameCount, left.get());
    std::copy_n(other.right.get(), frameCount, right.get());
    std::copy_n(other.mix.get(), frameCount, mix.get());
}

AudioCaptureEvent::~AudioCaptureEvent() = default;

wxEvent* AudioCaptureEvent::Clone() const
{
    // The caller owns the returned object; for a queued event, wxWidgets deletes it after
    // processing.
    return new AudioCaptureEvent(*this);
}
