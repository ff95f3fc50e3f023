// The Windows player's end-to-end test drives it through this program, run under Wine beside it:
// it reads one command a line on stdin and answers one line on stdout.
//   find TITLE        "hwnd X Y W H EXSTYLE STYLE SCREENW SCREENH" of the top-level window, or
//                     "none"
//   text              the texts of the window's button controls, "|" between them
//   controls          every child: "class,text,x,y,w,h,style" in client coordinates, "|" between
//   progress          the progress bar's position
//   click TEXT        clicks the button reading TEXT (BM_CLICK); "ok" or "none"
//   close             the system's close command (as Alt+F4 or the task bar)
//   focus-escape      opens a window of its own, makes it the foreground window, presses and
//                     releases Escape there; "focused escape-received" when both held
//   quit
// <windows.h> first: the other Windows headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HWND target = nullptr;
bool escapeSeen = false;

struct ButtonSearch {
    const char* text;
    HWND found;
    std::string all;
};

BOOL CALLBACK visitChild(HWND child, LPARAM p) {
    auto* s = reinterpret_cast<ButtonSearch*>(p);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    if (lstrcmpiA(className, "Button") != 0) return TRUE;
    char text[128] = {};
    GetWindowTextA(child, text, sizeof text);
    if (!s->all.empty()) s->all += "|";
    s->all += text;
    if (s->text && std::strcmp(text, s->text) == 0 && !s->found) s->found = child;
    return TRUE;
}

BOOL CALLBACK describeChild(HWND child, LPARAM p) {
    auto* all = reinterpret_cast<std::string*>(p);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    char text[128] = {};
    GetWindowTextA(child, text, sizeof text);
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    char line[256];
    std::snprintf(line, sizeof line, "%s,%s,%ld,%ld,%ld,%ld,%#lx", className, text, r.left, r.top,
                  r.right - r.left, r.bottom - r.top,
                  static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)));
    if (!all->empty()) *all += "|";
    *all += line;
    return TRUE;
}

LRESULT CALLBACK otherProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_KEYDOWN && wp == VK_ESCAPE) escapeSeen = true;
    return DefWindowProcA(w, m, wp, lp);
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void pressKey(WORD key, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(key, 0));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

std::string focusEscape() {
    WNDCLASSA c{};
    c.lpfnWndProc = &otherProc;
    c.lpszClassName = "vantorelle-probe";
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassA(&c);
    HWND other =
        CreateWindowExA(0, c.lpszClassName, "other-window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                        200, 100, nullptr, nullptr, nullptr, nullptr);
    bool focused = false;
    for (int i = 0; i < 200 && !focused; ++i) {
        SetForegroundWindow(other);
        SetFocus(other);
        pump();
        focused = GetForegroundWindow() == other && GetFocus() == other;
        if (!focused) Sleep(10);
    }
    std::string answer = focused ? "focused" : "not-focused";
    pressKey(VK_ESCAPE, false);
    pressKey(VK_ESCAPE, true);
    for (int i = 0; i < 100 && !escapeSeen; ++i) {
        pump();
        Sleep(5);
    }
    answer += escapeSeen ? " escape-received" : " escape-missed";
    DestroyWindow(other);
    pump();
    return answer;
}

std::string run(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    char out[256];
    if (command == "find") {
        target = FindWindowA(nullptr, argument.c_str());
        if (!target) return "none";
        RECT r{};
        GetWindowRect(target, &r);
        std::snprintf(out, sizeof out, "%llu %ld %ld %ld %ld %#lx %#lx %d %d",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(target)), r.left,
                      r.top, r.right - r.left, r.bottom - r.top,
                      static_cast<unsigned long>(GetWindowLongA(target, GWL_EXSTYLE)),
                      static_cast<unsigned long>(GetWindowLongA(target, GWL_STYLE)),
                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return out;
    }
    if (!target || !IsWindow(target)) return command == "focus-escape" ? focusEscape() : "gone";
    if (command == "text") {
        ButtonSearch s{nullptr, nullptr, {}};
        EnumChildWindows(target, &visitChild, reinterpret_cast<LPARAM>(&s));
        return s.all;
    }
    if (command == "controls") {
        std::string all;
        EnumChildWindows(target, &describeChild, reinterpret_cast<LPARAM>(&all));
        return all;
    }
    if (command == "progress") {
        HWND bar = FindWindowExA(target, nullptr, PROGRESS_CLASSA, nullptr);
        if (!bar) return "none";
        std::snprintf(out, sizeof out, "%ld",
                      static_cast<long>(SendMessageA(bar, PBM_GETPOS, 0, 0)));
        return out;
    }
    if (command == "click") {
        ButtonSearch s{argument.c_str(), nullptr, {}};
        EnumChildWindows(target, &visitChild, reinterpret_cast<LPARAM>(&s));
        if (!s.found) return "none";
        // Posted: a Render Wave click keeps the player busy until the file is written.
        PostMessageA(s.found, BM_CLICK, 0, 0);
        return "ok";
    }
    if (command == "close") {
        PostMessageA(target, WM_SYSCOMMAND, SC_CLOSE, 0);
        return "ok";
    }
    if (command == "focus-escape") return focusEscape();
    return "unknown command";
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l == "quit") break;
        std::printf("%s\n", run(l).c_str());
    }
    return 0;
}
