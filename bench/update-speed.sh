#!/usr/bin/env bash
# Install and update benchmark, one command: generates a game of SIZE (1 GiB)
# and an edited second version with gen-game, publishes both with the
# publisher's defaults, serves them with nginx on 127.0.0.1 over HTTP and
# HTTPS (test CA, HTTP/2 offered on HTTPS), and times the launcher
# (-headless -no-launch) beside peers measured in the same run:
#   - 8 parallel curl processes fetching the same chunk blobs;
#   - casync with its default chunking, made of both versions, served by the
#     same nginx, extracting v2 seeded with the installed v1;
#   - the update's new bytes (gen-game's pieces) as raw DEFLATE blobs.
# The HTTP install's CPU seconds are set beside what its parts cost when
# each is done by a standard tool, and both installs' phases (download;
# rebuild and swap) are timed, the HTTP one's beside the disk's time for the
# game's files written and flushed as the rebuild does, alone (write_floor),
# for the files that install wrote after its download alone, for renaming as
# many files as the game has (the swap), and for removing as many files as
# the download stages (the staging folder, cleared at the end); those three
# after curl's transfer are the least such an install takes.
# Then a no-op re-check of a FILES (100,000) file install, and peak RSS of
# install and update for a second, smaller game (SMALL, 256 MiB) to show that
# memory doesn't grow with the game.
#   bench/update-speed.sh [SIZE] [FILES]     BUILD_DIR=build/release, SMALL=256M
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE=${1:-1G}
MANY=${2:-100000}
SMALL=${SMALL:-256M}
BUILD=${BUILD_DIR:-build/release}
command -v casync >/dev/null || scripts/setup.sh
[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-launcher vantorra-publish gen-game write_floor >/dev/null
LAUNCHER=$PWD/$BUILD/src/launcher/vantorra-launcher
WRITE_FLOOR=$PWD/$BUILD/bench/write_floor
PUBLISH=$PWD/$BUILD/tools/publish/vantorra-publish
GEN=$PWD/$BUILD/tools/gen-game/gen-game
KEY=$PWD/testdata/dev-key/dev-private.pem
PUBLIC_KEY=$(grep -oE 'LAUNCHER_DEV_PUBLIC_KEY "[^"]+' CMakeLists.txt | cut -d'"' -f2)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/update-speed.XXXXXX")
. scripts/https-server.sh # start_https, stop_https
trap 'stop_https; rm -rf "$WORK"' EXIT

# nginx for ROOT over HTTP and HTTPS (HTTP/2 offered): sets HTTP_URL, TLS_URL,
# CA and ACCESS_LOG.
start_nginx() {
  start_https "$1" "$WORK/nginx"
  TLS_URL=$HTTPS_URL
  CA=$HTTPS_CA
  ACCESS_LOG=$HTTPS_LOG
}
log_mark() { wc -l <"$ACCESS_LOG"; }
# Bytes nginx sent (heads included) for log lines after MARK whose URI matches PATTERN.
log_bytes() { tail -n +$(($1 + 1)) "$ACCESS_LOG" | awk -v p="$2" '$1 ~ p {s += $3} END {printf "%d", s}'; }

sum_sizes() { find "$@" -type f -printf '%s\n' | awk '{s += $1} END {printf "%d", s}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }

# CPU seconds nginx has used so far.
nginx_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$HTTPS_PID/stat"
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a + b}'; }
# Seconds since T0, a `date +%s.%N` reading.
secs_since() { echo "$(date +%s.%N) $1" | awk '{printf "%.2f", $1 - $2}'; }

# Each line of the launcher's output after the time it was read and the
# machine's busy and total CPU ticks then, so that its phases can be timed.
stamp() {
  local line u n s i w q sq st
  while IFS= read -r line; do
    read -r _ u n s i w q sq st _ </proc/stat
    printf '%s %d %d %s\n' "$EPOCHREALTIME" $((u + n + s + q + sq + st)) \
      $((u + n + s + i + w + q + sq + st)) "$line"
  done
}
# Seconds between the first lines of LOG holding FROM and TO, and how busy
# all cores were meanwhile, in percent.
phase() {
  awk -v a="$1" -v b="$2" '
    index($0, a) && !t0 {t0 = $1; b0 = $2; c0 = $3}
    index($0, b) && t0 && !t1 {t1 = $1; b1 = $2; c1 = $3}
    END {printf "%.2f %.0f\n", t1 - t0, (c1 > c0 ? 100 * (b1 - b0) / (c1 - c0) : 0)}' "$LOG"
}

# Runs the launcher on install folder DIR against URL: sets SECS, RSS_MIB,
# CPU (the launcher's CPU seconds), SERVER_CPU (nginx's meanwhile) and LOG.
launch() {  # dir, url, extra flags...
  local dir=$1 url=$2 n0 user sys
  shift 2
  LOG=$WORK/launcher.out
  n0=$(nginx_cpu)
  SSL_CERT_FILE=$CA /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" "$LAUNCHER" -headless \
    -no-launch -dir "$dir" -cdn "$url" "$@" | stamp >"$LOG"
  read -r SECS rss user sys <"$WORK/time"
  RSS_MIB=$(awk -v r="$rss" 'BEGIN {printf "%.1f", r / 1024}')
  CPU=$(sum "$user" "$sys")
  SERVER_CPU=$(awk -v a="$n0" -v b="$(nginx_cpu)" 'BEGIN {printf "%.2f", b - a}')
}
# CPU seconds (user + system, its children included) of a command.
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$WORK/cpu" "$@" >/dev/null
  awk '{printf "%.2f", $1 + $2}' "$WORK/cpu"
}
stat_of() { grep -oE "$1=[0-9]+" "$LOG" | tail -1 | cut -d= -f2; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.0f", (s > 0 ? b / s / 1e6 : 0)}'; }

# Drops nothing the server needs: written data goes to disk, and the served
# files are read once, as a serving machine has them in memory.
settle() {
  sync
  find "$@" -type f -exec cat {} + >/dev/null
}

publish() {  # game, version, server folder
  local launch
  launch=$(cd "$1" && find . -type f | sed 's|^\./||' | sort | sed -n 1p)
  "$PUBLISH" publish --key "$KEY" --game "$1" --out "$3" --channel main --version "$2" \
    --launch "$launch" >/dev/null
}

# 8 curl processes over keep-alive connections fetching every blob under
# `chunks`: prints seconds; sets CURL_CPU to the CPU seconds of curl and
# nginx together.
curl8() {  # base URL, extra curl flags...
  local url=$1 n0
  shift
  (cd "$WORK/srv" && find chunks -type f) | sed "s|^|$url/|" >"$WORK/urls"
  rm -f "$WORK"/urls.??*
  split -n l/8 "$WORK/urls" "$WORK/urls."
  local t0 f
  for f in "$WORK"/urls.??; do
    sed 's/^/url = /; s/$/\noutput = \/dev\/null/' "$f" >"$f.cfg"
  done
  n0=$(nginx_cpu)
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$WORK/cpu" bash -c \
    'for f in "$0"/urls.??.cfg; do curl -s --fail "$@" -K "$f" & done; wait' "$WORK" "$@"
  CURL_SECS=$(secs_since "$t0")
  CURL_CPU=$(awk -v a="$n0" -v b="$(nginx_cpu)" '{printf "%.2f", $1 + $2 + b - a}' "$WORK/cpu")
}

# Sum of raw DEFLATE blobs (level 9; stored when that is smaller) of the
# files in a folder: the least an update made of blobs can carry.
deflate_bytes() {
  python3 - "$1" <<'PY'
import os, sys, zlib
total = 0
for name in os.listdir(sys.argv[1]):
    data = open(os.path.join(sys.argv[1], name), "rb").read()
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    total += 1 + min(len(data), len(c.compress(data) + c.flush()))
print(total)
PY
}

rows=()
row() { rows+=("$(printf '%-30s %-44s %s' "$1" "$2" "$3")"); }

# --- The main game ---------------------------------------------------------
"$GEN" --out "$WORK/v1" --size "$SIZE" --seed 7 >/dev/null
"$GEN" --out "$WORK/v2" --edit-from "$WORK/v1" --seed 7 --new-pieces "$WORK/pieces" >"$WORK/edit.txt"
bytes=$(sum_sizes "$WORK/v1")
files=$(find "$WORK/v1" -type f | wc -l)
bytes2=$(sum_sizes "$WORK/v2")
new_raw=$(sum_sizes "$WORK/pieces")
new_deflate=$(deflate_bytes "$WORK/pieces")

publish "$WORK/v1" 1.0.0 "$WORK/srv"
casync make --store="$WORK/srv/casync.castr" "$WORK/srv/v1.caidx" "$WORK/v1" >/dev/null
casync make --store="$WORK/srv/casync.castr" "$WORK/srv/v2.caidx" "$WORK/v2" >/dev/null
start_nginx "$WORK/srv"
blob_bytes=$(sum_sizes "$WORK/srv/chunks")
blob_count=$(find "$WORK/srv/chunks" -type f | wc -l)
settle "$WORK/srv"

# The disk's part of a fresh install's rebuild: the game's files written and
# flushed as the rebuild does, with nothing else to do.
floor_secs=$("$WRITE_FLOOR" "$WORK/v1" "$WORK/floor" | awk '{print $(NF - 1)}')

# Fresh installs, each into a new folder: the launcher's over HTTP and
# HTTPS, each after its curl peer, then casync's. Nothing is deleted before
# the launcher's installs: this machine's file system (ext4 without a
# journal) makes new files slow to create for a while after many were deleted.
curl8 "$HTTP_URL"
curl_http=$CURL_SECS
transfer_cpu=$CURL_CPU
launch "$WORK/inst-http" "$HTTP_URL"
http_row="$SECS s  $(rate "$bytes" "$SECS") MB/s  peak $RSS_MIB MiB"
install_cpu=$(sum "$CPU" "$SERVER_CPU")
read -r download_secs download_busy < <(phase "Downloading version" "Installing...")
read -r rebuild_secs _ < <(phase "Installing..." " installed ")
# The files last written after the download ended (the download goes in hash
# order, so the packs and many medium files get their last chunks near its
# end): their names and sizes, for the disk's time for them alone (below).
download_end=$(awk 'index($0, "Installing...") {print $1; exit}' "$LOG")
(cd "$WORK/inst-http/game" && find . -type f -newermt "@$download_end" -printf '%s %P\n') \
  >"$WORK/late.txt"
curl8 "$TLS_URL" --cacert "$CA" --http2
curl_tls=$CURL_SECS
launch "$WORK/inst" "$TLS_URL"
tls_row="$SECS s  $(rate "$bytes" "$SECS") MB/s  peak $RSS_MIB MiB"
install_rss_tls=$RSS_MIB
read -r tls_download_secs tls_download_busy < <(phase "Downloading version" "Installing...")
read -r tls_rebuild_secs _ < <(phase "Installing..." " installed ")

# What the install's parts cost when each is done by a tool made for it:
# moving the blobs (curl x8 and nginx, above), decoding and checking each
# blob (the publisher's verify reads, inflates and hashes them all), hashing
# the content once more (each rebuilt file is checked; OpenSSL's rate), and
# writing it twice (staged through the page cache, rebuilt directly to the
# disk; dd). Beside the launcher's own CPU seconds: on these cores no install
# can take less wall time than its CPU seconds spread over all of them.
decode_cpu=$(cpu_of "$PUBLISH" verify --out "$WORK/srv" --channel main --public-key "$PUBLIC_KEY")
sha_rate=$(openssl speed -seconds 2 -evp sha256 -bytes 1048576 2>/dev/null | tail -1 |
  awk '{sub(/k$/, "", $NF); print $NF * 1000}')
hash_cpu=$(awk -v b="$bytes" -v r="$sha_rate" 'BEGIN {printf "%.2f", b / r}')
mib=$((bytes >> 20))
write_cpu=$(sum "$(cpu_of dd if=/dev/zero of="$WORK/w1" bs=1M count=$mib status=none)" \
  "$(cpu_of dd if=/dev/zero of="$WORK/w2" bs=1M count=$mib oflag=direct status=none)")
rm -f "$WORK/w1" "$WORK/w2"
parts_cpu=$(awk -v a="$transfer_cpu" -v b="$decode_cpu" -v c="$hash_cpu" -v d="$write_cpu" \
  'BEGIN {printf "%.2f", a + b + c + d}')

# The disk's time for the files written after the download, alone, as
# sparse files of their sizes (write_floor reads only names and sizes).
while read -r size path; do
  mkdir -p "$WORK/late/$(dirname "$path")"
  truncate -s "$size" "$WORK/late/$path"
done <"$WORK/late.txt"
late_count=$(wc -l <"$WORK/late.txt")
late_bytes=$(awk '{s += $1} END {printf "%d", s}' "$WORK/late.txt")
late_secs=$("$WRITE_FLOOR" "$WORK/late" "$WORK/floor-late" | awk '{print $(NF - 1)}')
# The swap's floor: as many files renamed one after the other.
swap_secs=$("$WRITE_FLOOR" --rename "$WORK/floor" | awk '{print $(NF - 1)}')

rm -rf "$WORK/inst-http" "$WORK/floor" "$WORK/late" "$WORK/floor-late"
sync
t0=$(date +%s.%N)
casync extract --store="$HTTP_URL/casync.castr" "$HTTP_URL/v1.caidx" "$WORK/ca-v1" >/dev/null 2>&1
ca_secs=$(secs_since "$t0")
rm -rf "$WORK/ca-v1"
row "fresh install, HTTP" "$http_row" \
  "curl x8 $curl_http s  $(rate "$bytes" "$curl_http") MB/s; casync $ca_secs s"
row "  CPU, launcher + nginx" "$install_cpu s on $(nproc) cores: $(awk -v c="$install_cpu" \
  -v n="$(nproc)" 'BEGIN {printf "%.2f", c / n}') s if spread" "its parts by tools: $parts_cpu s"
row "" "" "curl x8 + nginx $transfer_cpu, publisher verify $decode_cpu,"
row "" "" "  SHA-256 $hash_cpu, dd $write_cpu"
row "  phases" "download $download_secs s (cores $download_busy % busy)" ""
row "" "rebuild and swap $rebuild_secs s" "the game's files written + flushed alone: $floor_secs s"
row "" "" "  the $late_count written after the download ($(mb "$late_bytes") MB) alone: $late_secs s"
row "" "" "  the $files renamed one after the other alone: $swap_secs s"
clear_row=${#rows[@]}
row "" "" ""
row "" "" ""
row "fresh install, HTTPS" "$tls_row" \
  "curl x8 (HTTP/2) $curl_tls s  $(rate "$bytes" "$curl_tls") MB/s"
row "  phases" "download $tls_download_secs s (cores $tls_download_busy % busy)" ""
row "" "rebuild and swap $tls_rebuild_secs s" ""
launch "$WORK/inst" "$TLS_URL"
row "no-op re-check, $files files" "$SECS s  peak $RSS_MIB MiB" ""

# casync v2, seeded with the launcher's v1 install; its bytes are counted
# from the server's log.
mark=$(log_mark)
casync extract --store="$HTTP_URL/casync.castr" --seed="$WORK/inst/game" "$HTTP_URL/v2.caidx" \
  "$WORK/ca-v2" >/dev/null 2>&1
ca_update=$(log_bytes "$mark" '.')
rm -rf "$WORK/ca-v2"

publish "$WORK/v2" 1.1.0 "$WORK/srv"
settle "$WORK/srv/chunks"
mark=$(log_mark)
launch "$WORK/inst" "$TLS_URL"
up_all=$(log_bytes "$mark" '.')
up_blobs=$(stat_of downloaded_bytes)
update_rss=$RSS_MIB
diff -r "$WORK/v2" "$WORK/inst/game" >/dev/null || { echo "update-speed: the update differs from v2" >&2; exit 1; }
row "update v1 -> v2" "$SECS s  peak $RSS_MIB MiB" ""
row "update bytes downloaded" "$(mb "$up_blobs") MB blobs, $(mb "$up_all") MB in all" \
  "casync $(mb "$ca_update") MB; new bytes $(mb "$new_raw") MB, as DEFLATE blobs $(mb "$new_deflate") MB"
row "  ratios (goal <= 1.15, 0.85)" \
  "$(awk -v a="$up_all" -v d="$new_deflate" -v c="$ca_update" 'BEGIN {printf "%.2fx the DEFLATE blobs, %.2fx casync", a / d, a / c}')" ""

settle "$WORK/inst/game"
launch "$WORK/inst" "$TLS_URL" -verify
row "-verify, warm cache" "$SECS s  $(rate "$bytes2" "$SECS") MB/s  peak $RSS_MIB MiB  CPU $CPU s" \
  "openssl SHA-256, one core: $(rate "$sha_rate" 1) MB/s"

# The end of a fresh install clears the staging folder: as many files as
# the download staged, of their mean size, removed alone. Measured after the
# installs: deleting that many files slows the creation of new ones for a while.
clear_secs=$("$WRITE_FLOOR" --remove "$WORK/floor-staging" "$blob_count" $((bytes / blob_count)) |
  awk '{print $(NF - 1)}')
rows[clear_row]=$(printf '%-30s %-44s %s' "" "" "  $blob_count staged chunks removed alone: $clear_secs s")
# The least this install can take here: curl's transfer, then the files
# written after it, the swap and the staging folder's clearing, each at the
# disk's pace alone.
least=$(awk -v a="$curl_http" -v b="$late_secs" -v c="$swap_secs" -v d="$clear_secs" \
  'BEGIN {printf "%.2f", a + b + c + d}')
rows[clear_row + 1]=$(printf '%-30s %-44s %s' "" "" "  curl x8 + those three: $least s ($(awk -v l="$least" \
  -v c="$curl_http" 'BEGIN {printf "%.2f", l / c}')x curl x8)")

stop_https
rm -rf "$WORK/inst" "$WORK/srv" "$WORK/v1" "$WORK/v2" "$WORK/pieces" "$WORK/nginx"

# --- Memory on a smaller game ----------------------------------------------
if [ "$SMALL" != "$SIZE" ]; then
  "$GEN" --out "$WORK/s1" --size "$SMALL" --seed 7 >/dev/null
  "$GEN" --out "$WORK/s2" --edit-from "$WORK/s1" --seed 7 >/dev/null
  publish "$WORK/s1" 1.0.0 "$WORK/srv"
  start_nginx "$WORK/srv"
  settle "$WORK/srv"
  launch "$WORK/inst" "$TLS_URL"
  small_install=$RSS_MIB
  publish "$WORK/s2" 1.1.0 "$WORK/srv"
  launch "$WORK/inst" "$TLS_URL"
  row "peak RSS, $SMALL game" "install $small_install MiB, update $RSS_MIB MiB" \
    "$SIZE game: install $install_rss_tls MiB, update $update_rss MiB"
  stop_https
  rm -rf "$WORK/inst" "$WORK/srv" "$WORK/s1" "$WORK/s2" "$WORK/nginx"
fi

# --- No-op re-check of many files ------------------------------------------
"$GEN" --out "$WORK/many" --size 400M --files "$MANY" --seed 3 >/dev/null
count=$(find "$WORK/many" -type f | wc -l)
publish "$WORK/many" 1.0.0 "$WORK/srv"
start_nginx "$WORK/srv"
launch "$WORK/inst" "$HTTP_URL"
row "install, $count files" "$SECS s  peak $RSS_MIB MiB" ""
# The median of five no-op runs by wall time: a single one is at the mercy
# of whatever else the machine does. The install's writes go to disk first.
sync
noop=()
for _ in 1 2 3 4 5; do
  launch "$WORK/inst" "$HTTP_URL"
  noop+=("$SECS $CPU $RSS_MIB")
done
read -r SECS CPU RSS_MIB < <(printf '%s\n' "${noop[@]}" | sort -n | sed -n 3p)
row "no-op re-check, $count files" "$SECS s  CPU $CPU s  peak $RSS_MIB MiB" "goal <= 0.2 s"

printf 'game: %d files, %s MB; v2 %s MB (%s); %d blobs, %s MB; load average %s\n' "$files" \
  "$(mb "$bytes")" "$(mb "$bytes2")" "$(sed 's/^wrote [0-9]* bytes: //' "$WORK/edit.txt")" \
  "$blob_count" "$(mb "$blob_bytes")" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %-44s %s\n' "" "launcher" "peers, same run"
printf '%s\n' "${rows[@]}"
