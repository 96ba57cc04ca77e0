# Sourced by the end-to-end scripts with their arguments KORVANE ROM WORKDIR: a private X
# server, SDL's disk audio driver and ways to wait for korvane's window and to end it.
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

# Starts a private X server on the first free display number and exports DISPLAY; sets
# $xvfb to its process.
start_x_server() {
  exec 5> "$work/display"
  Xvfb -displayfd 5 -screen 0 "${XVFB_SCREEN:-1024x768x24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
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

  # SDL's disk driver stands in for a sound card: what the device plays lands in a file,
  # at the pace a real device would take it.
  export SDL_AUDIODRIVER=disk
  export SDL_DISKAUDIOFILE="$work/audio.raw"
}

# Waits for the window titled Korvane of process $emu and sets $window to it. The window is
# found by its class: xdotool cannot match a title the window system holds as UTF-8.
wait_for_window() {
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$emu" --classname '^korvane$' 2>/dev/null | head -n1 || true)
    if [ -n "$window" ]; then
      local title
      title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
      [ "$title" = "Korvane" ] || fail "the window is titled '$title', not Korvane"
      return 0
    fi
    if ! kill -0 "$emu" 2>/dev/null; then
      local status=0
      wait "$emu" || status=$?
      fail "korvane ended early with status $status: $(cat "$work/korvane.err")"
    fi
    sleep 0.1
  done
  fail "no window titled Korvane appeared"
}

# Holds Escape in the window and checks that korvane ends with status 0.
quit_with_escape() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool keydown --window "$window" Escape 2>/dev/null
  sleep 0.5
  # Through the server as well: xdotool sends keys to the focused window as real key presses,
  # and an Escape left down would end the next run at once.
  xdotool keyup --window "$window" Escape 2>/dev/null || xdotool keyup Escape
  for _ in $(seq 100); do
    kill -0 "$emu" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$emu" 2>/dev/null && fail "korvane did not end on Escape"
  local status=0
  wait "$emu" || status=$?
  emu=""
  [ "$status" -eq 0 ] || fail "korvane ended with status $status: $(cat "$work/korvane.err")"
}

# The size of the recorded audio so far, in bytes.
audio_size() {
  stat -c %s "$work/audio.raw"
}

# True when the recorded audio from byte $1 to byte $2 is all zero.
audio_silent() {
  local from=$1 to=$2
  cmp -s -n "$((to - from))" <(tail -c "+$((from + 1))" "$work/audio.raw") /dev/zero
}
