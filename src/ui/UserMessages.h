// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <wx/string.h>

#include <functional>

// Where the program's modal boxes go: the window's own and the audio capture's
// error reports alike, so a test can record every box the user would have had
// to click away. The program shows them with wxMessageBox, without a parent.
class UserMessages {
public:
    using Show = std::function<void(const wxString& text, const wxString& caption, long style)>;

    UserMessages();

    void operator()(const wxString& text, const wxString& caption, long style) const
    {
        if (quietDepth == 0 && show)
            show(text, caption, style);
    }

    // Holds back every box while it lives: for the few places that say what
    // went wrong better than the layer below them would.
    class Quiet {
    public:
        explicit Quiet(UserMessages& m) : messages(m) { ++messages.quietDepth; }
        ~Quiet() { --messages.quietDepth; }
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;

    private:
        UserMessages& messages;
    };

    Show show;

private:
    int quietDepth = 0;
};
