// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK server dies under a running stream. Should releasing the dead stream
// ever fail, PortAudio stays initialised for the rest of the process, so these
// cases live in an executable of their own (and ctest runs each in its own process).
#include "AppFixture.h"
#include "support/Promises.h"

#include "analysis/AnalysisPipeline.h"

#include <wx/button.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class DeviceLossTest : public AppTest {
protected:
    void startSampling()
    {
        ASSERT_TRUE(startJack());
        ASSERT_TRUE(start());
        app().capture.blockCallback = &countingBlockCallback;
        chooseJackDevice();
        setSample(true);
        ASSERT_TRUE(waitFor([] { return blocksAnalysed >= 10; }))
            << "no blocks from the JACK server";
    }

    bool idle()
    {
        return !control<wxToggleButton>(ID_SAMPLE)->GetValue() && !frame()->tickTimer().IsRunning() &&
               control<wxChoice>(ID_AUDIO_DEVICE)->IsEnabled() && control<wxChoice>(ID_SAMPLE_RATE)->IsEnabled() &&
               !control<wxButton>(ID_TAP)->IsEnabled() && !control<wxToggleButton>(ID_LOCK)->IsEnabled();
    }
};

TEST_F(DeviceLossTest, AKilledServerIsReportedOnceTheWindowGoesIdleAndQuitIsPrompt)
{
    startSampling();
    ASSERT_TRUE(shown.empty());

    const auto killedAt = Clock::now();
    std::optional<testsupport::JackClientLock> lock; // held while the dead client is let go
    lock.emplace("Ritmolino");
    jack->kill();
    ASSERT_TRUE(waitFor([this] { return idle(); }))
        << "the window did not go idle";
    const auto idleAfter = Clock::now() - killedAt;
    lock.reset();
    EXPECT_LE(idleAfter, promises::kIdleAfterKill);
    promises::reportDuration("idleMs", promises::asMs(idleAfter));

    // Let further ticks and events run: still one box.
    waitFor([] { return false; }, 300);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Audio Device Error");
    EXPECT_TRUE(shown[0].text.Contains("stopped delivering sound")) << shown[0].text;
    EXPECT_EQ(analysis().onsetDetector.filter, nullptr) << "the front end was released as on a release of Sample";
    EXPECT_TRUE(control<wxToggleButton>(ID_SAMPLE)->IsEnabled()) << "the user can start again";

    const auto took = quit();
    EXPECT_LE(took, promises::kQuit);
    promises::reportDuration("quitMs", took.count());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(shown.size(), 1u) << "quitting says nothing more";
}

TEST_F(DeviceLossTest, OnceTheServerIsBackTheUserPicksTheDeviceAndSamplesAgain)
{
    startSampling();
    {
        const auto lock = programClientLock();
        jack->kill();
        ASSERT_TRUE(waitFor([this] { return idle(); }));
    }
    shown.clear();

    // The server comes back; the user picks the device and presses Sample.
    jack.reset();
    ASSERT_TRUE(startJack());
    blocksAnalysed = 0;
    chooseJackDevice();
    const auto pressedAt = Clock::now();
    setSample(true);
    ASSERT_TRUE(waitFor([] { return blocksAnalysed >= 10; }))
        << "no blocks from the server that came back";
    promises::reportDuration("recoverMs", promises::asMs(Clock::now() - pressedAt));
    EXPECT_TRUE(control<wxToggleButton>(ID_SAMPLE)->GetValue());
    EXPECT_FALSE(control<wxChoice>(ID_AUDIO_DEVICE)->IsEnabled()) << "sampling, not idle";
    EXPECT_FALSE(idle());
    EXPECT_TRUE(shown.empty());

    const auto took = quit();
    EXPECT_LE(took, promises::kQuit);
    promises::reportDuration("quitMs", took.count());
}

} // namespace
