#pragma once
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>

#include <string>

namespace vantorelle {

// The player's one window: a small frame without caption bar, centred on the primary screen and
// kept above other windows, with a Play/Stop button, a Render Wave button, the group's web
// address and a progress bar. Dragging it by any point outside the buttons moves it.
class PlayerWindow : public Fl_Double_Window {
  public:
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 66;
    // Thin border and edge around the client area, in pixels; controls are placed inside it.
    static constexpr int kFrame = 3;

    // The window title and the address label's text (the song's player texts); both must
    // outlive the window.
    PlayerWindow(const char* title, const char* address);

    // Shows the window and asks to keep it above other windows.
    void showOnTop();
    // Puts a short problem report where the address is, in red; detail is its tooltip.
    void showProblem(const char* text, const char* detail);
    // The address again.
    void showAddress();

    Fl_Button* playButton;
    Fl_Box* addressLabel;
    Fl_Button* renderButton;
    Fl_Progress* progressBar;

    int handle(int event) override;
    void draw() override;

  private:
    void keepAbove();

    const char* address_;
    std::string problem_;
    std::string problemDetail_;
    bool dragging_ = false;
    int grabX_ = 0;  // pointer position in the window when the drag began
    int grabY_ = 0;
};

}  // namespace vantorelle
