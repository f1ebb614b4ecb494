// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's "Control" menu: "MIDI Control..." opens the page where the
// control device is chosen and the pads and pedals are learned. Added by the
// application, which owns the hands-free inputs, after File so that File
// stays the first menu.

class HandsFree;
class wxConfigBase;
class wxFrame;

void addControlMenu(wxFrame& frame, HandsFree& handsFree, wxConfigBase& config);
