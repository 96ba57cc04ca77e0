#!/usr/bin/env bash
# Runs korvane in a real window on a private X server, taps F12 in the window (a press and
# release within one frame), stays five seconds in the debugger, then continues from the
# console, and checks what the audio device played: sound before, silence in the debugger
# (the device keeps playing, so the recording keeps growing), sound again after `c`.
#   debugger_silence.sh KORVANE ROM WORKDIR
set -euo pipefail
source "$(dirname "$0")/x_session.sh" "$@"
start_x_server

# The console: a pipe this script writes debugger commands into.
mkfifo "$work/console"
"$korvane" -s "$work/save.srm" "$rom" <"$work/console" >"$work/korvane.out" 2>"$work/korvane.err" &
emu=$!
exec 6> "$work/console"

wait_for_window
sleep 2
playing=$(audio_size)
[ "$playing" -gt 0 ] || fail "the audio output received no samples"
audio_silent 0 "$playing" && fail "no sound before the debugger"

xdotool key --window "$window" F12
for _ in $(seq 50); do
  grep -q '(mirel 0x' "$work/korvane.out" && break
  sleep 0.1
done
grep -q '(mirel 0x' "$work/korvane.out" || fail "a tap of F12 did not enter the debugger"

# The sound still in the ring and the device's buffers plays out within a tenth of a second.
sleep 0.5
stopped=$(audio_size)
sleep 5
resumed=$(audio_size)
# At 48 kHz, 16-bit stereo: 192,000 bytes a second; five seconds are far more than two.
[ $((resumed - stopped)) -gt 384000 ] || fail "the audio device stopped playing in the debugger ($((resumed - stopped)) bytes)"
audio_silent "$stopped" "$resumed" || fail "the debugger was not silent (bytes $stopped to $resumed)"

echo c >&6
sleep 2
after=$(audio_size)
audio_silent "$resumed" "$after" && fail "no sound after continue (bytes $resumed to $after)"

quit_with_escape
echo "e2e: ok: sound to byte $playing, silence from $stopped to $resumed, sound again to $after"
