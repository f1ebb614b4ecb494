// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of the program itself, run as built and without a display:
// --help and --version answer before the toolkit starts, GTK's own options
// are let through, anything else is refused with exit status 2, and a start
// that cannot open a display ends with 1.

#include "RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// No display of any kind: X and Wayland are both out of reach, so anything
// that got as far as the toolkit would fail rather than show a window.
CommandResult program(const std::string& args)
{
    return runCommand("env -u DISPLAY -u WAYLAND_DISPLAY GDK_BACKEND=x11 timeout 60 " RITMOLINO_PROGRAM " " + args);
}

TEST(ProgramCommandLine, VersionAndHelpNeedNoDisplay)
{
    for (const char* args : {"--version", "--display=:99 --version", "--version --bogus"}) {
        const CommandResult r = program(args);
        EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.out, "ritmolino " RITMOLINO_VERSION "\n") << args;
        EXPECT_EQ(r.err, "") << args;
    }
    for (const char* args : {"--help", "-h", "--bogus --help"}) {
        const CommandResult r = program(args);
        EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
        EXPECT_EQ(r.err, "") << args;
        for (const char* part : {"Usage: ritmolino [OPTIONS]", "-h,--help", "--version", "--display=DISPLAY",
                                 "--sync", "0 when it ended normally", "1 when it could not start",
                                 "2 on bad arguments"})
            EXPECT_NE(r.out.find(part), std::string::npos) << args << ": " << part << "\n" << r.out;
    }
}

TEST(ProgramCommandLine, AnythingButTheToolkitsOptionsIsRefusedWithStatus2)
{
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"-x", "unknown option -x"},
        {"--displayx=:0", "unknown option --displayx=:0"},
        {"--sync=1", "unknown option --sync=1"},
        {"take.wav", "no arguments are taken, got take.wav"},
        {"--display", "--display needs a value"},
        {"--name ritmo --bogus", "unknown option --bogus"},
    };
    for (const Case& k : cases) {
        const CommandResult r = program(k.args);
        EXPECT_EQ(r.exitCode, 2) << k.args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << k.args;
        EXPECT_EQ(r.err, "ritmolino: " + k.says + "\nRun with --help for more information.\n") << k.args;
    }
}

TEST(ProgramCommandLine, AStartWithoutADisplayEndsWithStatus1)
{
    // The toolkit's options pass the command line and reach the toolkit,
    // which cannot open a display here. The settings go to a scratch folder.
    char folder[] = "/tmp/ritmolino-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    for (const char* args : {"", "--name ritmo --class Ritmo --sync", "--display=:99"}) {
        const CommandResult r =
            runCommand(std::string("XDG_CONFIG_HOME=") + folder + " env -u DISPLAY -u WAYLAND_DISPLAY GDK_BACKEND=x11 "
                       "timeout 60 " RITMOLINO_PROGRAM " " + args);
        EXPECT_EQ(r.exitCode, 1) << args << "\n" << r.err;
        EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << args << "\n" << r.err;
    }
    std::filesystem::remove_all(folder);
}

} // namespace
