#!/usr/bin/env bash
# The player's window features as a user meets them, in real windows on a private X server
# with a window manager: the side-by-side view, resizing with the aspect kept, fullscreen,
# a silent pause, frame advance, and a key moved by a configuration file.
#   player_run.sh KORVANE WINDOW_TEST_ROM PLAYER_TEST_ROM WORKDIR
# WINDOW_TEST_ROM shows full intensity in the left half of the left eye and the right half
# of the right eye; PLAYER_TEST_ROM shows its frame count and the game pad's bits as bands.
set -euo pipefail
player_rom=$3
XVFB_SCREEN=1920x1080x24
source "$(dirname "$0")/x_session.sh" "$1" "$2" "$4"
window_rom=$rom

for tool in openbox xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup)"
done

start_x_server
# Fullscreen is the window manager's business.
openbox --config-file /dev/null >"$work/openbox.log" 2>&1 &
wm=$!
trap 'kill $xvfb $wm 2>/dev/null || true; [ -n "${emu:-}" ] && kill -9 $emu 2>/dev/null || true' EXIT
sleep 1
# No configuration file of the user's.
export XDG_CONFIG_HOME="$work/config-home"

start() {
  "$korvane" -s "$work/save.srm" "$@" </dev/null >"$work/korvane.out" 2>"$work/korvane.err" &
  emu=$!
  wait_for_window
  sleep 1.5
}

# "r,g,b" of pixel X,Y of a capture.
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

expect_pixel() {  # FILE X Y COLOUR WHAT
  local got
  got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || fail "$5: pixel $2,$3 is $got, expected $4"
}

size_of() {
  xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'
}

red=255,0,0
black=0,0,0

# Side by side: the left eye's picture left, the right eye's right, at scale 2.
start --display side-by-side "$window_rom"
import -window "$window" "$work/sbs.png"
[ "$(identify -format '%wx%h' "$work/sbs.png")" = "1536x448" ] || fail "side-by-side window is $(identify -format '%wx%h' "$work/sbs.png")"
expect_pixel "$work/sbs.png" 100 224 $red "left eye, left half"
expect_pixel "$work/sbs.png" 600 224 $black "left eye, right half"
expect_pixel "$work/sbs.png" 868 224 $black "right eye, left half"
expect_pixel "$work/sbs.png" 1368 224 $red "right eye, right half"

# Resized: the largest whole scale that fits (1: 768 x 224 at 116,238), black bars around.
xdotool windowsize --sync "$window" 1000 700 2>/dev/null || xdotool windowsize "$window" 1000 700
sleep 1
import -window "$window" "$work/resized.png"
[ "$(identify -format '%wx%h' "$work/resized.png")" = "1000x700" ] || fail "resized window is $(identify -format '%wx%h' "$work/resized.png")"
expect_pixel "$work/resized.png" 500 200 $black "bar above"
expect_pixel "$work/resized.png" 500 500 $black "bar below"
expect_pixel "$work/resized.png" 50 350 $black "bar left"
expect_pixel "$work/resized.png" 150 350 $red "left eye in the resized window"
expect_pixel "$work/resized.png" 400 350 $black "left eye's dark half in the resized window"
expect_pixel "$work/resized.png" 850 350 $red "right eye in the resized window"
for y in 239 461; do
  expect_pixel "$work/resized.png" 150 $y $red "picture edge at y=$y"
done

# F11: the whole screen, the picture centred at the largest whole scale (2: 1536 x 448).
xdotool key --window "$window" F11
sleep 1.5
[ "$(size_of)" = "1920x1080" ] || fail "after F11 the window is $(size_of), not the screen's 1920x1080"
import -window root "$work/fullscreen.png"
expect_pixel "$work/fullscreen.png" 100 540 $black "bar left of the fullscreen picture"
expect_pixel "$work/fullscreen.png" 292 540 $red "fullscreen left eye"
expect_pixel "$work/fullscreen.png" 1560 540 $red "fullscreen right eye"
expect_pixel "$work/fullscreen.png" 292 300 $black "bar above the fullscreen picture"
xdotool key --window "$window" F11
sleep 1
[ "$(size_of)" != "1920x1080" ] || fail "a second F11 did not leave fullscreen"

# P silences the cartridge's tone (the device plays on, silence); a second P brings it back.
xdotool key --window "$window" p
sleep 0.5
stopped=$(audio_size)
sleep 1.5
paused=$(audio_size)
[ $((paused - stopped)) -gt 96000 ] || fail "the audio device stopped playing while paused"
audio_silent "$stopped" "$paused" || fail "the pause was not silent (bytes $stopped to $paused)"
xdotool key --window "$window" p
sleep 1
audio_silent "$paused" "$(audio_size)" && fail "no sound after the pause"
quit_with_escape

# The frame count the player test cartridge shows: bit i at x = 16 i + 8.
frame_count() {
  import -window "$window" "$work/count.png"
  local count=0
  for bit in 0 1 2 3 4 5 6 7; do
    if [ "$(pixel "$work/count.png" $((16 * bit + 8)) 224)" = $red ]; then
      count=$((count | (1 << bit)))
    fi
  done
  echo $count
}

# P pauses (the count stands, the title says so); each Backslash shows exactly one frame more.
start "$player_rom"
xdotool key --window "$window" p
sleep 0.5
first=$(frame_count)
sleep 0.5
[ "$(frame_count)" = "$first" ] || fail "the frame count moved while paused"
xprop -id "$window" WM_NAME | grep -q "PLAYER TEST.*paused" || fail "title while paused: $(xprop -id "$window" WM_NAME)"
for step in 1 2 3; do
  xdotool key --window "$window" backslash
  sleep 0.4
  got=$(frame_count)
  [ "$got" = $(((first + step) % 256)) ] || fail "after $step frame advances the count is $got, expected $(((first + step) % 256))"
done
xdotool key --window "$window" p
sleep 0.5
[ "$(frame_count)" != $(((first + 3) % 256)) ] || fail "the game did not run on after the second P"
quit_with_escape

# A configuration file moves left-up from W to Q: the game pad bit (SDHR bit 3, band 11 at
# x = 392 + 16 * 11) follows Q and no longer W.
mkdir -p "$work/config-home/korvane"
printf '[keys]\nleft-up = "Q"\n' >"$work/config-home/korvane/config.toml"
start "$player_rom"
left_up_x=$((392 + 16 * 11))
xdotool keydown --window "$window" q
sleep 0.5
import -window "$window" "$work/remapped.png"
xdotool keyup --window "$window" q
expect_pixel "$work/remapped.png" $left_up_x 224 $red "left-up while Q is held"
xdotool keydown --window "$window" w
sleep 0.5
import -window "$window" "$work/unmapped.png"
xdotool keyup --window "$window" w
expect_pixel "$work/unmapped.png" $left_up_x 224 $black "left-up while W is held"
quit_with_escape
echo "e2e: ok"
