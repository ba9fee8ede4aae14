#!/usr/bin/env bash
# The launcher over emulated real links (bench/wan/link.sh: rate, round trip,
# loss between two network namespaces), beside peers fetching the same chunk
# blob URLs from the same nginx (HTTPS, HTTP/2 offered):
#   curl8   curl -Z --parallel-max 8 over HTTP/1.1 (8 connections)
#   h2x64   curl -Z --parallel-max 64 over HTTP/2 (64 streams on one connection)
#   aria16  aria2c -j 16 (one connection per blob, 16 at once)
# For each link: a fresh install of a generated game (SIZE, 256 MiB) and the
# update to its edited second version, each checked against the game with
# diff; then a fresh install during which the link is cut for CUT seconds
# once a third of the blobs are in (and a second run if it failed), and one
# whose launcher is SIGKILLed at a third (and the run that resumes it).
# Floor = bytes nginx sent for the launcher's run * 8 / rate + 4 round trips
# (connection, pointer, manifest, one blob); every figure is printed beside
# its ratio to the floor of the launcher's run of the same link.
#   sudo bench/wan-speed.sh [NAME:RATE_MBIT:RTT_MS[:LOSS_PCT[:JITTER_MS]] ...]
# Default links: 100M-40ms:100:40 1G-80ms:1000:80 20M-150ms-loss1:20:150:1 500M-20ms:500:20
# Environment:
#   BUILD_DIR  Release tree that gets vantorra-launcher, vantorra-publish and
#              gen-game (default build/release)
#   LAUNCHER, PUBLISH  other binaries (e.g. another branch's Release build)
#   CHUNK      MIN:AVG:MAX for the publisher (default: its own defaults)
#   PUBLISH_ARGS  more publisher flags
#   WAN_DIR    scratch, logs and results (default build/wan-speed); the game
#              (GAME, WAN_DIR/game-SIZE) and what is published of it (CONTENT,
#              WAN_DIR/content-SIZE-CHUNK) are kept and reused
#   PEERS      default "curl8 h2x64 aria16"; "" for none; any h2xN, curlN, ariaN
#   UPDATE     1 (default) to time the update too
#   VERIFY     1 (default) to measure the emulator itself first (pings, 1 and 8 streams)
#   CUT        seconds of the link cut (default 10; 0: none)
#   INTERRUPT  1 (default): the kill and the resume; 0: none
#   SIZE       game size (default 256M)
#   TIMEOUT    seconds any one fetch may take (default 1200)
#   WAN_NET    0-9: a second link beside a first run (own namespaces and subnet;
#              give it its own WAN_DIR)
# Rows go to stdout and to WAN_DIR/results.tsv (link, what, seconds, bytes,
# floor, ratio, details), a summary table at the end; per-run launcher output,
# nginx log slices and URL lists in WAN_DIR/runs/. Needs root; not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
WAN=$ROOT/bench/wan
[ "$(id -u)" -eq 0 ] || { echo "wan-speed: needs root (network namespaces)" >&2; exit 1; }
for c in vde_switch wirefilter nft aria2c nginx curl ping; do
  command -v "$c" >/dev/null || { scripts/setup.sh; break; }
done
BUILD=${BUILD_DIR:-build/release}
[ -f "$BUILD/build.ninja" ] || scripts/setup.sh
ninja -C "$BUILD" -j2 vantorra-launcher vantorra-publish gen-game >/dev/null
LAUNCHER=${LAUNCHER:-$ROOT/$BUILD/src/launcher/vantorra-launcher}
PUBLISH=${PUBLISH:-$ROOT/$BUILD/tools/publish/vantorra-publish}
GEN=$ROOT/$BUILD/tools/gen-game/gen-game
KEY=$ROOT/testdata/dev-key/dev-private.pem

export WAN_DIR=${WAN_DIR:-$ROOT/build/wan-speed}
SIZE=${SIZE:-256M}
PEERS=${PEERS-curl8 h2x64 aria16}
UPDATE=${UPDATE:-1}
CUT=${CUT:-10}
INTERRUPT=${INTERRUPT:-1}
TIMEOUT=${TIMEOUT:-1200}
NET=${WAN_NET:-0}
BASE=https://10.231.$NET.1:8443
RUNS=$WAN_DIR/runs
LOGF=$WAN_DIR/nginx/access.log
CA=$WAN_DIR/nginx/tls/ca.pem
(($#)) || set -- 100M-40ms:100:40 1G-80ms:1000:80 20M-150ms-loss1:20:150:1 500M-20ms:500:20
mkdir -p "$RUNS"
# One run per link: a second one would take down the first one's namespaces.
exec 9>"/run/lock/wan-speed-$NET.lock"
flock -n 9 || { echo "wan-speed: another run has WAN_NET=$NET" >&2; exit 1; }

cleanup() {
  "$WAN/serve.sh" stop || true
  "$WAN/link.sh" down || true
}
trap cleanup EXIT

# --- Content: v1 published into s1, v1 and v2 into s2 -----------------------
chunkArgs=()
tag=default
if [ -n "${CHUNK:-}" ]; then
  IFS=: read -r cmin cavg cmax <<<"$CHUNK"
  chunkArgs=(--chunk-min "$cmin" --chunk-avg "$cavg" --chunk-max "$cmax")
  tag=$cmin-$cavg-$cmax
fi
# shellcheck disable=SC2206 # flags, split on blanks
extraArgs=(${PUBLISH_ARGS:-})
[ -n "${PUBLISH_ARGS:-}" ] && tag=$tag$(echo "$PUBLISH_ARGS" | tr -c 'A-Za-z0-9\n' _)
CONTENT=${CONTENT:-$WAN_DIR/content-$SIZE-$tag}
GAME=${GAME:-$WAN_DIR/game-$SIZE}
if [ ! -f "$GAME/edit.txt" ]; then
  rm -rf "$GAME"
  "$GEN" --out "$GAME/v1" --size "$SIZE" --seed 7 >/dev/null
  "$GEN" --out "$GAME/v2" --edit-from "$GAME/v1" --seed 7 >"$GAME/edit.tmp"
  mv "$GAME/edit.tmp" "$GAME/edit.txt"
fi
if [ ! -f "$CONTENT/srv2/channels/main/latest.json" ]; then
  rm -rf "$CONTENT"
  mkdir -p "$CONTENT"
  launch=$(cd "$GAME/v1" && find . -type f | sed 's|^\./||' | sort | sed -n 1p)
  publishArgs=(--key "$KEY" --channel main --launch "$launch" "${chunkArgs[@]}" "${extraArgs[@]}")
  "$PUBLISH" publish "${publishArgs[@]}" --game "$GAME/v1" --out "$CONTENT/srv1" --version 1.0.0 \
    >"$CONTENT/publish1.txt"
  cp -a "$CONTENT/srv1" "$CONTENT/srv2"
  "$PUBLISH" publish "${publishArgs[@]}" --game "$GAME/v2" --out "$CONTENT/srv2" --version 1.1.0 \
    >"$CONTENT/publish2.txt"
fi
mkdir -p "$CONTENT/www"
ln -sfn ../srv1 "$CONTENT/www/s1"
ln -sfn ../srv2 "$CONTENT/www/s2"
# For the emulator's own figures.
[ -f "$GAME/big.bin" ] || head -c 200000000 /dev/urandom >"$GAME/big.bin"
ln -sfn "$GAME/big.bin" "$CONTENT/www/big.bin"

in_cli() { ip netns exec "wan-cli${NET#0}" env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY "$@"; }
mark() { if [ -f "$LOGF" ]; then wc -l <"$LOGF"; else echo 0; fi; }
since() { tail -n +$(($1 + 1)) "$LOGF"; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b - a}'; }
sum_bytes() { awk '{s += $5} END {printf "%d", s}'; }
floor_of() {  # bytes, rate Mbit/s, round trip ms
  awk -v b="$1" -v r="$2" -v t="$3" 'BEGIN {printf "%.2f", b * 8 / (r * 1e6) + 4 * t / 1000}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

summary=()
row() {  # link, what, seconds, bytes, floor, details
  local line r=-
  [ "$5" != - ] && r=$(ratio "$3" "$5")
  line=$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s' "$1" "$2" "$3" "$4" "$5" "$r" "${6:-}")
  echo "$line"
  echo "$line" >>"$WAN_DIR/results.tsv"
  summary+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$r")
}

# Stamps each line of the launcher's output with the wall time it was read.
stamp() { while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }
# Seconds from T0 to the first stamped line of LOG holding TEXT.
at() { awk -v t="$2" -v s="$3" 'index($0, t) {printf "%.2f", $1 - s; f = 1; exit} END {if (!f) printf "-"}' "$1"; }

# Runs the launcher in the client namespace; its pid goes to RUNS/NAME.pid
# (for the kill). Sets LAST_SECS, LAST_BYTES, LAST_RC and LAST_DETAILS.
run_launcher() {  # name, link, install folder, URL path, extra flags...
  local name=$1 link=$2 dir=$3 path=$4 m t0 t1 log rss
  shift 4
  log=$RUNS/$link-$name.log
  rm -f "$RUNS/$link-$name.pid"
  m=$(mark)
  t0=$(now)
  LAST_RC=0
  in_cli timeout "$TIMEOUT" /usr/bin/time -f %M -o "$RUNS/$link-$name.rss" \
    sh -c 'echo $$ >"$0"; exec "$@"' "$RUNS/$link-$name.pid" env SSL_CERT_FILE="$CA" \
    "$LAUNCHER" -headless -no-launch -dir "$dir" -cdn "$BASE/$path" "$@" 2>&1 | stamp >"$log" ||
    LAST_RC=$?
  t1=$(now)
  sleep 0.3 # nginx writes the last lines of its log
  since "$m" >"$RUNS/$link-$name.access"
  grep -E '/chunks/' "$RUNS/$link-$name.access" | awk -v b="$BASE" '{print b $3}' >"$RUNS/$link-$name.urls"
  LAST_BYTES=$(sum_bytes <"$RUNS/$link-$name.access")
  LAST_SECS=$(elapsed "$t0" "$t1")
  rss=$(grep -oE '^[0-9]+$' "$RUNS/$link-$name.rss" | tail -1 || true)
  LAST_DETAILS="exit=$LAST_RC rss_mib=$(awk -v r="${rss:-0}" 'BEGIN {printf "%.1f", r / 1024}')"
  LAST_DETAILS+=" check=$(at "$log" "Downloading version" "$t0") download_end=$(at "$log" "Installing..." "$t0")"
  LAST_DETAILS+=" $(grep -oE 'STATS .*' "$log" | tail -1 | sed 's/^STATS //' || true)"
  LAST_DETAILS+=" $("$WAN/analyze.py" "$RUNS/$link-$name.access")"
}

# A peer over URLS: sets LAST_SECS, LAST_BYTES and LAST_DETAILS.
run_peer() {  # link, label, peer, urls file
  local link=$1 peer=$3 urls=$4 m t0 t1 base=$RUNS/$1-$2-$3 out=$WAN_DIR/peer-out n
  rm -rf "$out"
  mkdir -p "$out"
  m=$(mark)
  t0=$(now)
  case $peer in
    curl* | h2x*)
      n=${peer#curl}
      n=${n#h2x}
      sed 's/^/url = /; s/$/\noutput = \/dev\/null/' "$urls" >"$base.cfg"
      local proto=--http1.1
      [[ $peer == h2x* ]] && proto=--http2
      in_cli timeout "$TIMEOUT" curl -s --fail -Z --parallel-max "$n" "$proto" --cacert "$CA" \
        -K "$base.cfg" 2>"$base.err" || true
      ;;
    aria*)
      n=${peer#aria}
      in_cli timeout "$TIMEOUT" aria2c -q -i "$urls" -d "$out" -j "$n" -x 1 -s 1 \
        --ca-certificate="$CA" --file-allocation=none --allow-overwrite=true \
        --auto-file-renaming=false --enable-http-keep-alive=true --max-tries=5 --retry-wait=1 \
        >"$base.err" 2>&1 || true
      ;;
    *) echo "wan-speed: unknown peer $peer" >&2; exit 2 ;;
  esac
  t1=$(now)
  sleep 0.3
  since "$m" >"$base.access"
  rm -rf "$out"
  LAST_SECS=$(elapsed "$t0" "$t1")
  LAST_BYTES=$(sum_bytes <"$base.access")
  LAST_DETAILS=$("$WAN/analyze.py" "$base.access")
}

peers() {  # link, label, urls file, floor
  local p
  for p in $PEERS; do
    run_peer "$1" "$2" "$p" "$3"
    row "$1" "$2 $p" "$LAST_SECS" "$LAST_BYTES" "$4" "$LAST_DETAILS"
  done
}

# The emulator's own figures: 10 pings, then 10 s of the nominal rate (at
# most 200 MB) over one stream and over 8.
verify_link() {  # link, rate
  local link=$1 rate=$2 n ping t0 t1 one eight i line
  ping=$(in_cli ping -c 10 -i 0.2 "10.231.$NET.1" | tail -1 | awk -F'[/ ]' '{print $7 "/" $8 "/" $9}')
  n=$(awk -v r="$rate" 'BEGIN {n = r * 1e6 / 8 * 10; if (n > 200000000) n = 200000000; printf "%d", n}')
  t0=$(now)
  in_cli curl -s --fail --cacert "$CA" -r "0-$((n - 1))" -o /dev/null "$BASE/big.bin"
  t1=$(now)
  one=$(awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", n * 8 / (b - a) / 1e6}')
  t0=$(now)
  for i in 0 1 2 3 4 5 6 7; do
    in_cli curl -s --fail --cacert "$CA" -r "$((i * n / 8))-$(((i + 1) * n / 8 - 1))" -o /dev/null \
      "$BASE/big.bin" &
  done
  wait
  t1=$(now)
  eight=$(awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", n * 8 / (b - a) / 1e6}')
  line=$(printf '%s\temulator\tping min/avg/max %s ms; %d MB: 1 stream %s Mbit/s, 8 streams %s Mbit/s (nominal %s); load average %s' \
    "$link" "$ping" $((n / 1000000)) "$one" "$eight" "$rate" "$(cut -d' ' -f1-3 /proc/loadavg)")
  echo "$line"
  echo "$line" >>"$WAN_DIR/results.tsv"
}

# Waits until a third of COUNT blob requests have been logged since now.
wait_third() {  # count
  local m
  m=$(mark)
  for _ in $(seq 24000); do
    [ $(($(mark) - m)) -ge $(($1 / 3)) ] && return 0
    sleep 0.05
  done
}

same_game() { diff -rq "$1" "$2" >/dev/null && echo ok || echo DIFFERS; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg);" \
  "launcher $LAUNCHER; content $CONTENT" | tee -a "$WAN_DIR/results.tsv"
for spec in "$@"; do
  IFS=: read -r link rate rtt loss jitter <<<"$spec"
  loss=${loss:-0} jitter=${jitter:-0}
  "$WAN/link.sh" up "$rate" "$rtt" "$loss" "$jitter"
  "$WAN/serve.sh" start "$CONTENT/www"
  [ "${VERIFY:-1}" = 1 ] && verify_link "$link" "$rate"
  inst=$WAN_DIR/inst$NET
  rm -rf "$inst"
  sync
  run_launcher install "$link" "$inst" s1
  floor=$(floor_of "$LAST_BYTES" "$rate" "$rtt")
  row "$link" "install launcher" "$LAST_SECS" "$LAST_BYTES" "$floor" \
    "$(same_game "$GAME/v1" "$inst/game") $LAST_DETAILS"
  blobs=$RUNS/$link-install-blobs.urls
  cp "$RUNS/$link-install.urls" "$blobs"
  peers "$link" install "$blobs" "$floor"
  if [ "$UPDATE" = 1 ]; then
    sync
    run_launcher update "$link" "$inst" s2
    upFloor=$(floor_of "$LAST_BYTES" "$rate" "$rtt")
    row "$link" "update launcher" "$LAST_SECS" "$LAST_BYTES" "$upFloor" \
      "$(same_game "$GAME/v2" "$inst/game") $LAST_DETAILS"
    cp "$RUNS/$link-update.urls" "$RUNS/$link-update-blobs.urls"
    peers "$link" update "$RUNS/$link-update-blobs.urls" "$upFloor"
  fi
  total=$(wc -l <"$blobs")
  if [ "$CUT" != 0 ]; then
    rm -rf "$inst"
    sync
    (
      wait_third "$total"
      echo "cut at $(now)" >"$RUNS/$link-cut.txt"
      "$WAN/link.sh" cut "$CUT"
      echo "restored at $(now)" >>"$RUNS/$link-cut.txt"
    ) &
    cutter=$!
    run_launcher cut "$link" "$inst" s1
    wait "$cutter" || true
    row "$link" "install, cut ${CUT}s" "$LAST_SECS" "$LAST_BYTES" "$floor" \
      "$(same_game "$GAME/v1" "$inst/game") $LAST_DETAILS"
    if [ "$LAST_RC" != 0 ]; then
      run_launcher cut-next "$link" "$inst" s1
      row "$link" "install, run after the cut" "$LAST_SECS" "$LAST_BYTES" - \
        "$(same_game "$GAME/v1" "$inst/game") $LAST_DETAILS"
    fi
  fi
  if [ "$INTERRUPT" = 1 ]; then
    rm -rf "$inst"
    sync
    (
      wait_third "$total"
      kill -KILL "$(cat "$RUNS/$link-killed.pid")" && echo "killed at $(now)" >"$RUNS/$link-kill.txt"
    ) &
    killer=$!
    run_launcher killed "$link" "$inst" s1
    wait "$killer" || true
    row "$link" "install, killed at 1/3" "$LAST_SECS" "$LAST_BYTES" - "$LAST_DETAILS"
    run_launcher resume "$link" "$inst" s1
    row "$link" "install, resumed" "$LAST_SECS" "$LAST_BYTES" "$floor" \
      "$(same_game "$GAME/v1" "$inst/game") $LAST_DETAILS"
  fi
  rm -rf "$inst"
  "$WAN/serve.sh" stop
  "$WAN/link.sh" down
done

# Summary: seconds and ratio to the floor, a column per runner.
{
  echo
  printf '%-22s %-8s %-18s' link run launcher
  for p in $PEERS; do printf ' %-18s' "$p"; done
  for s in "${summary[@]}"; do
    IFS=$'\t' read -r link what secs r <<<"$s"
    case $what in
      *", "*) ;;
      *" launcher") printf '\n%-22s %-8s %-18s' "$link" "${what% launcher}" "$secs s (${r}x)" ;;
      *) printf ' %-18s' "$secs s (${r}x)" ;;
    esac
  done
  echo
  for s in "${summary[@]}"; do
    IFS=$'\t' read -r link what secs r <<<"$s"
    [[ $what == *", "* ]] && printf '%-22s %-28s %s s%s\n' "$link" "$what" "$secs" \
      "$([ "$r" != - ] && echo " (${r}x)")"
  done
} | tee -a "$WAN_DIR/summary.txt"
