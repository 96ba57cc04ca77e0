#!/usr/bin/env bash
# Runs a cartridge that sits in bit-string instructions of several seconds each in a real
# window, and ends it there twice: with a close request, as a window manager's close button
# sends, and with Escape held. Each time korvane must end within DEADLINE milliseconds (half a
# second) with status 0 and the SRAM the cartridge marked saved.
#   window_stop.sh KORVANE ROM WORKDIR CLOSE_REQUEST DEADLINE
set -euo pipefail
source "$(dirname "$0")/x_session.sh"
close_request=$4
deadline=$5
start_x_server

now_ms() {
  date +%s%3N
}

for ending in close escape; do
  # A loaded save of 2 KiB: the time measured is the stop's, not a 16 MiB write to the disk.
  head -c 2048 /dev/zero | tr '\0' '\021' >"$work/save.srm"
  "$korvane" -s "$work/save.srm" "$rom" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
  emu=$!
  wait_for_window
  sleep 1  # well inside the first string
  if [ "$ending" = close ]; then
    start=$(now_ms)
    "$close_request" "$window" || fail "the close request could not be sent"
  else
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    start=$(now_ms)
    xdotool keydown --window "$window" Escape 2>/dev/null
  fi
  for _ in $(seq 500); do
    kill -0 "$emu" 2>/dev/null || break
    sleep 0.01
  done
  took=$(($(now_ms) - start))
  [ "$ending" = escape ] && xdotool keyup --window "$window" Escape 2>/dev/null || true
  kill -0 "$emu" 2>/dev/null && fail "korvane did not end on $ending"
  status=0
  wait "$emu" || status=$?
  emu=""
  [ "$status" -eq 0 ] || fail "korvane ended with status $status on $ending: $(cat "$work/korvane.err")"
  [ "$took" -le "$deadline" ] || fail "korvane took $took ms to end on $ending"
  [ -f "$work/save.srm" ] || fail "no SRAM was saved on $ending"
  [ "$(od -An -tx1 -N1 "$work/save.srm" | tr -d ' ')" = "a5" ] ||
    fail "the SRAM does not hold the byte the cartridge wrote ($ending)"
  echo "e2e: $ending ended the run in $took ms"
done
echo "e2e: ok"
