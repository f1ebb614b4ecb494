// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the settings reader: the input is written as the settings file, the
// program's own openSettingsStore() opens it (moving an unreadable file
// aside, as at start-up), and every key the window reads is read with the
// type the window reads it with; the OSC target is judged as the window
// judges it. Only wxBase is linked: no display, no GUI.
// The toolkit is initialised as a console program would be: without an
// application object its file and string code asserts ("traits") on every
// file, and every input would merely be set aside.
// The store says on stderr why it set a file aside; run with -close_fd_mask=2
// to keep that out of libFuzzer's output (crash reports still show).

#include "app/SettingsStore.h"
#include "sync/OscUrl.h"
#include "midi/ControlBinding.h"
#include "sync/ListenEndpoint.h"

#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path folder;

void readLikeTheWindow(wxConfigBase& config)
{
    wxString text;
    config.Read("/Audio/DeviceName", &text, wxString());
    config.Read("/MIDI/DeviceName", &text, wxString());
    double rate = 44100.0;
    config.Read("/Audio/SampleRate", &rate, 44100.0);
    for (const char* key : {"MIDI/BeatNoteChannel", "MIDI/BeatNote", "MIDI/BeatPhaseChannel", "MIDI/BeatPhaseControl",
                            "MIDI/Clock", "MIDI/JackPort", "Window/x", "Window/y", "Window/w", "Window/h", "Window/m",
                            "Sync/Link", "Timing/Predict", "Timing/OffsetMs", "Analysis/BeatsPerBar",
                            "Analysis/FindMeter", "MIDI/BarNote"}) {
        long value = 0;
        config.Read(key, &value, 0L);
    }
    // Trimmed, as UTF-8, then judged before anything is sent to it.
    const wxString target = config.Read("Sync/OscTarget", wxString()).Trim().Trim(false);
    (void)parseOscUrl(target.ToStdString(wxConvUTF8));
    // The hands-free keys, through the parsers the program uses: what they
    // accept must be in range and read back the same.
    const std::string listen = config.Read("Sync/OscListenPort", wxString()).ToStdString(wxConvUTF8);
    ListenEndpoint endpoint;
    std::string error;
    if (ListenEndpoint::parse(listen, endpoint, error)) {
        if (endpoint.port < 0 || endpoint.port > 65535)
            std::abort();
    } else if (error.empty()) {
        std::abort(); // refused without a reason
    }
    config.Read("MIDI/ControlDevice", &text, wxString());
    for (const char* key : {"MIDI/ControlSample", "MIDI/ControlTap", "MIDI/ControlHalve", "MIDI/ControlDouble",
                            "MIDI/ControlEarlier", "MIDI/ControlLater", "MIDI/ControlLock", "MIDI/ControlBarOne"}) {
        const std::string written = config.Read(key, wxString()).ToStdString(wxConvUTF8);
        if (const auto binding = ControlBinding::parse(written)) {
            if (binding->channel < 1 || binding->channel > 16 || binding->number < 0 || binding->number > 127 ||
                !(ControlBinding::parse(binding->text()) == binding))
                std::abort();
        }
    }
    // Walk everything else too: groups and entries of any name.
    wxString group;
    long cookie = 0;
    for (bool more = config.GetFirstGroup(group, cookie); more; more = config.GetNextGroup(group, cookie))
        config.Read(group + "/x", &text);
    wxString entry;
    for (bool more = config.GetFirstEntry(entry, cookie); more; more = config.GetNextEntry(entry, cookie))
        config.Read(entry, &text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Lives as long as the process; wxBase only, so no display is needed.
    static wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "fuzz_settings: cannot initialise wxBase\n");
        std::abort();
    }
    folder = fs::temp_directory_path() / ("ritmolino-fuzz-settings-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::atexit([] { std::error_code ignored; fs::remove_all(folder, ignored); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path file = folder / "Ritmolino" / "Ritmolino.conf";
    std::error_code ignored;
    fs::remove_all(folder / "Ritmolino", ignored);
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    wxString notice;
    std::unique_ptr<wxFileConfig> store = openSettingsStore(wxString::FromUTF8(file.c_str()), notice);
    if (store) {
        store->DisableAutoSave();
        readLikeTheWindow(*store);
    }
    return 0;
}
