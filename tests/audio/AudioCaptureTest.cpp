// SPDX-License-Identifier: GPL-3.0-or-later
// The interface's harmless defaults and the block event.
#include "audio/AudioCapture.h"
#include "audio/AudioCaptureEvent.h"

#include <gtest/gtest.h>

#include <memory>

// Takes a bare capture through one whole life, from initialise to terminate, and then checks the
// event that carries a block. The calls on the capture build on each other, as the window is held
// as handler only from open to close. The event tests look at cloning and at the event type.
TEST(AudioCaptureDefaults, BareCaptureHasNoDevicesButOpensAndCloses)
{
    AudioCapture capture;
    wxEvtHandler window;

    EXPECT_EQ(capture.initialise(), 0);
    EXPECT_TRUE(capture.devices.empty());
    EXPECT_EQ(capture.defaultDevice(), 0);
    // Index 3 matches no listed device, and choosing it leaves the rates empty and the current
    // device at 0.
    capture.selectDevice(3);
    EXPECT_TRUE(capture.sampleRates.empty());
    EXPECT_EQ(capture.currentDevice(), 0);
    EXPECT_FALSE(capture.isAvailable());
    EXPECT_FALSE(capture.isAsioDevice());
    capture.deviceControlPanel();

    EXPECT_EQ(capture.open(&window, 44100, 1024), 0);
    EXPECT_EQ(capture.handler, &window);
    EXPECT_EQ(capture.latencyMs(), 0);
    EXPECT_EQ(capture.cpuLoad(), 0.0);
    EXPECT_FALSE(capture.streamLost());
    EXPECT_EQ(capture.close(), 0);
    EXPECT_EQ(capture.handler, nullptr);
    // Unlike the PortAudio capture, closing twice is no error here.
    EXPECT_EQ(capture.close(), 0);
    EXPECT_EQ(capture.terminate(), 0);
}

TEST(AudioCaptureEvent, CloneCopiesAllThreeChannelsDeeply)
{
    AudioCaptureEvent event(audioCaptureEventType, 7, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        event.left[i] = 1.0f + i;
        event.right[i] = -1.0f - i;
        event.mix[i] = 0.5f * i;
    }
    // Clone() hands over a new object that the caller owns, so the unique_ptr frees it.
    std::unique_ptr<wxEvent> cloned(event.Clone());
    auto* clone = dynamic_cast<AudioCaptureEvent*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetEventType(), audioCaptureEventType);
    EXPECT_EQ(clone->GetId(), 7);
    ASSERT_EQ(clone->frameCount, 4u);
    EXPECT_NE(clone->mix.get(), event.mix.get());

    // Overwriting the source after cloning would show through shared storage. The clone must still
    // hold 1, -1 and 0 at index 0.
    event.left[0] = event.right[0] = event.mix[0] = 99.0f;
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(clone->left[i], i == 0 ? 1.0f : 1.0f + i);
        EXPECT_EQ(clone->right[i], i == 0 ? -1.0f : -1.0f - i);
        EXPECT_EQ(clone->mix[i], i == 0 ? 0.0f : 0.5f * i);
    }
}

TEST(AudioCaptureEvent, HasAnEventTypeOfItsOwn)
{
    EXPECT_NE(audioCaptureEventType, wxEVT_NULL);
    EXPECT_NE(audioCaptureEventType, wxEVT_COMMAND_BUTTON_CLICKED);
    EXPECT_NE(audioCaptureEventType, wxEVT_IDLE);
}
