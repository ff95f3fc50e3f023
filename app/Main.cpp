// vantorelle: the player window and its main loop.
#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/Xlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/EscapeWatch.h"
#include "app/PlayerShell.h"
#include "app/PlayerWindow.h"
#include "data/EmbeddedSong.h"
#include "io/OutputFile.h"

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
    window->showAddress();
    Fl::flush();
    WaveOptions options;
    options.tempGuard = &TempFileGuard::program();
    const bool written = player.renderToWave(kWaveFileName, &onProgress, options);
    player.stop(0);
    window->renderButton->label("Render Wave");
    // A failure, or samples gone non-finite, is told in the window and on the error stream.
    if (!written) {
        std::fprintf(stderr, "vantorelle: %s\n", player.lastError.c_str());
        window->showProblem(
            ("Not written: " + std::string(std::strerror(player.lastIoError))).c_str(),
            player.lastError.c_str());
    } else if (player.lastNonFinite.found) {
        const std::string what = player.lastNonFinite.describe(player.sampleRate);
        std::fprintf(stderr, "vantorelle: %s: %s\n", kWaveFileName, what.c_str());
        const uint64_t ms = player.lastNonFinite.firstFrame * 1000 / uint64_t(player.sampleRate);
        char text[96];
        std::snprintf(text, sizeof text, "Written, but not finite (NaN) from %u:%02u.%03u on",
                      unsigned(ms / 60000), unsigned(ms / 1000 % 60), unsigned(ms % 1000));
        window->showProblem(text, what.c_str());
    }
}

// Close by the window manager, or Escape while the window has the focus.
void onClose(Fl_Widget* w, void*) {
    closing = true;
    w->hide();
}

void onEscapeReadable(int, void*) {
    if (escape.test()) closing = true;
}

// The toolkit's fatal errors, the loss of the X server among them: the sound output is stopped
// first, so the program ends with status 1 and a message instead of an abort.
void onFatal(const char* format, ...) {
    // Once: closing may meet the dead connection again.
    static bool ending = false;
    if (ending) std::_Exit(1);
    ending = true;
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "vantorelle: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    stream.close();
    // No static destructors: the toolkit's would talk to the server that is gone.
    std::fflush(nullptr);
    std::_Exit(1);
}

int onXIoError(Display*) {
    onFatal("lost the connection to the X server");
    return 0;
}

}  // namespace

int main() {
    // Without a window system there is nothing to show: say what is missing and where the
    // song can be had instead.
    const char* displayName = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr,
                     "vantorelle: cannot open the X display%s%s%s: the player needs a window "
                     "system (set DISPLAY). Without one, vantorelle-render writes the song to a "
                     "WAV file.\n",
                     displayName && *displayName ? " \"" : "",
                     displayName && *displayName ? displayName : " (DISPLAY is not set)",
                     displayName && *displayName ? "\"" : "");
        return 1;
    }
    Fl::fatal = &onFatal;
    fl_open_display(display);
    XSetIOErrorHandler(&onXIoError);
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
