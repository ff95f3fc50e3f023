/*
 * Watches Escape over an X connection of its own, by two routes that test() joins: raw key events,
 * which drain() turns into a flag, and the key state the server reports at that moment. drain()
 * needs an open display, which test() checks before calling it. The flag is cleared once reported,
 * so a short press is told once.
 */
#include "app/EscapeWatch.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace vantorelle {

bool EscapeWatch::start() {
    stop();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    keycode_ = XKeysymToKeycode(display_, XK_Escape);
    int event, error;
    int major = 2, minor = 1;  // raw events reach the root window whatever has a grab from 2.1
    if (XQueryExtension(display_, "XInputExtension", &xinputOpcode_, &event, &error) &&
        XIQueryVersion(display_, &major, &minor) == Success) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    } else {
        // The opcode may already be stored when the version query fails; -1 matches no extension,
        // so drain() then discards what it reads.
        xinputOpcode_ = -1;
    }
    XFlush(display_);
    return true;
}

void EscapeWatch::stop() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    pressed_ = false;
}

void EscapeWatch::drain() {
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        XGenericEventCookie* cookie = &e.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xinputOpcode_) continue;
        if (!XGetEventData(display_, cookie)) continue;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (static_cast<unsigned>(raw->detail) == keycode_) pressed_ = true;
        }
        XFreeEventData(display_, cookie);
    }
}

bool EscapeWatch::test() {
    if (!display_) return false;
    drain();
    bool down = false;
    if (keycode_ != 0) {
        char keys[32];
        XQueryKeymap(display_, keys);
        // The keymap holds one bit per keycode: keycode 9 is bit 1 of byte 1.
        down = (keys[keycode_ / 8] >> (keycode_ % 8)) & 1;
    }
    const bool result = pressed_ || down;
    pressed_ = false;
    return result;
}

}  // namespace vantorelle
