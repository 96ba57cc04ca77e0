#!/usr/bin/env bash
# Save states and rewind in a real window on a private X server, as a player uses them:
# F5 saves, the game goes on, F7 brings back the saved picture; a bad slot file is refused
# while the game goes on; Backspace held runs the game back to an earlier picture.
#   time_travel.sh KORVANE ROM WORKDIR
set -euo pipefail
source "$(dirname "$0")/x_session.sh" "$@"
command -v compare >/dev/null || fail "compare is missing (run scripts/setup)"
start_x_server
export XDG_DATA_HOME="$work/data"
states="$work/data/korvane/states"
game=$(basename "$rom" .vb)

"$korvane" -s "$work/save.srm" "$rom" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
emu=$!
wait_for_window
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
# What the ring and the device's buffers held plays out within a tenth of a second.
sleep 0.5
quiet_from=$(audio_size)
sleep 1
quiet_to=$(audio_size)
capture rewound
audio_silent "$quiet_from" "$quiet_to" || fail "rewinding was not silent (bytes $quiet_from to $quiet_to)"
[ $((quiet_to - quiet_from)) -gt 96000 ] || fail "the audio output stopped while rewinding"
xdotool keyup --window "$window" BackSpace
alive
same twice rewound && fail "Backspace held did not change the picture"
same on rewound || same start rewound || fail "rewinding did not return to an earlier picture"

quit_with_escape
echo "e2e: ok"
