#!/usr/bin/env python3
"""morvelund - the composition. Writes the MIDI part of the embedded song.

    python3 score.py OUTPUT.mid
    python3 score.py --sections      # the arrangement: name, first and last second, bars

song.toml holds the sounds (one patch per channel), the master effects and the speech
texts; this script holds the music: chord progressions, melodies, drum and bass patterns and
the arrangement that says which part plays in which section.

Reading guide
-------------
* SECTIONS (after the melodies) is the arrangement: one line per section with its length in bars,
  its chords and its lead melody. The chorus is the section named "chorus"; the climax is the
  chorus again, a whole step higher.
* Chords are written one per bar (a bar may hold two chords: "Bb C"). Change a chord there
  and every part follows: pad and stab voicings, bass notes and arpeggios are derived from it.
* Melodies are strings of NOTE:LENGTH tokens, lengths in eighth notes, "r" for a rest, "|"
  between bars (only for reading).
* Drum and bass patterns are sixteen-step strings, one character per sixteenth note.

Tempo 126 quarter notes a minute, 4/4, 96 ticks per quarter. Key D minor; the climax and the
outro move to E minor.
"""
import struct
import sys

TEMPO = 126
Q = 96                     # ticks per quarter note
EIGHTH = Q // 2
STEP = Q // 4              # one sixteenth note, the step of every pattern
BAR = 4 * Q

# --- Channels (MIDI channel numbers 1..16 minus one); each uses the program of its number. ---
KICK, SNARE, HATS, BASS, PAD, ARP, LEAD, BELL = 0, 1, 2, 3, 4, 5, 6, 7
STAB, RISER, COUNTER, PERC, RESONATOR, WASH, TOMS, VOICE = 8, 9, 10, 11, 12, 13, 14, 15

# Speech texts in song.toml, selected with controller 4 on the voice channel.
TEXT_LIGHT, TEXT_HOLD, TEXT_NAME, TEXT_BEYOND, TEXT_HOOK, TEXT_HOOK_CLIMAX = 0, 1, 2, 3, 4, 5


# ----------------------------------------------------------------------------------------
# Notes and chords
# ----------------------------------------------------------------------------------------
PITCH_CLASSES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def note(name):
    """'C#5' -> 73 (C4 = 60)."""
    pc = PITCH_CLASSES[name[0]]
    i = 1
    while i < len(name) and name[i] in "#b":
        pc += 1 if name[i] == "#" else -1
        i += 1
    return pc + 12 * (int(name[i:]) + 1)


CHORD_SHAPES = {            # intervals above the root
    "": (0, 4, 7), "m": (0, 3, 7), "sus4": (0, 5, 7), "sus2": (0, 2, 7),
    "7": (0, 4, 7, 10), "m7": (0, 3, 7, 10), "add9": (0, 4, 7, 14), "madd9": (0, 3, 7, 14),
}


def parse_chord(symbol):
    """'F#m7' -> (root pitch class, intervals, bass pitch class); 'F/A' has bass A."""
    symbol, _, bass = symbol.partition("/")
    root = PITCH_CLASSES[symbol[0]]
    rest = symbol[1:]
    while rest[:1] in ("#", "b") and rest:
        root += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    bass_pc = root % 12
    if bass:
        bass_pc = note(bass + "0") % 12
    return root % 12, CHORD_SHAPES[rest], bass_pc


def chord_classes(symbol):
    root, shape, _ = parse_chord(symbol)
    return sorted({(root + i) % 12 for i in shape})


def voice_lead(previous, symbol, low, high, count):
    """The voicing of `count` notes in low..high that holds every chord tone and moves the
    least from `previous` (sum of the distances of the sorted voices)."""
    classes = chord_classes(symbol)
    pool = [k for k in range(low, high + 1) if k % 12 in classes]
    best, best_cost = None, None

    def search(start, chosen):
        nonlocal best, best_cost
        if len(chosen) == count:
            if len({k % 12 for k in chosen}) < min(count, len(classes)):
                return
            if previous:
                cost = sum(abs(a - b) for a, b in zip(chosen, previous))
            else:
                cost = abs(sum(chosen) / count - (low + high) / 2)
            # Prefer spreads over clusters of seconds at equal cost.
            cost += 0.1 * sum(1 for a, b in zip(chosen, chosen[1:]) if b - a < 3)
            if best_cost is None or cost < best_cost:
                best, best_cost = list(chosen), cost
            return
        for i in range(start, len(pool)):
            search(i + 1, chosen + [pool[i]])

    search(0, [])
    return best


def bass_note(symbol, previous, low=36, high=47):
    """The chord's bass pitch class in low..high, nearest to the previous bass note."""
    _, _, pc = parse_chord(symbol)
    options = [k for k in range(low, high + 1) if k % 12 == pc]
    if previous is None:
        return options[len(options) // 2]
    return min(options, key=lambda k: abs(k - previous))


def melody(text, transpose=0):
    """'A4:1 D5:2 r:1 | ...' -> [(start eighth, key, length in eighths)]."""
    out, t = [], 0.0
    for token in text.split():
        if token == "|":
            continue
        name, _, length = token.partition(":")
        length = float(length)
        if name != "r":
            out.append((t, note(name) + transpose, length))
        t += length
    return out


# ----------------------------------------------------------------------------------------
# MIDI writing
# ----------------------------------------------------------------------------------------
def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


# Order of events that share a tick: programs, controllers, note-offs, then note-ons (so a
# note released and struck again on the same tick sounds again).
PROGRAM, CONTROL, NOTE_OFF, NOTE_ON, META = 0, 1, 2, 3, 4


class Track:
    def __init__(self, channel=None):
        self.channel = channel
        self.events = []

    def add(self, tick, kind, data):
        self.events.append((int(round(tick)), kind, len(self.events), bytes(data)))

    def note(self, tick, key, length, velocity):
        tick, length = int(round(tick)), int(round(length))
        key = max(0, min(127, key))
        velocity = max(1, min(127, int(velocity)))
        self.add(tick, NOTE_ON, [0x90 | self.channel, key, velocity])
        self.add(tick + max(1, length), NOTE_OFF, [0x80 | self.channel, key, 64])

    def control(self, tick, number, value):
        self.add(tick, CONTROL, [0xB0 | self.channel, number, max(0, min(127, int(value)))])

    def ramp(self, start, end, number, first, last, every=Q // 4):
        """Controller `number` moving from `first` to `last` between two ticks."""
        steps = max(1, (end - start) // every)
        for i in range(steps + 1):
            self.control(start + i * every, number, round(first + (last - first) * i / steps))

    def program(self, tick, number):
        self.add(tick, PROGRAM, [0xC0 | self.channel, number])

    def chunk(self):
        body, now = bytearray(), 0
        for tick, _, _, data in sorted(self.events):
            body += var_len(tick - now) + data
            now = tick
        body += b"\x00\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + bytes(body)


def write_midi(path, conductor, tracks):
    out = b"MThd" + struct.pack(">IHHH", 6, 1, 1 + len(tracks), Q) + conductor.chunk()
    for track in tracks:
        out += track.chunk()
    with open(path, "wb") as f:
        f.write(out)


# ----------------------------------------------------------------------------------------
# Patterns (one character per sixteenth note)
# ----------------------------------------------------------------------------------------
# Drums: X accent, x normal, o soft, g ghost, . rest.
DRUM_VELOCITY = {"X": 124, "x": 104, "o": 80, "g": 52}

KICK_FOUR = "x...x...x...x..."
KICK_HALF = "x.......x......."
KICK_DRIVE = "x...x...x...x.x."       # the bar before a fill
CLAP_BACKBEAT = "....x.......x..."
CLAP_LATE = "....x.......x..g"
HATS_CLOSED = "xoxoxoxoxoxoxoxo"     # closed hats (key HAT_CLOSED)
HATS_OPEN = "..x...x...x...x."       # open hats on the off-beats (key HAT_OPEN)
HATS_INTRO = "..o...o...o...o."
PERC_SHAKE = "gogxgogxgogxgoxo"
PERC_LIGHT = "..g...o...g...o."

SNARE_FILLS = {                         # last bar of a section, into the next one
    "short": "....x.......x.xx",
    "roll": "x.x.x.x.xxxxXXXX",
    "build": "xxxxxxxxxxxxXXXX",
}
TOM_FILLS = {
    "down": [(8, 57), (10, 57), (12, 52), (14, 48)],            # step, key
    "run": [(0, 57), (3, 55), (6, 52), (8, 50), (10, 48), (12, 45), (14, 45)],
}

# Bass: R root accent, r root, O octave up, 5 fifth, - holds the note before, . rest.
BASS_PATTERNS = {
    "long": "R-----..r-----..",
    "pulse": "R-.rR-.rR-.rO-.r",
    "roll": ".Rr..Rr..Rr..RO.",        # between the kicks: the low end takes turns
    "offbeat": "..R-..R-..R-.rO-",
    "drive": "R.rrO.rrR.rr5.O.",
}

# Arpeggio orders over the chord's notes (0 = lowest; 4 and up climb an octave).
ARP_ORDERS = {
    "up": [0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7],
    "wave": [0, 2, 4, 2, 1, 3, 5, 3, 0, 2, 4, 6, 5, 3, 2, 1],
}

STAB_RHYTHM = "..x...x...x..x.x"


# ----------------------------------------------------------------------------------------
# Melodies (D minor; lengths in eighth notes, 8 to a bar)
# ----------------------------------------------------------------------------------------
# The verse motif: a pick-up into F, answered by a falling line. Four two-bar phrases.
VERSE_LEAD = (
    "r:1 A4:1 D5:1 E5:1 F5:2 E5:1 D5:1 | D5:2 C5:1 D5:1 r:4 "
    "| r:1 A4:1 D5:1 E5:1 F5:2 G5:1 A5:1 | G5:3 E5:1 C5:4 "
    "| r:1 A4:1 D5:1 E5:1 F5:2 A5:1 F5:1 | F5:2 D5:1 F5:1 r:4 "
    "| r:1 G4:1 Bb4:1 D5:1 G5:2 F5:1 E5:1 | E5:4 C#5:2 A4:2"
)
# The verse's second round: the last two phrases climb higher, towards the build.
VERSE_LEAD_VARIED = (
    "r:1 A4:1 D5:1 E5:1 F5:2 E5:1 D5:1 | D5:2 C5:1 D5:1 r:4 "
    "| r:1 A4:1 D5:1 E5:1 F5:2 G5:1 A5:1 | G5:3 E5:1 C5:4 "
    "| r:1 A4:1 D5:1 E5:1 F5:2 A5:1 C6:1 | Bb5:2 A5:1 F5:1 D5:4 "
    "| r:1 G4:1 Bb4:1 D5:1 G5:2 A5:1 Bb5:1 | A5:4 E5:2 C#5:2"
)
# The hook: a long high note, then a three-note pick-up into the next bar.
CHORUS_LEAD = (     # bars 1-4 of the hook, over Bb F C Dm
    "D6:3 C6:1 r:1 A5:1 Bb5:1 C6:1 | C6:3 A5:1 r:1 F5:1 G5:1 A5:1 "
    "| G5:3 E5:1 r:1 C5:1 D5:1 E5:1 | F5:2 E5:2 D5:4"
)
CHORUS_LEAD_ANSWER = (  # bars 5-8, over Bb F Gm A
    "D6:3 C6:1 r:1 A5:1 Bb5:1 C6:1 | C6:3 A5:1 r:1 F5:1 A5:1 C6:1 "
    "| D6:2 Bb5:2 G5:2 Bb5:2 | A5:6 r:2"
)
# The hook's second round in the climax ends on the highest note of the song.
CLIMAX_LEAD_END = (
    "D6:3 C6:1 r:1 A5:1 Bb5:1 C6:1 | C6:3 A5:1 r:1 F5:1 A5:1 C6:1 "
    "| D6:2 Bb5:2 G5:2 Bb5:2 | E6:4 C#6:2 A5:2"
)
# In the build the lead hints at the hook's opening, softly, over Bb and C.
BUILD_TEASE = "D6:3 C6:1 r:1 A5:1 Bb5:1 C6:1 | C6:6 r:2"
# The counter line under the hook: half notes on chord tones.
CHORUS_COUNTER = (
    "F4:4 G4:4 | A4:4 F4:4 | E4:4 G4:4 | A4:8 "
    "| F4:4 G4:4 | A4:4 C5:4 | Bb4:4 D5:4 | C#5:8"
)
# Its second round climbs higher, but stays under the hook where the hook dips (bars 3-4 and
# 6-8 go down to C5 and F5), meeting the first round again at the cadence.
CHORUS_COUNTER_HIGH = (
    "F5:4 G5:4 | F5:4 C5:4 | C5:4 G4:4 | A4:8 "
    "| F5:4 G5:4 | F5:4 C5:4 | Bb4:4 D5:4 | C#5:8"
)
# Bell figures: the verse motif's head, slowed down, in the intro (its fourth bar holds the
# sus4's D and resolves it to C# with the chord)...
INTRO_BELL = (
    "A5:2 D6:2 E6:2 F6:2 | D6:8 | r:4 Bb5:2 D6:2 | D6:4 C#6:4 "
    "| A5:2 D6:2 E6:2 F6:2 | G6:4 F6:4 | D6:6 r:2 | E6:4 C#6:4"
)
# ...and answers to the voice in the break.
BREAK_BELL = (
    "r:4 Bb5:2 D6:2 | r:4 A5:2 F5:2 | r:4 D6:2 F6:2 | r:4 C6:2 A5:2 "
    "| r:4 Bb5:2 D6:2 | r:4 A5:2 F5:2 | r:4 G5:2 Bb5:2 | A5:4 C#6:4"
)
# The outro's last words of the lead: the verse motif's head, in E minor.
OUTRO_LEAD = (
    "r:1 B4:1 E5:1 F#5:1 G5:2 F#5:1 E5:1 | E5:8 | r:8 | r:8 "
    "| r:1 B4:1 E5:1 F#5:1 G5:2 A5:1 B5:1 | B5:8 | r:8 | r:8"
)

# Sung lines for the voice channel: one note per syllable of the speech text the section
# selects (a note's length decides how long its vowel is held).
SUNG_LIGHT = (       # "we are the light in the mor-ve-lund", twice
    "D4:2 D4:2 C4:1 Bb3:3 | A3:2 Bb3:1 C4:3 A3:2 | D4:6 r:2 | r:8 "
    "| D4:2 D4:2 C4:1 Bb3:3 | A3:2 Bb3:1 C4:3 D4:2 | Eb4:6 r:2 | r:8"
)
SUNG_HOLD = (        # "hold on, hold on to the sig-nal", twice
    "D4:3 Bb3:3 r:2 | D4:3 A3:3 r:2 | F3:1 G3:1 Bb3:4 r:2 | A3:6 r:2 "
    "| D4:3 Bb3:3 r:2 | F4:3 D4:3 r:2 | Eb4:1 D4:1 Bb3:4 r:2 | C#4:6 r:2"
)
SPOKEN_NAME = (      # "mor-ve-lund", low, four times
    "E3:2 E3:1 E3:3 r:10 | E3:2 E3:1 D3:3 r:10 "
    "| E3:2 E3:1 E3:3 r:10 | G3:2 F#3:1 E3:3 r:10"
)
SUNG_BEYOND = (      # "far be-yond", twice
    "B3:4 G3:2 E3:8 r:2 | r:16 | B3:4 A3:2 B3:8 r:2 | r:16"
)


# ----------------------------------------------------------------------------------------
# The arrangement
# ----------------------------------------------------------------------------------------
class Section:
    """A part of the form: `bars` long, its chord progression (one entry per bar, repeated to
    fill the section), the parts that play (names the play_ functions below look for), the
    lead melody, a transposition in semitones and the drum fill of its last bar."""

    def __init__(self, name, bars, chords, parts, lead=None, transpose=0, fill=None):
        self.name = name
        self.bars = bars
        progression = [bar.split() for bar in chords.split("|")]
        self.chords = (progression * (bars // len(progression) + 1))[:bars]
        self.parts = set(parts.split())
        self.lead = lead
        self.transpose = transpose
        self.fill = fill        # drum fill in the last bar: a SNARE_FILLS key
        self.start = 0          # first bar, set by the arrangement


INTRO_CHORDS = "Dm | Bb | Gm | Asus4 A"
VERSE_CHORDS = "Dm | Bb | F | C | Dm | Bb | Gm | A"
BUILD_CHORDS = "Bb | C | Dm | Dm/C | Bb | C | Gm | Asus4 A"
CHORUS_CHORDS = "Bb | F | C | Dm | Bb | F | Gm | A"
BREAK_CHORDS = "Gm | Dm | Bb | F | Gm | Dm | Eb | A"
BUILD2_CHORDS = "C | D | Bm | Em | C | D | Bsus4 | B"
CLIMAX_CHORDS = "C | G | D | Em | C | G | Am | B"       # the chorus chords a step higher
OUTRO_CHORDS = "Em | C | G | D | Em | C | Am | B | Emadd9 | Emadd9 | Emadd9 | Emadd9"

SECTIONS = [
    Section("intro", 8, INTRO_CHORDS, "pad arp bell hats_soft wash"),
    Section("intro2", 8, INTRO_CHORDS, "pad arp bell kick_half hats bass_long wash perc_light",
            fill="short"),
    Section("verse", 16, VERSE_CHORDS, "pad arp kick clap hats bass_roll lead perc_light wash",
            lead=VERSE_LEAD, fill="short"),
    Section("build", 8, BUILD_CHORDS, "pad arp_rise kick clap_roll hats bass_drive riser "
            "stab_soft lead_tease wash", fill="build"),
    Section("chorus", 16, CHORUS_CHORDS, "pad arp kick clap hats open_hats bass_offbeat lead "
            "counter stab perc resonator wash", lead=CHORUS_LEAD, fill="roll"),
    Section("break", 16, BREAK_CHORDS, "pad_low arp_low bell_break voice_light voice_hold "
            "wash"),
    Section("build2", 8, BUILD2_CHORDS, "pad arp_rise kick_half clap_roll hats bass_drive "
            "riser voice_name wash", fill="build"),
    Section("climax", 16, CLIMAX_CHORDS, "pad arp kick clap hats open_hats bass_offbeat lead "
            "counter counter_octave stab perc resonator wash bell_hook ride", lead=CHORUS_LEAD,
            transpose=2,
            fill="roll"),
    Section("outro", 12, OUTRO_CHORDS, "pad arp_fade bell_end kick_outro hats_outro "
            "bass_outro lead_outro voice_beyond wash"),
]


def arrange():
    tracks = {ch: Track(ch) for ch in range(16)}
    for ch, track in tracks.items():
        track.program(0, ch)

    bar = 0
    for s in SECTIONS:
        s.start = bar
        bar += s.bars
    end_bar = bar

    pad_voicing, stab_voicing, bass_prev = None, None, None
    for s in SECTIONS:
        t0 = s.start * BAR
        for i, bar_chords in enumerate(s.chords):
            tb = t0 + i * BAR
            last_bar = i == s.bars - 1
            dip = in_dip(s, i)
            span = BAR // len(bar_chords)
            for j, symbol in enumerate(bar_chords):
                tc = tb + j * span
                pad_voicing = voice_lead(pad_voicing, symbol, 53, 76, 4)
                bass_prev = bass_note(symbol, bass_prev)
                play_pad(tracks[PAD], s, tc, span, pad_voicing, i)
                if not dip:
                    play_bass(tracks[BASS], s, tc, span, bass_prev, i, j, last_bar)
                play_arp(tracks[ARP], s, tc, span, pad_voicing, i)
                # The first chorus saves the stabs for its second half; the climax has them all.
                if ("stab" in s.parts and not (s.name == "chorus" and i < 8)
                        or "stab_soft" in s.parts and not dip):
                    stab_voicing = voice_lead(stab_voicing, symbol, 60, 76, 3)
                    play_stab(tracks[STAB], s, tc, span, stab_voicing)
                if "resonator" in s.parts:
                    root = bass_prev + 36
                    tracks[RESONATOR].note(tc, root, span - 8, 90)
                    tracks[RESONATOR].note(tc, root + 7, span - 8, 70)
            play_drums(tracks, s, tb, i, last_bar)
        play_melodies(tracks, s, t0)
        play_effects(tracks, s, t0)

    # The wash channel returns what pads, arpeggio and stabs send to it: it needs one held
    # (silent) voice to run its strip.
    tracks[WASH].note(0, 60, (end_bar + 1) * BAR, 100)
    return tracks, end_bar


DIP_BARS = 2                      # a build's last two bars: kick, bass, hats and stabs out


def in_dip(s, bar_index):
    """Whether a bar is in the dip at the end of a build, where the band falls away and the
    riser and the snare roll carry on alone into the drop."""
    return s.name.startswith("build") and bar_index >= s.bars - DIP_BARS


def play_pad(track, s, t, length, voicing, bar_index):
    if s.name == "outro" and bar_index >= 8:
        # The last chord is struck once and held for the four closing bars.
        if bar_index == 8:
            for k in voicing:
                track.note(t, k, 4 * BAR - 4, 76)
        return
    if "pad" in s.parts:
        for k in voicing:
            track.note(t, k, length - 4, 76)
    elif "pad_low" in s.parts:
        for k in voicing:
            track.note(t, k - 12 if k > 66 else k, length - 4, 70)


def play_bass(track, s, t, length, root, bar_index, chord_index, last_bar):
    style = next((p[5:] for p in s.parts if p.startswith("bass_")), None)
    if style is None:
        return
    if style == "outro":
        style = "roll" if bar_index < 8 else "long"
        if bar_index >= 9:
            return
    pattern = BASS_PATTERNS[style]
    steps = length // STEP
    offset = 0 if chord_index == 0 else len(pattern) - steps
    pattern = pattern[offset:offset + steps] if chord_index else pattern[:steps]
    if last_bar and s.fill and style != "long":
        pattern = pattern[:12] + "O.5."[: steps - 12] if steps == 16 else pattern
    for step, c in enumerate(pattern):
        if c in ".-":
            continue
        hold = 1
        while step + hold < len(pattern) and pattern[step + hold] == "-":
            hold += 1
        key = {"R": root, "r": root, "O": root + 12, "5": root + 7}[c]
        velocity = {"R": 112, "r": 92, "O": 100, "5": 96}[c]
        track.note(t + step * STEP, key, hold * STEP - 6, velocity)


ARP_TOP = 84


def play_arp(track, s, t, length, voicing, bar_index):
    style = next((p for p in s.parts if p.startswith("arp")), None)
    if style is None:
        return
    if style == "arp_fade" and bar_index >= 10:
        return
    if s.name == "intro" and bar_index < 4:
        return                    # the intro opens with pad and bell alone
    notes = sorted(voicing)
    notes = [k + 12 for k in notes] + [k + 24 for k in notes]
    # The top stays at or below C6: higher, the resonant pulse folds its overtones back.
    notes = [k - 12 if k > ARP_TOP else k for k in notes]
    if style == "arp_low":
        notes = [k - 12 for k in notes]
    order = ARP_ORDERS["wave" if s.name in ("chorus", "climax", "break") else "up"]
    for step in range(length // STEP):
        if style == "arp_low" and bar_index < 8 and step % 4:
            continue              # the break's first half: quarter notes only
        key = notes[order[step % 16] % len(notes)]
        accent = 100 if step % 4 == 0 else 78
        track.note(t + step * STEP, key, STEP - 4, accent)


def play_stab(track, s, t, length, voicing):
    velocity = 96 if "stab" in s.parts else 64
    rhythm = STAB_RHYTHM if "stab" in s.parts else "x..............."
    for step in range(length // STEP):
        if rhythm[step % 16] == "x":
            for k in voicing:
                track.note(t + step * STEP, k, STEP * 2 - 8, velocity)


# The hat patch opens its envelope with the key.
HAT_CLOSED, HAT_OPEN, HAT_RIDE, HAT_CRASH = 36, 72, 96, 108
KICK_KEY, SNARE_KEY, PERC_KEY = 43, 64, 60


def drum_row(track, t, pattern, key, scale=1.0, length=STEP - 4):
    for step, c in enumerate(pattern):
        if c in DRUM_VELOCITY:
            track.note(t + step * STEP, key, length, DRUM_VELOCITY[c] * scale)


def play_drums(tracks, s, t, bar_index, last_bar):
    p = s.parts
    fill = s.fill if last_bar else None
    dip = in_dip(s, bar_index)
    # Kick
    if dip:
        pass
    elif "kick" in p:
        pattern = KICK_DRIVE if (fill and s.fill != "build") else KICK_FOUR
        if fill == "build":
            pattern = "x...x...x.x.xxxx"
        drum_row(tracks[KICK], t, pattern, KICK_KEY, length=Q // 2)
    elif "kick_half" in p:
        pattern = KICK_HALF if bar_index < s.bars - 4 else KICK_FOUR
        if fill == "build":
            pattern = "x...x...x.x.xxxx"
        drum_row(tracks[KICK], t, pattern, KICK_KEY, length=Q // 2)
    elif "kick_outro" in p and bar_index < 8:
        drum_row(tracks[KICK], t, KICK_FOUR if bar_index < 6 else KICK_HALF, KICK_KEY,
                 length=Q // 2)
    elif "kick_outro" in p and bar_index == 8:
        drum_row(tracks[KICK], t, "x...............", KICK_KEY, length=Q // 2)
    # Clap / snare; a long section also marks its middle with a short fill.
    half_fill = s.bars == 16 and bar_index == 7 and "clap" in p
    if "clap" in p:
        pattern = SNARE_FILLS[fill] if fill else (CLAP_LATE if bar_index % 4 == 3
                                                  else CLAP_BACKBEAT)
        if half_fill:
            pattern = SNARE_FILLS["short"]
        drum_row(tracks[SNARE], t, pattern, SNARE_KEY)
    elif "clap_roll" in p:
        # A roll that tightens over the build: quarters, eighths, then sixteenths.
        if bar_index < s.bars // 2:
            pattern = "x...x...x...x..."
        elif bar_index < s.bars - 2:
            pattern = "x.x.x.x.x.x.x.x."
        else:
            pattern = "xxxxxxxxxxxxxxxx"
        scale = 0.45 + 0.45 * bar_index / (s.bars - 1)
        if dip:
            # Alone in the dip the roll starts soft again and swells into the drop.
            first = (bar_index - (s.bars - DIP_BARS)) * 16
            for step in range(16):
                swell = (first + step) / (16 * DIP_BARS - 1)
                tracks[SNARE].note(t + step * STEP, SNARE_KEY + bar_index, STEP - 4,
                                   DRUM_VELOCITY["x"] * (0.2 + 0.35 * swell))
        else:
            drum_row(tracks[SNARE], t, pattern, SNARE_KEY + bar_index, scale)
    # Hats
    if "hats" in p or "hats_outro" in p:
        if "hats_outro" in p and bar_index >= 8 or dip:
            pass
        else:
            drum_row(tracks[HATS], t, HATS_CLOSED, HAT_CLOSED, 0.8)
    if "open_hats" in p or "hats" in p and s.name == "verse":
        drum_row(tracks[HATS], t, HATS_OPEN, HAT_OPEN, 0.9)
    if "hats_soft" in p and bar_index >= 4:
        drum_row(tracks[HATS], t, HATS_INTRO, HAT_OPEN, 0.8)
    # The drop lands with a crash: the hat patch's longest decay, struck hard.
    if bar_index == 0 and s.name in ("chorus", "climax"):
        drum_row(tracks[HATS], t, "X", HAT_CRASH, 1.0, length=2 * Q)
    # A ride on the quarters lifts the climax (the hat patch's longest decay, high key).
    if "ride" in p and not fill:
        drum_row(tracks[HATS], t, "x...x...x...x...", HAT_RIDE, 0.6, length=Q - 8)
    # Shaker
    if "perc" in p:
        drum_row(tracks[PERC], t, PERC_SHAKE, PERC_KEY)
    elif "perc_light" in p:
        drum_row(tracks[PERC], t, PERC_LIGHT, PERC_KEY)
    # Toms in the fills into the big sections
    if fill in ("roll", "short"):
        for step, key in TOM_FILLS["down" if fill == "short" else "run"]:
            tracks[TOMS].note(t + step * STEP, key, STEP * 2, 100)
    elif half_fill and s.name in ("chorus", "climax"):
        for step, key in TOM_FILLS["down"][2:]:
            tracks[TOMS].note(t + step * STEP, key, STEP * 2, 84)


def play_line(track, text, t0, transpose=0, velocity=96, gap=6, accent=True):
    for start, key, length in melody(text, transpose):
        v = velocity + (8 if accent and start % 2 == 0 else 0)
        track.note(t0 + start * EIGHTH, key, length * EIGHTH - gap, v)


SUNG_GAP = 24                     # ticks (a sixteenth) between sung notes, for the consonant
HOOK_LONG_GAP = 36                # after the hook's long notes: "hold" closes on "uh l d"


def play_sung(track, text, t0, transpose=0, long_gap=SUNG_GAP):
    """One note per syllable. The speech text waits for each note-on ("!") and holds the
    syllable's vowel until the note-off ("_") before its closing consonant, so each note is
    held for its written length less a short gap in which the consonant is spoken; notes of
    three eighths and longer may leave a longer one."""
    for start, key, length in melody(text, transpose):
        gap = long_gap if length >= 3 else SUNG_GAP
        track.note(t0 + start * EIGHTH, key, length * EIGHTH - gap, 100)


def play_melodies(tracks, s, t0):
    p = s.parts
    lead, bell, counter, voice = tracks[LEAD], tracks[BELL], tracks[COUNTER], tracks[VOICE]
    if s.lead == VERSE_LEAD:
        lead.control(t0, 3, 36)                                     # 2.6 dB down
        play_line(lead, VERSE_LEAD, t0, velocity=88)
        play_line(lead, VERSE_LEAD_VARIED, t0 + 8 * BAR, velocity=96)
        lead.ramp(t0, t0 + 16 * BAR, 2, 0, 70, every=Q)           # vibrato grows
    if s.lead == CHORUS_LEAD:
        # Hook, answer, hook, answer; the climax's last answer climbs to the top note.
        last = CLIMAX_LEAD_END if s.name == "climax" else CHORUS_LEAD_ANSWER
        play_line(lead, CHORUS_LEAD, t0, s.transpose, velocity=100)
        play_line(lead, CHORUS_LEAD_ANSWER, t0 + 4 * BAR, s.transpose, velocity=100)
        play_line(lead, CHORUS_LEAD, t0 + 8 * BAR, s.transpose, velocity=106)
        play_line(lead, last, t0 + 12 * BAR, s.transpose, velocity=108)
        lead.control(t0, 2, 90)
        # The voice sings the hook two octaves under the lead, which doubles it: low enough for
        # its harmonics to fill the formants, so the words come through. In the climax a second
        # voice an octave higher joins it (through the same formants) and carries further.
        voice.control(t0 - Q, 4, TEXT_HOOK_CLIMAX if s.name == "climax" else TEXT_HOOK)
        # 1 dB down for one voice, 2 dB for two.
        voice.control(t0 - Q, 3, 36 if s.name == "climax" else 20)
        voice.control(t0 - Q, 5, 64)
        octaves = (-24, -12) if s.name == "climax" else (-24,)
        for shift in octaves:
            for bar, line in ((0, CHORUS_LEAD), (4, CHORUS_LEAD_ANSWER), (8, CHORUS_LEAD),
                              (12, last)):
                play_sung(voice, line, t0 + bar * BAR, s.transpose + shift, HOOK_LONG_GAP)
        if s.name == "climax":
            # The first chorus saves the counter line for its second half.
            play_line(counter, CHORUS_COUNTER, t0, s.transpose, velocity=84, gap=10,
                      accent=False)
        play_line(counter, CHORUS_COUNTER_HIGH, t0 + 8 * BAR, s.transpose, velocity=80,
                  gap=10, accent=False)
        if "counter_octave" in p:
            # The climax's new layer: the counter line doubled an octave up.
            play_line(counter, CHORUS_COUNTER, t0, s.transpose + 12, velocity=70, gap=10,
                      accent=False)
            play_line(counter, CHORUS_COUNTER_HIGH, t0 + 8 * BAR, s.transpose + 12, velocity=66,
                      gap=10, accent=False)
    if "lead_tease" in p:
        lead.control(t0 + 4 * BAR, 3, 60)                                # about 5 dB down
        play_line(lead, BUILD_TEASE, t0 + 4 * BAR, velocity=64, accent=False)
        lead.control(t0 + s.bars * BAR, 3, 0)
    if "lead_outro" in p:
        play_line(lead, OUTRO_LEAD, t0, velocity=86)
        lead.control(t0, 2, 110)
    if "bell" in p:
        play_line(bell, INTRO_BELL, t0, velocity=88)
    if "bell_break" in p:
        play_line(bell, BREAK_BELL, t0, velocity=92)
        play_line(bell, BREAK_BELL, t0 + 8 * BAR, velocity=96)
    if "bell_hook" in p:
        # The hook doubled on the bell, in its second half only (in the lead's octave: an
        # octave up, its phase modulation would fold sidebands back below the top notes).
        play_line(bell, CHORUS_LEAD, t0 + 8 * BAR, s.transpose, velocity=64)
        play_line(bell, CLIMAX_LEAD_END, t0 + 12 * BAR, s.transpose, velocity=70)
    if "bell_end" in p:
        play_line(bell, "B5:2 E6:2 F#6:2 G6:2 | F#6:8 | E6:16", t0 + 8 * BAR, velocity=90)
    # Speech: controller 4 selects the text a beat before its first note.
    if "voice_light" in p:
        voice.control(t0 - Q, 4, TEXT_LIGHT)
        voice.control(t0 - Q, 3, 80)                 # 4.7 dB down: over the pad, not on top
        play_sung(voice, SUNG_LIGHT, t0)
    if "voice_hold" in p:
        voice.control(t0 + 8 * BAR - Q, 4, TEXT_HOLD)
        play_sung(voice, SUNG_HOLD, t0 + 8 * BAR)
    if "voice_name" in p:
        voice.control(t0 - Q, 4, TEXT_NAME)
        voice.control(t0 - Q, 5, 36)                 # formants down: a darker, larger voice
        voice.control(t0 - Q, 3, 0)
        play_sung(voice, SPOKEN_NAME, t0)
        voice.control(t0 + 8 * BAR, 5, 64)
    if "voice_beyond" in p:
        # Selected once the climax's last syllable has closed.
        voice.control(t0 + 2 * BAR, 4, TEXT_BEYOND)
        voice.control(t0 + 2 * BAR, 5, 76)           # and a little brighter at the end
        voice.control(t0 + 2 * BAR, 3, 90)           # quieter: it closes the song
        play_sung(voice, SUNG_BEYOND, t0 + 4 * BAR)


# Level of pad and arpeggio per section (controller 7): the verse, the chorus and the break
# step back.
SECTION_LEVELS = {"intro": 100, "intro2": 120, "verse": 96, "build": 108, "chorus": 88,
                  "break": 80, "build2": 108, "climax": 127, "outro": 112}
# The kick's level (controller 7): 0.8 dB back under the hook, 1.7 dB in the climax, whose
# level the master limiter holds anyway (its peaks only drove the limiter harder).
KICK_LEVELS = {"chorus": 116, "climax": 104}
WASH_LEVEL = 85                   # the wash's return, 3.5 dB up in the chorus and the climax


def wash_level(s):
    return 127 if s.name in ("chorus", "climax") else WASH_LEVEL


def pad_width(s):
    """Controller 5 of the pad: how much deeper its chorus goes."""
    return {"chorus": 32, "climax": 48}.get(s.name, 0)


# How far the arpeggio swings across (controller 5: 0 centred, 127 nearly side to side).
SPREAD = {"intro": 40, "intro2": 24, "chorus": 80, "break": 40, "climax": 112}
# The arpeggio steps further back where it would cover the bell or the voice.
ARP_LEVELS = {"intro": 84, "break": 56}


def glide(track, t, number, old, new):
    """Controller `number` from `old` to `new` over the beat from `t`, in steps of about a
    controller value (a step every 3 ticks); set at once when it does not change."""
    if old == new:
        track.control(t, number, new)
    else:
        track.ramp(t, t + Q, number, old, new, every=Q // 32)


def play_effects(tracks, s, t0):
    p = s.parts
    arp, pad, riser = tracks[ARP], tracks[PAD], tracks[RISER]
    end = t0 + s.bars * BAR
    pad.control(t0, 7, SECTION_LEVELS[s.name])
    pad.control(t0, 4, 96 if s.name in ("chorus", "climax") else 0)    # the pad pumps
    # Width: the arpeggio swings across the stereo field, the pad's chorus deepens and the
    # wash's flanged return comes up in the chorus, the first two further in the climax.
    arp.control(t0, 5, SPREAD.get(s.name, 0))
    tracks[KICK].control(t0, 7, KICK_LEVELS.get(s.name, 127))
    # The wash and the pad's chorus sound on across the section change: they glide to their
    # new levels over a beat instead of stepping.
    before = SECTIONS[SECTIONS.index(s) - 1] if SECTIONS.index(s) else s
    glide(tracks[WASH], t0, 7, wash_level(before), wash_level(s))
    glide(pad, t0, 5, pad_width(before), pad_width(s))
    arp.control(t0, 7, ARP_LEVELS.get(s.name, SECTION_LEVELS[s.name]))
    if s.name == "intro":
        pad.ramp(t0, end, 1, 0, 60, every=Q)         # the pad opens over the intro
        arp.ramp(t0, end, 1, 0, 40, every=Q)
    if s.name in ("intro2", "verse", "chorus", "climax"):
        pad.control(t0, 1, 60)
        arp.control(t0, 1, 64 if s.name in ("chorus", "climax") else 48)
    if "arp_low" in p:
        arp.ramp(t0, end, 1, 10, 30, every=Q)
        pad.control(t0, 1, 30)
    if "arp_rise" in p:
        # The build's filter sweep opens until the dip and closes in it.
        dip = end - DIP_BARS * BAR
        arp.ramp(t0, dip, 1, 20, 100, every=Q // 2)
        pad.ramp(t0, dip, 1, 30, 90, every=Q)
        arp.ramp(dip, end - Q // 4, 1, 100, 0, every=Q // 4)
        pad.ramp(dip, end - Q // 4, 1, 90, 0, every=Q // 4)
        # The snare roll drops back and swells again, to its full level at the drop.
        tracks[SNARE].ramp(dip, end, 7, 16, 127, every=Q // 4)
    if "arp_fade" in p:
        arp.ramp(t0, t0 + 10 * BAR, 1, 60, 0, every=Q)
        # The last chord fades out over its final three bars instead of stopping, the wash's
        # return of it too (one controller value at a time, so the level never steps).
        pad.ramp(t0 + 9 * BAR, end, 7, SECTION_LEVELS[s.name], 0, every=Q // 16)
        tracks[WASH].ramp(t0 + 9 * BAR, end, 7, WASH_LEVEL, 0, every=Q // 16)
    if "riser" in p:
        # Noise over the whole build, its filter and level opened by controller 1.
        riser.note(t0, 60, s.bars * BAR - Q // 2, 110)
        riser.ramp(t0, end - Q, 1, 0, 112, every=Q // 2)
    if s.name in ("intro", "break"):
        # A short swell into the next section.
        riser.note(end - 2 * BAR, 60, 2 * BAR - Q // 2, 100)
        riser.ramp(end - 2 * BAR, end - Q, 1, 0, 90, every=Q // 4)
    riser.control(end, 1, 0)
    # An impact on the first beat of the big sections: the riser's low noise burst.
    if s.name in ("chorus", "climax", "break", "outro"):
        riser.note(t0, 36, Q, 120)


def main(path):
    conductor = Track()
    conductor.add(0, META, [0xFF, 0x58, 4, 4, 2, 24, 8])                 # 4/4
    micros = round(60_000_000 / TEMPO)
    conductor.add(0, META, [0xFF, 0x51, 3, micros >> 16 & 0xFF, micros >> 8 & 0xFF,
                            micros & 0xFF])
    tracks, end_bar = arrange()
    tracks[VOICE].control(0, 4, 63 + 2)          # speech at two control ticks per frame
    # The file ends at its last event: a controller that changes nothing, eight seconds after
    # the last note, lets the reverb and the echoes die away to silence.
    tracks[PAD].control(end_bar * BAR + int(8.0 * TEMPO / 60 * Q), 3, 0)
    write_midi(path, conductor, [tracks[ch] for ch in range(16)])


def print_sections():
    """One line per section: its name, where it starts and ends in seconds, and its bars."""
    seconds_per_bar = 4 * 60 / TEMPO
    bar = 0
    for s in SECTIONS:
        print(f"{s.name} {bar * seconds_per_bar:.3f} {(bar + s.bars) * seconds_per_bar:.3f} "
              f"{s.bars}")
        bar += s.bars


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: score.py OUTPUT.mid | --sections")
    if sys.argv[1] == "--sections":
        print_sections()
    else:
        main(sys.argv[1])
