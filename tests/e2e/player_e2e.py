#!/usr/bin/env python3
"""End-to-end test of the player program on its own Xvfb display, with SDL's disk audio driver
standing in for the sound card.

  player_e2e.py --build-dir BUILD --short-song-player EXE --short-song-image IMG
                [--artifacts DIR]

Checks the window (title, size, position, always-on-top state, no caption bar, task bar), that
the streamed audio is the renderer's output of the same frames, that Stop silences it, that the
button returns to "Play" when the song ends, Render Wave (ignored while playing, exact file size
when stopped), and that Escape pressed while another window has the focus, or a close request
from the window manager, ends the program with exit code 0 within a second. A Render Wave that
cannot write tells why, in the window and on stderr; without a display the program says what is
missing; losing its X server ends it with exit code 1 and a message.
Exit code 77 means a tool the test needs is missing (the test is skipped).
"""

import argparse
import array
import ctypes
import ctypes.util
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "Vantorelle - morvelund"
WAVE_NAME = "kelmoth qz1998 - vantorelle.wav"
WIDTH, HEIGHT = 280, 66
SCREEN_W, SCREEN_H = 1024, 768
RATE = 44100
FRAME_BYTES = 4
RING_BYTES = 65536
# Control centres in window coordinates (the client area starts inside a 3-pixel frame).
PLAY_BUTTON = (3 + 10 + 50, 3 + 9 + 10)
RENDER_BUTTON = (3 + 10 + 50, 3 + 33 + 10)
PLAY_BUTTON_BOX = (3 + 10, 3 + 9, 100, 21)  # x, y, w, h
LABEL_BOX = (3 + 118, 3 + 10, 149, 17)
CLAMP = 32600
SKIP = 77

failures = []
passes = []


def check(condition, message):
    print(("ok:   " if condition else "FAIL: ") + message, flush=True)
    (passes if condition else failures).append(message)
    return condition


def run(args, env, timeout=10, check_rc=True):
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=timeout)
    if check_rc and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args), r.returncode,
                                                    r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


class Display:
    """An Xvfb of its own, on a display number Xvfb picks itself."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def find_window(env, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = run(["xdotool", "search", "--name", "^%s$" % re.escape(TITLE)], env,
                  check_rc=False)
        ids = [int(x) for x in out.split()]
        if ids:
            return ids[0]
        time.sleep(0.05)
    return None


def geometry(env, wid):
    out = run(["xwininfo", "-id", str(wid)], env)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"),
            get("Height"))


def window_pixels(env, wid):
    try:
        out = subprocess.run(["import", "-window", str(wid), "-depth", "8", "rgb:-"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=10).stdout
    except subprocess.TimeoutExpired:
        return None
    return out if len(out) == WIDTH * HEIGHT * 3 else None


def crop(pixels, box):
    x, y, w, h = box
    return b"".join(pixels[((y + r) * WIDTH + x) * 3:((y + r) * WIDTH + x + w) * 3]
                    for r in range(h))


def play_button_image(env, wid):
    p = window_pixels(env, wid)
    return crop(p, PLAY_BUTTON_BOX) if p else None


class ProgramDied(Exception):
    pass


# The program under test; waits end early when it has died.
watched = None


def wait_for(predicate, timeout, interval=0.02):
    deadline = time.time() + timeout
    while True:
        if watched is not None and watched.poll() is not None:
            raise ProgramDied("the program ended unexpectedly with exit code %s"
                              % watched.returncode)
        if predicate():
            return True
        if time.time() >= deadline:
            return False
        time.sleep(interval)


def click(env, wid, point):
    run(["xdotool", "mousemove", "--window", str(wid), str(point[0]), str(point[1]),
         "click", "1"], env)


def read_pcm16(path):
    a = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    a.frombytes(data[:len(data) - len(data) % 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


def read_float_wave(path):
    with open(path, "rb") as f:
        data = f.read()
    a = array.array("f")
    a.frombytes(data[44:])
    if sys.byteorder != "little":
        a.byteswap()
    return a


def stream_conversion(x):
    """The stream's conversion: x * 32768 in single precision (exact: a power of two), rounded
    to nearest with ties to even, clamped to +-32600; NaN is silence."""
    v = x * 32768.0
    if v != v:
        return 0
    if v >= CLAMP:
        return CLAMP
    if v <= -CLAMP:
        return -CLAMP
    return int(round(v))


def first_loud_frame(samples, start=0, threshold=1):
    for i in range(start - start % 2, len(samples) - 1, 2):
        if abs(samples[i]) >= threshold or abs(samples[i + 1]) >= threshold:
            return i // 2
    return None


def compare_stream(stream, reference, frames):
    """Aligns the stream with the converted reference by their first non-silent frames (refined
    by a small search) and measures how well `frames` frames agree."""
    ref = array.array("i", (stream_conversion(x) for x in reference))
    ref_first = first_loud_frame(ref)
    if ref_first is None:
        return {"silent": True}
    threshold = max(1, max(abs(v) for v in ref[2 * ref_first:2 * ref_first + 2 * 4096]) // 8)
    ref_start = first_loud_frame(ref, 2 * ref_first, threshold)
    stream_start = first_loud_frame(stream, 0, threshold)
    if stream_start is None:
        return {"silent": False, "aligned": False}
    frames = min(frames, len(ref) // 2 - ref_first, len(stream) // 2 - (stream_start - (ref_start - ref_first)))
    best = None
    for shift in range(-64, 65):
        offset = stream_start - ref_start + shift
        if offset < 0:
            continue
        n = min(2 * 2048, 2 * frames)
        err = sum(abs(stream[2 * ref_first + offset * 2 + i] - ref[2 * ref_first + i])
                  for i in range(n))
        if best is None or err < best[0]:
            best = (err, offset)
    offset = best[1]
    signal = noise = 0.0
    exact = worst = 0
    for i in range(2 * ref_first, 2 * (ref_first + frames)):
        r = ref[i]
        d = stream[i + 2 * offset] - r
        signal += r * r
        noise += d * d
        exact += d == 0
        worst = max(worst, abs(d))
    n = 2 * frames
    snr = float("inf") if noise == 0 else 10 * math.log10(signal / noise) if signal else -float("inf")
    return {"silent": False, "aligned": True, "offset_frames": offset, "frames": frames,
            "exact_fraction": exact / n, "max_diff": worst, "snr_db": snr,
            "stream_first": stream_start, "ref_first": ref_start}


class XClient:
    """Just enough Xlib through ctypes to send the window manager's close request."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    def __init__(self, display_name):
        path = ctypes.util.find_library("X11")
        self.x = ctypes.CDLL(path or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display_name.encode())
        if not self.d:
            raise RuntimeError("cannot open display")

    def request_close(self, wid):
        kClientMessage = 33
        protocols = self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        delete = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        buf = (ctypes.c_long * 24)()
        m = XClient.ClientMessage.from_buffer(buf)
        m.type = kClientMessage
        m.window = wid
        m.message_type = protocols
        m.format = 32
        m.data[0] = delete
        m.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, wid, 0, 0, ctypes.addressof(buf))
        self.x.XFlush(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)


def wait_exit(proc, timeout):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def song_length_frames(render, env, image=None):
    out = run([render] + ([image] if image else []) + ["--info"], env, timeout=60)
    return int(re.search(r"length: (\d+) frames", out).group(1))


def main():
    global watched
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--artifacts")
    parser.add_argument("--short-song-player", required=True,
                        help="the program built on a four-second song")
    parser.add_argument("--short-song-image", required=True, help="that song's image")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    player_exe = os.path.join(build, "vantorelle")
    render_exe = os.path.join(build, "vantorelle-render")
    artifacts = os.path.abspath(args.artifacts or os.path.join(build, "tests", "artifacts"))
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import", "xev"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if not os.access(player_exe, os.X_OK) or not os.access(args.short_song_player, os.X_OK):
        print("skipped: %s was not built" % player_exe)
        return SKIP
    os.makedirs(artifacts, exist_ok=True)

    work = tempfile.mkdtemp(prefix="vantorelle-e2e-")
    display = Display()
    procs = []
    try:
        env = dict(os.environ)
        env.update({"DISPLAY": display.name, "SDL_AUDIODRIVER": "disk",
                    "SDL_DISKAUDIOFILE": os.path.join(work, "stream.raw")})
        length = song_length_frames(render_exe, env)
        print("display %s, song length %d frames (%.2f s)" % (display.name, length, length / RATE))

        app = subprocess.Popen([player_exe], cwd=work, env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(artifacts, "player.log"), "wb"))
        procs.append(app)
        watched = app
        wid = find_window(env)
        if not check(wid is not None, "the window appears with the title \"%s\"" % TITLE):
            return 1

        # Window.
        x, y, w, h = geometry(env, wid)
        check((w, h) == (WIDTH, HEIGHT), "size %dx%d (want %dx%d)" % (w, h, WIDTH, HEIGHT))
        want = ((SCREEN_W - WIDTH) // 2, (SCREEN_H - HEIGHT) // 2)
        check((x, y) == want, "position %d,%d centred on the screen (want %d,%d)" % (x, y, *want))
        props = run(["xprop", "-id", str(wid)], env)
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", props)
        state = state.group(1) if state else ""
        check("_NET_WM_STATE_ABOVE" in state, "kept above other windows (%s)" % state)
        check("SKIP_TASKBAR" not in state, "shown in the task bar")
        motif = re.search(r"_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)", props)
        fields = [int(v, 16) for v in motif.group(1).split(", ")] if motif else []
        check(len(fields) >= 3 and fields[0] & 2 and fields[2] == 0, "no caption bar")
        check('_NET_WM_NAME(UTF8_STRING) = "%s"' % TITLE in props, "the title is the window name")
        shot = os.path.join(artifacts, "player.png")
        subprocess.run(["import", "-window", str(wid), shot], env=env, timeout=10)
        check(os.path.getsize(shot) > 0, "screenshot saved to %s" % shot)

        # Dragged by a point outside the controls (the greyed label), the window follows.
        grab = (3 + 118 + 75, 3 + 10 + 8)
        run(["xdotool", "mousemove", "--window", str(wid), str(grab[0]), str(grab[1]),
             "mousedown", "1"], env)
        for step in range(1, 6):
            run(["xdotool", "mousemove", str(x + grab[0] + 10 * step), str(y + grab[1] + 6 * step)],
                env)
        run(["xdotool", "mouseup", "1"], env)
        moved = wait_for(lambda: geometry(env, wid)[:2] == (x + 50, y + 30), 2.0)
        check(moved, "dragging the window moves it (now at %d,%d, want %d,%d)"
              % (*geometry(env, wid)[:2], x + 50, y + 30))

        reads_play = play_button_image(env, wid)
        check(reads_play is not None, "the window can be captured")
        is_play = lambda: play_button_image(env, wid) == reads_play

        # Play for a while, then Stop.
        play_seconds = min(3.0, max(1.0, length / RATE - 2.0))
        click(env, wid, PLAY_BUTTON)
        t_play = time.time()
        check(wait_for(lambda: not is_play(), 2.0), "Play turns the button to \"Stop\"")
        # Render Wave while playing is ignored.
        click(env, wid, RENDER_BUTTON)
        time.sleep(max(0.0, t_play + play_seconds - time.time()))
        check(not os.path.exists(os.path.join(work, WAVE_NAME)), "Render Wave is ignored while playing")
        click(env, wid, PLAY_BUTTON)
        t_stop = time.time()
        check(wait_for(is_play, 2.0), "Stop turns the button back to \"Play\"")
        # Let the ring play out what was written before the stop, and some silence after it.
        stream_bytes_at_stop = os.path.getsize(env["SDL_DISKAUDIOFILE"])
        time.sleep(1.5)
        stream = read_pcm16(env["SDL_DISKAUDIOFILE"])
        check(len(stream) * 2 > stream_bytes_at_stop + RING_BYTES,
              "the stream went on after the stop (%d bytes)" % (len(stream) * 2))

        played = int((t_stop - t_play) * RATE)
        render_seconds = played / RATE + 1.0
        ref_path = os.path.join(work, "reference.wav")
        run([render_exe, "--format", "f32", "--quiet", "--max-seconds", "%.3f" % render_seconds,
             "-o", ref_path], env, timeout=120)
        reference = read_float_wave(ref_path)
        # The frames surely rendered between the two clicks: less the start-up and the lag of
        # the clicks themselves.
        compare_frames = max(0, int(played * 0.8) - RATE // 4)
        result = compare_stream(stream, reference, compare_frames)
        print("stream vs render: %s" % result)
        if result["silent"]:
            print("note: the song renders silence here; only the stream's continuity is checked")
            check(max(abs(v) for v in stream) == 0, "the stream of a silent song is silent")
        else:
            check(result["aligned"], "the stream carries the song's audio")
            if result.get("aligned"):
                check(result["snr_db"] >= 30.0,
                      "streamed frames match the renderer's over %d frames: %.1f dB, %.4f exact, "
                      "max difference %d" % (result["frames"], result["snr_db"],
                                             result["exact_fraction"], result["max_diff"]))
        # Silence follows the stop: the ring holds at most one ring length of audio written
        # before it; everything the stream got after that is zeros.
        tail_start = (stream_bytes_at_stop + RING_BYTES + 8192) // 2
        tail = stream[tail_start:]
        check(len(tail) > RATE // 2 and max((abs(v) for v in tail), default=0) == 0,
              "silence follows Stop (%d samples checked)" % len(tail))

        # Render Wave when stopped writes the whole song.
        click(env, wid, RENDER_BUTTON)
        wave = os.path.join(work, WAVE_NAME)
        expect = 44 + FRAME_BYTES * length
        done = wait_for(lambda: os.path.exists(wave), 300, 0.1)
        size = os.path.getsize(wave) if done else -1
        check(size == expect, "Render Wave writes \"%s\" of %d bytes (got %d)" % (WAVE_NAME, expect, size))
        check(wait_for(lambda: app.poll() is None and window_pixels(env, wid) is not None, 10),
              "the window responds again after the rendering")
        subprocess.run(["import", "-window", str(wid), os.path.join(artifacts, "player-rendered.png")],
                       env=env, timeout=10)

        # Escape while another window has the focus.
        xev = subprocess.Popen(["xev", "-geometry", "200x100+0+0", "-name", "other-window"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        procs.append(xev)
        other = None
        deadline = time.time() + 10
        while other is None and time.time() < deadline:
            out = run(["xdotool", "search", "--name", "^other-window$"], env, check_rc=False)
            other = int(out.split()[0]) if out.split() else None
            time.sleep(0.05)
        check(other is not None, "another window opens")
        run(["xdotool", "windowfocus", "--sync", str(other)], env)
        focus = int(run(["xdotool", "getwindowfocus"], env).split()[0])
        check(focus == other, "the other window has the keyboard focus")
        watched = None
        run(["xdotool", "key", "Escape"], env)
        t_key = time.time()
        rc = wait_exit(app, 1.0)
        check(rc == 0, "Escape in another window ends the program with exit code 0 within a "
              "second (exit code %s after %.2f s)" % (rc, time.time() - t_key))
        xev.terminate()
        xev_out = xev.communicate(timeout=5)[0].decode(errors="replace")
        check("(keysym 0xff1b, Escape)" in xev_out, "the other window got the Escape key")

        # On a four-second song: played to its end, the button returns to "Play" by itself, and
        # Play starts the song again. Then a close request from the window manager ends the
        # program the same way as Escape.
        short_length = song_length_frames(render_exe, env, args.short_song_image)
        env["SDL_DISKAUDIOFILE"] = os.path.join(work, "short.raw")
        app = subprocess.Popen([args.short_song_player], cwd=work, env=env,
                               stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(artifacts, "short-song-player.log"), "wb"))
        procs.append(app)
        watched = app
        wid = find_window(env)
        if check(wid is not None, "the window appears again"):
            song_seconds = short_length / RATE
            click(env, wid, PLAY_BUTTON)
            t_play = time.time()
            check(wait_for(lambda: not is_play(), 2.0), "Play on the short song")
            # The disk driver may run a little fast; well before the end it still reads "Stop".
            time.sleep(max(0.0, song_seconds * 0.75 - (time.time() - t_play)))
            check(not is_play(), "still playing before the end")
            ended = wait_for(is_play, song_seconds * 0.25 + 5.0)
            check(ended, "at the end of the song the button returns to \"Play\" (after %.2f s of "
                  "a %.2f s song)" % (time.time() - t_play, song_seconds))
            time.sleep(1.0)
            before = os.path.getsize(env["SDL_DISKAUDIOFILE"])
            click(env, wid, PLAY_BUTTON)
            check(wait_for(lambda: not is_play(), 2.0), "Play starts the song again")
            time.sleep(1.5)
            again = read_pcm16(env["SDL_DISKAUDIOFILE"])[before // 2:]
            check(max((abs(v) for v in again), default=0) > 1000, "and it sounds again")

            watched = None
            xc = XClient(display.name)
            xc.request_close(wid)
            t_close = time.time()
            rc = wait_exit(app, 1.0)
            xc.close()
            check(rc == 0, "a close request ends the program with exit code 0 within a second "
                  "(exit code %s after %.2f s)" % (rc, time.time() - t_close))
        # Without a sound device the window still opens and the program ends as usual.
        quiet_env = dict(env)
        quiet_env["SDL_AUDIODRIVER"] = "no-such-driver"
        app = subprocess.Popen([args.short_song_player], cwd=work, env=quiet_env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(app)
        watched = app
        wid = find_window(env)
        if check(wid is not None, "without a sound device the window opens"):
            click(env, wid, PLAY_BUTTON)
            check(wait_for(lambda: not is_play(), 2.0), "and Play answers")
            watched = None
            run(["xdotool", "key", "Escape"], env)
            rc = wait_exit(app, 1.0)
            check(rc == 0, "and Escape ends it with exit code 0 (exit code %s)" % rc)

        # Render Wave into a folder that no longer exists: nothing is written, and the reason is
        # told in the window (where the address was) and on the error stream.
        gone = os.path.join(work, "gone")
        os.makedirs(gone)
        log_path = os.path.join(artifacts, "render-failure.log")
        app = subprocess.Popen([args.short_song_player], cwd=gone, env=quiet_env,
                               stdout=subprocess.DEVNULL, stderr=open(log_path, "wb"))
        procs.append(app)
        watched = app
        wid = find_window(env)
        if check(wid is not None, "the window opens for a rendering that must fail"):
            os.rmdir(gone)
            label = lambda: crop(window_pixels(env, wid) or bytes(WIDTH * HEIGHT * 3), LABEL_BOX)
            address = label()
            click(env, wid, RENDER_BUTTON)
            read_log = lambda: open(log_path, "rb").read().decode(errors="replace")
            told = wait_for(lambda: "cannot write" in read_log(), 30, 0.1)
            check(told and "No such file or directory" in read_log(),
                  "a failed Render Wave names the file and the reason on stderr (%r)"
                  % read_log().strip())
            check(wait_for(lambda: label() != address, 5), "and shows it in the window")
            subprocess.run(["import", "-window", str(wid),
                            os.path.join(artifacts, "player-render-failed.png")], env=env,
                           timeout=10)
            watched = None
            run(["xdotool", "key", "Escape"], env)
            check(wait_exit(app, 2.0) == 0, "and the program still ends as usual")

        # Without a display the player says what is missing and where the song can be had.
        no_display = dict(env)
        no_display.pop("DISPLAY", None)
        r = subprocess.run([args.short_song_player], cwd=work, env=no_display,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and "X display" in err and "vantorelle-render" in err,
              "without a display: exit code 1 and a pointer to vantorelle-render (%d, %r)"
              % (r.returncode, err.strip()))

        # When its X server goes away the program ends with exit code 1 and a message.
        second = Display()
        try:
            lost_env = dict(quiet_env)
            lost_env["DISPLAY"] = second.name
            app = subprocess.Popen([args.short_song_player], cwd=work, env=lost_env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            procs.append(app)
            check(find_window(lost_env) is not None, "the window opens on a second display")
        finally:
            second.close()
        rc = wait_exit(app, 10.0)
        err = app.stderr.read().decode(errors="replace") if rc is not None else ""
        check(rc == 1 and "lost the connection to the X server" in err
              and "terminate" not in err,
              "losing the X server ends the program with exit code 1 (%s, %r)" % (rc, err.strip()))
    except ProgramDied as e:
        check(False, str(e) + " (its log is in %s)" % artifacts)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        display.close()
        shutil.rmtree(work, ignore_errors=True)

    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
