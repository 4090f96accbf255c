#!/bin/sh
# Runs the sh blocks of docs/firmware-kit.md in order, as a new user would
# type them: HOME an empty folder, in a checkout whose build/ is this
# build; then checks what they printed.
#   doc_test.sh DOC BUILD_DIR
set -e
doc=$1; build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/home" "$tmp/checkout"
ln -s "$build" "$tmp/checkout/build"
awk '/^```sh$/ { on = 1; next } /^```/ { on = 0 } on' "$doc" > "$tmp/commands.sh"
[ -s "$tmp/commands.sh" ] || { echo "no sh blocks in $doc" >&2; exit 1; }
if ! (cd "$tmp/checkout" && HOME="$tmp/home" timeout 300 sh -ex "$tmp/commands.sh"; wait) > "$tmp/out.txt" 2>&1; then
  cat "$tmp/out.txt"
  echo "the commands of $doc failed" >&2
  exit 1
fi
fail=0
for want in "blink is running" "Breakpoint 1, Main () at " \
            "$tmp/home/s3c44b0x/share/s3c44b0x-board/images/keys/Tastel.elf"; do
  grep -qF "$want" "$tmp/out.txt" || { echo "missing from the output: $want" >&2; fail=1; }
done
[ $fail = 0 ] || cat "$tmp/out.txt"
exit $fail
