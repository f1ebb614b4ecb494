// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing of the windowless options; see CommandLine.h.
#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>

bool parseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error)
{
    CommandLine c;
    std::string unknown;
    bool needsHeadless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "--name=value" and "--name value" both work.
        std::string name = arg, value;
        bool inlineValue = false;
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
            } else if (i + 1 < argc) {
                into = argv[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
            if (into.empty()) {
                error = name + " needs a value";
                return false;
            }
            return true;
        };
        std::string v;
        if ((name == "--headless" || name == "--list-devices") && inlineValue) {
            error = name + " takes no value";
            return false;
        }
        if (name == "--headless") {
            c.headless = true;
        } else if (name == "--list-devices") {
            c.listDevices = true;
        } else if (name == "--settings") {
            if (!takeValue(v))
                return false;
            c.settingsFile = v;
            needsHeadless = true;
        } else if (name == "--audio-device") {
            if (!takeValue(v))
                return false;
            c.audioDevice = v;
            needsHeadless = true;
        } else if (name == "--midi-device") {
            if (!takeValue(v))
                return false;
            c.midiDevice = v;
            needsHeadless = true;
        } else if (name == "--rate") {
            if (!takeValue(v))
                return false;
            char* end = nullptr;
            const long rate = std::strtol(v.c_str(), &end, 10);
            if (*end != '\0' || rate < 8000 || rate > 192000) {
                error = "--rate takes a sample rate in Hz, 8000 to 192000, not \"" + v + "\"";
                return false;
            }
            c.sampleRate = int(rate);
            needsHeadless = true;
        } else if (name == "--tracker") {
            if (!takeValue(v))
                return false;
            if (v != "classic" && v != "enhanced") {
                error = "--tracker takes classic or enhanced, not \"" + v + "\"";
                return false;
            }
            c.tracker = v;
            needsHeadless = true;
        } else if (unknown.empty()) {
            unknown = arg;
        }
    }
    if (needsHeadless && !c.headless) {
        error = "--settings, --audio-device, --rate, --midi-device and --tracker go with --headless";
        return false;
    }
    if (c.windowless() && !unknown.empty()) {
        error = "unknown option \"" + unknown + "\"";
        return false;
    }
    out = c;
    return true;
}
