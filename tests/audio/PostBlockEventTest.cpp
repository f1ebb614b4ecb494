// SPDX-License-Identifier: GPL-3.0-or-later
// The default block callback: a block becomes an AudioCaptureEvent for `handler`.
#include "audio/AudioCapturePortAudio.h"
#include "RecordingHandler.h"

#include <gtest/gtest.h>

#include <vector>

TEST(PostBlockEvent, PostsAMonoBlockAsTheEventsMix)
{
    AudioCapturePortAudio capture;
    RecordingHandler window;
    capture.handler = &window;
    const std::vector<float> block{0.25f, -0.5f, 1.0f, -1.0f, 0.0f};

    EXPECT_EQ(AudioCapturePortAudio::postBlockEvent(block.data(), nullptr, block.size(), nullptr, 0, &capture), 0);

    auto events = window.take();
    ASSERT_EQ(events.size(), 1u);
    auto* event = dynamic_cast<AudioCaptureEvent*>(events[0].get());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetEventType(), audioCaptureEventType);
    EXPECT_EQ(event->GetId(), 0);
    ASSERT_EQ(event->frameCount, block.size());
    EXPECT_EQ(std::vector<float>(event->mix.get(), event->mix.get() + block.size()), block);
    capture.handler = nullptr;
}

// The same window receives while it is the handler and nothing once it is
// not (close() clears the handler), nor for a callback without input.
TEST(PostBlockEvent, PostsNothingWithoutAHandlerOrWithoutInput)
{
    AudioCapturePortAudio capture;
    RecordingHandler window;
    const float block[2] = {0.1f, 0.2f};

    capture.handler = &window;
    EXPECT_EQ(AudioCapturePortAudio::postBlockEvent(block, nullptr, 2, nullptr, 0, &capture), 0);
    EXPECT_EQ(window.count(), 1u) << "the connected window receives the block";
    EXPECT_EQ(AudioCapturePortAudio::postBlockEvent(nullptr, nullptr, 2, nullptr, 0, &capture), 0);
    EXPECT_EQ(window.count(), 1u) << "no input, no event";

    capture.handler = nullptr;
    EXPECT_EQ(AudioCapturePortAudio::postBlockEvent(block, nullptr, 2, nullptr, 0, &capture), 0);
    EXPECT_EQ(window.count(), 1u) << "a block after the handler was cleared reached the window";
}
