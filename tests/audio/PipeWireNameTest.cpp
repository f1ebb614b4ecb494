// SPDX-License-Identifier: GPL-3.0-or-later
// The stream name PipeWire's ALSA plugin reads from the environment: set
// when nobody set it, left alone when the user did.

#include "audio/PipeWireName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Runs namePipeWireStreams() against the real process environment, so the fixture unsets
// PIPEWIRE_ALSA before each test and puts the earlier state back afterwards.
class PipeWireName : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string before unsetenv, which may invalidate the pointer getenv returned.
        if (const char* v = std::getenv("PIPEWIRE_ALSA"))
            saved = v;
        unsetenv("PIPEWIRE_ALSA");
    }
    void TearDown() override
    {
        if (saved)
            setenv("PIPEWIRE_ALSA", saved->c_str(), 1);
        else
            unsetenv("PIPEWIRE_ALSA");
    }
    // Empty when the variable was absent, which differs from holding "": TearDown unsets in the
    // first case and restores in the second.
    std::optional<std::string> saved;
};

TEST_F(PipeWireName, AnUnsetEnvironmentGetsTheProgramsNameForClientNodeAndMedia)
{
    EXPECT_TRUE(namePipeWireStreams());
    const char* v = std::getenv("PIPEWIRE_ALSA");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "{ application.name = \"Ritmolino\" node.name = \"Ritmolino\" "
                    "node.description = \"Ritmolino\" media.name = \"Ritmolino\" }");
}

TEST_F(PipeWireName, AValueTheUserSetIsKeptEvenAnEmptyOne)
{
    for (const char* user : {"{ node.name = \"Stage\" }", ""}) {
        // The 1 overwrites; with 0 the second pass would still find the "Stage" value instead of
        // "".
        setenv("PIPEWIRE_ALSA", user, 1);
        EXPECT_FALSE(namePipeWireStreams());
        EXPECT_STREQ(std::getenv("PIPEWIRE_ALSA"), user);
    }
}

} // namespace
