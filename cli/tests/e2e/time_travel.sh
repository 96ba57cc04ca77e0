#!/usr/bin/env bash
# Save states and rewind in a real window on a private X server, as a player uses them:
# F5 saves, the game goes on, F7 brings back the saved picture; a bad slot file is refused
# while the game goes on; Backspace held runs the game back to an earlier picture.
#   time_travel.sh KORVANE ROM WORKDIR
set -euo pipefail
korvane=$1
rom=$2
work=$3

fail() {
  echo "e2e: $*" >&2
  exit 1
}

for tool in Xvfb xdotool import compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup)"
done

exec 5> "$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${emu:-}" ] && kill -9 $emu 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export SDL_RENDER_DRIVER=software
export SDL_FRAMEBUFFER_ACCELERATION=0
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/audio.raw"
export XDG_DATA_HOME="$work/data"
states="$work/data/korvane/states"
game=$(basename "$rom" .vb)

"$korvane" -s "$work/save.srm" "$rom" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
emu=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Korvane$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 $emu 2>/dev/null || fail "korvane ended early: $(cat "$work/korvane.err")"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Korvane appeared"
xdotool windowfocus --sync "$window" 2>/dev/null || true

capture() {
  sleep 0.5
  import -window "$window" "$work/$1.png"
}
same() {
  [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)" = "0" ]
}
tap() {
  xdotool keydown --window "$window" "$1"
  sleep 0.15
  xdotool keyup --window "$window" "$1"
}
alive() {
  kill -0 $emu 2>/dev/null || fail "korvane ended: $(cat "$work/korvane.err")"
}

sleep 1
capture start
tap F5
sleep 0.3
[ -s "$states/$game.slot0.kvs" ] || fail "F5 left no state in $states"
tap f
capture pressed
same start pressed && fail "pressing A did not change the picture"
tap F7
capture loaded
same start loaded || fail "F7 did not bring back the saved picture"

# A bad file in slot 3 is refused and the game goes on.
printf 'not a state' > "$states/$game.slot3.kvs"
tap 3
tap F7
sleep 0.3
alive
grep -q "failed to load state $states/$game.slot3.kvs: not a Korvane state" "$work/korvane.err" ||
  fail "no report of the bad state: $(cat "$work/korvane.err")"
capture refused
same start refused || fail "a refused state changed the picture"
tap f
capture on
same start on && fail "the game did not go on after a refused state"

# Two presses later, Backspace held for two seconds goes back to before them.
sleep 1
tap f
capture twice
xdotool keydown --window "$window" BackSpace
sleep 2
capture rewound
xdotool keyup --window "$window" BackSpace
alive
same twice rewound && fail "Backspace held did not change the picture"
same on rewound || same start rewound || fail "rewinding did not return to an earlier picture"

xdotool keydown --window "$window" Escape
sleep 0.5
xdotool keyup --window "$window" Escape || true
for _ in $(seq 100); do
  kill -0 $emu 2>/dev/null || break
  sleep 0.1
done
kill -0 $emu 2>/dev/null && fail "korvane did not end on Escape"
status=0
wait $emu || status=$?
emu=""
[ "$status" -eq 0 ] || fail "korvane ended with status $status: $(cat "$work/korvane.err")"
echo "e2e: ok"
