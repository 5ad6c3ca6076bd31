#!/usr/bin/env bash
# The mirror benchmark (run by hand; not a test). Packs a tree of random
# files once and serves it from two nginx processes on loopback, every
# answer capped at the same rate (limit_rate), then times vantor-sync
# installing it into an empty folder:
#   (1) from one address
#   (2) from two addresses (--mirror): the throughput against (1)
#   (3) from two addresses, the mirror's nginx killed half-way through the
#       time (2) took: the time against a pass on one healthy address (1)
#   bench/mirror_bench/run.sh [build dir (default build)] [work dir (default /tmp/mirror_bench)] [rate (4m)] [MiB (64)]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=${2:-/tmp/mirror_bench}
rate=${3:-4m}
mib=${4:-64}
bin=$build/bin
for p in vantor-pack vantor-sync; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build it first" >&2; exit 2; }
done
mkdir -p "$work/tree" "$work/www"
if [ ! -f "$work/www/client.vpk" ]; then
  for i in $(seq 1 "$((mib / 4))"); do head -c $((4 << 20)) /dev/urandom >"$work/tree/part$i.bin"; done
  "$bin/vantor-pack" build "$work/tree" "$work/www/client.vpk" --version 1.0.0.1 --quiet
fi
size=$(stat -c %s "$work/www/client.vpk")

. "$top/bench/update_bench/nginx.sh"
# Starts nginx on a free port serving the archive at $rate; sets $port and $pid.
serve_capped() {
  local name=$1
  port=$(free_port)
  start_nginx "$work/nginx-$name" "server { listen 127.0.0.1:$port; root $work/www; access_log off; limit_rate $rate; }"
  pid=$nginx_pid
  for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/client.vpk" && return; sleep 0.1; done
  echo "run.sh: nginx $name did not come up" >&2; exit 2
}

# Installs into a fresh folder; prints the seconds it took.
install() {
  rm -rf "$work/client"
  local start end
  start=$(date +%s.%N)
  "$bin/vantor-sync" "$@" "$work/client" --give-up 30 >/dev/null 2>"$work/sync.err" ||
    { echo "run.sh: vantor-sync failed:" >&2; cat "$work/sync.err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

serve_capped a; a=http://127.0.0.1:$port/client.vpk
serve_capped b; b=http://127.0.0.1:$port/client.vpk; b_pid=$pid
one=$(install "$a")
two=$(install "$a" --mirror "$b")
half=$(echo "$two / 2" | bc -l)
( sleep "$half"; kill "$b_pid" ) &
killed=$(install "$a" --mirror "$b")
wait $! 2>/dev/null || true

mib_s() { echo "scale=2; $size / $1 / 1048576" | bc; }
printf 'archive %d bytes, every answer capped at %s/s\n' "$size" "$rate"
printf '(1) one address:                   %6.2f s  %6s MiB/s\n' "$one" "$(mib_s "$one")"
printf '(2) two addresses:                 %6.2f s  %6s MiB/s  (x%s of one)\n' "$two" "$(mib_s "$two")" \
  "$(echo "scale=2; $one / $two" | bc)"
printf '(3) two, one killed at %5.2f s:    %6.2f s  (x%s the time of one healthy address)\n' "$half" "$killed" \
  "$(echo "scale=2; $killed / $one" | bc)"
