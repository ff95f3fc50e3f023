#!/bin/sh
# jalv_ui.sh LV2_PATH URI OUTDIR: opens the plugin's editor in jalv.gtk3 (through suil's X11-in-
# GTK wrapper) on a private Xvfb and dummy JACK server, as a composer would: it must sit inside
# jalv's window, show the first sound's page, turn to "03 bass" when that is clicked in the list,
# send the plugin a change of that sound's filter cutoff when its slider is clicked, which the
# plugin answers, and turn to the master section. Screenshots of the pages go to OUTDIR; jalv
# must report no error.
set -eu
lv2_path=$1 uri=$2 out=$3
mkdir -p "$out"
work=$(mktemp -d)
server=vantorelle-ui-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 LV2_PATH=$lv2_path
# No accessibility bus to look for (GTK warns when there is none).
export NO_AT_BRIDGE=1
pids=""
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    for p in $pids; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; echo "--- jalv's output (end):"; tail -40 "$work/jalv.log" 2>/dev/null; exit 1; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$!"
i=0
until [ -s "$work/display" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "Xvfb did not start"; sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids="$! $pids"
i=0
until jack_lsp -s "$server" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 100 ] || fail "jackd did not start"; sleep 0.1
done

# -d dumps every message between the plugin and its editor.
jalv.gtk3 -d "$uri" >"$work/jalv.log" 2>&1 &
jalv=$!
pids="$jalv $pids"
editor=""
i=0
until [ -n "$editor" ]; do
    i=$((i + 1)); [ $i -lt 150 ] || fail "the editor's window did not appear"
    sleep 0.1
    editor=$(xdotool search --class FLTK 2>/dev/null | head -1 || true)
done
# Embedded: its parent is jalv's window, not the root.
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
parent=$(xwininfo -tree -id "$editor" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
[ -n "$parent" ] && [ "$parent" != "$root" ] || fail "the editor is not inside the host's window"
sleep 1.5  # the plugin announces its parameters over a few cycles
import -window root "$out/editor-kick.png"

# The fourth line of the sound list is "03 bass".
xdotool mousemove --window "$editor" 60 64 click 1
sleep 0.7
import -window root "$out/editor-bass.png"
changed=$(compare -metric AE "$out/editor-kick.png" "$out/editor-bass.png" null: 2>&1 || true)
[ "${changed%% *}" != "0" ] || fail "clicking 03 bass changed nothing on the screen"

# Filter 1's cutoff slider, near its low end.
xdotool mousemove --window "$editor" 560 80 click 1
sleep 0.7
# The last line is the master section's page.
xdotool mousemove --window "$editor" 60 287 click 1
sleep 0.7
import -window root "$out/editor-master.png"
changed=$(compare -metric AE "$out/editor-bass.png" "$out/editor-master.png" null: 2>&1 || true)
[ "${changed%% *}" != "0" ] || fail "clicking master changed nothing on the screen"
# jalv writes its log as it quits.
kill "$jalv"
wait "$jalv" 2>/dev/null || true
grep -q "UI => Plugin" "$work/jalv.log" || fail "the editor sent the plugin nothing"
grep -A8 "UI => Plugin" "$work/jalv.log" | grep -q "vantorelle#program3.filter1.cutoff" ||
    fail "the editor did not send program3.filter1.cutoff"
grep -A8 "Plugin => UI" "$work/jalv.log" | grep -q "vantorelle#program3.filter1.cutoff" ||
    fail "the plugin did not answer the change"
grep -A8 "Plugin => UI" "$work/jalv.log" | grep -q "vantorelle#soundNames" ||
    fail "the plugin did not tell the editor the sounds' names"
if grep -v "^\s" "$work/jalv.log" | grep -qiE "error|critical|warning|failed"; then
    fail "jalv reported a problem"
fi
echo "editor screenshots: $out/editor-kick.png $out/editor-bass.png $out/editor-master.png"
