// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the analyse-tool suites share: scratch files that remove themselves,
// recordings written as float WAV, and the tool run with arguments (raw, or
// with its JSON report parsed).

#include "RunCommand.h"
#include "support/SynthesizedAudio.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// A scratch file name in /tmp ending in `suffix`, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& suffix)
    {
        char pattern[] = "/tmp/ritmolino-analyse-XXXXXX";
        const int fd = mkstemp(pattern);
        close(fd);
        std::remove(pattern);
        path = std::string(pattern) + suffix;
    }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void write(const std::string& text) const { std::ofstream(path) << text; }
    std::string path;
};

// Interleaved samples written as a float WAV scratch file.
class Recording : public TempFile {
public:
    explicit Recording(const std::vector<float>& samples, int rate = 44100, int channels = 1) : TempFile(".wav")
    {
        EXPECT_TRUE(testsupport::writeFloatWav(path, samples, rate, channels)) << path;
    }
};

inline CommandResult analyse(const std::string& args)
{
    return runCommand(std::string(ANALYSE_TOOL) + " " + args);
}

// The tool's JSON report; a failed run fails the test.
inline nlohmann::json analyseJson(const std::string& args)
{
    const CommandResult r = analyse("--format json " + args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return nlohmann::json::parse(r.out);
}
