// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Sync row with a sync output of the test's own (its thread not
// started; the test steps it): stored settings applied, changes stored at
// once, a bad stored target kept in the file but not used, and a status line
// that only grows when Link is on.
#include "FrameFixture.h"

#include "schedule/OutputTiming.h"
#include "sync/SyncOutput.h"

#include <wx/checkbox.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

namespace {

class FrameSyncTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        openMidi();
    }

    void attach()
    {
        openFrame();
        frame->attachSync(sync);
    }

    // The row's controls: the check box labelled "Link" and the window's only
    // text field.
    template <typename T> static T* findIn(wxWindow* parent)
    {
        for (wxWindow* w : parent->GetChildren()) {
            auto* found = dynamic_cast<T*>(w);
            if (found && (!std::is_same_v<T, wxCheckBox> || w->GetLabel() == "Link"))
                return found;
            if (T* deeper = findIn<T>(w))
                return deeper;
        }
        return nullptr;
    }
    template <typename T> T* find() const { return findIn<T>(frame); }

    wxString statusAfterTick()
    {
        AnalysisSnapshot s;
        s.tracker.bpm = 120.7f;
        s.tracker.tempoFound = true;
        analysis().publish(s, false);
        sync.step();
        tick();
        return frame->GetStatusBar()->GetStatusText();
    }

    OutputTiming timing;
    SyncOutput sync{analysis(), timing, systemClock(),
                    SyncOutput::Factories{[] { return std::unique_ptr<SyncTarget>(new PeerCount); }, nullptr}};

    struct PeerCount final : SyncTarget {
        void beat(const SyncBeat&) override {}
        void phase(double, float) override {}
        std::string status() override { return "Link: 3 peers"; }
    };
};

TEST_F(FrameSyncTest, WithDefaultsTheRowIsOffAndTheStatusLineIsAsBefore)
{
    attach();
    ASSERT_NE(find<wxCheckBox>(), nullptr);
    EXPECT_FALSE(find<wxCheckBox>()->GetValue());
    EXPECT_TRUE(find<wxCheckBox>()->IsEnabled());
    EXPECT_EQ(find<wxTextCtrl>()->GetValue(), "");
    EXPECT_EQ(statusAfterTick(), "BPM: 120 - TDC:   0% - TC:   0% - SC:   0% - CPU:   0%");
    EXPECT_FALSE(sync.linkEnabled());
}

TEST_F(FrameSyncTest, StoredSettingsAreAppliedAndLinkAddsItsPeersToTheStatusLine)
{
    writeSettings("[Sync]\nLink=1\nOscTarget=osc.udp://127.0.0.1:9000/\n");
    attach();
    EXPECT_TRUE(find<wxCheckBox>()->GetValue());
    EXPECT_EQ(find<wxTextCtrl>()->GetValue(), "osc.udp://127.0.0.1:9000/");
    EXPECT_TRUE(sync.linkEnabled());
    EXPECT_EQ(statusAfterTick(), "BPM: 120 - TDC:   0% - TC:   0% - SC:   0% - CPU:   0% - Link: 3 peers");
}

TEST_F(FrameSyncTest, ABadStoredTargetIsNotUsedSaidInTheStatusLineAndKeptInTheFile)
{
    writeSettings("[Sync]\nOscTarget=udp:127.0.0.1\n");
    attach();
    EXPECT_EQ(find<wxTextCtrl>()->GetValue(), "");
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText().Contains("udp:127.0.0.1"))
        << frame->GetStatusBar()->GetStatusText();
    closeFrame();
    EXPECT_NE(settingsText().find("OscTarget=udp:127.0.0.1"), std::string::npos) << settingsText();
}

TEST_F(FrameSyncTest, TickingLinkAndEnteringATargetAreStoredAtOnce)
{
    attach();
    wxCheckBox* link = find<wxCheckBox>();
    setCheck(link, true);
    EXPECT_TRUE(sync.linkEnabled());
    EXPECT_NE(settingsText().find("[Sync]\nLink=1"), std::string::npos) << settingsText();

    wxTextCtrl* target = find<wxTextCtrl>();
    target->ChangeValue("osc.udp://127.0.0.1:9001/");
    wxCommandEvent entered(wxEVT_TEXT_ENTER);
    send(entered, target);
    EXPECT_NE(settingsText().find("OscTarget=osc.udp://127.0.0.1:9001/"), std::string::npos) << settingsText();

    // Not a target: said, and the stored one stays.
    target->ChangeValue("9001");
    target->GetEventHandler()->ProcessEvent(entered);
    EXPECT_TRUE(frame->GetStatusBar()->GetStatusText().Contains("Not an OSC target"));
    EXPECT_NE(settingsText().find("OscTarget=osc.udp://127.0.0.1:9001/"), std::string::npos) << settingsText();
}

} // namespace
