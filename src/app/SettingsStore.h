// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <wx/string.h>

#include <memory>

class wxFileConfig;

// The settings file: $XDG_CONFIG_HOME/Ritmolino/Ritmolino.conf, or
// ~/.config/Ritmolino/Ritmolino.conf when that variable is unset or relative.
wxString settingsFilePath();

// Opens the store at `path`, creating its folder. A file that cannot be read,
// or that does not parse, is moved aside (to "<path>.corrupt", numbered when
// that exists) and the store starts empty; `notice` then tells the user what
// happened and where the old file is, and is empty otherwise. Never shows a
// box: what the toolkit logs while parsing is collected here.
std::unique_ptr<wxFileConfig> openSettingsStore(const wxString& path, wxString& notice);
