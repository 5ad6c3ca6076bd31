#!/usr/bin/env bash
# The speed cap's benchmark (run by hand; not a test). It packs a tree of
# incompressible files, serves it with nginx on loopback and runs
# vantor-sync --limit-rate over it into an empty folder, sampling every
# 0.25 s how many bytes vantor-sync's connections have received (the
# kernel's per-socket bytes_received, read with ss). It prints the highest
# rate over any 10 s window of the pass against the cap; the goal is at most
# 5 % above it (and, on an idle machine, not far below).
#   bench/update_bench/rate_cap.sh [build dir (default build)] [work dir (default /tmp/rate_cap)] [cap (2M)] [MiB (48)]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=${2:-/tmp/rate_cap}
cap=${3:-2M}
mib=${4:-48}
bin=$build/bin
for p in vantor-pack vantor-sync; do
  [ -x "$bin/$p" ] || { echo "rate_cap.sh: $bin/$p is missing; build it first" >&2; exit 2; }
done
command -v ss >/dev/null || { echo "rate_cap.sh: ss (iproute2) is missing" >&2; exit 2; }
mkdir -p "$work"

if [ ! -f "$work/www/client.vpk" ] || [ "$(cat "$work/tree.mib" 2>/dev/null)" != "$mib" ]; then
  echo "== packing $mib MiB of noise"
  rm -rf "$work/tree" "$work/www"
  mkdir -p "$work/tree/Data" "$work/www"
  for i in $(seq 8); do
    head -c $(( mib * 1024 * 1024 / 8 )) /dev/urandom >"$work/tree/Data/part$i.bin"
  done
  "$bin/vantor-pack" build "$work/tree" "$work/www/client.vpk" --version 1.0.0.1 --quiet
  echo "$mib" >"$work/tree.mib"
fi

. "$top/bench/update_bench/nginx.sh"
port=$(free_port)
start_nginx "$work/nginx" "server { listen 127.0.0.1:$port; root $work/www; access_log off; }"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/client.vpk" && break; sleep 0.1; done

rm -rf "$work/client"
python3 - "$bin/vantor-sync" "http://127.0.0.1:$port/client.vpk" "$work/client" "$cap" "$port" <<'PY'
import re, subprocess, sys, time
sync, url, client, cap_text, port = sys.argv[1:]
unit = {"k": 1024, "m": 1024 * 1024}.get(cap_text[-1].lower(), 1)
cap = int(cap_text.rstrip("kKmM")) * unit
proc = subprocess.Popen([sync, url, client, "--limit-rate", cap_text],
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
# Bytes each client socket (by its local port) had received when last seen;
# a connection that closes between two samples loses at most 0.25 s.
seen, samples, start = {}, [], time.monotonic()
while proc.poll() is None:
    out = subprocess.run(["ss", "-tinH", "state", "established", f"( dport = :{port} )"],
                         capture_output=True, text=True).stdout
    for local, received in re.findall(r"127\.0\.0\.1:(\d+)\s+127\.0\.0\.1:\d+.*?bytes_received:(\d+)", out, re.S):
        seen[local] = max(seen.get(local, 0), int(received))
    samples.append((time.monotonic() - start, sum(seen.values())))
    time.sleep(0.25)
if proc.returncode != 0:
    sys.exit(f"vantor-sync failed ({proc.returncode}): {proc.stderr.read().decode()[-2000:]}")
total_s, total_b = samples[-1]
worst, worst_at = 0.0, 0.0
for t0, b0 in samples:
    later = [(t, b) for t, b in samples if t0 + 10.0 <= t <= t0 + 10.5]
    if later:
        t1, b1 = later[0]
        rate = (b1 - b0) / (t1 - t0)
        if rate > worst: worst, worst_at = rate, t0
print(f"cap {cap} B/s; pass {total_s:.1f} s, {total_b} bytes received, mean {total_b / total_s:.0f} B/s")
if worst == 0.0:
    sys.exit("the pass lasted less than 10 s: give more MiB or a lower cap")
print(f"highest 10 s window (from {worst_at:.1f} s) {worst:.0f} B/s = {100 * worst / cap:.1f} % of the cap (goal at most 105 %): "
      f"{'met' if worst <= 1.05 * cap else 'MISSED'}")
PY
