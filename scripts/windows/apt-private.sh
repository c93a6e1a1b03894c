# Sourced by the Windows dependency build: apt through a private configuration that lists only
# bookworm's source pool, so the system's own apt configuration, lists and caches stay untouched.
# Needs: $apt_dir (a folder of its own).

# The Debian mirror the system already uses for bookworm main, from its deb822 or one-line sources.
system_debian_uri() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && comps ~ /(^| )main( |$)/ && enabled != "no" && uri != "") { print uri; found = 1; exit } types = suites = comps = uri = enabled = "" }
         /^[[:space:]]*$/ { flush(); next }
         /^#/ { next }
         tolower($1) == "types:" { $1 = ""; types = $0 }
         tolower($1) == "suites:" { $1 = ""; suites = $0 }
         tolower($1) == "components:" { $1 = ""; comps = $0 }
         tolower($1) == "uris:" { uri = $2 }
         tolower($1) == "enabled:" { enabled = tolower($2) }
         END { if (!found) flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && $3 == "bookworm" { for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit } }'
  done
}

apt_private() {
  apt-get -q -o APT::Sandbox::User=root -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$apt_dir/lists" \
    -o Dir::Cache="$apt_dir/cache" -o Dir::State::Status=/dev/null "$@"
}

apt_private_update() {
  local uri
  uri="$(system_debian_uri | head -n1)"
  if [ -z "$uri" ]; then
    echo "windows-deps: no bookworm main source in the system's apt configuration" >&2
    return 1
  fi
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri bookworm main" \
    >"$apt_dir/sources.list"
  apt_private update >/dev/null
}
