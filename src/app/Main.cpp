// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry point: the toolkit's standard one for a GUI program.
// Ritmolino takes no command-line options.
#include "app/RitmovaApp.h"

wxIMPLEMENT_APP(RitmovaApp);
