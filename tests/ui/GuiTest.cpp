// SPDX-License-Identifier: GPL-3.0-or-later
#include "GuiTest.h"

#include <wx/app.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>

void processEvents()
{
    // Handling one event can queue more, such as a repaint after a resize, so one pass may not be
    // enough. A fixed count still ends when events keep coming.
    for (int i = 0; i < 3; ++i) {
        // With true, a call made while a yield is already running returns quietly instead of
        // raising an assertion.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        processEvents();
        // The condition is tested before the deadline, so it gets at least one try even with a
        // timeout of 0.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(10);
    }
}

wxImage screenPixels(wxWindow* window)
{
    // Read back from the X server itself; with no window manager and nothing
    // overlapping, the root window holds exactly what the window shows.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return wxImage();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    const wxSize size = window->GetClientSize();
    // The rectangle has to lie wholly on the screen, or the server answers with a BadMatch error.
    XImage* shot = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, size.x, size.y, AllPlanes,
                             ZPixmap);
    wxImage image;
    if (shot) {
        // Shifts the mask down to bit 0 and stretches the value to 0..255. With mask 0xF800 the
        // shift is 11 and the mask becomes 31, so 31 gives 255 and 16 gives 131. An empty mask
        // gives 0.
        auto channel = [](unsigned long value, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return static_cast<unsigned char>(((value >> shift) & mask) * 255 / (mask ? mask : 1));
        };
        image.Create(size.x, size.y);
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const unsigned long p = XGetPixel(shot, x, y);
                image.SetRGB(x, y, channel(p, shot->red_mask), channel(p, shot->green_mask),
                             channel(p, shot->blue_mask));
            }
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return image;
}

std::vector<unsigned long> viewableWindowsTitled(Display* display, const std::string& title)
{
    std::vector<unsigned long> found;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are listed, so a window that a window manager has put
    // inside a frame would not be found by its own title.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name) {
            if (title == name)
                found.push_back(children[i]);
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}
