// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device and host names arrive from the audio and MIDI libraries as UTF-8 that
// nobody checked, and file names are bytes. Invalid sequences become U+FFFD so
// a label stays readable and a JSON document stays valid.

#include <string>
#include <string_view>

std::wstring wideFromUtf8(const char* text);

// The text as valid UTF-8: valid sequences unchanged, each invalid one U+FFFD.
std::string validUtf8(std::string_view text);
