// SPDX-License-Identifier: GPL-3.0-or-later
// The OSC target grammar: which texts are targets and what host and port they
// name, and that a target of any length is judged without running out of
// stack (the settings file may hold one of a megabyte).

#include "sync/OscUrl.h"
#include "sync/SyncOutput.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OscUrl, TargetsNameAHostAndAPortAndNothingElseIsATarget)
{
    struct Case {
        std::string url;
        bool valid;
        std::string host = {}, port = {};
    };
    const Case cases[] = {
        {"osc.udp://127.0.0.1:9000/", true, "127.0.0.1", "9000"},
        {"osc.udp://localhost:9000", true, "localhost", "9000"},
        {"osc.udp://mixer.local:1/any/path?at=all", true, "mixer.local", "1"},
        {"osc.udp://host:65535/", true, "host", "65535"},
        {"osc.udp://host:09000/", true, "host", "09000"},
        {"osc.udp://[::1]:9000/", true, "::1", "9000"},
        {"osc.udp://[fe80::1.2.3.4]:7000", true, "fe80::1.2.3.4", "7000"},
        {"osc.udp://h\xc3\xa9te:9000/", true, "h\xc3\xa9te", "9000"}, // bytes beyond ASCII are the resolver's
        {"osc.udp://host:9000/a\tb", true, "host", "9000"},
        {"osc.udp://host:0/", false},
        {"osc.udp://host:65536/", false},
        {"osc.udp://host:000001/", false}, // six digits
        {"osc.udp://host:/", false},
        {"osc.udp://host/", false},
        {"osc.udp://host:9000x", false},
        {"osc.udp://host:9000/path\nmore", false},
        {"osc.udp://host:9000/path\r", false},
        {"osc.udp://:9000/", false},
        {"osc.udp://ho st:9000/", false},
        {"osc.udp://ho\vst:9000/", false},
        {"osc.udp://a]b:9000/", false},
        {"osc.udp://[]:9000/", false},
        {"osc.udp://[::1:9000/", false},
        {"osc.udp://[::g]:9000/", false},
        {"osc.udp://[::1]x:9000/", false},
        {"osc.udp://", false},
        {"OSC.UDP://host:9000/", false},
        {" osc.udp://host:9000/", false},
        {"osc.tcp://host:9000/", false},
        {"osc.udp:/host:9000/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parseOscUrl(c.url);
        ASSERT_EQ(parsed.has_value(), c.valid);
        EXPECT_EQ(SyncOutput::validOscUrl(c.url), c.valid);
        if (parsed) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
        }
    }
}

TEST(OscUrl, AMegabyteTargetIsJudgedWithoutExhaustingTheStack)
{
    // Each of these once overflowed the stack of the thread that read the
    // settings: the judge recursed once per character.
    const std::string huge(1 << 20, 'a');
    struct Case {
        std::string url;
        bool valid;
    };
    const Case cases[] = {
        {"osc.udp://" + huge + ":9000/", true},
        {"osc.udp://localhost:9000/" + huge, true},
        {"osc.udp://" + huge, false},
        {"osc.udp://[" + std::string(1 << 20, ':') + "]:9000/", true},
        {"osc.udp://localhost:9000/" + huge + "\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncOutput::validOscUrl(c.url), c.valid) << c.url.size() << " characters";
}

} // namespace
