#!/usr/bin/env bash
# Runs korvane in a real window on a private X server and checks what a user would see and
# hear: the window's size and anaglyph colours, sound reaching the audio output, and Escape
# ending the program with the SRAM saved.
#   window_run.sh KORVANE ROM WORKDIR
set -euo pipefail
korvane=$1
rom=$2
work=$3

fail() {
  echo "e2e: $*" >&2
  exit 1
}

for tool in Xvfb xdotool import convert xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup)"
done

# A private X server on the first free display number.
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

# Draw in software: the GL drivers an accelerated renderer loads on the X server keep
# allocations that a leak-checking build reports once they are unloaded.
export SDL_RENDER_DRIVER=software
export SDL_FRAMEBUFFER_ACCELERATION=0

# SDL's disk driver stands in for a sound card: what the device plays lands in a file.
export SDL_AUDIODRIVER=disk
export SDL_DISKAUDIOFILE="$work/audio.raw"

"$korvane" -s "$work/save.srm" "$rom" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
emu=$!

window=""
for _ in $(seq 100); do
  # By its class: xdotool cannot match a title that the window system holds as UTF-8.
  window=$(xdotool search --onlyvisible --pid $emu --classname '^korvane$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 $emu 2>/dev/null || fail "korvane ended early: $(cat "$work/korvane.err")"
  sleep 0.1
done
[ -n "$window" ] || fail "no korvane window appeared"
title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
[ "$title" = "Korvane" ] || fail "the window is titled '$title', not Korvane"

sleep 2
import -window "$window" "$work/capture.png"
size=$(identify -format '%wx%h' "$work/capture.png")
[ "$size" = "768x448" ] || fail "window content is $size, expected 768x448"
left=$(convert "$work/capture.png" -format '%[fx:int(255*p{100,224}.r)],%[fx:int(255*p{100,224}.g)],%[fx:int(255*p{100,224}.b)]' info:)
right=$(convert "$work/capture.png" -format '%[fx:int(255*p{660,224}.r)],%[fx:int(255*p{660,224}.g)],%[fx:int(255*p{660,224}.b)]' info:)
[ "$left" = "255,0,0" ] || fail "left half shows $left, expected red 255,0,0"
[ "$right" = "0,255,255" ] || fail "right half shows $right, expected cyan 0,255,255"

[ -s "$work/audio.raw" ] || fail "the audio output received no samples"
if cmp -s -n "$(stat -c %s "$work/audio.raw")" "$work/audio.raw" /dev/zero; then
  fail "the audio output received only silence"
fi

xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool keydown --window "$window" Escape 2>/dev/null
sleep 0.5
xdotool keyup --window "$window" Escape 2>/dev/null || true

status=0
for _ in $(seq 100); do
  kill -0 $emu 2>/dev/null || break
  sleep 0.1
done
if kill -0 $emu 2>/dev/null; then
  fail "korvane did not end on Escape"
fi
wait $emu || status=$?
emu=""
[ "$status" -eq 0 ] || fail "korvane ended with status $status: $(cat "$work/korvane.err")"
[ -f "$work/save.srm" ] || fail "no SRAM was saved"
[ "$(stat -c %s "$work/save.srm")" -eq 16777216 ] || fail "the SRAM file is not 16 MiB"
[ "$(od -An -tu1 -N1 "$work/save.srm" | tr -d ' ')" = "7" ] || fail "the SRAM does not hold the byte the cartridge wrote"
echo "e2e: ok"
