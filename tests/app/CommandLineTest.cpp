// SPDX-License-Identifier: GPL-3.0-or-later
// The windowless options: what each accepts, what it refuses and why, and
// that arguments it does not know are left to the window's start-up.

#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Outcome of one parse: the tests read options when ok is true and look for the reason in error
// when it is false. parse() fills it from a bare list of options, so a case names just what the
// user would type.
struct Parsed {
    bool ok;
    CommandLine options;
    std::string error;
};

Parsed parse(std::vector<const char*> args)
{
    // The parser gets an argv-style array, with the program name in slot 0. The vector is a
    // by-value copy, so the caller's list stays as it was.
    args.insert(args.begin(), "ritmolino");
    Parsed p;
    p.ok = parseCommandLine(int(args.size()), args.data(), p.options, p.error);
    return p;
}

TEST(CommandLineOptions, WellFormedOptionsAreTakenAsWritten)
{
    const Parsed none = parse({});
    ASSERT_TRUE(none.ok);
    EXPECT_FALSE(none.options.windowless());

    // Mixes both spellings, the value as the next argument and after "=", and includes values with
    // spaces and a colon.
    const Parsed all =
        parse({"--headless", "--settings", "rig.conf", "--audio-device=JACK Audio Connection Kit: system", "--rate",
               "48000", "--midi-device", "Midi Through Port-0", "--tracker=enhanced", "--jack-midi"});
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_TRUE(all.options.headless);
    // The fallback differs from the expected value, so an option that was not stored fails the
    // check.
    EXPECT_EQ(all.options.settingsFile.value_or(""), "rig.conf");
    EXPECT_EQ(all.options.audioDevice.value_or(""), "JACK Audio Connection Kit: system");
    EXPECT_EQ(all.options.sampleRate.value_or(0), 48000);
    EXPECT_EQ(all.options.midiDevice.value_or(""), "Midi Through Port-0");
    EXPECT_EQ(all.options.tracker.value_or(""), "enhanced");
    EXPECT_TRUE(all.options.jackMidi);
    EXPECT_FALSE(parse({"--headless"}).options.jackMidi);

    const Parsed list = parse({"--list-devices"});
    ASSERT_TRUE(list.ok);
    EXPECT_TRUE(list.options.listDevices);
    EXPECT_TRUE(list.options.windowless());

    // The window's own start-up sees what this does not know.
    const Parsed other = parse({"--some-toolkit-option"});
    // An unknown argument passes here because no windowless option came with it; beside --headless
    // or --list-devices the same kind of argument is an error, as the refusal table below shows.
    ASSERT_TRUE(other.ok);
    EXPECT_FALSE(other.options.windowless());
}

TEST(CommandLineOptions, MalformedOptionsAreRefusedWithAReason)
{
    struct Case {
        std::vector<const char*> args;
        // A fragment searched for anywhere in the error, so the wording around it can change
        // without breaking the row.
        const char* says;
    } cases[] = {
        {{"--rate", "48000"}, "go with --headless"},
        {{"--settings", "x.conf"}, "go with --headless"},
        {{"--headless", "--rate", "fast"}, "--rate takes a sample rate"},
        {{"--headless", "--rate", "4000"}, "8000 to 192000"},
        {{"--headless", "--rate", "48000x"}, "--rate takes"},
        {{"--headless", "--tracker", "fancy"}, "classic or enhanced"},
        {{"--headless", "--settings"}, "--settings needs a value"},
        {{"--headless", "--settings="}, "--settings needs a value"},
        {{"--headless", "--midi-device"}, "--midi-device needs a value"},
        {{"--headless", "--bogus"}, "unknown option \"--bogus\""},
        {{"--list-devices", "extra"}, "unknown option \"extra\""},
        {{"--headless=yes"}, "--headless takes no value"},
        {{"--jack-midi"}, "go with --headless"},
        {{"--headless", "--jack-midi=1"}, "--jack-midi takes no value"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* a : c.args)
            trace += std::string(a) + " ";
        // Adds the row's arguments to any failure message, since all rows share the same two
        // checks.
        SCOPED_TRACE(trace);
        const Parsed p = parse(c.args);
        EXPECT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.says), std::string::npos) << p.error;
    }
}

} // namespace
