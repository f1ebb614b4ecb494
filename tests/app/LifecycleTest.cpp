// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and exit of the real application object.
#include "AppFixture.h"
#include "support/Promises.h"

#include "analysis/AnalysisPipeline.h"
#include "dsp/FFTEngine.h"

#include <wx/statusbr.h>

#include <dlfcn.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or search in the caller.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Watches the geometry being written at the window's destruction.
class WatchingConfig : public wxFileConfig {
public:
    explicit WatchingConfig(const std::string& path)
        : wxFileConfig("Ritmolino", wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE)
    {
    }
    // Called before the value is stored. While it is empty the class behaves as a plain
    // wxFileConfig.
    std::function<void(const wxString& key)> onWriteLong;

protected:
    // wxConfigBase sends Write() calls with a long through this virtual, so the hook sees them
    // without any change in the code that writes. The base class still does the storing.
    bool DoWriteLong(const wxString& key, long value) override
    {
        if (onWriteLong)
            onWriteLong(key);
        return wxFileConfig::DoWriteLong(key, value);
    }
};

using LifecycleTest = AppTest;

TEST_F(LifecycleTest, StartingAndQuittingWithoutSamplingIsClean)
{
    ASSERT_TRUE(startJack());
    ASSERT_TRUE(start());
    ASSERT_NE(frame(), nullptr);
    EXPECT_EQ(app().GetTopWindow(), frame());
    EXPECT_TRUE(frame()->IsShown());
    EXPECT_EQ(frame()->GetTitle(), "Ritmolino");
    EXPECT_EQ(app().capture.blockCallback, &RitmovaApp::audioBlockCallback);
    EXPECT_NE(control<wxChoice>(ID_AUDIO_DEVICE)->FindString(kJackDevice, true), wxNOT_FOUND);
    EXPECT_TRUE(control<wxToggleButton>(ID_SAMPLE)->IsEnabled());

    const auto took = quit();
    EXPECT_EQ(exitCode, 0);
    EXPECT_LE(took, promises::kQuit);
    promises::reportDuration("quitMs", took.count());
    // GoogleTest evaluates the streamed message only when the check fails, and then shown has at
    // least one entry, so shown[0] exists.
    EXPECT_TRUE(shown.empty()) << shown[0].text;
    // The application deletes its store on exit, so a test that starts it again has to supply a
    // new one.
    EXPECT_EQ(app().config, nullptr);
    EXPECT_TRUE(app().capture.devices.empty()) << "the audio library was shut down";

    // PortMidi: opened on its default, moved to the chosen device, closed, stopped.
    std::vector<std::string> sequence;
    for (const auto& e : midi->log())
        sequence.push_back(e.event);
    // The whole list is compared, so an extra "init", a port left open or a missing "term" fails
    // as well as a wrong order.
    EXPECT_EQ(sequence, (std::vector<std::string>{"init", "open", "close", "open", "close", "term"}));

    const std::string stored = fileText(settingsPath);
    EXPECT_NE(stored.find("[Window]"), std::string::npos) << stored;
    EXPECT_NE(stored.find("DeviceName=Synth B"), std::string::npos) << stored;
}

TEST_F(LifecycleTest, WithoutAUsableMidiOutputItSaysWhatToDoAndDoesNotStart)
{
    // Nothing at all, an input only, and an output that is there but not usable must all end in
    // the same message.
    for (const char* devices : {"", "in:Keys", "out!:Broken"}) {
        shown.clear();
        // A new double for each pass, so the last log entry checked below belongs to this start.
        midi.emplace(devices);
        EXPECT_FALSE(start()) << devices;
        EXPECT_EQ(app().frame, nullptr) << devices;
        EXPECT_TRUE(wxTopLevelWindows.IsEmpty()) << devices;
        ASSERT_EQ(shown.size(), 1u) << devices;
        EXPECT_EQ(shown[0].caption, "Ritmolino");
        EXPECT_TRUE(shown[0].text.Contains("No MIDI output device could be opened")) << shown[0].text;
        EXPECT_TRUE(shown[0].text.Contains("snd-virmidi")) << shown[0].text;
        EXPECT_TRUE(shown[0].text.Contains("ALSA sequencer")) << shown[0].text;
        // Nothing left running: the next start finds PortMidi stopped.
        EXPECT_EQ(midi->log().back().event, "term") << devices;
    }
}

// With Link or an OSC target on there is somewhere to send the beat: no MIDI
// port is said in the status line, and the window samples all the same.
TEST_F(LifecycleTest, WithoutMidiButWithLinkOrOscTheWindowStartsAndSamples)
{
    ASSERT_TRUE(startJack());
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"Sync/Link", "1"}, {"Sync/OscTarget", "osc.udp://127.0.0.1:9/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        shown.clear();
        midi.emplace("");
        // quit() in the first pass leaves the store pointer null, so the second pass opens the
        // file again. release() hands the store to the application, which deletes it on exit.
        if (!app().config) {
            wxString notice;
            app().config = openSettingsStore(settingsPath, notice).release();
        }
        // Without this the Link setting of the first pass would still be on in the second, and the
        // OSC target would not be tested alone.
        app().config->DeleteAll();
        app().config->Write(c.key, wxString(c.value));
        ASSERT_TRUE(start());
        ASSERT_NE(frame(), nullptr);
        EXPECT_TRUE(shown.empty()) << shown[0].text;
        app().capture.blockCallback = &countingBlockCallback;
        // Back to zero before the stream opens: blocks counted in the first pass would otherwise
        // satisfy the wait for 20 in the second.
        blocksAnalysed = 0;
        chooseJackDevice();
        ASSERT_TRUE(control<wxToggleButton>(ID_SAMPLE)->IsEnabled());
        setSample(true);
        ASSERT_TRUE(waitFor([] { return blocksAnalysed >= 20; })) << "no blocks from the JACK server";
        // Polled, since the text need not be there at the moment the blocks have arrived.
        ASSERT_TRUE(waitFor([this] { return frame()->GetStatusBar()->GetStatusText().StartsWith("No MIDI port"); }))
            << frame()->GetStatusBar()->GetStatusText();
        quit();
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(shown.empty());
    }
}

TEST_F(LifecycleTest, AMissingFFTLibraryLeavesTheBuiltInEngine)
{
    // Each start-up begins from the built-in engine: a missing library after
    // a present one leaves the built-in one, not the library.
    struct Case {
        const char* library;
        FFTEngineKind expected;
    };
    // Asks the loader directly whether the library can be loaded here, and gives the handle back
    // so that the probe holds no reference to it.
    const bool installed = [] {
        void* fftw = dlopen("libfftw3f.so.3", RTLD_NOW);
        if (fftw)
            dlclose(fftw);
        return fftw != nullptr;
    }();
    for (const Case c : {Case{"libfftw3f-not-installed.so.3", FFTEngineKind::Builtin},
                         Case{"libfftw3f.so.3", FFTEngineKind::Library},
                         Case{"libfftw3f-not-installed.so.3", FFTEngineKind::Builtin}}) {
        // A machine without the library skips the middle case only. The two cases with a missing
        // library still run.
        if (c.expected == FFTEngineKind::Library && !installed)
            continue;
        RitmovaApp::selectFFTEngine(c.library);
        EXPECT_EQ(activeFFTEngine(), c.expected) << c.library;
    }

    // And the program starts and samples on it.
    app().fftwLibrary = "libfftw3f-not-installed.so.3";
    ASSERT_TRUE(startJack());
    ASSERT_TRUE(start());
    // The engine was picked during start(), so putting the name back does not alter it, as the
    // next check shows.
    app().fftwLibrary = "libfftw3f.so.3";
    EXPECT_EQ(activeFFTEngine(), FFTEngineKind::Builtin);
    setSample(true);
    EXPECT_NE(analysis().onsetDetector.filter, nullptr) << "the front end's filter was designed";
    EXPECT_TRUE(shown.empty());
}

// One real sampling run on the JACK server, then "Quit" while it runs: the
// window's destructor closes the stream before it writes the geometry, and no
// block reaches the analysis after that.
TEST_F(LifecycleTest, QuittingWhileSamplingClosesTheStreamBeforeTheGeometryIsWritten)
{
    ASSERT_TRUE(startJack());
    // The old store has to go before the new one opens the same path, because its destructor may
    // still write unsaved changes there. The application takes ownership of the new one, so
    // `watching` must not be used after quit().
    delete app().config;
    auto* watching = new WatchingConfig(settingsPath);
    app().config = watching;
    ASSERT_TRUE(start());
    // Set after start(), which leaves the application's own callback in place, and before sampling
    // opens the stream.
    app().capture.blockCallback = &countingBlockCallback;
    chooseJackDevice();

    setSample(true);
    ASSERT_TRUE(waitFor([] { return blocksAnalysed >= 20; }))
        << "no blocks from the JACK server";
    // The tick runs: phase controller messages and the status line (the
    // server plays silence: no onset, so no tempo to show).
    ASSERT_TRUE(waitFor([this] { return !midi->events("msg").empty(); }));
    EXPECT_TRUE(frame()->GetStatusBar()->GetStatusText().StartsWith("BPM: -- - TDC:"))
        << frame()->GetStatusBar()->GetStatusText();

    // Empty means that no geometry key was written at all, which the checks below tell apart from
    // a geometry written with the stream closed.
    std::optional<bool> streamOpenAtGeometry;
    unsigned blocksAtGeometry = 0;
    watching->onWriteLong = [&](const wxString& key) {
        // "Window/x" takes a sample whenever it is written, "Window/m" only if there is none yet.
        // If m comes first and x follows, the sample from x replaces the one from m; if only m is
        // written, its sample stands.
        if (key == "Window/x" || (key == "Window/m" && !streamOpenAtGeometry)) {
            // A null handler stands for a closed stream. The block count is taken at the same
            // moment, so a block arriving later makes the two counts differ.
            streamOpenAtGeometry = app().capture.handler.load() != nullptr;
            blocksAtGeometry = blocksAnalysed;
        }
    };
    // The hook refers to locals of this test, so the exit that triggers it has to run while they
    // are still in scope.
    const auto took = quit();
    EXPECT_EQ(exitCode, 0);
    EXPECT_LE(took, promises::kQuit);
    promises::reportDuration("quitMs", took.count());
    ASSERT_TRUE(streamOpenAtGeometry.has_value()) << "the geometry was not written";
    EXPECT_FALSE(*streamOpenAtGeometry) << "the stream was still open when the geometry was written";
    // Gives a stream that is still running time to deliver further blocks before the counts are
    // compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(blocksAnalysed.load(), blocksAtGeometry) << "a block arrived after the stream was closed";
    EXPECT_EQ(analysis().onsetDetector.filter, nullptr) << "the exit released the front end";
    EXPECT_TRUE(shown.empty());
}

TEST_F(LifecycleTest, ACorruptSettingsFileIsKeptAsideAndTheProgramStartsWithDefaults)
{
    delete app().config;
    // The store is closed before the garbage is written, so its destructor cannot overwrite it.
    // The pointer is cleared because the deleted object must not be reached through it.
    app().config = nullptr;
    // The section header is not closed, control bytes follow, and one line has no key. BeatNote=60
    // is well formed in itself, so the check for selection 0 shows that nothing is picked out of a
    // damaged file.
    const std::string garbage = "[Window\nx=12\n\x01\x02 this is not a settings file\n[MIDI]\nBeatNote=60\n=\n";
    std::ofstream(settingsPath, std::ios::binary) << garbage;
    wxString notice;
    app().config = openSettingsStore(settingsPath, notice).release();
    app().settingsNotice = notice;
    ASSERT_TRUE(start());
    // start() has already used the notice, as the status line below shows. Cleared here, it cannot
    // turn up in a later start.
    app().settingsNotice.clear();

    EXPECT_TRUE(shown.empty()) << "no box: the notice is in the status line";
    EXPECT_EQ(control<wxChoice>(ID_BEAT_NOTE)->GetSelection(), 0) << "the defaults are in use";
    const wxString status = frame()->GetStatusBar()->GetStatusText();
    EXPECT_TRUE(status.Contains(settingsPath + ".corrupt")) << status;
    EXPECT_EQ(fileText(settingsPath + ".corrupt"), garbage) << "the old file is kept as it was";
    // The new file is read only after the exit, which is when the window geometry is written.
    quit();
    EXPECT_NE(fileText(settingsPath).find("[Window]"), std::string::npos) << "the new file is a good one";
    std::remove((settingsPath + ".corrupt").c_str());
}

TEST(SettingsStore, LivesInTheXdgConfigFolder)
{
    // The variable belongs to the whole process and the next test builds its folder from it, so it
    // is put back at the end.
    const std::string saved = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(settingsFilePath(), "/somewhere/config/Ritmolino/Ritmolino.conf");
    // The XDG rules accept absolute paths only, so a relative one gives the same result as no
    // variable: .config in the home folder.
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(settingsFilePath(), wxGetHomeDir() + "/.config/Ritmolino/Ritmolino.conf");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(settingsFilePath(), wxGetHomeDir() + "/.config/Ritmolino/Ritmolino.conf");
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(SettingsStore, SomethingThatIsNoFileIsMovedAsideAndTheFolderIsMade)
{
    const std::string root = std::string(std::getenv("XDG_CONFIG_HOME")) + "/store-test";
    const std::string path = root + "/deep/Ritmolino/Ritmolino.conf";
    wxString notice;
    auto fresh = openSettingsStore(path, notice);
    // A file that does not exist yet is the normal first start and gives no notice, unlike the
    // folder found in its place further down.
    EXPECT_TRUE(notice.empty()) << notice;
    fresh->Write("MIDI/BeatNote", 5L);
    // Flush() returns false when the file cannot be written, so this fails if the parent folders
    // are missing.
    EXPECT_TRUE(fresh->Flush()) << "the folder was made";
    // Closed before its path is replaced, so no earlier store is left that could write there.
    fresh.reset();

    std::filesystem::remove(path);
    std::filesystem::create_directory(path); // a folder where the file should be
    auto store = openSettingsStore(path, notice);
    EXPECT_FALSE(notice.empty());
    EXPECT_TRUE(std::filesystem::is_directory(path + ".corrupt"));
    store->Write("MIDI/BeatNote", 7L);
    EXPECT_TRUE(store->Flush());
    // The store outlives this line, but after the Flush() above it has no unsaved changes that
    // would create the file again.
    std::filesystem::remove_all(root);
}

} // namespace
