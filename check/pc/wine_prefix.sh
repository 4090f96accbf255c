#!/bin/sh
# Makes the Wine prefix that the Windows tests of Lumivo share: created
# once (about half a minute) and reused by later runs while it is complete
# and was made by the Wine installed now.  Its ready marker records the
# Wine version and the architectures Wine is installed for (adding
# wine32:i386 changes the DLLs a prefix needs: one made before it cannot
# load the 32-bit kernel32.dll), and the prefix is made again when either
# differs.
# Chinese dialog fonts are mapped to an installed CJK font, Wine draws the
# window frames itself (there is no window manager under Xvfb), and the
# caption-button font is in place.
#   wine_prefix.sh DIR [required]   (required: fail without Wine)
set -e
dir=$1
[ -n "$dir" ] || { echo "usage: wine_prefix.sh DIR" >&2; exit 2; }
if ! command -v wine >/dev/null 2>&1; then
  [ "$2" = required ] && { echo "wine is not installed (tools/deps.sh test installs it)" >&2; exit 1; }
  echo "wine is not installed: the Windows tests of Lumivo will skip (tools/deps.sh installs it)"
  exit 0
fi
# The Wine that makes the prefix: its version line and the architectures
# of its installed library package (or, without dpkg, of the Windows DLL
# directories it ships).
wine_stamp() {
  version=$(wine --version 2>/dev/null | head -n 1)
  archs=
  if command -v dpkg-query >/dev/null 2>&1; then
    archs=$(dpkg-query -W -f='${db:Status-Abbrev} ${Architecture}\n' libwine 2>/dev/null |
            awk '$1 == "ii" { print $2 }' | sort -u | tr '\n' ' ')
  fi
  if [ -z "$archs" ]; then
    archs=$(ls -d /usr/lib/wine/*-windows /usr/lib/*/wine/*-windows /usr/lib*/wine/*-windows 2>/dev/null |
            sed 's|.*/||' | sort -u | tr '\n' ' ')
  fi
  printf 'wine: %s\narchitectures: %s\n' "$version" "$archs"
}
stamp=$(wine_stamp)
if [ -f "$dir/.lumivo-ready" ]; then
  [ "$(cat "$dir/.lumivo-ready")" = "$stamp" ] && exit 0
  echo "the Wine installation changed since the prefix in $dir was made: making it again"
fi
rm -rf "$dir"
mkdir -p "$dir"
export WINEPREFIX="$dir" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
for font in 宋体 SimSun; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d 'WenQuanYi Zen Hei' /f >/dev/null 2>&1
done
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w
for f in /usr/share/wine/fonts/marlett.ttf; do
  [ -f "$f" ] && cp "$f" "$dir/drive_c/windows/Fonts/"
done
printf '%s\n' "$stamp" > "$dir/.lumivo-ready"
echo "Wine prefix ready in $dir"
