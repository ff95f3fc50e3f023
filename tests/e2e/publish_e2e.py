#!/usr/bin/env python3
"""End-to-end test of vantorelle-songc --player: a standalone player of a song that is not the
embedded one, on its own Xvfb display (under Wine for the Windows player).

  publish_e2e.py --platform linux --songc SONGC --render RENDER [--artifacts DIR]
  publish_e2e.py --platform windows --songc SONGC --render RENDER
                 --wine WINE --prefix WINEPREFIX --prefix-script wine-prefix --probe PROBE.exe

A song file of three seconds with a [player] table (another title, address and file name) is
published with --player. Checks that the
player opens a window with that title, that its Render Wave writes that file with exactly the
bytes vantorelle-render writes from the same image, that Escape or a close request ends it with
exit code 0, and that a copy cut short or altered (in its song and in its program) is refused
with a message and exit code 1; on Windows also that the embedded song's player, as
written, takes at most 320 KiB. Exit code 77: a tool the test needs is missing.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "windows"))
from player_e2e import Display, wait_for  # noqa: E402

TITLE = "Lumen Drift - published"
ADDRESS = "lumen.example.org"
WAVE_NAME = "lumen drift (published).wav"
RENDER_BUTTON = (3 + 10 + 50, 3 + 33 + 10)
SKIP = 77

failures = []


def check(condition, message):
    print(("ok:   " if condition else "FAIL: ") + message, flush=True)
    if not condition:
        failures.append(message)
    return condition


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


SONG_FILE = """midi = "tune.mid"

[player]
title = "%s"
address = "%s"
waveFile = "%s"

[[patch]]
program = 0
name = "lead"
polyphony = 4
osc1 = { mode = "triSaw", colour = 100, gain = 90 }
filter1 = { mode = "lowpass", cutoff = 70, resonance = 30 }
env1 = { attack = 2, decay = 60, sustain = 90, release = 50 }
""" % (TITLE, ADDRESS, WAVE_NAME)


def tune():
    """A MIDI file: eight notes of a third of a second on channel 1."""
    events = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20")  # 500000 us a quarter note
    for i, key in enumerate((60, 64, 67, 72, 67, 64, 62, 60)):
        events += bytes((0, 0x90, key, 100, 0x40, 0x80, key, 0))
    events += b"\x00\xff\x2f\x00"
    track = b"MTrk" + len(events).to_bytes(4, "big") + events
    return b"MThd" + (6).to_bytes(4, "big") + b"\x00\x00\x00\x01\x00\x60" + track


def damaged_copies(player, work):
    """Copies of the published player that must be refused, by what was done to them."""
    data = open(player, "rb").read()
    copies = {}

    def write(name, content):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, 0o755)
        copies[name] = path

    write("cut-short" + os.path.splitext(player)[1], data[:-100])
    song = bytearray(data)
    song[len(data) - 1000] ^= 0x55  # inside the packed song
    write("song-altered" + os.path.splitext(player)[1], bytes(song))
    program = bytearray(data)
    program[len(data) // 3] ^= 0x55  # inside the program itself
    write("program-altered" + os.path.splitext(player)[1], bytes(program))
    return copies


class LinuxPlayer:
    def __init__(self, args, env):
        self.env = env

    def start(self, exe, cwd, log):
        return subprocess.Popen([exe], cwd=cwd, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=log)

    def find(self, title, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(title)],
                                 env=self.env, stdout=subprocess.PIPE, text=True).stdout.split()
            if out:
                self.wid = out[0]
                return True
            time.sleep(0.05)
        return False

    def address(self):
        return None  # drawn by the toolkit, not a window of its own

    def render_wave(self):
        subprocess.run(["xdotool", "mousemove", "--window", self.wid, str(RENDER_BUTTON[0]),
                        str(RENDER_BUTTON[1]), "click", "1"], env=self.env, check=True)

    def end(self):
        subprocess.run(["xdotool", "key", "Escape"], env=self.env, check=True)

    def refusal(self, exe, cwd):
        """Exit code and message of a refused player (stderr)."""
        r = subprocess.run([exe], cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=20)
        return r.returncode, r.stderr.decode(errors="replace").strip()

    def close(self):
        pass


class WindowsPlayer:
    def __init__(self, args, env):
        from player_e2e_windows import Probe  # noqa: E402
        self.args = args
        self.env = env
        self.probe = Probe(args.wine, args.probe, env)

    def start(self, exe, cwd, log):
        return subprocess.Popen([self.args.wine, exe], cwd=cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def find(self, title, timeout=20):
        return wait_for(lambda: self.probe.ask("find " + title) != "none", timeout, 0.05)

    def address(self):
        return ADDRESS in self.probe.ask("controls")

    def render_wave(self):
        self.probe.ask("click Render Wave")

    def end(self):
        self.probe.ask("close")

    def refusal(self, exe, cwd):
        """Exit code and message of a refused player (its message box, which is then closed)."""
        app = subprocess.Popen([self.args.wine, exe], cwd=cwd, env=self.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        message = ""
        if self.find("Vantorelle", 20):
            message = self.probe.ask("controls")
            self.probe.ask("click OK")
        try:
            return app.wait(20), message
        except subprocess.TimeoutExpired:
            app.kill()
            return None, message

    def close(self):
        self.probe.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", choices=("linux", "windows"), required=True)
    parser.add_argument("--songc", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--prefix")
    parser.add_argument("--prefix-script")
    parser.add_argument("--probe")
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    tools = ["Xvfb", "xdotool"] if args.platform == "linux" else ["Xvfb"]
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    artifacts = os.path.abspath(args.artifacts or tempfile.mkdtemp(prefix="publish-artifacts-"))
    os.makedirs(artifacts, exist_ok=True)
    work = tempfile.mkdtemp(prefix="vantorelle-publish-")
    windows = args.platform == "windows"
    suffix = ".exe" if windows else ""

    # The song: a phrase on one patch, with its own title, address and file name.
    song_dir = os.path.join(work, "song")
    os.makedirs(song_dir)
    song_file = os.path.join(song_dir, "song.toml")
    with open(os.path.join(song_dir, "tune.mid"), "wb") as f:
        f.write(tune())
    with open(song_file, "w") as f:
        f.write(SONG_FILE)
    image = os.path.join(work, "song.img")
    player = os.path.join(work, "published" + suffix)
    r = run([args.songc, song_file, "-o", image])
    check(r.returncode == 0, "the changed song compiles to an image")
    r = run([args.songc, song_file, "-o", player, "--player", args.platform])
    if not check(r.returncode == 0 and os.access(player, os.X_OK),
                 "vantorelle-songc --player %s writes an executable player (%s)"
                 % (args.platform, r.stderr.decode(errors="replace").strip())):
        return 1
    from_image = os.path.join(work, "from-image" + suffix)
    r = run([args.songc, image, "-o", from_image, "--player", args.platform])
    check(r.returncode == 0 and open(from_image, "rb").read() == open(player, "rb").read(),
          "published from the compiled image: the same program")
    # Published onto its own song image: refused before anything is written.
    image_bytes = open(image, "rb").read()
    r = run([args.songc, image, "-o", image, "--player", args.platform])
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 2 and "is the input" in err and open(image, "rb").read() == image_bytes,
          "a player over its own input is refused, the input kept (%r)" % err)
    if not windows:
        # Away from the players: a one-line error naming the missing one, and no output.
        lone = os.path.join(work, "lone")
        os.makedirs(lone)
        shutil.copy(args.songc, lone)
        lone_out = os.path.join(work, "lone-player")
        r = run([os.path.join(lone, os.path.basename(args.songc)), image, "-o", lone_out,
                 "--player", "linux"])
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and err.count("\n") == 1 and
              os.path.join(lone, "vantorelle-player") in err and not os.path.exists(lone_out),
              "without a prebuilt player: exit code 1 and one line naming it (%r)" % err)
        r = run([args.songc, image, "-o", lone_out, "--player", "amiga"])
        check(r.returncode == 2 and not os.path.exists(lone_out),
              "an unknown platform is refused (%r)" % r.stderr.decode(errors="replace"))
    if windows:
        # The small Windows player: the embedded song's, as written, within 320 KiB.
        embedded = os.path.join(os.path.dirname(os.path.abspath(args.songc)), "generated",
                                "song.img")
        small = os.path.join(work, "embedded.exe")
        r = run([args.songc, embedded, "-o", small, "--player", "windows"])
        size = os.path.getsize(small) if r.returncode == 0 else -1
        check(0 < size <= 320 * 1024,
              "the embedded song's Windows player takes %d bytes (at most %d)"
              % (size, 320 * 1024))
    reference = os.path.join(work, "reference.wav")
    r = run([args.render, image, "--quiet", "-o", reference])
    check(r.returncode == 0, "vantorelle-render writes the image's reference rendering")

    display = Display()
    env = dict(os.environ)
    env.update({"DISPLAY": display.name, "SDL_AUDIODRIVER": "dummy"})
    shell = None
    procs = []
    try:
        if windows:
            env.update({"WINEPREFIX": os.path.abspath(args.prefix), "WINEDEBUG": "-all",
                        "WINEDLLOVERRIDES": "mscoree=;mshtml="})
            env.pop("PULSE_SERVER", None)
            subprocess.run([args.prefix_script, "start", env["WINEPREFIX"]], env=env,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=180)
            shell = WindowsPlayer(args, env)
        else:
            shell = LinuxPlayer(args, env)

        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir)
        log = open(os.path.join(artifacts, "published-%s.log" % args.platform), "wb")
        app = shell.start(player, run_dir, log)
        procs.append(app)
        if check(shell.find(TITLE), "the published player opens a window titled \"%s\"" % TITLE):
            shown = shell.address()
            if shown is not None:
                check(shown, "the label reads \"%s\"" % ADDRESS)
            shell.render_wave()
            wave = os.path.join(run_dir, WAVE_NAME)
            want = os.path.getsize(reference)
            done = wait_for(lambda: os.path.exists(wave) and os.path.getsize(wave) == want, 120,
                            0.1)
            time.sleep(0.5)
            check(done and open(wave, "rb").read() == open(reference, "rb").read(),
                  "Render Wave writes \"%s\" with exactly vantorelle-render's %d bytes"
                  % (WAVE_NAME, want))
            shell.end()
            try:
                rc = app.wait(10)
            except subprocess.TimeoutExpired:
                rc = None
            check(rc == 0, "and it ends with exit code 0 (%s)" % rc)

        if not windows:
            # The song-less program alone: no song to fall back on, which it says.
            songless = os.path.join(os.path.dirname(os.path.abspath(args.songc)),
                                    "vantorelle-player")
            rc, message = shell.refusal(songless, run_dir)
            check(rc == 1 and "carries no song" in message,
                  "the song-less player alone says it carries no song (%s: %r)" % (rc, message))
        for name, path in damaged_copies(player, work).items():
            rc, message = shell.refusal(path, run_dir)
            # The probe reads the first 128 bytes of a control's text: the reason is at its start.
            check(rc == 1 and re.search("cut short|altered", message),
                  "%s: refused with exit code 1 and a message (%s: %r)" % (name, rc, message))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if shell:
            shell.close()
        display.close()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
