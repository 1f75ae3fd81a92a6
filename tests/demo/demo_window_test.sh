#!/usr/bin/env bash
# Starts the real fog_alpha_demo on the X server that DISPLAY names and
# checks its window from outside, as a user would see it: the title and size,
# the fog keys, the quit keys, and texture files that are missing or damaged.
#
# Usage: demo_window_test.sh CASE DEMO WRITE_TEXTURE_SET FIND_WINDOW
#   CASE               title_and_size, fog_keys, quit_keys or bad_textures
#   DEMO               the fog_alpha_demo executable
#   WRITE_TEXTURE_SET  the tool that writes a texture set into a directory
#   FIND_WINDOW        the tool that finds the window of a process
#
# Screenshots are taken from the screen, so a window must lie on it and not
# be covered: GLUT places windows at (-1, -1), where the other GL tests open
# theirs too (no larger than 1000 x 500), so the cases that take screenshots
# move their window below that, each case to a place of its own.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 CASE DEMO WRITE_TEXTURE_SET FIND_WINDOW" >&2
  exit 2
fi
case_name=$1
demo=$2
write_texture_set=$3
find_window=$4
convert=/usr/bin/convert
compare=/usr/bin/compare
import=/usr/bin/import
title='...Fog, Alpha Masking & Blending...'

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: run the GL tests under an X server, e.g. scripts/with-xvfb ctest -L gl"

work=$(mktemp -d)
demo_pid=
window=
cleanup() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# start_demo SET: starts the demo in a new directory holding texture set SET
# and waits for its window; sets demo_pid and window.
start_demo() {
  local dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  "$write_texture_set" "$dir" "$1" || fail "cannot write texture set $1"
  (cd "$dir" && exec "$demo") &
  demo_pid=$!
  wait_until 60 demo_window_found || fail "no window appeared for texture set $1"
}

demo_window_found() {
  window=$("$find_window" "$demo_pid") || return 1
}

# place_window X Y: moves the window so that no other test's window covers it.
place_window() {
  xdotool windowmove --sync "$window" "$1" "$2" || fail "cannot move the window"
}

# send_key KEY: a key press and release, sent to the window itself, so that
# no focus is needed. xdotool's complaints are dropped: a quit key ends the
# demo before the release can reach its window, and the tests look at what
# the key did instead.
send_key() {
  xdotool key --window "$window" "$1" 2>/dev/null || true
}

# shot FILE: a screenshot of the window, as PNG.
# (xwd would look at every window on the screen, and fail when another test's
# window goes meanwhile; import reads this window alone.)
shot() {
  "$import" -window "$window" "png:$1" 2>"$work/shot.err" ||
    fail "cannot capture the window $window of process $demo_pid ($(demo_state)): $(cat "$work/shot.err")"
}

# Whether the demo still runs, or how it ended.
demo_state() {
  if kill -0 "$demo_pid" 2>/dev/null; then
    echo "running"
  else
    local status=0
    wait "$demo_pid" || status=$?
    echo "ended with status $status"
  fi
}

# mean_of FILE GEOMETRY FX: the mean of the expression FX over a part of FILE.
mean_of() {
  "$convert" "$1" -crop "$2" +repage -fx "$3" -format '%[fx:mean]' info:
}

# The distant floor: a strip just in front of its far edge, left of the trees,
# 60 to 80 units away. Its distance from the fog colour 0.8, channel by channel.
grey_gap() {
  mean_of "$1" 100x10+40+268 'abs(u-0.8)'
}

# differing_pixels A B
differing_pixels() {
  "$compare" -metric AE "$1" "$2" null: 2>&1 || true
}

# wait_until SECONDS COMMAND...: retries COMMAND every 0.2 s until it
# succeeds; fails when it has not within SECONDS of the clock (a bound
# against hangs), however long each try takes on a busy machine.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  while ! "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# quit_with KEY: sends KEY and expects the demo to end with status 255.
quit_with() {
  send_key "$1"
  wait_until 30 demo_ended || fail "the demo still runs 30 s after '$1'"
  local status=0
  wait "$demo_pid" || status=$?
  demo_pid=
  [ "$status" -eq 255 ] || fail "'$1' ended the demo with status $status, not 255"
}

demo_ended() { ! kill -0 "$demo_pid" 2>/dev/null; }

float_less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Predicates for wait_until; each takes a fresh screenshot.
floor_drawn() {
  shot "$work/now.png"
  float_less 0.5 "$(grey_gap "$work/now.png")"
}
fogged_against() {  # REFERENCE_GAP: the distant floor at most half as far from grey
  shot "$work/now.png"
  float_less "$(grey_gap "$work/now.png")" "$(awk -v g="$1" 'BEGIN { print g / 2 }')"
}
same_as() {  # FILE
  shot "$work/now.png"
  [ "$(differing_pixels "$1" "$work/now.png")" = 0 ]
}
scene_drawn() {  # the white sky in the top left corner, the darker floor at the bottom
  shot "$work/now.png"
  float_less 0.99 "$(mean_of "$work/now.png" 16x16+0+0 u)" &&
    float_less "$(mean_of "$work/now.png" 640x40+0+440 u)" 0.9
}

case $case_name in
  title_and_size)
    start_demo full
    name=$(xdotool getwindowname "$window")
    [ "$name" = "$title" ] || fail "the window's title is '$name'"
    size=$(xdotool getwindowgeometry "$window" | awk '/Geometry:/ { print $2 }')
    [ "$size" = 640x480 ] || fail "the window is $size"
    quit_with q
    ;;

  fog_keys)
    start_demo full
    place_window 0 520
    wait_until 60 floor_drawn || fail "the floor was not drawn"
    shot "$work/clear.png"
    clear_gap=$(grey_gap "$work/clear.png")
    for keys in "f g" "F G"; do
      set -- $keys
      send_key "$1"
      wait_until 30 fogged_against "$clear_gap" || fail "'$1' did not make the distant floor greyer"
      send_key "$2"
      wait_until 30 same_as "$work/clear.png" || fail "'$2' did not bring back the picture without fog"
    done
    quit_with q
    ;;

  quit_keys)
    for key in q Q; do
      start_demo full
      quit_with "$key"
    done
    ;;

  bad_textures)
    for set in none damaged; do
      start_demo "$set"
      place_window 640 520
      wait_until 60 scene_drawn || fail "nothing was drawn with texture set $set"
      sleep 1
      kill -0 "$demo_pid" 2>/dev/null || fail "the demo stopped with texture set $set"
      wait_until 30 scene_drawn || fail "the drawing stopped with texture set $set"
      quit_with q
    done
    ;;

  *)
    fail "unknown case"
    ;;
esac
echo "PASS ($case_name)"
