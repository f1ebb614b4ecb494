// SPDX-License-Identifier: GPL-3.0-or-later
// --help, --version, the windowless options, and the toolkit's options let
// through. See CommandLine.h.

#include "app/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// GTK's command-line options (GTK 3, with its X11 backend's --sync): those
// that take a value take it as --name=VALUE or as the next argument.
struct ToolkitOption {
    std::string_view name;
    // When true, a bare name uses up the next argument and --name=VALUE matches too; when false
    // only the exact name matches.
    bool takesValue;
};
// The program's own, read again by parseCommandLine.
constexpr ToolkitOption kOwnOptions[] = {
    {"--headless", false}, {"--list-devices", false}, {"--settings", true}, {"--audio-device", true},
    {"--rate", true},      {"--midi-device", true},   {"--tracker", true},  {"--jack-midi", false},
};
// Being in this table only keeps an option from being refused. Its value is not examined, and argv
// stays as it was for the toolkit to read.
constexpr ToolkitOption kToolkitOptions[] = {
    {"--display", true},       {"--class", true},      {"--name", true},        {"--gtk-module", true},
    {"--gdk-debug", true},     {"--gdk-no-debug", true}, {"--gtk-debug", true}, {"--gtk-no-debug", true},
    {"--g-fatal-warnings", false}, {"--sync", false},
};

// The rate range, the tracker names and the option names here repeat what parseCommandLine
// accepts, so a change there needs the same change in this text.
constexpr std::string_view kHelp =
    "Finds the tempo of live audio and sends its beat as MIDI (and over Link and OSC when asked).\n"
    "Everything is set in its window; the settings are kept in\n"
    "$XDG_CONFIG_HOME/Ritmolino/Ritmolino.conf (~/.config/Ritmolino/Ritmolino.conf by default).\n"
    "Usage: ritmolino [OPTIONS]\n"
    "       ritmolino --headless [--settings FILE] [--audio-device NAME] [--rate HZ]\n"
    "                 [--midi-device NAME | --jack-midi] [--tracker classic|enhanced]\n"
    "       ritmolino --list-devices\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Print the version and exit\n"
    "  --headless                  Capture, analyse and send every output with no window or display,\n"
    "                              from the settings file; ends cleanly on SIGINT or SIGTERM\n"
    "  --list-devices              Print the audio and MIDI devices as the window names them, and exit\n"
    "  --settings FILE             With --headless: the settings file to read instead of the usual one\n"
    "  --audio-device NAME         With --headless: the audio input for this run\n"
    "  --rate HZ                   With --headless: the sample rate, 8000 to 192000\n"
    "  --midi-device NAME          With --headless: the MIDI output for this run\n"
    "  --jack-midi                 With --headless: send MIDI out of the JACK port Ritmolino MIDI:midi_out\n"
    "                              for this run, as [MIDI] JackPort=1 does\n"
    "  --tracker classic|enhanced  With --headless: the beat tracker for this run\n"
    "\n"
    "GTK's own options go on to the toolkit: --display=DISPLAY (an X display such as :0), --class=CLASS,\n"
    "--name=NAME, --gtk-module=MODULES, --gdk-debug=FLAGS, --gdk-no-debug=FLAGS, --gtk-debug=FLAGS,\n"
    "--gtk-no-debug=FLAGS, --g-fatal-warnings and --sync.\n"
    "\n"
    "Exit status: 0 when it ended normally, 1 when it could not start (no display, no MIDI output, no\n"
    "audio library), 2 on bad arguments.\n";

// N is deduced, so one function serves both tables. The '=' must come right after the name:
// "--rate=48000" matches --rate because the character at index 6 is '=', while "--rates" does not.
// A flag with a value, such as "--headless=1", matches nothing. The result points into the static
// table, or is null when no entry fits.
template <size_t N> const ToolkitOption* toolkitOption(std::string_view arg, const ToolkitOption (&options)[N])
{
    for (const ToolkitOption& o : options)
        if (arg == o.name || (o.takesValue && arg.size() > o.name.size() && arg.substr(0, o.name.size()) == o.name &&
                              arg[o.name.size()] == '='))
            return &o;
    return nullptr;
}

} // namespace

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    bool help = false;
    bool version = false;
    // Holds only the first complaint. The scan goes on after it, so that a later --help or
    // --version still gets its answer: "--bogus --help" prints the help and returns 0.
    std::string complaint;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (const ToolkitOption* o = toolkitOption(arg, kOwnOptions)) {
            // Stepping over the value keeps it from being taken for an option itself: in
            // "--settings --help" the second word is a file name here. A missing value raises no
            // complaint at this point.
            if (o->takesValue && arg == o->name && i + 1 < argc)
                ++i; // its value; parseCommandLine judges both
        } else if (const ToolkitOption* o = toolkitOption(arg, kToolkitOptions)) {
            // "--display=:0" carries its value and skips nothing; a bare "--display" skips one
            // argument. A missing value has to be caught here, since parseCommandLine knows
            // nothing of the toolkit's options.
            if (o->takesValue && arg == o->name) {
                if (i + 1 < argc)
                    ++i;
                else if (complaint.empty())
                    complaint = std::string(arg) + " needs a value";
            }
        } else if (complaint.empty()) {
            // The emptiness test comes first because front() on an empty view is undefined. An
            // empty argument therefore gets the second message.
            complaint = !arg.empty() && arg.front() == '-' ? "unknown option " + std::string(arg)
                                                           : "no arguments are taken, got " + std::string(arg);
        }
    }
    // As the offline tool does: help first, then the version, then complaints.
    if (help) {
        out << kHelp;
        return 0;
    }
    if (version) {
        out << "ritmolino " RITMOLINO_VERSION "\n";
        return 0;
    }
    if (!complaint.empty()) {
        err << "ritmolino: " << complaint << "\nRun with --help for more information.\n";
        return kExitBadArguments;
    }
    // No value, as opposed to status 0, tells the caller to carry on starting.
    return std::nullopt;
}

bool parseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error)
{
    // Filled in privately and copied to the caller's object only at the very end, so a failed
    // parse leaves that object untouched.
    CommandLine c;
    std::string unknown;
    // Noted now and judged after the loop, so the order of options does not matter: "--rate 48000
    // --headless" is as good as the reverse.
    bool needsHeadless = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // "--name=value" and "--name value" both work.
        std::string name = arg, value;
        // Kept apart from value because "--settings=" has an inline value that is empty; without
        // the flag it would wrongly take the next argument.
        bool inlineValue = false;
        // Only arguments that begin with "--" are split, and at the first '=', so the value may
        // contain more of them: "--settings=a=b" gives the name "--settings" and the value "a=b".
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        // Captures i by reference: for the "--name value" form it moves the loop past the value,
        // so it must run at most once per option. On failure it has already set error, and the
        // caller just returns false.
        auto takeValue = [&](std::string& into) {
            if (inlineValue) {
                into = value;
            } else if (i + 1 < argc) {
                into = argv[++i];
            } else {
                error = name + " needs a value";
                return false;
            }
            // Catches both "--settings=" and an empty quoted argument, so an optional that is set
            // never holds an empty string.
            if (into.empty()) {
                error = name + " needs a value";
                return false;
            }
            return true;
        };
        std::string v;
        // Checked before the flags themselves, as name has lost its "=value" by now and
        // "--headless=no" would otherwise switch headless on.
        if ((name == "--headless" || name == "--list-devices" || name == "--jack-midi") && inlineValue) {
            error = name + " takes no value";
            return false;
        }
        if (name == "--headless") {
            c.headless = true;
        } else if (name == "--list-devices") {
            c.listDevices = true;
        } else if (name == "--jack-midi") {
            c.jackMidi = true;
            needsHeadless = true;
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
            // The whole text must be a number: "48000Hz" stops at 'H' and is refused, as is "abc",
            // where nothing is read. A number too big for long comes back as LONG_MAX or LONG_MIN
            // and fails the range test, which also makes the cast to int below lossless.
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
            // Keeps the first unknown argument as it was typed, with any "=value". It is not an
            // error yet, because whether the run is windowless is known only after the last
            // argument.
            unknown = arg;
        }
    }
    // Tests headless itself rather than windowless(), so "--list-devices --rate 48000" is refused
    // as well.
    if (needsHeadless && !c.headless) {
        error = "--settings, --audio-device, --rate, --midi-device, --jack-midi and --tracker go with --headless";
        return false;
    }
    // The toolkit's options count as unknown here too: "--headless --display=:0" gets through
    // answerCommandLine but is refused at this point.
    if (c.windowless() && !unknown.empty()) {
        error = "unknown option \"" + unknown + "\"";
        return false;
    }
    out = c;
    return true;
}
