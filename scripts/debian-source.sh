# The cache folder and the source packages from the Debian archive this
# machine installs from, for the Windows cross builds (sourced by
# windows-toolchain.sh and windows-mosquitto.sh). The caller sets SUITE (the Debian release), DIR (its
# cache folder, which holds the private apt state) and SRC (where sources are
# unpacked).

# The Debian archive this machine installs from, as its apt sources name it
# (deb822 .sources stanzas first, then one-line sources.list entries). Once
# printed, the URI is cleared: awk runs the END rule after exit too.
archive() {
  local uri
  uri=$(awk -v suite="$SUITE" '
    function flush() { if (uri != "" && ok) { print uri; uri = ""; exit } uri = ""; ok = 0 }
    /^[ \t]*$/ { flush(); next }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) ok = 1 }
    END { flush() }' /etc/apt/sources.list.d/*.sources 2>/dev/null)
  [ -n "$uri" ] || uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed 's/\[[^]]*\]//' | awk -v suite="$SUITE" '$1 == "deb" && $3 == suite { print $2; exit }')
  [ -n "$uri" ] || { echo "no Debian $SUITE archive in this machine's apt sources" >&2; return 1; }
  echo "$uri"
}

# Source packages through a private apt configuration: the system's own
# sources and lists are not touched.
fetch_source() { # package version
  local pkg=$1 ver=$2 apt="$DIR/apt" uri
  if compgen -G "$SRC/$pkg-$ver*/" >/dev/null || compgen -G "$SRC/${pkg#qt6-}*-$ver*/" >/dev/null; then
    return
  fi
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  uri=$(archive)
  echo "deb-src $uri $SUITE main" >"$apt/sources.list"
  local opts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
              -o APT::Sandbox::User=root -o Debug::NoLocking=1)
  [ -f "$apt/updated" ] || { apt-get "${opts[@]}" update -qq >&2 && touch "$apt/updated"; }
  (cd "$SRC" && apt-get "${opts[@]}" source -qq "$pkg" >&2)
}

# Makes DIR (a folder of the cache root CACHE) absolute, the root created,
# and holds DIR's lock on fd 9 for the rest of the script; when another run
# finished the folder meanwhile, prints it and ends the script. Sets PREFIX.
claim_cache_dir() {
  mkdir -p "$CACHE"
  CACHE=$(cd "$CACHE" && pwd)
  DIR="$CACHE/$(basename "$DIR")"
  PREFIX="$DIR/prefix"
  exec 9>"$DIR.lock"
  flock 9
  if [ -f "$DIR/complete" ]; then echo "$DIR"; exit 0; fi
}
