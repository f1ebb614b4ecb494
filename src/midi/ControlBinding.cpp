// SPDX-License-Identifier: GPL-3.0-or-later
// The text form of a control binding; see ControlBinding.h.
#include "midi/ControlBinding.h"

#include <sstream>

// Writes the form parse() reads back: a channel 10 note binding on number 36 gives "ch 10 note
// 36".
std::string ControlBinding::text() const
{
    return "ch " + std::to_string(channel) + (kind == Kind::Note ? " note " : " cc ") + std::to_string(number);
}

std::optional<ControlBinding> ControlBinding::parse(const std::string& text)
{
    std::istringstream in(text);
    std::string ch, kind, rest;
    long channel = 0, number = 0;
    // The last read has to fail, so "ch 1 cc 64 x" is refused while trailing blanks pass.
    if (!(in >> ch >> channel >> kind >> number) || (in >> rest) || ch != "ch")
        return std::nullopt;
    // Checked before the casts to int, which could otherwise bring a huge number back into range.
    if (channel < 1 || channel > 16 || number < 0 || number > 127 || (kind != "note" && kind != "cc"))
        return std::nullopt;
    ControlBinding b;
    b.kind = kind == "note" ? Kind::Note : Kind::Controller;
    b.channel = int(channel);
    b.number = int(number);
    return b;
}
