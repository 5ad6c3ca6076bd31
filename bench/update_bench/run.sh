#!/usr/bin/env bash
# The update benchmark (run by hand as root; not a test). It generates a
# client tree of about 1.5 GiB once, packs it with vantor-pack and, once
# more, with `tar -c | pigz` (both cached in the work dir), serves both with
# nginx and the tree itself with an rsync daemon, all on loopback, and
# measures, alternating, in several rounds:
#   (a) vantor-sync installing the tree into an empty folder (time, peak RSS)
#   (b) curl fetching the whole archive to /dev/null (the transfer limit)
#   (c) update_bench_decode: every entry decoded once from memory (the decode limit)
#   (v) the same with every file's MD5 computed as the installer checks it
#       (the decode-and-digest limit; (v) - (c) is what verification costs)
#   (i), (z) the zlib entries alone decoded with ISA-L's inflater (the
#       launcher's) and with zlib's own: the inflater's gain
#   (n) the install of (a) under eatmydata, which turns fsync, fdatasync and
#       syncfs into no-ops: (a) - (n) is what the syncs cost
#   (e) update_bench_write: every file of the tree created and filled from
#       memory (the write limit: what the kernel alone costs; on a virtual
#       machine whose fresh memory is slow to touch it can exceed (c)),
#   (E) and the time until those bytes are on the disk (one sync of the file
#       system after the last file): writing and the disk's writeback one
#       after the other; (E) - (e) is what the disk takes for the tree
#   (d) vantor-sync --repair over the installed tree beside md5sum over the
#       same files, page cache warm
#   (u) vantor-sync updating that install to a second tree in which 1 % of
#       the small files were rewritten (through nginx's logging port: the
#       ranges it served are counted)
#   (r) the rsync daemon's tree fetched into an empty folder with
#       `rsync -a --whole-file` (rsync's own whole-file checks),
#   (S) the same copy and a sync of its file system after it (rsync made as
#       durable as the install), and
#   (R) that copy brought to the second tree by rsync's delta transfer
#   (p) `curl | pigz -d | tar -x` of the tree into an empty folder
#   (w) the install of (a) right after 1.5 GiB were written, unsynced, to a
#       file on the same file system (another program's dirty pages that the
#       install's syncs may have to wait for); (a) is the quiet install
#   (A), (N) the installs of (a) and (n) into a sparse ext4 image (default
#       mkfs.ext4 options, so with a journal) loop-mounted in the work dir
# Every fresh contender starts after its target was deleted and `sync` ran,
# so that each finds the same kind of free memory; rsync and tar sync
# nothing, vantor-sync syncs what it installed.
# For (a) and (n) it also reads how long the machine's processors were busy
# (/proc/stat, every process: vantor-sync, nginx sending, the kernel's
# writeback threads): half of that is the least wall time two processors
# could have given that install, whatever its schedule.
# After the rounds, md5_bench's digest of a tree of 20,000 files of the
# install's size mix, multi-buffer (the installer's) against OpenSSL's
# single-stream MD5, once (Google Benchmark repeats it itself).
# It ends with the medians of the rounds and a summary: each goal, the
# figure measured and whether it was met.
# Needs eatmydata, rsync, pigz, e2fsprogs and mount's losetup (scripts/setup).
#   bench/update_bench/run.sh [build dir (default build)] [work dir (default /tmp/update_bench)] [rounds (3)]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=${2:-/tmp/update_bench}
rounds=${3:-3}
bin=$build/bin
for p in vantor-pack vantor-sync update_bench_gen update_bench_decode update_bench_write md5_bench; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build it first" >&2; exit 2; }
done
for p in eatmydata rsync pigz mkfs.ext4 losetup mountpoint; do
  command -v "$p" >/dev/null || { echo "run.sh: $p is missing; run scripts/setup" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run.sh: run it as root (it loop-mounts an ext4 image)" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)  # the daemons' configurations need it absolute

# What the run started, for cleanup (set as they start; the main shell only).
nginx_pid=
rsyncd_pid=
loopdev=
img=$work/ext4.img
mnt=$work/ext4
stop() { [ -z "$1" ] || { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }; }
cleanup() {
  stop "$nginx_pid"
  stop "$rsyncd_pid"
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || true; fi
  [ -z "$loopdev" ] || losetup -d "$loopdev" || true
  rm -rf "$work/tree2" "$work/dirty.bin" "$work/rsynced" "$work/untarred" "$img"
  rm -f "$work/www/client2.vpk"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
if [ ! -f "$work/www/tree.tar.gz" ]; then
  echo "== packing with tar | pigz"
  tar -C "$work/tree" -c . | pigz >"$work/www/tree.tar.gz.part"
  mv "$work/www/tree.tar.gz.part" "$work/www/tree.tar.gz"
fi
ls -l "$work/www/client.vpk" "$work/www/tree.tar.gz"

echo "== the second tree: 1 % of the small files rewritten"
rm -rf "$work/tree2"
cp -a "$work/tree" "$work/tree2"
"$bin/update_bench_gen" "$work/tree2" --touch 1 7 >"$work/touched.txt"
"$bin/vantor-pack" build "$work/tree2" "$work/www/client2.vpk" --version 1.0.0.2 --quiet

# nginx: one port without an access log (measurements), one with it (range counts).
. "$top/bench/update_bench/nginx.sh"
port=$(free_port)
logport=$(free_port)
prefix=$work/nginx
start_nginx "$prefix" "log_format ranges '\$request \$status \$http_range';
  server { listen 127.0.0.1:$port; root $work/www; access_log off; }
  server { listen 127.0.0.1:$logport; root $work/www; access_log $prefix/logs/access.log ranges; }"
# start_nginx put a trap of its own; ours stops nginx and everything else the run started.
trap cleanup EXIT
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/client.vpk" && break; sleep 0.1; done
url=http://127.0.0.1:$port/client.vpk
url2=http://127.0.0.1:$logport/client2.vpk
tgz_url=http://127.0.0.1:$port/tree.tar.gz

# The rsync daemon: both trees as read-only modules, loopback only, no
# chroot (so it needs no privilege beyond reading the trees).
rport=$(free_port)
rsyncd=$work/rsyncd
rm -rf "$rsyncd"; mkdir -p "$rsyncd"
cat >"$rsyncd/rsyncd.conf" <<CONF
pid file = $rsyncd/rsyncd.pid
log file = $rsyncd/rsyncd.log
use chroot = no
uid = $(id -u)
gid = $(id -g)
read only = yes
list = yes
[tree]
  path = $work/tree
[tree2]
  path = $work/tree2
CONF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rport" --config="$rsyncd/rsyncd.conf" &
rsyncd_pid=$!
for _ in $(seq 100); do rsync "rsync://127.0.0.1:$rport/" >/dev/null 2>&1 && break; sleep 0.1; done
rsync_url=rsync://127.0.0.1:$rport

# The ext4 image: sparse, room for two trees and the file system's own
# tables; default options, so the journal is on.
tree_bytes=$(du -sb "$work/tree" | cut -f1)
rm -f "$img"
truncate -s $(( (2 * tree_bytes >> 20) + 1024 ))M "$img"  # whole MiB: the loop device takes whole sectors
mkfs.ext4 -q -F "$img"
loopdev=$(losetup --find --show "$img")
mkdir -p "$mnt"
mount "$loopdev" "$mnt"
journal=no
dumpe2fs -h "$loopdev" 2>/dev/null | grep -q has_journal && journal=yes
echo "== ext4 image: $img, $(( $(stat -c %s "$img") >> 20 )) MiB sparse, on $loopdev, journal: $journal"
workfs=$(findmnt -no SOURCE,FSTYPE -T "$work" | tr -s ' ')
echo "== work dir's file system: $workfs"

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
# Busy seconds of all processors so far: user, nice, system, irq, softirq
# and steal ticks of /proc/stat.
busy_ticks() { awk '/^cpu /{print $2 + $3 + $4 + $7 + $8 + $9}' /proc/stat; }
ticks=$(getconf CLK_TCK)
# Runs a command (output to the log named first); prints its wall seconds,
# its CPU seconds (user + system: on a shared machine the wall times move
# with the load, the CPU time much less), its peak RSS in MiB and the
# machine's busy seconds meanwhile.
timed() {
  local log=$work/$1; shift
  local t0 t1 b0 b1 rss_kib user sys
  b0=$(busy_ticks)
  t0=$(now)
  /usr/bin/time -f '%M %U %S' -o "$work/time.txt" "$@" >"$log" 2>&1 \
    || { echo "run.sh: $* failed:" >&2; tail "$log" >&2; exit 1; }
  t1=$(now)
  b1=$(busy_ticks)
  read -r rss_kib user sys <"$work/time.txt"
  echo "$(elapsed "$t0" "$t1") $(python3 -c "print(f'{$user + $sys:.2f}')") $(( rss_kib / 1024 ))" \
    "$(python3 -c "print(f'{($b1 - $b0) / $ticks:.2f}')")"
}
# Deletes whole trees and writes back what is dirty, so that the next
# contender finds the same kind of free memory and no one else's writeback.
empty() { rm -rf "$@"; sync; }

files_list=$work/files.txt
(cd "$work/tree" && find . -type f -print0 | sort -z) >"$files_list"

echo "== rounds: $rounds (times in seconds)"
# The figures of a round, in the order of `figures` below: their names in
# the results (the summary reads them by name) and their headings.
cols=(a cpu abusy n ncpu nbusy b c v i z e E rss d m u ranges rs rS rd p w ea en)
heads=("(a)sync" "(a)cpu" "(a)busy" "(n)nosy" "(n)cpu" "(n)busy" "(b)curl" "(c)dec" "(v)+md5" "(i)isal" "(z)zlib"
  "(e)writ" "(E)dura" "RSS MiB" "(d)rep" md5sum "(u)1%" ranges "(r)rsyn" "(S)rs+sy" "(R)rs1%" "(p)tgz" "(w)dirt" "(A)ext4" "(N)ext4")
row() { printf '%-5s' "$1"; shift; printf ' %7s' "$@"; echo; }
row round "${heads[@]}"
results=$work/rounds.txt
echo "${cols[*]}" >"$results"
for r in $(seq "$rounds"); do
  t0=$(now); curl -s -o /dev/null "$url"; t1=$(now); b=$(elapsed "$t0" "$t1")
  c=$("$bin/update_bench_decode" "$work/www/client.vpk" | awk '{print $2}')
  v=$("$bin/update_bench_decode" "$work/www/client.vpk" --digest | awk '{print $2}')
  i=$("$bin/update_bench_decode" "$work/www/client.vpk" --isal | awk '{print $2}')
  z=$("$bin/update_bench_decode" "$work/www/client.vpk" --zlib | awk '{print $2}')
  rm -rf "$work/client" "$work/written"
  mkdir -p "$work/written"
  read -r e E < <("$bin/update_bench_write" "$work/www/client.vpk" "$work/written" | awk '{print $2, $11}')

  # (timed's figures are read from a variable: a failure inside $(...)
  # stops the script only from an assignment of its own.)
  empty "$work/written" "$work/client"
  out=$(timed sync.log eatmydata "$bin/vantor-sync" "$url" "$work/client"); read -r n ncpu _ nbusy <<<"$out"
  # What the install without syncs left dirty is written back here, not
  # during the next measurement.
  empty "$work/client"
  out=$(timed sync.log "$bin/vantor-sync" "$url" "$work/client"); read -r a cpu rss abusy <<<"$out"
  out=$(timed repair.log "$bin/vantor-sync" "$url" "$work/client" --repair); d=${out%% *}
  t0=$(now); (cd "$work/client" && xargs -0 md5sum <"$files_list" >/dev/null); t1=$(now)
  m=$(elapsed "$t0" "$t1")
  : >"$prefix/logs/access.log"
  out=$(timed incr.log "$bin/vantor-sync" "$url2" "$work/client"); u=${out%% *}
  sleep 0.5  # nginx writes the last log line after the answer
  ranges=$(grep -c 'bytes=' "$prefix/logs/access.log" || true)

  empty "$work/client" "$work/rsynced"
  out=$(timed rsync.log rsync -a --whole-file "$rsync_url/tree/" "$work/rsynced/"); rs=${out%% *}
  # The same copy made durable, as the install's is (the time to the end of its sync).
  t0=$(now); sync -f "$work/rsynced"; t1=$(now); rS=$(echo "$rs + $(elapsed "$t0" "$t1")" | bc -l)
  out=$(timed rsync.log rsync -a "$rsync_url/tree2/" "$work/rsynced/"); rd=${out%% *}
  empty "$work/rsynced" "$work/untarred"
  # shellcheck disable=SC2016  # the inner shell expands them
  out=$(timed tar.log bash -o pipefail -c 'mkdir "$2" && curl -sf "$1" | pigz -d | tar -x -C "$2"' \
    _ "$tgz_url" "$work/untarred"); p=${out%% *}

  # Another program's 1.5 GiB left dirty on the install's file system.
  empty "$work/untarred" "$work/client"
  dd if=/dev/zero of="$work/dirty.bin" bs=1M count=1536 status=none
  out=$(timed sync.log "$bin/vantor-sync" "$url" "$work/client"); w=${out%% *}
  empty "$work/dirty.bin" "$work/client"

  empty "$mnt/client"
  out=$(timed sync.log eatmydata "$bin/vantor-sync" "$url" "$mnt/client"); en=${out%% *}
  empty "$mnt/client"
  out=$(timed sync.log "$bin/vantor-sync" "$url" "$mnt/client"); ea=${out%% *}
  empty "$mnt/client"

  figures=("$a" "$cpu" "$abusy" "$n" "$ncpu" "$nbusy" "$b" "$c" "$v" "$i" "$z" "$e" "$E" "$rss" "$d" "$m" "$u"
    "$ranges" "$rs" "$rS" "$rd" "$p" "$w" "$ea" "$en")
  row "$r" "${figures[@]}"
  echo "${figures[*]}" >>"$results"
done
echo "touched $(wc -l <"$work/touched.txt") files for (u) and (R); (u) asked nginx for the ranges counted" \
  "(header + list + files)"
"$bin/md5_bench" --benchmark_filter=TreeFiles --benchmark_format=json >"$work/md5.json" 2>/dev/null

# The medians of the rounds, what they say about the install's limits, and
# the goals.
python3 - "$results" "$workfs" "$journal" "$work/md5.json" <<'PY'
import json, statistics, sys
lines = [l.split() for l in open(sys.argv[1]) if l.strip()]
med = {name: statistics.median(map(float, col)) for name, col in zip(lines[0], zip(*lines[1:]))}
a, cpu, abusy, n, ncpu, nbusy, b, c, v, i, z, e, E, rss, d, m, u, rs, rS, rd, p, w, ea, en = (med[k] for k in (
    "a cpu abusy n ncpu nbusy b c v i z e E rss d m u rs rS rd p w ea en".split()))
workfs, journal = sys.argv[2], sys.argv[3]
# Bytes per second of each digest over the tree's files. The installer's:
# the fastest kernel the processor runs (those it cannot run are skipped),
# in a store worker's batch (batch:64), not the whole tree at once.
rates = {b["name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[4]))["benchmarks"]
         if "error_occurred" not in b}
openssl = rates.get("BM_TreeFiles_OpenSSL", 0.0)
multi = max((r for k, r in rates.items() if k.startswith("BM_TreeFiles_DigestMany") and k.endswith("/batch:64")),
            default=0.0)
digest = multi / openssl if openssl else 0.0
floor = max(b, (v + e) / 2)
print(f"medians: install {a:.3f}  without syncs {n:.3f}  curl {b:.3f}  decode {c:.3f}  decode+digest {v:.3f}  write {e:.3f}  repair {d:.3f}  md5sum {m:.3f}")
print(f"         rsync {rs:.3f}  rsync 1 % {rd:.3f}  curl|pigz|tar {p:.3f}  update 1 % {u:.3f}  after 1.5 GiB dirty {w:.3f}  ext4 image {ea:.3f}  without syncs {en:.3f}")
print(f"the disk: the tree's bytes written in {e:.3f} s by one thread, on the disk {E - e:.3f} s later "
      f"(the install, which overlaps the two, takes {a / E:.2f} x their sum)")
print(f"rsync's copy made durable after it: {rS:.3f} s; the install takes {a / rS:.2f} x that")
print(f"verification costs {v - c:.3f} s of one processor; the syncs cost {a - n:.3f} s ({100 * (a - n) / n:.1f} % of the install without them)")
print(f"install {a:.3f} s = {a / floor:.2f} x the floor {floor:.3f} s (goal 1.15): {'met' if a <= 1.15 * floor else 'MISSED'}")
print(f"processors busy during the install: {abusy:.2f} s ({cpu:.2f} s of them vantor-sync's), "
      f"without syncs {nbusy:.2f} s ({ncpu:.2f} s); the floor counts {v + e:.2f} s")
print(f"  so two processors need at least {abusy / 2:.3f} s for it = {abusy / 2 / floor:.2f} x the floor "
      f"({nbusy / 2:.3f} s = {nbusy / 2 / floor:.2f} x without syncs)")

# (goal, measured figure, its unit, the goal as text, met)
goals = [
    ("fresh install vs an rsync daemon of the same tree (whole-file)", a / rs, "x", "<= 0.8 x", a <= 0.8 * rs),
    ("fresh install vs curl | pigz -d | tar -x of the same tree", a / p, "x", "<= 0.8 x", a <= 0.8 * p),
    ("install wall vs processors' busy time / 2", a / (abusy / 2), "x", "<= 1.10 x", a <= 1.10 * abusy / 2),
    ("single-thread decode of the zlib entries vs zlib (ISA-L)", z / i, "x faster", ">= 2.5 x faster", z >= 2.5 * i),
    ("digest throughput over a tree's files vs OpenSSL MD5 (md5_bench)", digest, "x", ">= 2 x", digest >= 2),
    (f"syncs' share of the install, ext4 image (journal: {journal})", 100 * (ea - en) / ea, "%", "<= 10 %",
     ea - en <= 0.10 * ea),
    (f"syncs' share of the install, work dir's fs ({workfs})", 100 * (a - n) / a, "%", "<= 10 %", a - n <= 0.10 * a),
    ("1 % update vs rsync daemon (rsync's delta transfer)", u / rd, "x", "<= 0.6 x", u <= 0.6 * rd),
    ("repair vs md5sum over the same files", d / m, "x", "<= 0.7 x", d <= 0.7 * m),
    ("peak RSS of the install", rss, "MiB", "<= 64 MiB", rss <= 64),
    ("install after 1.5 GiB unsynced vs a quiet install", w / a, "x", "<= 1.10 x", w <= 1.10 * a),
]
print("== summary (medians of the rounds)")
width = max(len(g[0]) for g in goals)
for goal, figure, unit, target, met in goals:
    print(f"{goal:<{width}}  {figure:8.2f} {unit:<8}  goal {target:<16} {'met' if met else 'MISSED'}")
PY
