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

TEST(PostBlockEvent, PostsNothingWithoutAHandler)
{
    AudioCapturePortAudio capture;
    RecordingHandler window;
    const float block[2] = {0.1f, 0.2f};
    EXPECT_EQ(AudioCapturePortAudio::postBlockEvent(block, nullptr, 2, nullptr, 0, &capture), 0);
    EXPECT_EQ(window.count(), 0u);
}
