// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Window and command identifiers of the main window. The numbers are fixed:
// the event table, the tick and the settings code all refer to them.
enum : int {
    ID_FRAME = 10000,
    ID_STATUSBAR = 10001,
    ID_PANEL = 10002,
    ID_FREQPLOT = 10003,
    ID_AUDIO_DEVICE = 10004,
    ID_SAMPLE_RATE = 10005,
    ID_MIDI_DEVICE = 10006,
    ID_BEAT_CHANNEL = 10007,
    ID_BEAT_NOTE = 10008,
    ID_PHASE_CHANNEL = 10009,
    ID_PHASE_CONTROL = 10010,
    ID_SAMPLE = 10011,
    ID_MENU_QUIT = 10013,
    ID_MENU_ABOUT = 10014,
    ID_MENU_FORUM = 10015,
    ID_MENU_UPDATE = 10016,
    ID_NUDGE_EARLIER = 10019,
    ID_HALVE = 10020,
    ID_DOUBLE = 10021,
    ID_NUDGE_LATER = 10022,
    ID_LOCK = 10023,
    ID_TAP = 10024,
    ID_PREDICT = 10025,
    ID_OFFSET = 10026,
    ID_MIDI_CLOCK = 10027,
    ID_JACK_MIDI = 10028,
    // The gain row (FrameLevel.cpp).
    ID_GAIN = 10060,
    ID_AUTO_GAIN = 10061,
    ID_GAIN_SHOWN = 10062,
    ID_TRACKER = 10063,
    // The Bars row (FrameBars.cpp).
    ID_BEATS_PER_BAR = 10070,
    ID_BAR_NOTE = 10071,
    ID_BAR_ONE = 10072,
};
