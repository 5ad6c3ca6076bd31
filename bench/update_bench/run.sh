#!/usr/bin/env bash
# The update benchmark (run by hand; not a test). It generates a client tree
# of about 1.5 GiB once, packs it with vantor-pack, serves it with nginx on
# loopback and measures, alternating, in several rounds:
#   (a) vantor-sync installing the tree into an empty folder (time, peak RSS)
#   (b) curl fetching the whole archive to /dev/null (the transfer limit)
#   (c) update_bench_decode: every entry decoded once from memory (the decode limit)
#   (v) the same with every file's MD5 computed as the installer checks it
#       (the decode-and-digest limit; (v) - (c) is what verification costs)
#   (i), (z) the zlib entries alone decoded with ISA-L's inflater (the
#       launcher's) and with zlib's own: the inflater's gain (goal 2.5 x)
#   (n) the install of (a) under eatmydata, which turns fsync, fdatasync and
#       syncfs into no-ops: (a) - (n) is what the syncs cost
#   (e) update_bench_write: every file of the tree created and filled from
#       memory (the write limit: what the kernel alone costs; on a virtual
#       machine whose fresh memory is slow to touch it can exceed (c))
#   (d) vantor-sync --repair over the installed tree beside md5sum over the
#       same files, page cache warm
# For (a) and (n) it also reads how long the machine's processors were busy
# (/proc/stat, every process: vantor-sync, nginx sending, the kernel's
# writeback threads): half of that is the least wall time two processors
# could have given that install, whatever its schedule.
# and then an incremental update that rewrites 1 % of the files, counting the
# ranges nginx served.
#   bench/update_bench/run.sh [build dir (default build)] [work dir (default /tmp/update_bench)] [rounds (3)]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=${2:-/tmp/update_bench}
rounds=${3:-3}
bin=$build/bin
for p in vantor-pack vantor-sync update_bench_gen update_bench_decode update_bench_write; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build it first" >&2; exit 2; }
done
command -v eatmydata >/dev/null || { echo "run.sh: eatmydata is missing; run scripts/setup" >&2; exit 2; }
mkdir -p "$work"

if [ ! -f "$work/tree.done" ]; then
  echo "== generating the tree in $work/tree"
  rm -rf "$work/tree"
  "$bin/update_bench_gen" "$work/tree"
  touch "$work/tree.done"
fi
mkdir -p "$work/www"
if [ ! -f "$work/www/client.vpk" ]; then
  echo "== packing"
  "$bin/vantor-pack" build "$work/tree" "$work/www/client.vpk" --version 1.0.0.1 --quiet
fi
ls -l "$work/www/client.vpk"

# nginx: one port without an access log (measurements), one with it (range counts).
. "$top/bench/update_bench/nginx.sh"
port=$(free_port)
logport=$(free_port)
prefix=$work/nginx
start_nginx "$prefix" "log_format ranges '\$request \$status \$http_range';
  server { listen 127.0.0.1:$port; root $work/www; access_log off; }
  server { listen 127.0.0.1:$logport; root $work/www; access_log $prefix/logs/access.log ranges; }"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/client.vpk" && break; sleep 0.1; done
url=http://127.0.0.1:$port/client.vpk

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }

files_list=$work/files.txt
(cd "$work/tree" && find . -type f -print0 | sort -z) >"$files_list"

echo "== rounds: $rounds (times in seconds)"
# (a)cpu: user + system seconds of vantor-sync: on a shared machine the
# wall times move with the load, its CPU time much less.
row() { printf '%-6s %8s %8s %8s %8s %8s %8s %8s %8s %8s %8s %10s %8s %8s\n' "$@"; }
row round "(a)sync" "(a)cpu" "(a)busy" "(n)nosync" "(n)cpu" "(n)busy" "(b)curl" "(c)dec" "(v)dec+md5" "(e)write" \
  "(a)RSS MiB" "(d)rep" md5sum
results=$work/rounds.txt
: >"$results"
# Busy seconds of all processors so far: user, nice, system, irq, softirq
# and steal ticks of /proc/stat.
busy_ticks() { awk '/^cpu /{print $2 + $3 + $4 + $7 + $8 + $9}' /proc/stat; }
ticks=$(getconf CLK_TCK)
# Installs the tree into an empty folder, after a whole tree was deleted (so
# that every install and (e) find the same kind of free memory); prints wall
# seconds, CPU seconds, peak RSS in MiB and the machine's busy seconds.
install_fresh() {
  rm -rf "$work/client"
  sync
  local t0 t1 rss_kib user sys b0 b1
  b0=$(busy_ticks)
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/rss.txt" "$@" "$bin/vantor-sync" "$url" "$work/client" >"$work/sync.log" 2>&1 \
    || { echo "vantor-sync failed:" >&2; tail "$work/sync.log" >&2; exit 1; }
  t1=$(now)
  b1=$(busy_ticks)
  read -r rss_kib user sys <"$work/rss.txt"
  echo "$(elapsed "$t0" "$t1") $(python3 -c "print(f'{$user + $sys:.2f}')") $(( rss_kib / 1024 ))" \
    "$(python3 -c "print(f'{($b1 - $b0) / $ticks:.2f}')")"
}
for r in $(seq "$rounds"); do
  t0=$(now); curl -s -o /dev/null "$url"; t1=$(now); b=$(elapsed "$t0" "$t1")
  c=$("$bin/update_bench_decode" "$work/www/client.vpk" | awk '{print $2}')
  v=$("$bin/update_bench_decode" "$work/www/client.vpk" --digest | awk '{print $2}')
  i=$("$bin/update_bench_decode" "$work/www/client.vpk" --isal | awk '{print $2}')
  z=$("$bin/update_bench_decode" "$work/www/client.vpk" --zlib | awk '{print $2}')
  rm -rf "$work/client" "$work/written"
  mkdir -p "$work/written"
  e=$("$bin/update_bench_write" "$work/www/client.vpk" "$work/written" | awk '{print $2}')
  rm -rf "$work/written"
  read -r n ncpu _ nbusy < <(install_fresh eatmydata)
  # What the install without syncs left dirty is written back here, not
  # during the next measurement.
  sync
  read -r a cpu rss abusy < <(install_fresh)
  t0=$(now); "$bin/vantor-sync" "$url" "$work/client" --repair >"$work/repair.log" 2>&1; t1=$(now)
  d=$(elapsed "$t0" "$t1")
  t0=$(now); (cd "$work/client" && xargs -0 md5sum <"$files_list" >/dev/null); t1=$(now)
  m=$(elapsed "$t0" "$t1")
  row "$r" "$a" "$cpu" "$abusy" "$n" "$ncpu" "$nbusy" "$b" "$c" "$v" "$e" "$rss" "$d" "$m"
  echo "$a $n $b $c $v $e $d $m $cpu $abusy $ncpu $nbusy $i $z" >>"$results"
done

# The goals, from the medians of the rounds: install at most 1.15 x the
# larger of the transfer limit and half of (decode-and-digest + write), the
# two processors' floor; repair at most 1.1 x md5sum.
python3 - "$results" <<'PY'
import statistics, sys
cols = list(zip(*[map(float, l.split()) for l in open(sys.argv[1]) if l.strip()]))
a, n, b, c, v, e, d, m, cpu, abusy, ncpu, nbusy, i, z = (statistics.median(x) for x in cols)
floor = max(b, (v + e) / 2)
print(f"medians: install {a:.3f}  without syncs {n:.3f}  curl {b:.3f}  decode {c:.3f}  decode+digest {v:.3f}  write {e:.3f}  repair {d:.3f}  md5sum {m:.3f}")
print(f"verification costs {v - c:.3f} s of one processor; the syncs cost {a - n:.3f} s ({100 * (a - n) / n:.1f} % of the install without them)")
print(f"install {a:.3f} s = {a / floor:.2f} x the floor {floor:.3f} s (goal 1.15): {'met' if a <= 1.15 * floor else 'MISSED'}")
print(f"repair {d:.3f} s = {d / m:.2f} x md5sum (goal 1.1): {'met' if d <= 1.1 * m else 'MISSED'}")
print(f"zlib entries: ISA-L {i:.3f} s, zlib {z:.3f} s = {z / i:.2f} x faster (goal 2.5): {'met' if z >= 2.5 * i else 'MISSED'}")
print(f"processors busy during the install: {abusy:.2f} s ({cpu:.2f} s of them vantor-sync's), "
      f"without syncs {nbusy:.2f} s ({ncpu:.2f} s); the floor counts {v + e:.2f} s")
print(f"  so two processors need at least {abusy / 2:.3f} s for it = {abusy / 2 / floor:.2f} x the floor "
      f"({nbusy / 2:.3f} s = {nbusy / 2 / floor:.2f} x without syncs)")
PY

echo "== incremental update: 1 % of the small files rewritten"
cp -a "$work/tree" "$work/tree2"
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true; rm -rf "$work/tree2"' EXIT
"$bin/update_bench_gen" "$work/tree2" --touch 1 7 >"$work/touched.txt"
"$bin/vantor-pack" build "$work/tree2" "$work/www/client2.vpk" --version 1.0.0.2 --quiet
: >"$prefix/logs/access.log"
t0=$(now)
"$bin/vantor-sync" "http://127.0.0.1:$logport/client2.vpk" "$work/client" >"$work/incr.log" 2>&1
t1=$(now)
sleep 0.5  # nginx writes the last log line after the answer
ranges=$(grep -c 'bytes=' "$prefix/logs/access.log" || true)
echo "touched $(wc -l <"$work/touched.txt") files; $ranges range requests (header + list + files); $(elapsed "$t0" "$t1") s"
rm -f "$work/www/client2.vpk"
