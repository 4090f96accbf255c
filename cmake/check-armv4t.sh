#!/bin/sh
# Rejects an image that the ARM7TDMI could not run: Thumb code (unless the
# fourth argument is "thumb": an image built to hold Thumb code on purpose),
# or any instruction newer than ARMv4T.
#   check-armv4t.sh ELF [OBJDUMP [READELF [thumb]]]
elf=$1; objdump=${2:-arm-none-eabi-objdump}; readelf=${3:-arm-none-eabi-readelf}; thumb=$4
arch=$($readelf -A "$elf" | sed -n 's/.*Tag_CPU_arch: *//p' | head -n 1)
if [ -n "$arch" ] && [ "$arch" != "v4T" ] && [ "$arch" != "v4" ]; then
  echo "$elf: built for $arch, not ARMv4T" >&2; exit 1
fi
if [ "$thumb" != thumb ] && $readelf -s "$elf" | awk '{print $8}' | grep -q '^\$t'; then
  echo "$elf: contains Thumb code" >&2; exit 1
fi
bad=$($objdump -d --no-show-raw-insn "$elf" |
  awk -F'\t' 'NF >= 2 { split($2, w, /[ .]/); print w[1] }' |
  grep -E '^(blx|clz|ldrd|strd|pld|bkpt|qadd|qsub|qdadd|qdsub|smla[bt][bt]|smlaw[bt]|smul[bt][bt]|smulw[bt]|smlal[bt][bt]|ldrex|strex|rev|rev16|sxtb|sxth|uxtb|uxth|dmb|dsb|isb|mcrr|mrrc|cps|srs|rfe|setend)' |
  sort -u | tr '\n' ' ')
if [ -n "$bad" ]; then
  echo "$elf: instructions the ARM7TDMI does not have: $bad" >&2; exit 1
fi
exit 0
