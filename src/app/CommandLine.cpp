// SPDX-License-Identifier: GPL-3.0-or-later
// --help, --version, and the toolkit's options let through. See CommandLine.h.

#include "app/CommandLine.h"

#include <string>
#include <string_view>

namespace {

// GTK's command-line options (GTK 3, with its X11 backend's --sync): those
// that take a value take it as --name=VALUE or as the next argument.
struct ToolkitOption {
    std::string_view name;
    bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"--display", true},       {"--class", true},      {"--name", true},        {"--gtk-module", true},
    {"--gdk-debug", true},     {"--gdk-no-debug", true}, {"--gtk-debug", true}, {"--gtk-no-debug", true},
    {"--g-fatal-warnings", false}, {"--sync", false},
};

constexpr std::string_view kHelp =
    "Finds the tempo of live audio and sends its beat as MIDI (and over Link and OSC when asked).\n"
    "Everything is set in its window; the settings are kept in\n"
    "$XDG_CONFIG_HOME/Ritmolino/Ritmolino.conf (~/.config/Ritmolino/Ritmolino.conf by default).\n"
    "Usage: ritmolino [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  --version                   Print the version and exit\n"
    "\n"
    "GTK's own options go on to the toolkit: --display=DISPLAY (an X display such as :0), --class=CLASS,\n"
    "--name=NAME, --gtk-module=MODULES, --gdk-debug=FLAGS, --gdk-no-debug=FLAGS, --gtk-debug=FLAGS,\n"
    "--gtk-no-debug=FLAGS, --g-fatal-warnings and --sync.\n"
    "\n"
    "Exit status: 0 when it ended normally, 1 when it could not start (no display, no MIDI output, no\n"
    "audio library), 2 on bad arguments.\n";

const ToolkitOption* toolkitOption(std::string_view arg)
{
    for (const ToolkitOption& o : kToolkitOptions)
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
    std::string complaint;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (const ToolkitOption* o = toolkitOption(arg)) {
            if (o->takesValue && arg == o->name) {
                if (i + 1 < argc)
                    ++i;
                else if (complaint.empty())
                    complaint = std::string(arg) + " needs a value";
            }
        } else if (complaint.empty()) {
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
    return std::nullopt;
}
