// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/UserMessages.h"

#include <wx/msgdlg.h>

// Fills the public show callback with a default that callers may replace.
UserMessages::UserMessages()
    : show([](const wxString& text, const wxString& caption, long style) {
          wxMessageBox(text, caption, style, nullptr);
      })
{
}
