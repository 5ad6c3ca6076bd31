#!/usr/bin/env bash
# The start-up benchmark (run by hand; not a test). On a virtual display
# (Xvfb, no window manager, no compositor) it starts, turn about, the
# launcher on the demo (the client already current) and a bare GTK window of
# the launcher window's size, ROUNDS times each, and measures:
#   - the time to the first visible window (startup_watch: the window mapped
#     and drawn), for both, and their ratio;
#   - the time to the launcher's first composed frame (its log line);
#   - the resident memory of the launcher and its helper processes once idle
#     without a page (RSS summed over the process tree, and PSS);
#   - the time from a click on the server button to the server page painted
#     (the launcher's log line);
#   - console mode: the time to its first status line, and whether the web
#     engine or GTK was loaded into it then.
# Prints the medians against the goals.
#   bench/startup/run.sh [build dir (default build)] [work dir (default /tmp/startup_bench)] [rounds (7)]
#   bench/startup/run.sh --summary [work dir]   the table of an earlier run again
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
median() { { grep -v nan || true; } | sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
# The table of the figures in $work (one line per round in launcher.txt,
# bare.txt, console.txt).
summary() {
  local rounds ww wh
  rounds=$(wc -l <"$work/launcher.txt")
  read -r ww wh <"$work/size.txt"
  col() { awk -v c="$2" '{print $c}' "$work/$1.txt" | median; }
  l_visible=$(col launcher 1) l_frame=$(col launcher 2) l_rss=$(col launcher 3) l_pss=$(col launcher 4) l_page=$(col launcher 5)
  b_visible=$(col bare 1) b_rss=$(col bare 2)
  c_line=$(col console 1)
  c_web=$(awk '$2 != 0 {n++} END {print n + 0}' "$work/console.txt")
  c_gtk=$(awk '$3 != 0 {n++} END {print n + 0}' "$work/console.txt")
  ratio=$(echo "$l_visible / $b_visible" | bc -l)
  verdict() { if [ "$(echo "$1" | bc -l)" = 1 ]; then echo met; else echo MISSED; fi; }
  printf '\nmedians of %d rounds (Xvfb, no window manager; raw figures in %s)\n' "$rounds" "$work"
  printf '  launcher: first visible window %.3f s, first composed frame (log) %s s\n' "$l_visible" "$l_frame"
  printf '  bare GTK window %dx%d: first visible %.3f s, RSS %d MB\n' "$ww" "$wh" "$b_visible" $((b_rss / 1024))
  printf '\n%-52s %-14s %-26s %s\n' "goal" "limit" "measured" "verdict"
  printf '%-52s %-14s %-26s %s\n' "first visible composed window vs bare GTK window" "<= 1.5 x" \
    "$(printf '%.2f x (%.3f / %.3f s)' "$ratio" "$l_visible" "$b_visible")" "$(verdict "$ratio <= 1.5")"
  printf '%-52s %-14s %-26s %s\n' "resident memory launcher + helpers, idle, no page" "<= 150 MB" \
    "$(printf '%d MB RSS (%d MB PSS)' $((l_rss / 1024)) $((l_pss / 1024)))" "$(verdict "$l_rss <= 150 * 1024")"
  if [ "$l_page" = nan ]; then
    printf '%-52s %-14s %-26s %s\n' "server button to page painted" "<= 300 ms" "not logged" "MISSED"
  else
    printf '%-52s %-14s %-26s %s\n' "server button to page painted" "<= 300 ms" \
      "$(printf '%.0f ms' "$(echo "$l_page * 1000" | bc -l)")" "$(verdict "$l_page <= 0.3")"
  fi
  printf '%-52s %-14s %-26s %s\n' "console mode start to first status line" "<= 0.2 s" \
    "$(printf '%.3f s, web engine in %d/%d' "$c_line" "$c_web" "$rounds")" \
    "$(verdict "$c_line <= 0.2 && $c_web == 0")"
  # GTK is linked into the launcher: mapped, but console mode never
  # initialises it (no display is opened).
  printf '  (console mode: GTK mapped, never initialised, in %d/%d runs)\n' "$c_gtk" "$rounds"
}
if [ "${1:-}" = --summary ]; then
  work=${2:-/tmp/startup_bench}
  summary
  exit 0
fi
build=$(cd "${1:-$top/build}" && pwd)
work=${2:-/tmp/startup_bench}
rounds=${3:-7}
bin=$build/bin
for p in VantorLauncher vantor-skin vantor-pack vantor-sync vantor-demo-client startup_watch startup_bare_window; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build it first (targets $p, dsetup, d3d9, xactengine3_7)" >&2; exit 2; }
done
for tool in Xvfb xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done
mkdir -p "$work"
demo=$work/demo launcher=$work/demo/launcher

# ---- the demo, installed once (console mode, no display) ----
if [ ! -f "$launcher/Games/VantorClient/AssetArchive.aidlt" ]; then
  echo "installing the demo client into $demo (once)"
  env -u DISPLAY -u WAYLAND_DISPLAY VANTOR_DEMO_DIR="$demo" VANTOR_DEMO_BIN="$bin" "$top/scripts/demo" --console \
    >"$work/demo-setup.log" 2>&1 || { echo "run.sh: scripts/demo failed:" >&2; tail -20 "$work/demo-setup.log" >&2; exit 1; }
fi

# ---- its services and the display ----
. "$top/bench/update_bench/nginx.sh"
port=$(free_port)
start_nginx "$work/nginx" "include /etc/nginx/mime.types; charset utf-8; server { listen 127.0.0.1:$port; root $demo/www; access_log off; }"
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/serverinfo.json" && break; sleep 0.1; done
# The demo's configuration on this server, with the Info lines the moments are read from.
sed -i -e "s#http://127.0.0.1:[0-9]*/#http://127.0.0.1:$port/#g" -e 's/^OutLogCondition=.*/OutLogCondition=1/' \
  "$launcher/Launcher.cfg"

for n in $(seq 50 99); do [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break; done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
cleanup() {
  [ -n "${running:-}" ] && stop_tree "$running"
  kill "$xvfb_pid" 2>/dev/null || true
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
export DISPLAY=":$n"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export XDG_CONFIG_HOME=$demo/home/config XDG_DATA_HOME=$demo/home/data VANTOR_DEMO_CLIENT_LOG=$work/client.log
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# ---- helpers ----
# A process and its descendants, the process first.
tree_of() {
  local all=$1 next=$1 kids p
  while [ -n "$next" ]; do
    kids=
    for p in $next; do kids="$kids $(cat /proc/$p/task/*/children 2>/dev/null || true)"; done
    next=$(echo $kids)
    all="$all $next"
  done
  echo $all
}
# kB of RSS and of PSS summed over a process tree.
rss_of() { local s=0 p; for p in $(tree_of "$1"); do s=$((s + $(awk '/^VmRSS/ {print $2}' /proc/$p/status 2>/dev/null || echo 0))); done; echo $s; }
pss_of() { local s=0 p; for p in $(tree_of "$1"); do s=$((s + $(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0))); done; echo $s; }
stop_tree() {
  local pids; pids=$(tree_of "$1")
  kill $pids 2>/dev/null || true
  for _ in $(seq 50); do kill -0 $pids 2>/dev/null || break; sleep 0.1; done
  kill -9 $pids 2>/dev/null || true
  running=
}
field() { awk -v k="$1" '$1 == k {print $2}' <<<"$2"; }
log_file() { ls -t "$launcher"/Log/*ErrorLog_VantorLauncher*.log 2>/dev/null | head -1; }
# The monotonic moment of the newest log line holding $1 after line $2; waits up to 15 s.
moment_after() {
  local text=$1 from=$2 line
  for _ in $(seq 150); do
    line=$(tail -n +"$((from + 1))" "$(log_file)" 2>/dev/null | grep -a "$text" | tail -1 || true)
    if [ -n "$line" ]; then sed -n 's/.*monotonic \([0-9.]*\).*/\1/p' <<<"$line"; return; fi
    sleep 0.1
  done
  echo nan
}
# $1 - $2, or nan when $1 is (a line that never came).
since() { if [ "$1" = nan ]; then echo nan; else echo "$1 - $2" | bc -l; fi; }
log_lines() { local f; f=$(log_file); [ -n "$f" ] && wc -l <"$f" || echo 0; }
: >"$work/launcher.txt"; : >"$work/bare.txt"; : >"$work/console.txt"
for round in $(seq "$rounds"); do
  # The launcher in its window.
  before=$(log_lines)
  out=$("$bin/startup_watch" window -- "$bin/VantorLauncher" --folder "$launcher")
  pid=$(field pid "$out"); running=$pid
  start=$(field start "$out"); visible=$(field visible "$out")
  read -r _ _ wx wy ww wh <<<"$(grep '^window' <<<"$out")"
  echo "$ww $wh" >"$work/size.txt"
  frame=$(moment_after "first composed frame" "$before")
  sleep 5  # the client is current: the run is ready and idle by then
  rss=$(rss_of "$pid"); pss=$(pss_of "$pid")
  # The server button (1037: 75 x 22 at 561,383 of the window at scale 1).
  before=$(log_lines)
  click=$("$bin/startup_watch" now)
  xdotool mousemove $((wx + 598)) $((wy + 394)) click 1
  painted=$(moment_after "server page painted" "$before")
  stop_tree "$pid"
  echo "$visible $(since "$frame" "$start") $rss $pss $(since "$painted" "$click")" >>"$work/launcher.txt"

  # The bare window of the same size.
  out=$("$bin/startup_watch" window -- "$bin/startup_bare_window" "$ww" "$wh")
  pid=$(field pid "$out"); running=$pid
  sleep 1
  echo "$(field visible "$out") $(rss_of "$pid")" >>"$work/bare.txt"
  stop_tree "$pid"

  # Console mode (the display is there; it must not be touched).
  out=$("$bin/startup_watch" line -- "$bin/VantorLauncher" --console --folder "$launcher")
  echo "$(field first-line "$out") $(field webkit-loaded "$out") $(field gtk-loaded "$out") $(field exit "$out")" \
    >>"$work/console.txt"
  echo "round $round: launcher $(tail -1 "$work/launcher.txt") | bare $(tail -1 "$work/bare.txt") | console $(tail -1 "$work/console.txt")"
done

summary
