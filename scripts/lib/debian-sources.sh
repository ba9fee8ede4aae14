# Fetching Debian's source packages through a private APT configuration: the
# machine's own archive and suites as deb-src, with lists and cache under
# $APT, so /etc/apt stays untouched. Sourced by the sysroot scripts, which set
# APT (the private configuration's folder) and WORK (where sources unpack).

apt_private() {  # apt-get|apt-cache, args...
  local tool=$1
  shift
  "$tool" -q -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts="$APT/sources.list.d" \
    -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" -o Dir::State::status=/dev/null \
    -o Debug::NoLocking=1 "$@"
}

write_apt_sources() {
  mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
  : >"$APT/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$APT/sources.list"
  fi
  rm -f "$APT/sources.list.d/"*.sources
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$APT/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$APT/sources.list"
  done
}

# Writes the private configuration and refreshes its lists; a failed refresh
# keeps the lists at hand. $1 names the caller in its messages.
update_apt_sources() {
  write_apt_sources
  if ! apt_private apt-get update >"$WORK/apt-update.log" 2>&1; then
    echo "$1: apt-get update failed (see $WORK/apt-update.log); using the lists at hand" >&2
  fi
}

source_version() {
  apt_private apt-cache showsrc --only-source "$1" 2>/dev/null |
    awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}

# Fetches one source package into $WORK/src, newest fetchable version first,
# sets FETCHED to the unpacked folder and appends "name version" to BUILT.
fetch() {
  local name=$1 v
  for v in $(apt_private apt-cache showsrc --only-source "$name" | awk '/^Version:/ {print $2}' | sort -rV); do
    if (cd "$WORK/src" && apt_private apt-get source --only-source -o APT::Sandbox::User=root "$name=$v") \
      >"$WORK/src/fetch-$name.log" 2>&1; then
      FETCHED=$(find "$WORK/src" -maxdepth 1 -type d -name "$name-*" | head -n 1)
      BUILT+="$name $v"$'\n'
      return 0
    fi
    echo "$name $v could not be fetched, trying an older one" >&2
  done
  echo "no version of $name could be fetched (see $WORK/src/fetch-$name.log)" >&2
  return 1
}

# Runs one build step with its output in $WORK/build-<name>.log, stops the
# script with the log's end when it fails, and adds its time to SUMMARY.
timed() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "== $name" >&2
  # A subshell of its own, so that errexit holds inside and a cd stays there.
  set +e
  (
    set -e
    "$@"
  ) >"$WORK/build-$name.log" 2>&1
  local rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    echo "$name failed; the end of $WORK/build-$name.log:" >&2
    tail -n 30 "$WORK/build-$name.log" >&2
    exit 1
  fi
  SUMMARY+=$(printf '%-16s %4ds' "build $name" $((SECONDS - start)))$'\n'
}

# A sysroot's stamp, $SYSROOT/versions: what the lists offered when it was
# built ("# listed") and what was built ("# built"). It is current while the
# listed part equals $1.
sysroot_is_current() {  # listed
  [ -f "$SYSROOT/versions" ] &&
    [ "$(sed -n '/^# listed$/,/^# built$/p' "$SYSROOT/versions" | sed '1d;$d')" = "${1%$'\n'}" ]
}

write_sysroot_stamp() {  # listed (BUILT holds what was built)
  {
    echo "# listed"
    printf '%s' "$1"
    echo "# built"
    printf '%s' "$BUILT"
  } >"$SYSROOT/versions"
}
