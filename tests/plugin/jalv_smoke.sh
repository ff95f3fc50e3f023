#!/bin/sh
# jalv_smoke.sh LV2_PATH URI IMAGE: runs the plugin in jalv on a private dummy JACK server, with
# a state directory that names the song image IMAGE, then with one that names a missing file.
# The first must load without an error, the second must report the missing file.
set -eu
lv2_path=$1 uri=$2 image=$3
work=$(mktemp -d)
server=vantorelle-smoke-$$
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1 LV2_PATH=$lv2_path
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack=$!
trap 'kill $jack 2>/dev/null || true; wait $jack 2>/dev/null || true; rm -rf "$work"' EXIT
i=0
until jack_lsp -s "$server" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "jackd did not start:"; cat "$work/jackd.log"; exit 1; }
    sleep 0.1
done

state() {  # state DIR FILE: a saved state that holds only the song file FILE
    mkdir -p "$1"
    cat >"$1/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
    lv2:appliesTo <$uri> ;
    state:state [ <$uri#songFile> <$2> ] .
TTL
}
run() {  # jalv reads commands from stdin and ends when it closes, a second later
    (sleep 1) | timeout 30 jalv -t -n vantorelle-smoke -l "$1" "$uri" 2>&1
}

cp "$image" "$work/song.img"
state "$work/good" ../song.img
out=$(run "$work/good")
echo "$out"
echo "$out" | grep -q "Plugin: *$uri" || { echo "jalv did not load the plugin"; exit 1; }
if echo "$out" | grep -qi "error"; then echo "jalv reported an error"; exit 1; fi

state "$work/bad" missing.img
out=$(run "$work/bad")
echo "$out"
echo "$out" | grep -q "missing.img: cannot open" || { echo "the state did not reach the plugin"; exit 1; }
