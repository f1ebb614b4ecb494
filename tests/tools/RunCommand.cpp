// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunCommand.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs shell commands for the tests, taking standard output through a pipe and standard error
// through a scratch file read after the command ends; shellQuote keeps a string one shell word.
std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CommandResult runCommand(const std::string& commandLine)
{
    char errPath[] = "/tmp/ritmolino-test-stderr-XXXXXX";
    const int fd = mkstemp(errPath);
    close(fd);
    CommandResult r;
    FILE* p = popen((commandLine + " 2>" + errPath).c_str(), "r");
    if (!p)
        return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    // A shell ended by a signal has no exit status and gives -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errPath);
    std::stringstream ss;
    ss << err.rdbuf();
    r.err = ss.str();
    unlink(errPath);
    return r;
}
