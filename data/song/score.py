#!/usr/bin/env python3
"""Writes score.mid, the MIDI part of the embedded song (song.toml holds everything else).

    python3 score.py OUTPUT.mid

A short arrangement in A minor: pad and bass intro, lead with drums, a spoken line on
channel 16, a slowing outro with the pad fading out. 96 ticks per quarter note.
"""
import struct
import sys

Q = 96            # ticks per quarter note
BAR = 4 * Q

# Channels (0-based) and the programs song.toml defines for them.
LEAD, BASS, PAD, KICK, HAT, SPEECH = 0, 1, 2, 3, 4, 15
PROGRAMS = {LEAD: 0, BASS: 1, PAD: 2, KICK: 3, HAT: 4, SPEECH: 5}
BELL = 6          # the lead's second sound, from bar 8 on


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def add(self, tick, data):
        self.events.append((tick, len(self.events), bytes(data)))

    def note(self, ch, tick, key, length, velocity):
        self.add(tick, [0x90 | ch, key, velocity])
        self.add(tick + length, [0x80 | ch, key, 64])

    def chunk(self):
        body = bytearray()
        now = 0
        for tick, _, data in sorted(self.events):
            body += var_len(tick - now) + data
            now = tick
        body += b"\x00\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def tempo(track, tick, bpm):
    micros = round(60_000_000 / bpm)
    track.add(tick, [0xFF, 0x51, 3, micros >> 16 & 0xFF, micros >> 8 & 0xFF, micros & 0xFF])


def main(path):
    conductor = Track()
    conductor.add(0, [0xFF, 0x03, 8] + list(b"vantorel"))          # track name (dropped)
    conductor.add(0, [0xFF, 0x58, 4, 4, 2, 24, 8])                  # 4/4
    tempo(conductor, 0, 112)
    tempo(conductor, 12 * BAR, 104)
    tempo(conductor, 13 * BAR, 92)

    tracks = {ch: Track() for ch in PROGRAMS}
    for ch, program in PROGRAMS.items():
        tracks[ch].add(0, [0xC0 | ch, program])
    tracks[PAD].add(0, [0xB0 | PAD, 7, 127])

    # Am F C G | Am F C G | Dm F G Am | Dm F E Am, then the outro on Am.
    roots = [57, 53, 48, 55] * 2 + [50, 53, 55, 57, 50, 53, 52, 57]
    chords = {57: (57, 60, 64), 53: (53, 57, 60), 48: (48, 52, 55), 55: (55, 59, 62),
              50: (50, 53, 57), 52: (52, 56, 59)}
    bars = 14

    for bar in range(bars):
        t = bar * BAR
        root = roots[bar] if bar < len(roots) else 57
        # Pad: whole-bar chords, the last two bars held as one.
        if bar < 12:
            for key in chords[root]:
                tracks[PAD].note(PAD, t, key, BAR - 6, 72)
        elif bar == 12:
            for key in chords[57]:
                tracks[PAD].note(PAD, t, key, 2 * BAR - 6, 72)
        # Bass: eighths on the root, an octave jump on the last one.
        if bar < 13:
            for step in range(8):
                key = root - 24 + (12 if step == 7 else 0)
                tracks[BASS].note(BASS, t + step * Q // 2, key, Q // 2 - 10, 100 if step % 2 == 0 else 84)
        # Drums from bar 2 to bar 11.
        if 2 <= bar < 12:
            for beat in range(4):
                tracks[KICK].note(KICK, t + beat * Q, 36, Q // 4, 110 if beat % 2 == 0 else 90)
                for half in range(2):
                    tracks[HAT].note(HAT, t + beat * Q + half * Q // 2, 42, Q // 8,
                                     80 if half else 56)

    # Lead melody, bars 4 to 11 (two four-bar phrases); a chord-tone line with a pitch bend.
    melody = [
        (0, 69, 2), (2, 72, 1), (3, 76, 1), (4, 74, 2), (6, 72, 1), (7, 69, 1),
        (8, 67, 2), (10, 69, 1), (11, 71, 1), (12, 72, 3), (15, 71, 1),
    ]
    lead = tracks[LEAD]
    for phrase in range(2):
        base = (4 + 4 * phrase) * BAR
        shift = 0 if phrase == 0 else -2   # second phrase a step lower, over Dm
        for beat, key, length in melody:
            lead.note(LEAD, base + beat * Q, key + shift, length * Q - 8, 96)
    lead.add(8 * BAR, [0xC0 | LEAD, BELL])
    # A bend up into the long note of each phrase and back.
    for phrase in range(2):
        t = (4 + 4 * phrase) * BAR + 12 * Q
        for i, value in enumerate([8192, 8960, 9728, 10240, 9728, 8192]):
            lead.add(t + i * 12, [0xE0 | LEAD, value & 0x7F, value >> 7])
    # Mod wheel: vibrato depth rising over the first phrase.
    for i in range(16):
        lead.add(4 * BAR + i * Q, [0xB0 | LEAD, 1, min(127, i * 8)])
    lead.add(8 * BAR, [0xB0 | LEAD, 1, 24])

    # Speech on channel 16 over bars 10 and 11: one syllable per note.
    speech = tracks[SPEECH]
    speech.add(10 * BAR - Q, [0xB0 | SPEECH, 4, 0])                    # text 0 from its start
    for beat, key in [(0, 45), (2, 45), (4, 48), (6, 52)]:
        speech.note(SPEECH, 10 * BAR + beat * Q, key, 2 * Q - 12, 100)

    # Outro: the pad fades out over the last two bars.
    for i in range(17):
        tracks[PAD].add(12 * BAR + i * Q // 2, [0xB0 | PAD, 7, max(0, 127 - i * 8)])

    out = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), Q) + conductor.chunk()
    for ch in sorted(tracks):
        out += tracks[ch].chunk()
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: score.py OUTPUT.mid")
    main(sys.argv[1])
