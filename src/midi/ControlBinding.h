// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which MIDI message triggers a control: a note on one channel, or a
// controller on one channel. Stored and shown as text, "ch 10 note 36" or
// "ch 1 cc 64", so that a user can read and edit it in the settings file.

#include <cstdint>
#include <optional>
#include <string>

struct ControlBinding {
    enum class Kind : uint8_t { Note, Controller };
    Kind kind = Kind::Note;
    int channel = 1; // 1..16
    int number = 0;  // 0..127

    bool operator==(const ControlBinding& o) const
    {
        return kind == o.kind && channel == o.channel && number == o.number;
    }

    std::string text() const;
    // The binding a text names; nothing for anything else (out-of-range
    // numbers included).
    static std::optional<ControlBinding> parse(const std::string& text);
};
