#!/usr/bin/env python3
"""same_render.py --format s16|f32 --linux RENDER --windows RENDER.exe --wine WINE --work DIR:
the embedded song rendered whole by the Linux and the Windows renderer, at the same time; the two
files must be the same bytes. Prints both SHA-256 hashes."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--format", required=True)
    p.add_argument("--linux", required=True)
    p.add_argument("--windows", required=True)
    p.add_argument("--wine", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    linux_wav = os.path.join(a.work, "linux.wav")
    windows_wav = os.path.join(a.work, "windows.wav")
    args = ["--format", a.format, "--quiet", "-o"]
    procs = [subprocess.Popen([a.linux] + args + [linux_wav]),
             subprocess.Popen([a.wine, a.windows] + args + ["windows.wav"], cwd=a.work,
                              stdin=subprocess.DEVNULL)]
    codes = [proc.wait() for proc in procs]
    if codes != [0, 0]:
        print("renderers failed: exit codes %s" % codes)
        return 1
    hashes = [sha256(linux_wav), sha256(windows_wav)]
    sizes = [os.path.getsize(linux_wav), os.path.getsize(windows_wav)]
    print("%s Linux   %s (%d bytes)" % (a.format, hashes[0], sizes[0]))
    print("%s Windows %s (%d bytes)" % (a.format, hashes[1], sizes[1]))
    same = hashes[0] == hashes[1]
    if same:
        shutil.rmtree(a.work, ignore_errors=True)
    else:
        print("the renders differ (kept in %s)" % a.work)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
