#!/usr/bin/env python3
"""ardour_session.py SESSION_DIR NAME SCORE_MID: puts a MIDI file's notes into the first MIDI
track of an Ardour session as one region from the session's start, as a composer's import would:
the file's tracks merged into one (the region's source), written into the session's midifiles,
and the session file given the source, the region, the track's playlist entry and the file's
first tempo."""
import re
import struct
import sys


def read_vlq(data, i):
    value = 0
    while True:
        byte = data[i]
        i += 1
        value = value << 7 | byte & 0x7F
        if byte < 0x80:
            return value, i


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(n & 0x7F | 0x80)
        n >>= 7
    return bytes(reversed(out))


def first_tempo(path):
    """Quarter notes a minute of the file's first tempo event (120 without one)."""
    data = open(path, "rb").read()
    at = data.find(b"\xff\x51\x03")
    return 120.0 if at < 0 else 60e6 / int.from_bytes(data[at + 3:at + 6], "big")


def channel_events(path):
    """The channel messages of every track, by absolute tick, and the file's division."""
    data = open(path, "rb").read()
    tracks, division = struct.unpack(">HH", data[10:14])
    events, at, order = [], 14, 0
    for _ in range(tracks):
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        track, at = data[at + 8:at + 8 + length], at + 8 + length
        i = tick = status = 0
        while i < len(track):
            delta, i = read_vlq(track, i)
            tick += delta
            if track[i] == 0xFF:  # meta: type, length, data
                size, i = read_vlq(track, i + 2)
                i += size
            elif track[i] in (0xF0, 0xF7):
                size, i = read_vlq(track, i + 1)
                i += size
            else:
                if track[i] & 0x80:
                    status, i = track[i], i + 1
                count = 1 if status >> 4 in (0xC, 0xD) else 2
                events.append((tick, order, bytes([status]) + track[i:i + count]))
                order += 1
                i += count
    return sorted(events), division


def main():
    session, name, score = sys.argv[1:4]
    events, division = channel_events(score)
    body, last = b"", 0
    for tick, _, message in events:
        body += vlq(tick - last) + message
        last = tick
    body += vlq(0) + b"\xff\x2f\x00"
    with open(f"{session}/interchange/{name}/midifiles/score.mid", "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" +
                  struct.pack(">I", len(body)) + body + b"")
    # Ardour counts beats in 1920ths; lengths are "distance@position".
    length = last * 1920 // division + 1920

    def region(ident, whole):
        return (f'<Region name="score" muted="0" opaque="1" locked="0" video-locked="0" '
                f'automatic="0" whole-file="{whole}" import="0" external="0" sync-marked="0" '
                f'left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
                f'valid-transients="0" start="b0@b0" length="b{length}@b0" position="b0" '
                f'sync-position="b0" ancestral-start="b0@b0" ancestral-length="b0@b0" '
                f'stretch="1" shift="1" layering-index="0" contents="0" id="{ident}" '
                f'type="midi" first-edit="nothing" source-0="90000" master-source-0="90000"/>')

    path = f"{session}/{name}.ardour"
    text = open(path).read()
    text = text.replace("<Sources/>", '<Sources><Source name="score.mid" type="midi" '
                        'flags="Writable,CanRename" id="90000" origin="" natural-position="a0"/>'
                        "</Sources>")
    text = text.replace("<Regions/>", "<Regions>" + region(90001, 1) + "</Regions>")
    playlist = re.search(r'<Playlist id="\d+" name="[^"]*" type="midi"[^>]*/>', text).group(0)
    text = text.replace(playlist, playlist[:-2] + ">" + region(90002, 0) + "</Playlist>")
    # The session's tempo is the file's first (a score with one tempo plays as it was written).
    bpm = f"{first_tempo(score):.6g}"
    text, count = re.subn(r'(<Tempo npm=)"[^"]*" enpm="[^"]*"', rf'\1"{bpm}" enpm="{bpm}"', text)
    if count != 1:
        sys.exit(f"{path}: no single tempo to set")
    open(path, "w").write(text)
    print(f"{len(events)} events, {last} ticks at {division} a quarter, {bpm} quarters a minute")


main()
