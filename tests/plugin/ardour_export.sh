#!/bin/sh
# ardour_export.sh LV2_PATH URI SCORE_MID SECONDS OUT_WAV REFERENCE_WAV: the plugin in Ardour
# without its window, as a composer uses it: a session at 44100 Hz with the plugin on a MIDI
# track, a MIDI file's notes as a region at the file's tempo, and the first SECONDS exported to
# a WAV file (Ardour's dummy backend, its Lua session tool). Ardour must print no warning about
# the plugin or the track's MIDI, and the export must sound inside full scale at the renderer's
# level (REFERENCE_WAV, within 0.5 dB RMS): Ardour puts the events at frames of its own tempo
# map, so the samples are not the renderer's.
set -eu
lv2_path=$1 uri=$2 score=$3 seconds=$4 out=$5 reference=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour keeps its configuration under HOME: a fresh one, every run alike.
export HOME=$work/home LV2_PATH=$lv2_path
mkdir -p "$HOME"

cat >"$work/create.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
AudioEngine:start(false)
local s = create_session("$work/session", "session", 44100)
local plugin = ARDOUR.LuaAPI.new_plugin_info("$uri", ARDOUR.PluginType.LV2)
assert(not plugin:isnil(), "Ardour does not find the plugin")
local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
local stereo = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
s:new_midi_track(midi, stereo, true, plugin, nil, nil, 1, "synth",
                 ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
s:save_state("", false, false, false, false, false)
close_session()
LUA
cat >"$work/export.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
AudioEngine:start(false)
local s = load_session("$work/session", "session")
assert(s, "the session does not load")
-- The region's notes, read now: on a loaded machine the export could otherwise start before
-- Ardour's disk thread has read them, and play silence.
local regions = 0
for r in s:get_routes():iter() do
    local t = r:to_track()
    if not t:isnil() then
        for region in t:playlist():region_list():iter() do
            local m = region:to_midiregion()
            if not m:isnil() and not m:midi_source(0):model():isnil() then
                regions = regions + 1
            end
        end
    end
end
assert(regions == 1, "the track has no MIDI region with notes read")
ARDOUR.LuaAPI.usleep(500000)
local e = s:simple_export()
e:set_name("export")
e:set_folder("$work/export")
e:set_range(0, 44100 * $seconds)
-- Ardour's "WAV @ session-rate" preset.
assert(e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset")
assert(e:run_export(), "the export failed")
close_session()
LUA

# Ardour's tool itself failing (its engine not starting on a loaded machine) is tried once
# more; what it prints when it runs is never retried away.
lua() {  # lua SCRIPT LOG DIR: DIR is what the script makes, cleared before the second try
    ardour7-lua "$1" >"$2" 2>&1 && return 0
    echo "ardour7-lua $1 failed, once more:"; cat "$2"
    rm -rf "$3"
    ardour7-lua "$1" >"$2" 2>&1 || { cat "$2"; exit 1; }
}
lua "$work/create.lua" "$work/create.log" "$work/session"
python3 "$here/ardour_session.py" "$work/session" session "$score"
lua "$work/export.lua" "$work/export.log" "$work/export"
# On a loaded machine Ardour's dummy engine now and then exports before the track's region
# plays (a silent file, nothing printed). One more export then; a plugin that really is silent
# fails both.
if [ "$(sox "$work"/export/*.wav -n stat 2>&1 | sed -n 's/^RMS *amplitude: *//p' |
        awk '{ print ($1 > 0.01) }')" != 1 ]; then
    echo "the export is silent, once more:"
    rm -rf "$work/export"
    lua "$work/export.lua" "$work/export.log" "$work/export"
fi
cat "$work/create.log" "$work/export.log" >"$work/ardour.log"
# Ardour's own start-up notes (which synth auditions MIDI, no MP3 encoder) are not about the
# plugin.
if grep -iE "DummyMidiBuffer|too late|vantorelle|lv2|patch:|unknown property|warning|error" \
    "$work/ardour.log" | grep -viE "midi[- ]audition|encoder is not available"; then
    echo "Ardour reported the lines above"
    exit 1
fi
wav=$(ls "$work"/export/*.wav)
cp "$wav" "$out"
stats=$(sox "$out" -n stat 2>&1)
echo "$stats"
rms=$(echo "$stats" | sed -n 's/^RMS *amplitude: *//p')
peak=$(echo "$stats" | sed -n 's/^Maximum amplitude: *//p')
length=$(echo "$stats" | sed -n 's/^Length (seconds): *//p')
want=$(sox "$reference" -n trim 0 "$seconds" stat 2>&1 | sed -n 's/^RMS *amplitude: *//p')
awk -v r="$rms" -v w="$want" -v p="$peak" -v l="$length" -v s="$seconds" 'BEGIN {
    if (!(r > 0.01)) { print "the export is silent (RMS " r ")"; exit 1 }
    if (!(p <= 1.0)) { print "the export clips (peak " p ")"; exit 1 }
    if (l + 0 != s + 0) { print "the export is " l " s long, not " s; exit 1 }
    db = 20 * log(r / w) / log(10)
    if (db > 0.5 || db < -0.5) { print "RMS " r " is " db " dB from the renderer (RMS " w ")"; exit 1 }
    printf "Ardour exported %s s: RMS %s (the renderer %s, %+.3f dB), peak %s, no warning\n",
        l, r, w, db, p
}'
