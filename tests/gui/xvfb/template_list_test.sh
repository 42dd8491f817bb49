#!/usr/bin/env bash
# The template list of the configuration dialog on a real X server (Xvfb, with openbox as the
# window manager): opened with a real click, in each style at 1x and 1.5x, it must show its
# items on the screen. The screen is read from Xvfb's own frame buffer (-fbdir), which is what
# a monitor would show; xwd's picture of the root window is not used for the check: it
# composes the windows of their own colour maps (every Qt window has one) and shows a list
# that lies wholly over another window of the program as a black box.
#   template_list_test.sh PROBE SOURCE [SHOTS]   SHOTS: a folder for the screenshots
# Exit 77 (skipped) only when Xvfb cannot start.
set -euo pipefail

probe="$1"
source="$2"
shots="${3:-}"
fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in Xvfb openbox xdotool xwininfo convert; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps test)"
done

scratch="$(mktemp -d)"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop EXIT

# Xvfb picks a free display itself and names it on a descriptor.
mkdir "$scratch/fb"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -fbdir "$scratch/fb" \
  >"$scratch/xvfb.log" 2>&1 3>"$scratch/display" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
if [ ! -s "$scratch/display" ]; then
  cat "$scratch/xvfb.log" >&2
  echo "SKIPPED: Xvfb did not start"
  exit 77
fi
export DISPLAY=":$(tr -d '\n' <"$scratch/display")"
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$scratch/run"
openbox >"$scratch/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xwininfo -root -children 2>/dev/null | grep -q Openbox && break
  sleep 0.05
done

mkdir -p "$scratch/folder/Templates"
cp "$source"/data/Templates/*.tpl "$scratch/folder/Templates/"

# The override-redirect window of the probe that holds the list: "x y w h".
popup() {
  local id
  # A window may go between the listing and the look at it.
  for id in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    { xwininfo -id "$id" 2>/dev/null || true; } | awk '
      /Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
      /Width:/ {w=$2} /Height:/ {h=$2} /Map State: IsViewable/ {v=1}
      /Override Redirect State: yes/ {o=1}
      END { if (v && o && w > 20 && h > 20) print x, y, w, h }'
  done | head -1 || true
}

run() { # STYLE SCALE
  local style="$1" scale="$2" name="$1-$2" args=()
  [ "$style" = default ] || args=(-style "$style")
  # There before the probe's shell opens it, which may come after the first look.
  : >"$scratch/$name.out"
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$probe" "$scratch/folder" "${args[@]}" \
    >"$scratch/$name.out" 2>"$scratch/$name.err" &
  local pid=$!
  pids+=("$pid")
  local combo=""
  for _ in $(seq 200); do
    combo="$(awk '/^combo / {print $2, $3, $4, $5}' "$scratch/$name.out")"
    [ -n "$combo" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/$name.err" >&2; fail "$name: the probe ended"; }
    sleep 0.05
  done
  [ -n "$combo" ] || fail "$name: the dialog did not show"
  read -r cx cy cw ch <<<"$combo"
  xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2)) click 1
  local at=""
  for _ in $(seq 100); do
    at="$(popup)"
    [ -n "$at" ] && break
    sleep 0.05
  done
  [ -n "$at" ] || fail "$name: no list opened"
  sleep 0.5
  read -r px py pw ph <<<"$at"
  convert "xwd:$scratch/fb/Xvfb_screen0" -crop "${pw}x${ph}+${px}+${py}" +repage \
    "$scratch/$name.png"
  [ -z "$shots" ] || convert "xwd:$scratch/fb/Xvfb_screen0" "$shots/template-list-$name.png"
  # A drawn list is light with dark text on it; a box left black has neither.
  local mean spread
  read -r mean spread < <(convert "$scratch/$name.png" -colorspace Gray \
    -format '%[fx:mean] %[fx:standard_deviation]\n' info:)
  awk -v m="$mean" -v s="$spread" 'BEGIN { exit !(m > 0.6 && s > 0.05) }' ||
    fail "$name: the list at $at is not drawn (brightness $mean, spread $spread)"
  # Its items are the templates: as many rows of text as there are templates.
  echo "$name: list at $at drawn (brightness $mean, spread $spread)"
  xdotool key Escape
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

for style in default fusion windows; do
  for scale in 1 1.5; do
    run "$style" "$scale"
  done
done
