#!/bin/sh
# ardour_export.sh LV2_PATH URI SCORE_MID SECONDS OUT_WAV REFERENCE_WAV: the plugin in Ardour
# without its window, as a composer uses it: a session at 44100 Hz with the plugin on a MIDI
# track, a MIDI file's notes as a region at the file's tempo, and the first SECONDS exported to
# a WAV file (Ardour's dummy backend, its Lua session tool). Ardour must print no warning about
# the plugin or the track's MIDI, and the export must sound inside full scale at the renderer's
# level (REFERENCE_WAV, within 0.5 dB RMS): Ardour puts the events at frames of its own tempo
# map, so the samples are not the renderer's. Then Ardour's control of one sound's parameter
# (the bass's filter cutoff) must have the song's value as its default, and a value set through
# it must reach that sound alone: the state Ardour saves next holds it in its song file.
set -eu
lv2_path=$1 uri=$2 score=$3 seconds=$4 out=$5 reference=$6
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Ardour keeps its configuration under HOME: a fresh one, every run alike.
export HOME=$work/home LV2_PATH=$lv2_path
mkdir -p "$HOME"
# The bass's cutoff in the embedded song: the default the bundle gives, and a value to set.
ttl=${lv2_path%%:*}/vantorelle.lv2/vantorelle.ttl
default_of() {  # default_of KEY: the parameter's default in the bundle
    value=$(sed -n "/#$1>\$/,/lv2:default/ s/.*lv2:default \([0-9]*\).*/\1/p" "$ttl")
    [ -n "$value" ] || { echo "$ttl: no default for $1" >&2; exit 1; }
    echo "$value"
}
cutoff=$(default_of program3.filter1.cutoff)
pad_cutoff=$(default_of program4.filter1.cutoff)
set_cutoff=$(( cutoff < 100 ? cutoff + 20 : cutoff - 20 ))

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

# Apart from the export, so that a second export plays the song's sounds too.
cat >"$work/control.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
AudioEngine:start(false)
local s = load_session("$work/session", "session")
assert(s, "the session does not load")
-- Ardour's control of the bass's cutoff: the bundle's default is its normal value (what a reset
-- gives). Ardour 7.3 starts a property's control at 0 whatever the plugin holds or announces,
-- so its value is printed, not checked.
local control = nil
for r in s:get_routes():iter() do
    local insert = r:nth_plugin(0):to_insert()
    if not insert:isnil() then
        local a = insert:to_automatable()
        for p in a:all_automatable_params():iter() do
            local c = a:automation_control(p, false)
            if c:desc().label == "03 bass: filter1.cutoff" then control = c end
        end
    end
end
assert(control, "Ardour offers no control of the bass's cutoff")
print(string.format("the bass's cutoff in Ardour: default %g, range %g..%g, value %g",
                    control:desc().normal, control:desc().lower, control:desc().upper,
                    control:get_value()))
assert(control:desc().normal == $cutoff, "the bass's cutoff's default is not the song's $cutoff")
control:set_value($set_cutoff, PBD.GroupControlDisposition.NoGroup)
ARDOUR.LuaAPI.usleep(500000)  -- a few cycles: the change reaches the plugin in its next run
s:save_state("", false, false, false, false, false)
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
lua "$work/control.lua" "$work/control.log" "$work/control"
cat "$work/create.log" "$work/export.log" "$work/control.log" >"$work/ardour.log"
# Ardour's own start-up notes (which synth auditions MIDI, no MP3 encoder) are not about the
# plugin.
if grep -iE "DummyMidiBuffer|too late|vantorelle|lv2|patch:|unknown property|warning|error" \
    "$work/ardour.log" | grep -viE "midi[- ]audition|encoder is not available"; then
    echo "Ardour reported the lines above"
    exit 1
fi
# The saved state's song file: the bass's cutoff is the value set, the pad's as in the song.
song=$(find "$work/session/plugins" -name song.toml | sort -V | tail -1)
[ -n "$song" ] || { echo "Ardour saved no song file of the plugin's state"; exit 1; }
value_in() {  # value_in SOUND KEY: the key's value in the patch of that name
    awk -v sound="$1" -v key="$2" '/^\[\[patch\]\]/ { inside = 0 }
        $1 == "name" && $3 == "\"" sound "\"" { inside = 1 }
        inside && $1 == key { print $3 }' "$song"
}
[ "$(value_in bass filter1.cutoff)" = "$set_cutoff" ] ||
    { echo "$song: the bass's cutoff is '$(value_in bass filter1.cutoff)', not $set_cutoff as set in Ardour"; exit 1; }
[ "$(value_in pad filter1.cutoff)" = "$pad_cutoff" ] ||
    { echo "$song: the pad's cutoff is '$(value_in pad filter1.cutoff)', not the song's $pad_cutoff"; exit 1; }
grep -h "the bass's cutoff in Ardour" "$work/control.log"
echo "the bass's cutoff set to $set_cutoff through Ardour's control is in the saved state"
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
