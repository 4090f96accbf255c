#!/bin/sh
# The Wine prefix script against stand-in Wine commands: a prefix is made
# once, reused while the same Wine is installed, and made again when the
# Wine version or the architectures Wine is installed for change, or when
# its marker does not say which Wine made it.
#   wine_prefix_test.sh WINE_PREFIX_SH WORKDIR
set -e
script=$1
work=$2
[ -n "$script" ] && [ -n "$work" ] || { echo "usage: wine_prefix_test.sh WINE_PREFIX_SH WORKDIR" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/bin"
stubs=$work/bin
made=$work/made
: > "$made"

# wine: --version from FAKE_WINE_VERSION, everything else does nothing.
cat > "$stubs/wine" <<'STUB'
#!/bin/sh
[ "$1" = --version ] && { echo "$FAKE_WINE_VERSION"; exit 0; }
exit 0
STUB
# wineboot: makes the prefix's tree and counts the prefixes made.
cat > "$stubs/wineboot" <<'STUB'
#!/bin/sh
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
echo made >> "$FAKE_MADE"
STUB
printf '#!/bin/sh\nexit 0\n' > "$stubs/wineserver"
# dpkg-query: libwine installed for the architectures in FAKE_ARCHS.
cat > "$stubs/dpkg-query" <<'STUB'
#!/bin/sh
for a in $FAKE_ARCHS; do echo "ii  $a"; done
STUB
chmod +x "$stubs"/*

fails=0
prefix=$work/prefix
step() {   # step NAME VERSION ARCHS EXPECTED_MADE_COUNT
  FAKE_WINE_VERSION=$2 FAKE_ARCHS=$3 FAKE_MADE=$made PATH="$stubs:$PATH" sh "$script" "$prefix" >/dev/null
  n=$(wc -l < "$made")
  if [ "$n" -ne "$4" ]; then
    echo "FAIL $1: $n prefixes made, expected $4"
    fails=$((fails + 1))
  elif ! grep -q "$2" "$prefix/.lumivo-ready"; then
    echo "FAIL $1: the marker does not name the Wine that made the prefix:"
    cat "$prefix/.lumivo-ready"
    fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
step "a new prefix is made"                      "wine-8.0" "amd64"      1
step "the same Wine reuses it"                   "wine-8.0" "amd64"      1
step "wine32:i386 added: made again"             "wine-8.0" "amd64 i386" 2
step "reused again"                              "wine-8.0" "amd64 i386" 2
step "another Wine version: made again"          "wine-9.0" "amd64 i386" 3
step "the 32-bit half removed: made again"       "wine-9.0" "amd64"      4
: > "$prefix/.lumivo-ready"
step "a marker that names no Wine: made again"   "wine-9.0" "amd64"      5
[ "$fails" -eq 0 ] && echo "all 7 cases hold" && exit 0
echo "$fails of 7 cases failed"
exit 1
