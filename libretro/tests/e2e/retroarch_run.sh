#!/usr/bin/env bash
# Runs Debian's RetroArch with the Korvane core on a private X server for a number of frames,
# as a player would start it, and leaves what it produced in WORKDIR: the screenshot it takes
# at the end (shot.png), the save file it writes (saves/NAME.srm), the sound its audio driver
# played (audio.raw: 16-bit stereo from SDL's disk driver) and its log (retroarch.log).
# RetroArch gets a configuration file and a home of its own in WORKDIR, so nothing of the
# user's is read or changed, and its notifications stay off the screenshot; it finds the core's .info file as in an installation, the core's
# directory being its cores directory. A save file already in WORKDIR/saves is loaded, as RetroArch does.
#   retroarch_run.sh CORE ROM WORKDIR FRAMES [SETTINGS]
# SETTINGS are lines added to RetroArch's configuration, such as 'savestate_auto_save = "true"'.
set -euo pipefail
core=$1
rom=$2
work=$3
frames=$4
settings=${5:-}

source "$(dirname "$0")/../../../cli/tests/e2e/x_session.sh" "$core" "$rom" "$work"
command -v retroarch >/dev/null || fail "retroarch is missing (run scripts/setup)"

mkdir -p "$work/home" "$work/saves" "$work/states" "$work/system" "$work/shots" "$work/info"
# RetroArch keeps a cache beside the .info files it reads: a copy keeps it out of the sources.
cp "$(dirname "$0")/../../korvane_libretro.info" "$work/info/"
cat >"$work/retroarch.cfg" <<CONFIG
video_driver = "gl"
video_scale = "1.000000"
video_smooth = "false"
video_fullscreen = "false"
video_vsync = "false"
audio_driver = "sdl2"
audio_sync = "true"
input_driver = "x"
input_joypad_driver = "null"
menu_driver = "rgui"
pause_nonactive = "false"
config_save_on_exit = "false"
core_options_path = "$work/retroarch-core-options.cfg"
libretro_directory = "$(cd "$(dirname "$core")" && pwd)"
libretro_info_path = "$work/info"
savefile_directory = "$work/saves"
savestate_directory = "$work/states"
system_directory = "$work/system"
screenshot_directory = "$work/shots"
content_history_path = "$work/history.lpl"
history_list_enable = "false"
video_font_enable = "false"
menu_enable_widgets = "false"
$settings
CONFIG

start_x_server

# A core built with the sanitizers needs their runtimes loaded before anything else in
# RetroArch, which is not built with them. Leak checking stays off: RetroArch's own
# allocations are not the core's (the tests that load the core themselves check its leaks).
sanitizer_env=()
runtimes=$(ldd "$core" | awk '/lib(asan|ubsan)\.so/ { print $3 }' | paste -sd: -)
if [ -n "$runtimes" ]; then
  sanitizer_env=(LD_PRELOAD="$runtimes" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
fi

# What RetroArch plays goes to the file of the X session's SDL disk audio driver.
status=0
env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_RUNTIME_DIR="$work/home" DISPLAY="$DISPLAY" \
  SDL_AUDIODRIVER="$SDL_AUDIODRIVER" SDL_DISKAUDIOFILE="$SDL_DISKAUDIOFILE" "${sanitizer_env[@]}" \
  timeout 120 retroarch --config="$work/retroarch.cfg" --verbose -L "$core" "$rom" \
  --max-frames="$frames" --max-frames-ss --max-frames-ss-path="$work/shot.png" \
  </dev/null >"$work/retroarch.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "retroarch ended with status $status: $(tail -n 5 "$work/retroarch.log")"
[ -s "$work/shot.png" ] || fail "retroarch took no screenshot: $(tail -n 5 "$work/retroarch.log")"
