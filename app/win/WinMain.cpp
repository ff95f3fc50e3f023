// vantorelle.exe: the player window and its main loop on Win32.
// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>

#include "app/PlayerShell.h"
#include "data/EmbeddedSong.h"
#include "io/OutputFile.h"
#include "io/WidePath.h"

using namespace vantorelle;

namespace {

constexpr char kClassName[] = "\xA0";  // the no-break space of the ANSI code page
constexpr char kTitle[] = "Vantorelle - morvelund";
constexpr char kAddress[] = "www.morvelund.org";
constexpr char kWaveFileName[] = "kelmoth qz1998 - vantorelle.wav";
constexpr int kWidth = 280;
constexpr int kHeight = 66;
constexpr DWORD kIdleMs = 15;  // one pass of the loop while nothing happens

HWND mainWindow = nullptr;
HWND playButton = nullptr;
HWND addressLabel = nullptr;
HWND renderButton = nullptr;
HWND progressBar = nullptr;
bool uiPlaying = false;  // the Play/Stop button reads "Stop"

void onProgress(float fraction) {
    // Truncated toward zero; the bar keeps positions inside its range 0..100.
    SendMessageA(progressBar, PBM_SETPOS, static_cast<WPARAM>(static_cast<int>(fraction * 100.0f)),
                 0);
    // The message loop is not running during a rendering: paint the bar now.
    UpdateWindow(progressBar);
}

void onPlayClicked() {
    if (uiPlaying) {
        uiPlaying = false;
        player.stop(0);
        SetWindowTextA(playButton, "Play");
    } else {
        uiPlaying = true;
        player.play(0);
        stream.setVolume(1.0f);
        SetWindowTextA(playButton, "Stop");
    }
}

void onRenderClicked() {
    if (player.isPlaying()) return;
    SetWindowTextA(renderButton, "Wait...");
    UpdateWindow(renderButton);
    SetWindowTextA(addressLabel, kAddress);
    // The default render threads: four, or the cores the process may use if fewer (its
    // affinity mask); idle workers sleep, so no thread spins for a core it does not have.
    WaveOptions options;
    const bool written = player.renderToWave(kWaveFileName, &onProgress, options);
    player.stop(0);
    SetWindowTextA(renderButton, "Render Wave");
    // A failure, or samples gone non-finite, is told in the window (where the address stands
    // until the next rendering) and on the error stream.
    if (!written) {
        std::fprintf(stderr, "vantorelle: %s\n", player.lastError.c_str());
        const std::wstring text =
            widePath("Not written: " + OutputFile::describe(player.lastIoError));
        SetWindowTextW(addressLabel, text.c_str());
    } else if (player.lastNonFinite.found) {
        std::fprintf(stderr, "vantorelle: %s: %s\n", kWaveFileName,
                     player.lastNonFinite.describe(player.sampleRate).c_str());
        SetWindowTextA(addressLabel, "Written, but not finite (NaN)");
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
            // Dragged by any point of the client area, as if by a caption bar.
            SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
            return 0;
        case WM_COMMAND: {
            // Any command from a button counts as a click; the notification code is not read.
            const HWND from = reinterpret_cast<HWND>(lParam);
            if (from && from == playButton)
                onPlayClicked();
            else if (from && from == renderButton)
                onRenderClicked();
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND createControl(const char* className, const char* text, DWORD style, int x, int y, int width,
                   int height) {
    return CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                           mainWindow, nullptr, nullptr, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    WNDCLASSA windowClass{};
    windowClass.style = 0;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);
    InitCommonControls();

    mainWindow = CreateWindowExA(WS_EX_TOPMOST | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, kClassName,
                                 kTitle, WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU,
                                 (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2,
                                 (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2, kWidth, kHeight,
                                 nullptr, nullptr, nullptr, nullptr);
    playButton = createControl("Button", "Play", BS_FLAT | BS_PUSHBUTTON, 10, 9, 100, 21);
    addressLabel =
        createControl("Static", kAddress, WS_DISABLED | WS_GROUP | SS_CENTER, 118, 10, 149, 17);
    renderButton = createControl("Button", "Render Wave", BS_FLAT | BS_PUSHBUTTON, 10, 33, 100, 21);
    progressBar = createControl(PROGRESS_CLASSA, "", PBS_SMOOTH, 118, 37, 150, 12);
    SendMessageA(addressLabel, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_VAR_FONT)),
                 TRUE);
    SendMessageA(progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(progressBar, PBM_SETPOS, 0, 0);
    UpdateWindow(progressBar);

    // Opens the song, measures it and starts the sound output; without sound the window works.
    startPlayer(kEmbeddedSong, kEmbeddedSongSize, 0, mainWindow);
    ShowWindow(mainWindow, SW_SHOWDEFAULT);
    UpdateWindow(mainWindow);

    for (;;) {
        MSG message;
        if (PeekMessageA(&message, mainWindow, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);  // no keyboard translation
        } else {
            // The song has ended: the same as a click on Stop.
            if (uiPlaying && !player.isPlaying())
                PostMessageA(mainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(playButton));
            Sleep(kIdleMs);
        }
        // Down now, or pressed since the last test, whichever window has the focus.
        if ((GetAsyncKeyState(VK_ESCAPE) & 0x8001) != 0 || !IsWindow(mainWindow)) break;
    }

    if (IsWindow(mainWindow)) DestroyWindow(mainWindow);
    stream.close();
    return 0;
}
