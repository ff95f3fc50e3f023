#pragma once
#include <X11/Xlib.h>

namespace vantorelle {

// Tells whether Escape is down or has been pressed since the last test, whichever window has the
// keyboard focus. Presses come as XInput2 raw key events on the root window, so a short one
// between two tests is not missed; without XInput2 only the key state is tested.
class EscapeWatch {
  public:
    ~EscapeWatch() { stop(); }

    // Opens its own connection to the display. False when there is no display.
    bool start();
    void stop();
    // Reads the pending key events; true if Escape was pressed since the last test or is down.
    bool test();
    // The connection's file descriptor, readable when key events wait; -1 when not started.
    int fd() const { return display_ ? ConnectionNumber(display_) : -1; }

  private:
    void drain();

    Display* display_ = nullptr;
    int xinputOpcode_ = -1;
    unsigned keycode_ = 0;
    bool pressed_ = false;
};

}  // namespace vantorelle
