// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the tests of a process that uses the real toolkit: a private X server,
// settings in a scratch folder, the toolkit's log on stderr and its assertions
// turned into test failures, so no modal box can hang a headless run.
//
// The process's main() declares its application class with
// wxIMPLEMENT_APP_NO_MAIN and returns runGuiTests(...).

enum class AppStartup {
    Runner, // the runner calls the application's OnInit and OnExit around the tests
    Tests,  // each test runs the application's start-up and exit itself
};

int runGuiTests(int argc, char** argv, const char* scratchName, AppStartup startup);
