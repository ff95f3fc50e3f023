#!/usr/bin/env python3
"""End-to-end test of vantorelle.exe under Wine, on its own Xvfb display, its DirectSound stream
recorded from a private PulseAudio null sink.

  player_e2e_windows.py --build-dir BUILD-WINDOWS --linux-build BUILD --wine WINE
                        --prefix WINEPREFIX --prefix-script wine-prefix [--artifacts DIR]

Checks the window (found by its title, 280x66, centred, topmost, in the task bar), that Play
streams exactly the Linux renderer's frames put through the stream's conversion (at least one
second of them without a single difference, after aligning), that Stop silences it, that Render
Wave is ignored while playing and while stopped writes the same bytes as vantorelle-render.exe,
that a second Render Wave replaces the file, and that Escape pressed in another Wine program
ends the player with exit code 0 within a second; then, with no sound server, that the window
still works and Escape still ends it. Exit code 77: a tool the test needs is missing.
"""

import argparse
import array
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from player_e2e import Display, read_float_wave, stream_conversion  # noqa: E402

TITLE = "Vantorelle - morvelund"
ADDRESS = "www.morvelund.org"
WAVE_NAME = "kelmoth qz1998 - vantorelle.wav"
WIDTH, HEIGHT = 280, 66
SCREEN_W, SCREEN_H = 1024, 768
RATE = 44100
RING_FRAMES = 65536 // 4
WS_EX_TOPMOST, WS_EX_TOOLWINDOW = 0x8, 0x80
WS_CHILD, WS_VISIBLE, WS_DISABLED, WS_GROUP = 0x40000000, 0x10000000, 0x08000000, 0x00020000
WS_POPUP, WS_BORDER, WS_DLGFRAME, WS_SYSMENU = 0x80000000, 0x00800000, 0x00400000, 0x00080000
BS_FLAT, SS_CENTER, PBS_SMOOTH = 0x8000, 0x1, 0x1  # BS_PUSHBUTTON is 0
SKIP = 77

failures = []
passes = []


def check(condition, message):
    print(("ok:   " if condition else "FAIL: ") + message, flush=True)
    (passes if condition else failures).append(message)
    return condition


class Probe:
    """tests/windows/WindowProbe.cpp under Wine: one command a line, one answer a line."""

    def __init__(self, wine, exe, env):
        self.proc = subprocess.Popen([wine, exe], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
                self.proc.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class PulseServer:
    """A PulseAudio daemon of our own: its own runtime directory and socket, one null sink at
    44100 Hz 16-bit stereo as the default sink, nothing else."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        os.makedirs(self.dir)
        self.socket = os.path.join(self.dir, "native")
        config = os.path.join(self.dir, "default.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                    % self.socket)
            f.write("load-module module-null-sink sink_name=capture rate=44100 format=s16le "
                    "channels=2\n")
            f.write("set-default-sink capture\n")
        self.env = dict(os.environ)
        self.env.update({"PULSE_RUNTIME_PATH": os.path.join(self.dir, "run"),
                         "PULSE_STATE_PATH": os.path.join(self.dir, "state"),
                         "HOME": self.dir, "PULSE_SERVER": "unix:" + self.socket})
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", config,
             "--use-pid-file=no", "--log-target=file:" + os.path.join(self.dir, "log.txt")],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            if subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return
            time.sleep(0.1)
        self.close()
        raise RuntimeError("the private PulseAudio server did not start")

    def record(self, path):
        return subprocess.Popen(["parec", "--device=capture.monitor", "--format=s16le",
                                 "--rate=44100", "--channels=2", "--raw", path], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for(predicate, timeout, interval=0.02):
    deadline = time.time() + timeout
    while True:
        if predicate():
            return True
        if time.time() >= deadline:
            return False
        time.sleep(interval)


def wait_exit(proc, timeout):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def longest_exact_run(capture, reference, probe=1024):
    """The longest run of captured frames equal to consecutive reference frames. Both are bytes
    of 16-bit stereo frames. A non-silent piece of the capture is looked up in the reference,
    then the match is extended as far as it goes; then the next piece."""
    best = (0, 0, 0)  # frames, capture frame, reference frame
    frames = len(capture) // 4
    pos = 0
    while pos + probe <= frames:
        piece = capture[4 * pos:4 * (pos + probe)]
        samples = array.array("h", piece)
        if max(samples) - min(samples) < 64:  # silence would match anywhere
            pos += probe
            continue
        at = reference.find(piece)
        while at >= 0 and at % 4:
            at = reference.find(piece, at + 1)
        if at < 0:
            pos += probe // 4
            continue
        ref = at // 4
        n = probe
        step = 4096
        while step >= 1:
            a = capture[4 * (pos + n):4 * (pos + n + step)]
            if len(a) == 4 * step and a == reference[4 * (ref + n):4 * (ref + n + step)]:
                n += step
            else:
                step //= 2
        if n > best[0]:
            best = (n, pos, ref)
        pos += n + 1
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--prefix-script", required=True)
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    player_exe = os.path.join(build, "vantorelle.exe")
    render_exe = os.path.join(build, "vantorelle-render.exe")
    probe_exe = os.path.join(build, "tests", "vantorelle-window-probe.exe")
    linux_render = os.path.join(os.path.abspath(args.linux_build), "vantorelle-render")
    artifacts = os.path.abspath(args.artifacts or os.path.join(build, "tests", "artifacts"))
    for tool in ("Xvfb", "xdotool", "xwininfo", "pulseaudio", "parec", "pactl"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    os.makedirs(artifacts, exist_ok=True)

    work = tempfile.mkdtemp(prefix="vantorelle-win-e2e-")
    display = Display()
    pulse = None
    procs = []
    probe = None
    env = dict(os.environ)
    env.update({"DISPLAY": display.name, "WINEPREFIX": os.path.abspath(args.prefix),
                "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree=;mshtml="})
    try:
        pulse = PulseServer(work)
        env.update({k: pulse.env[k] for k in ("PULSE_RUNTIME_PATH", "PULSE_SERVER")})
        # The prefix's wineserver and services start here, with this display and sound server.
        subprocess.run([args.prefix_script, "start", env["WINEPREFIX"]], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        print("display %s, prefix %s" % (display.name, env["WINEPREFIX"]))

        log = open(os.path.join(artifacts, "player-windows.log"), "wb")
        t_start = time.time()
        app = subprocess.Popen([args.wine, player_exe], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        procs.append(app)
        probe = Probe(args.wine, probe_exe, env)

        found = []
        wait_for(lambda: found.append(probe.ask("find " + TITLE)) or found[-1] != "none", 20,
                 0.05)
        if not check(found and found[-1] != "none",
                     "the window is found by its title \"%s\" (after %.1f s)"
                     % (TITLE, time.time() - t_start)):
            return 1
        _, x, y, w, h, exstyle, style, sw, sh = found[-1].split()
        x, y, w, h, sw, sh = map(int, (x, y, w, h, sw, sh))
        exstyle, style = int(exstyle, 16), int(style, 16)
        check((w, h) == (WIDTH, HEIGHT), "size %dx%d (want %dx%d)" % (w, h, WIDTH, HEIGHT))
        want = ((sw - WIDTH) // 2, (sh - HEIGHT) // 2)
        check((sw, sh) == (SCREEN_W, SCREEN_H) and (x, y) == want,
              "position %d,%d centred on the %dx%d screen (want %d,%d)" % (x, y, sw, sh, *want))
        check(exstyle & WS_EX_TOPMOST, "kept above other windows (extended style %#x)" % exstyle)
        check(not exstyle & WS_EX_TOOLWINDOW, "shown in the task bar")
        frame = WS_POPUP | WS_BORDER | WS_SYSMENU
        check(style & frame == frame and not style & WS_DLGFRAME,
              "a popup with a thin border and a system menu, no caption bar (style %#x)" % style)
        xids = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(TITLE)],
                              env=env, stdout=subprocess.PIPE, text=True).stdout.split()
        if check(len(xids) == 1, "one X window with the title"):
            info = subprocess.run(["xwininfo", "-id", xids[0]], env=env, stdout=subprocess.PIPE,
                                  text=True).stdout
            get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
            geometry = (get("Absolute upper-left X"), get("Absolute upper-left Y"),
                        get("Width"), get("Height"))
            check(geometry == (want[0], want[1], WIDTH, HEIGHT),
                  "on the X display at %d,%d, %dx%d" % geometry)
            subprocess.run(["import", "-window", xids[0],
                            os.path.join(artifacts, "player-windows.png")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        check(probe.ask("text") == "Play|Render Wave", "the buttons read \"Play\" and "
              "\"Render Wave\"")
        buttons = lambda: probe.ask("text")
        # The four controls, in their order, at their places, with their styles.
        child = WS_CHILD | WS_VISIBLE
        want_controls = [("Button", "Play", 10, 9, 100, 21, child | BS_FLAT),
                         ("Static", ADDRESS, 118, 10, 149, 17,
                          child | WS_DISABLED | WS_GROUP | SS_CENTER),
                         ("Button", "Render Wave", 10, 33, 100, 21, child | BS_FLAT),
                         ("msctls_progress32", "", 118, 37, 150, 12, child | PBS_SMOOTH)]
        got = []
        for c in probe.ask("controls").split("|"):
            f = c.split(",")
            got.append((f[0], f[1], *map(int, f[2:6]), int(f[6], 16)))
        for want_c, got_c in zip(want_controls, got):
            check(want_c == got_c, "control %s \"%s\" at %d,%d, %dx%d, style %#x" % got_c)
        check(len(got) == 4, "four controls (%d)" % len(got))

        # Dragged by a point outside the controls (the greyed label), the window follows.
        if xids:
            grab = (118 + 75 + 2, 10 + 8 + 2)
            subprocess.run(["xdotool", "mousemove", "--window", xids[0], str(grab[0]),
                            str(grab[1]), "mousedown", "1"], env=env, check=True)
            for step in range(1, 6):
                subprocess.run(["xdotool", "mousemove", str(x + grab[0] + 10 * step),
                                str(y + grab[1] + 6 * step)], env=env, check=True)
                time.sleep(0.05)
            subprocess.run(["xdotool", "mouseup", "1"], env=env, check=True)
            where = lambda: tuple(map(int, probe.ask("find " + TITLE).split()[1:3]))
            moved = wait_for(lambda: where() == (x + 50, y + 30), 2)
            check(moved, "dragging the window moves it (now at %d,%d, want %d,%d)"
                  % (*where(), x + 50, y + 30))

        # Play for a while, recording the null sink; Render Wave is ignored meanwhile; Stop.
        capture_path = os.path.join(work, "capture.raw")
        recorder = pulse.record(capture_path)
        procs.append(recorder)
        time.sleep(0.5)
        t_record = time.time()
        probe.ask("click Play")
        check(wait_for(lambda: buttons().startswith("Stop"), 2), "Play turns the button to "
              "\"Stop\"")
        time.sleep(0.5)
        probe.ask("click Render Wave")
        # Wine's mixer drops a few frames now and then: long enough for a second without one.
        time.sleep(3.5)
        check(not os.path.exists(os.path.join(work, WAVE_NAME)),
              "Render Wave is ignored while playing")
        t_stop = time.time()
        probe.ask("click Stop")
        check(wait_for(lambda: buttons().startswith("Play"), 2), "Stop turns the button back "
              "to \"Play\"")
        time.sleep(1.5)
        recorder.terminate()
        recorder.wait(5)
        with open(capture_path, "rb") as f:
            capture = f.read()
        capture = capture[:len(capture) - len(capture) % 4]
        shutil.copy(capture_path, os.path.join(artifacts, "capture-windows.raw"))

        ref_path = os.path.join(work, "reference.wav")
        subprocess.run([linux_render, "--format", "f32", "--quiet", "--max-seconds",
                        "%.2f" % (t_stop - t_record + 2.0), "-o", ref_path], check=True,
                       timeout=120)
        converted = array.array("h", (stream_conversion(v) for v in read_float_wave(ref_path)))
        if sys.byteorder != "little":
            converted.byteswap()
        reference = converted.tobytes()
        run, at_capture, at_reference = longest_exact_run(capture, reference)
        print("captured %d frames; the longest exact run: %d frames (%.2f s) from captured "
              "frame %d = song frame %d" % (len(capture) // 4, run, run / RATE, at_capture,
                                            at_reference))
        check(run >= RATE, "at least one second of the stream equals the Linux render through "
              "the stream's conversion exactly (%d frames)" % run)
        # After the stop, the ring plays out at most one ring length of audio; then silence.
        samples = array.array("h", capture)
        loud = [i for i in range(0, len(samples), 2) if samples[i] or samples[i + 1]]
        last_loud = loud[-1] // 2 if loud else 0
        stop_frame = int((t_stop - t_record + 0.5) * RATE)
        silent_tail = len(capture) // 4 - 1 - last_loud
        check(loud and last_loud <= stop_frame + RING_FRAMES + RATE // 2
              and silent_tail >= RATE // 2,
              "silence follows Stop (last sound %.2f s after the stop, then %.2f s of silence)"
              % ((last_loud - stop_frame) / RATE, silent_tail / RATE))

        # Render Wave while stopped, beside vantorelle-render.exe writing the same song.
        tool_dir = os.path.join(work, "tool")
        os.makedirs(tool_dir)
        tool = subprocess.Popen([args.wine, render_exe, "--quiet", "-o", "tool.wav"],
                                cwd=tool_dir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(tool)
        wave = os.path.join(work, WAVE_NAME)
        t_render = time.time()
        probe.ask("click Render Wave")
        check(wait_for(lambda: buttons().endswith("Wait..."), 5, 0.01),
              "Render Wave reads \"Wait...\" while it renders")
        done = wait_for(lambda: buttons().endswith("|Render Wave") and os.path.exists(wave),
                        300, 0.1)
        render_seconds = time.time() - t_render
        check(done, "Render Wave writes \"%s\" (%.1f s)" % (WAVE_NAME, render_seconds))
        check(probe.ask("progress") == "100", "the progress bar stands at 100")
        tool_rc = wait_exit(tool, 300)
        tool_wave = os.path.join(tool_dir, "tool.wav")
        same = done and tool_rc == 0 and sha256(wave) == sha256(tool_wave)
        check(same, "it holds the same bytes as vantorelle-render.exe's file (%s, %d bytes)"
              % (sha256(wave) if done else "-", os.path.getsize(wave) if done else -1))

        # A second Render Wave puts a new file in place of the first in one step: the old file,
        # still reachable through a second link, is left whole.
        if done:
            kept = os.path.join(work, "first.wav")
            os.link(wave, kept)
            first_inode = os.stat(wave).st_ino
            probe.ask("click Render Wave")
            wait_for(lambda: buttons().endswith("Wait..."), 5, 0.01)
            again = wait_for(lambda: buttons().endswith("|Render Wave"), 300, 0.1)
            replaced = again and os.stat(wave).st_ino != first_inode
            check(replaced and sha256(wave) == sha256(tool_wave) and
                  sha256(kept) == sha256(tool_wave),
                  "a second Render Wave replaces the file with a new one of the same bytes")
            check(not os.path.exists(wave + ".part"), "no temporary file is left")

        # Escape pressed in another Wine program ends the player.
        answer = probe.ask("focus-escape")
        t_key = time.time()
        rc = wait_exit(app, 1.0)
        check(answer == "focused escape-received",
              "another Wine program has the focus and gets the Escape key (%s)" % answer)
        check(rc == 0, "Escape in another program ends the player with exit code 0 within a "
              "second (exit code %s after %.2f s)" % (rc, time.time() - t_key))
        probe.close()
        probe = None

        # No sound server: the window works and Escape ends the program.
        quiet_env = dict(env)
        quiet_env["PULSE_SERVER"] = "unix:" + os.path.join(work, "no-such-server")
        pulse.close()
        subprocess.run([args.prefix_script, "stop", env["WINEPREFIX"]], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([args.prefix_script, "start", env["WINEPREFIX"]], env=quiet_env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=180)
        app = subprocess.Popen([args.wine, player_exe], cwd=work, env=quiet_env,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        procs.append(app)
        probe = Probe(args.wine, probe_exe, quiet_env)
        found = []
        wait_for(lambda: found.append(probe.ask("find " + TITLE)) or found[-1] != "none", 20,
                 0.05)
        if check(found and found[-1] != "none", "without a sound server the window opens"):
            probe.ask("click Play")
            check(wait_for(lambda: buttons().startswith("Stop"), 2), "and Play answers")
            answer = probe.ask("focus-escape")
            rc = wait_exit(app, 1.0)
            check(rc == 0, "and Escape ends it with exit code 0 (exit code %s, %s)"
                  % (rc, answer))

        # The system's close command (the task bar's, Alt+F4) ends it the same way.
        app = subprocess.Popen([args.wine, player_exe], cwd=work, env=quiet_env,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        procs.append(app)
        found = []
        wait_for(lambda: found.append(probe.ask("find " + TITLE)) or found[-1] != "none", 20,
                 0.05)
        if check(found and found[-1] != "none", "the window opens again"):
            probe.ask("close")
            t_close = time.time()
            rc = wait_exit(app, 1.0)
            check(rc == 0, "the system's close command ends it with exit code 0 within a second "
                  "(exit code %s after %.2f s)" % (rc, time.time() - t_close))
    finally:
        if probe:
            probe.close()
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run([args.prefix_script, "stop", env["WINEPREFIX"]], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if pulse:
            pulse.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)

    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
