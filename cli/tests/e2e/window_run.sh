#!/usr/bin/env bash
# Runs korvane in a real window on a private X server and checks what a user would see and
# hear: the window's size and anaglyph colours, sound reaching the audio output, and Escape
# ending the program with the SRAM saved.
#   window_run.sh KORVANE ROM WORKDIR
set -euo pipefail
source "$(dirname "$0")/x_session.sh" "$@"
start_x_server

"$korvane" -s "$work/save.srm" "$rom" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
emu=$!

wait_for_window

sleep 2
import -window "$window" "$work/capture.png"
size=$(identify -format '%wx%h' "$work/capture.png")
[ "$size" = "768x448" ] || fail "window content is $size, expected 768x448"
left=$(convert "$work/capture.png" -format '%[fx:int(255*p{100,224}.r)],%[fx:int(255*p{100,224}.g)],%[fx:int(255*p{100,224}.b)]' info:)
right=$(convert "$work/capture.png" -format '%[fx:int(255*p{660,224}.r)],%[fx:int(255*p{660,224}.g)],%[fx:int(255*p{660,224}.b)]' info:)
[ "$left" = "255,0,0" ] || fail "left half shows $left, expected red 255,0,0"
[ "$right" = "0,255,255" ] || fail "right half shows $right, expected cyan 0,255,255"

[ -s "$work/audio.raw" ] || fail "the audio output received no samples"
if audio_silent 0 "$(audio_size)"; then
  fail "the audio output received only silence"
fi

quit_with_escape
[ -f "$work/save.srm" ] || fail "no SRAM was saved"
[ "$(stat -c %s "$work/save.srm")" -eq 16777216 ] || fail "the SRAM file is not 16 MiB"
[ "$(od -An -tu1 -N1 "$work/save.srm" | tr -d ' ')" = "7" ] || fail "the SRAM does not hold the byte the cartridge wrote"
echo "e2e: ok"
