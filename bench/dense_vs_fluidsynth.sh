#!/bin/sh
# The dense MIDI workload on one thread against FluidSynth: a General MIDI file of twelve busy
# channels (made here, the same bytes every run), compiled with the embedded song's patches
# (channel n, program n - 1, as the song plays them) and rendered by vantorelle-render
# --threads 1, then the same file rendered by Debian's FluidSynth with FluidR3_GM on one core.
# Both write a 44100 Hz WAV file; the times are wall-clock seconds, each the median of ROUNDS
# interleaved runs pinned to one core.
#     bench/dense_vs_fluidsynth.sh [BUILD_DIR] [ROUNDS] [CPU]
# (defaults: build, 5, 10). Prints both times, the seconds of audio and the ratio of the two
# multiples of real time.
set -eu

build=${1:-build}
rounds=${2:-5}
cpu=${3:-10}
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in "$build/vantorelle-render" "$build/vantorelle-songc"; do
    [ -x "$tool" ] || { echo "dense_vs_fluidsynth: $tool: not built" >&2; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "dense_vs_fluidsynth: fluidsynth: not installed" >&2; exit 2; }
[ -r "$soundfont" ] || { echo "dense_vs_fluidsynth: $soundfont: not readable" >&2; exit 2; }
command -v taskset >/dev/null && pin="taskset -c $cpu" || pin=""

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM HUP

# Twelve channels (MIDI channels 1 to 13 without 10, General MIDI's drums), 96 ticks a quarter at
# 120 a minute, 90 seconds: each channel a three-note chord every half note, held into the next,
# and an eighth-note line above it; about 50 notes sounding at a time.
python3 - "$work/dense.mid" <<'EOF'
import struct, sys

TPQ, BARS = 96, 45  # 45 bars of 4/4 at 120 a minute: 90 s
channels = [c for c in range(13) if c != 9]

def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)

def track(events):
    data, now = bytearray(), 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        data += var(tick - now) + bytes(message)
        now = tick
    data += var(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)

tempo = [(0, [0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20])]  # 500000 us a quarter
tracks = [track(tempo)]
for k, c in enumerate(channels):
    ev = [(0, [0xC0 | c, k]), (0, [0xB0 | c, 7, 100]), (0, [0xB0 | c, 10, 16 + 8 * k])]
    root = 36 + (k * 5) % 24
    for half in range(BARS * 2):
        t = half * 2 * TPQ + k * 3
        base = root + (0, 5, 7, 3)[half % 4]
        for step in (0, 4, 7):  # the chord, held a half note and a quarter
            ev += [(t, [0x90 | c, base + step, 90]), (t + 3 * TPQ, [0x80 | c, base + step, 0])]
        for e in range(4):  # the line, eighth notes an octave and a fifth up
            n = base + 19 + (0, 2, 4, 7)[(e + half) % 4]
            s = t + e * TPQ // 2
            ev += [(s, [0x90 | c, n, 80]), (s + TPQ // 2 - 4, [0x80 | c, n, 0])]
    tracks.append(track(ev))
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ) + b"".join(tracks))
EOF

# The embedded song's patches and settings, playing the dense file.
"$build/vantorelle-songc" --dump -o "$work/song" >/dev/null
sed 's|^midi = .*|midi = "../dense.mid"|' "$work/song/song.toml" >"$work/song/dense.toml"
"$build/vantorelle-songc" "$work/song/dense.toml" -o "$work/dense.img" >/dev/null

seconds() {  # wall-clock seconds of a command
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk "BEGIN {print $end - $start}"
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

ours="" theirs=""
for _ in $(seq "$rounds"); do
    ours="$ours $(seconds $pin "$build/vantorelle-render" "$work/dense.img" --threads 1 --quiet -o "$work/ours.wav")"
    theirs="$theirs $(seconds $pin fluidsynth -ni -q -F "$work/theirs.wav" -r 44100 -o synth.cpu-cores=1 "$soundfont" "$work/dense.mid")"
done
ours=$(echo "$ours" | median)
theirs=$(echo "$theirs" | median)
audio() {  # seconds of audio in a 16-bit stereo 44100 Hz WAV file
    awk "BEGIN {print ($(stat -c %s "$1") - 44) / 176400}"
}
a=$(audio "$work/ours.wav")
b=$(audio "$work/theirs.wav")
awk -v ours="$ours" -v theirs="$theirs" -v a="$a" -v b="$b" 'BEGIN {
    printf "vantorelle-render --threads 1: %.3f s for %.1f s of audio (%.1fx real time)\n", ours, a, a / ours
    printf "fluidsynth (FluidR3_GM, 1 core): %.3f s for %.1f s of audio (%.1fx real time)\n", theirs, b, b / theirs
    # FluidSynth renders the release tails further: the ratio per second of audio is the fair one.
    printf "ratio: %.2f (wall-clock %.2f)\n", (a / ours) / (b / theirs), theirs / ours
}'
