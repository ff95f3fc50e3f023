// vantorelle: the player window and its main loop.
#include <FL/Fl.H>

#include "app/EscapeWatch.h"
#include "app/PlayerShell.h"
#include "app/PlayerWindow.h"
#include "data/EmbeddedSong.h"

using namespace vantorelle;

namespace {

constexpr double kIdleSeconds = 0.015;  // one pass of the loop while nothing happens
constexpr const char* kWaveFileName = "kelmoth qz1998 - vantorelle.wav";

PlayerWindow* window = nullptr;
EscapeWatch escape;
bool uiPlaying = false;  // the Play/Stop button reads "Stop"
bool closing = false;    // the window was closed (window manager, or Escape in it)
int progressPosition = 0;

void onProgress(float fraction) {
    int position = static_cast<int>(fraction * 100.0f);  // truncated toward zero
    if (position < 0) position = 0;
    if (position > 100) position = 100;
    if (position == progressPosition) return;
    progressPosition = position;
    window->progressBar->value(static_cast<float>(position));
    // The loop is not running during a rendering: redraw now, without handling events.
    Fl::flush();
}

void onPlayClicked(Fl_Widget*, void*) {
    if (uiPlaying) {
        uiPlaying = false;
        player.stop(0);
        window->playButton->label("Play");
    } else {
        uiPlaying = true;
        player.play(0);
        stream.setVolume(1.0f);
        window->playButton->label("Stop");
    }
}

void onRenderClicked(Fl_Widget*, void*) {
    if (player.isPlaying()) return;
    window->renderButton->label("Wait...");
    Fl::flush();
    player.renderToWave(kWaveFileName, &onProgress);
    player.stop(0);
    window->renderButton->label("Render Wave");
}

// Close by the window manager, or Escape while the window has the focus.
void onClose(Fl_Widget* w, void*) {
    closing = true;
    w->hide();
}

void onEscapeReadable(int, void*) {
    if (escape.test()) closing = true;
}

}  // namespace

int main() {
    window = new PlayerWindow;
    window->callback(&onClose);
    window->playButton->callback(&onPlayClicked);
    window->renderButton->callback(&onRenderClicked);

    startPlayer(kEmbeddedSong, kEmbeddedSongSize, 0, window);
    window->showOnTop();
    if (escape.start()) Fl::add_fd(escape.fd(), FL_READ, &onEscapeReadable);

    for (;;) {
        if (Fl::ready()) {
            Fl::check();
        } else {
            // The song has ended: the same as a click on Stop.
            if (uiPlaying && !player.isPlaying()) window->playButton->do_callback();
            Fl::wait(kIdleSeconds);
        }
        if (closing || !window->shown() || escape.test()) break;
    }

    if (escape.fd() >= 0) Fl::remove_fd(escape.fd());
    window->hide();
    stream.close();
    escape.stop();
    return 0;
}
