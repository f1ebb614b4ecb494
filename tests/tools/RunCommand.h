// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a command line through the shell and collects its exit status and output.

#include <string>

struct CommandResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

CommandResult runCommand(const std::string& commandLine);
std::string shellQuote(const std::string& s);
