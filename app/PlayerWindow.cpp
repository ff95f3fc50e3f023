/*
 * Builds and runs the small borderless player window on FLTK, with direct Xlib calls where the
 * window manager has to be asked for something. The constructor lays out the controls, whose
 * callbacks are set from outside. The label on the right has two states, the greyed address and a
 * red problem report, and showAddress and showProblem each set every property in which the two
 * differ. As there is no caption bar, handle moves the window itself, and draw paints the frame
 * that the controls are offset from.
 */
#include "app/PlayerWindow.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantorelle {

namespace {

// The position that centres the window on the primary screen.
void centredPosition(int& x, int& y) {
    // The screen's geometry is known only once the display is open. On a 1920 by 1080 screen at
    // 0,0 the window goes to x = (1920 - 280) / 2 = 820 and y = (1080 - 66) / 2 = 507.
    fl_open_display();
    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh, 0);
    x = sx + (sw - PlayerWindow::kWidth) / 2;
    y = sy + (sh - PlayerWindow::kHeight) / 2;
}

// Takes x and y relative to the area inside the frame: 10, 9 becomes 13, 12 in the window.
Fl_Button* makeButton(int x, int y, int w, int h, const char* text) {
    auto* b = new Fl_Button(PlayerWindow::kFrame + x, PlayerWindow::kFrame + y, w, h, text);
    // Flat: a one-pixel frame, darker while pressed.
    b->box(FL_BORDER_BOX);
    b->down_box(FL_BORDER_BOX);
    b->down_color(fl_darker(FL_BACKGROUND_COLOR));
    b->visible_focus(0);
    return b;
}

}  // namespace

PlayerWindow::PlayerWindow(const char* title, const char* address)
    : Fl_Double_Window(0, 0, kWidth, kHeight, title), address_(address) {
    int x, y;
    centredPosition(x, y);
    position(x, y);
    // Asks for these coordinates to be honoured instead of leaving the placement to the window
    // manager.
    force_position(1);
    border(0);
    box(FL_FLAT_BOX);
    color(FL_BACKGROUND_COLOR);

    // Widgets made between begin and end become children of this window, which draws them and
    // deletes them with itself.
    begin();
    playButton = makeButton(10, 9, 100, 21, "Play");
    addressLabel = new Fl_Box(kFrame + 118, kFrame + 10, 149, 17, address_);
    addressLabel->box(FL_NO_BOX);
    addressLabel->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    addressLabel->labelfont(FL_HELVETICA);  // variable pitch
    addressLabel->labelsize(12);
    addressLabel->resize(kFrame + 118, kFrame + 10, 149, 17);
    addressLabel->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    addressLabel->deactivate();  // greyed text
    renderButton = makeButton(10, 33, 100, 21, "Render Wave");
    progressBar = new Fl_Progress(kFrame + 118, kFrame + 37, 150, 12);
    progressBar->box(FL_THIN_DOWN_BOX);
    progressBar->color(FL_BACKGROUND2_COLOR);
    progressBar->selection_color(fl_rgb_color(0, 0, 128));
    progressBar->minimum(0.0f);
    progressBar->maximum(100.0f);
    progressBar->value(0.0f);
    end();
}

void PlayerWindow::showOnTop() {
    show();
    // After show, because keepAbove needs the X window that show creates.
    keepAbove();
    Fl::flush();
}

void PlayerWindow::showProblem(const char* text, const char* detail) {
    // Kept in members because FLTK's label and tooltip store only the pointer; the caller's
    // strings may be temporaries.
    problem_ = text;
    problemDetail_ = detail;
    addressLabel->label(problem_.c_str());
    addressLabel->tooltip(problemDetail_.c_str());
    addressLabel->labelcolor(FL_RED);
    addressLabel->labelsize(10);
    // Two lines, down to the progress bar.
    addressLabel->resize(kFrame + 118, kFrame + 8, 149, 27);
    addressLabel->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP | FL_ALIGN_WRAP);
    // An inactive label is drawn greyed, which would dull the red.
    addressLabel->activate();
    // The whole window, since a label without a box does not erase the old text behind it.
    redraw();
    Fl::flush();
}

void PlayerWindow::showAddress() {
    addressLabel->label(address_);
    addressLabel->tooltip(nullptr);
    addressLabel->labelcolor(FL_FOREGROUND_COLOR);
    addressLabel->labelsize(12);
    addressLabel->resize(kFrame + 118, kFrame + 10, 149, 17);
    addressLabel->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    addressLabel->deactivate();
    // Only marks the window for drawing; the new text appears at the next flush or pass of the
    // event loop.
    redraw();
}

namespace {

// Asks the window manager to add or remove a state of a mapped window.
void requestState(Display* d, Window w, Atom state, long action, Atom value) {
    // Tells the window manager that the request comes from a normal application.
    constexpr long kSourceApplication = 1;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = action;
    e.xclient.data.l[1] = static_cast<long>(value);
    e.xclient.data.l[2] = 0;
    e.xclient.data.l[3] = kSourceApplication;
    // Goes to the root window with the substructure masks, which is where a window manager
    // listens; the window meant is named inside the event.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
}

}  // namespace

// Above other windows, and in the task bar (the toolkit leaves windows without a border out of
// it). Without a window manager the state property stands as written; with one, the requests to
// the root window are what count.
void PlayerWindow::keepAbove() {
    Display* d = fl_display;
    const Window w = fl_xid(this);
    if (!d || !w) return;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom skipTaskbar = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False);

    constexpr int kMaxStates = 16;
    Atom states[kMaxStates];
    int count = 0;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Reads the states already set so that replacing the property does not lose them. Format 32
    // data arrives as an array of unsigned long, even where long has 64 bits.
    if (XGetWindowProperty(d, w, state, 0, kMaxStates, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* old = reinterpret_cast<const unsigned long*>(data);
        // Stops at 15 so that a slot is left for the state added below. Dropping an old "above"
        // keeps it from being listed twice: skip-taskbar, above, modal becomes modal, above.
        for (unsigned long i = 0; i < items && count < kMaxStates - 1; ++i)
            if (old[i] != skipTaskbar && old[i] != above) states[count++] = old[i];
    }
    if (data) XFree(data);
    states[count++] = above;
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), count);

    constexpr long kStateRemove = 0;
    constexpr long kStateAdd = 1;
    requestState(d, w, state, kStateRemove, skipTaskbar);
    requestState(d, w, state, kStateAdd, above);
    XFlush(d);
}

void PlayerWindow::draw() {
    Fl_Double_Window::draw();
    // A thin dark border around a raised edge and a sunken client edge.
    fl_color(FL_DARK3);
    // Three rings of one pixel, at insets 0, 1 and 2, fill exactly the kFrame = 3 pixels. They
    // come after the base class has drawn, or its background would cover them.
    fl_rect(0, 0, w(), h());
    fl_draw_box(FL_THIN_UP_FRAME, 1, 1, w() - 2, h() - 2, FL_BACKGROUND_COLOR);
    fl_draw_box(FL_THIN_DOWN_FRAME, 2, 2, w() - 4, h() - 4, FL_BACKGROUND_COLOR);
}

int PlayerWindow::handle(int event) {
    // The children see the event first, so a press on a button stays a click and only an unused
    // one starts a drag.
    const int used = Fl_Double_Window::handle(event);
    switch (event) {
        case FL_PUSH:
            if (used || Fl::event_button() != FL_LEFT_MOUSE) return used;
            dragging_ = true;
            // The offset stays fixed during the drag. With the window at 400, 250 and a press at
            // 500, 300 it is 100, 50; moving the pointer to 520, 310 puts the window at 420, 260.
            grabX_ = Fl::event_x_root() - x();
            grabY_ = Fl::event_y_root() - y();
            // FLTK sends the drag and release events to the widget that accepted the press.
            return 1;
        case FL_DRAG:
            if (!dragging_) return used;
            position(Fl::event_x_root() - grabX_, Fl::event_y_root() - grabY_);
            return 1;
        case FL_RELEASE:
            if (!dragging_) return used;
            dragging_ = false;
            return 1;
        default:
            return used;
    }
}

}  // namespace vantorelle
