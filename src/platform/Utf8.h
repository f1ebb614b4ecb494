// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Device and host names arrive from the audio and MIDI libraries as UTF-8 that
// nobody checked. Invalid sequences become U+FFFD so a label stays readable.

#include <string>

std::wstring wideFromUtf8(const char* text);
