#!/bin/sh
# Makes the Wine prefix that the Windows tests of Lumivo share: created
# once (about half a minute) and reused by later runs while it is complete.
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
[ -f "$dir/.lumivo-ready" ] && exit 0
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
touch "$dir/.lumivo-ready"
echo "Wine prefix ready in $dir"
