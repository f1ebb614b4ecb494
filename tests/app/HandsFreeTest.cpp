// SPDX-License-Identifier: GPL-3.0-or-later
// The hands-free inputs as the settings file turns them on: good values start
// them, bad ones leave that input or binding off with a message that names
// the key and the value, and nothing in the file is changed.

#include "app/HandsFree.h"
#include "control/RecordingControls.h"
#include "midi/FakeMidiLog.h"
#include "midi/MidiControlInput.h"
#include "platform/MillisecondClock.h"

#include <gtest/gtest.h>

#include <portmidi.h>
#include <wx/fileconf.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct Setting {
    const char* key;
    const char* value;
};

// Each test gets its own settings file, named after the process id, so test processes running side
// by side do not share one.
class HandsFreeSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = fs::temp_directory_path() / ("ritmolino-handsfree-" + std::to_string(getpid()) + ".conf");
        fs::remove(path);
        config = std::make_unique<wxFileConfig>("Ritmolino", wxEmptyString, path.string(), wxEmptyString,
                                                wxCONFIG_USE_LOCAL_FILE);
    }
    void TearDown() override
    {
        // The store goes before the file: wxFileConfig writes unsaved changes when it is
        // destroyed, which would bring the file back after its removal.
        config.reset();
        fs::remove(path);
    }

    fs::path path;
    std::unique_ptr<wxFileConfig> config;
    RecordingControls controls;
    std::vector<std::string> logged;
};

TEST_F(HandsFreeSettings, BadValuesLeaveTheirInputOffWithAMessageAndGoodOnesStartIt)
{
    ASSERT_TRUE(fakeMidiDoubleLoaded());
    // One output and one input: "Pads" can be found as a control device, while "Drums" in the last
    // case cannot.
    FakeMidiSetup midi("out:Synth;in:Pads");
    struct Case {
        std::vector<Setting> settings;
        const char* says; // in the notice; nullptr: no notice
        // Port 0 asks the system for a free port, so the cases with ":0" and "  0 " count as on
        // only if oscPort() gives the port really bound, which is above 0.
        bool oscOn;
        const char* tapBinding; // nullptr: none
        // Independent of the binding: "ch 10 note 36" without a control device is still bound,
        // though MIDI control does not run.
        bool midiOn;
    } cases[] = {
        {{}, nullptr, false, nullptr, false},
        {{{"Sync/OscListenPort", "127.0.0.1:0"}}, nullptr, true, nullptr, false},
        {{{"Sync/OscListenPort", "  0 "}}, nullptr, true, nullptr, false},
        {{{"Sync/OscListenPort", "port nine"}},
         "OSC control is off: \"port nine\" is not a port",
         false,
         nullptr,
         false},
        {{{"Sync/OscListenPort", "70000"}}, "OSC control is off", false, nullptr, false},
        {{{"MIDI/ControlTap", "ch 10 note 36"}}, nullptr, false, "ch 10 note 36", false},
        {{{"MIDI/ControlTap", "ch 17 note 36"}},
         "MIDI/ControlTap = \"ch 17 note 36\" is not a binding",
         false,
         nullptr,
         false},
        {{{"MIDI/ControlTap", "kick"}}, "ignored", false, nullptr, false},
        {{{"MIDI/ControlDevice", "Pads"}, {"MIDI/ControlTap", "ch 10 note 36"}}, nullptr, false, "ch 10 note 36", true},
        {{{"MIDI/ControlDevice", "Drums"}},
         "MIDI control is off: no MIDI input device \"Drums\"",
         false,
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.empty() ? "defaults" : std::string(c.settings[0].key) + "=" + c.settings[0].value);
        // Cases share one store, so a key left from the case before would switch on an input this
        // case expects to be off.
        config->DeleteAll();
        for (const Setting& s : c.settings)
            config->Write(s.key, wxString(s.value));
        logged.clear();
        HandsFree handsFree(controls, systemClock(), [this](const std::string& line) { logged.push_back(line); });
        handsFree.start(*config);
        if (c.says) {
            EXPECT_NE(handsFree.notice().find(c.says), std::string::npos) << handsFree.notice();
            // Fatal, because the next line reads logged[0]. One line exactly: the message is
            // neither lost nor repeated.
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0], handsFree.notice());
        } else {
            EXPECT_EQ(handsFree.notice(), "");
            EXPECT_TRUE(logged.empty());
        }
        EXPECT_EQ(handsFree.oscPort() > 0, c.oscOn);
        const auto tap = handsFree.midiControl().binding(MidiControlInput::Action::Tap);
        // Both sides turn "no binding" into an empty string. "kick" compares "" with "", and "ch
        // 10 note 36" must come back from the parsed binding with the same text.
        EXPECT_EQ(tap ? tap->text() : std::string(), c.tapBinding ? c.tapBinding : "");
        EXPECT_EQ(handsFree.midiControl().running(), c.midiOn);
        // The file keeps what the user wrote.
        for (const Setting& s : c.settings)
            EXPECT_EQ(config->Read(s.key, wxString()), wxString(s.value));
        handsFree.stop();
    }
    // Runs while `midi` still exists, as locals are destroyed only at the end of the test body.
    Pm_Terminate();
}

} // namespace
