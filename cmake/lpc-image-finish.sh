#!/bin/sh
# The step after an image's link: checks that every object is ARMv6-M code, then writes the
# .bin and .hex a flasher takes, with the vector checksum in word 7 (two's complement of the
# sum of words 0..6, so that the boot ROM finds words 0..7 summing to 0), and checks that the
# code-read-protection word at 0x2FC protects nothing.
#
#   lpc-image-finish.sh OBJCOPY READELF IMAGE.elf [OBJECT.o | LIBRARY.a]...
set -eu

objcopy=$1
readelf=$2
elf=$3
shift 3
base=${elf%.elf}
name=${base##*/}

fail() {
  echo "error: $name: $*" >&2
  rm -f "$base.bin" "$base.hex" "$base.vectors.tmp" "$base.flash.tmp"
  exit 1
}

# Every object must carry Tag_CPU_arch v6S-M (ARMv6-M, the Cortex-M0+), one per archive member.
for obj in "$elf" "$@"; do
  attrs=$("$readelf" -A "$obj") || fail "cannot read the attributes of $obj"
  case $obj in
    *.a) members=$(printf '%s\n' "$attrs" | grep -c '^File: ' || true) ;;
    *) members=1 ;;
  esac
  good=$(printf '%s\n' "$attrs" | grep -c 'Tag_CPU_arch: v6S-M$' || true)
  others=$(printf '%s\n' "$attrs" | grep 'Tag_CPU_arch:' | grep -vc 'v6S-M$' || true)
  if [ "$good" -ne "$members" ] || [ "$others" -ne 0 ]; then
    fail "$obj is not built for ARMv6-M (readelf -A: Tag_CPU_arch: v6S-M expected)"
  fi
done

# The code below the CRP word is what the first link's packing chose (lpc810_low.ld): every
# pattern there placed exactly one input section and nothing else landed in .text. A mismatch
# would mean that the two links generated different code (sections LTO named differently).
low=${elf%/*}/link/lpc810_low.ld
if [ -f "$low" ] && [ -f "$base.map" ]; then
  mismatch=$(awk '
    FNR == NR { if ($0 ~ /^\*\(.*\)$/) { n = substr($0, 3, length($0) - 3); want[n]++ } else if ($0 ~ /\(.*\)$/) others++; next }
    /^\.text / { on = 1; next }
    on && /^[^ ]/ { on = 0 }
    on && /^ \.[^ ]/ { name = $1; if (NF >= 3) { size = $3; placed() } else pending = 1; next }
    on && pending && /^ +0x/ { size = $2; placed(); pending = 0 }
    function placed() { if (strtonum_(size) > 0) { got[name]++; total++ } }
    function strtonum_(h,   i, v, c) { v = 0; h = tolower(substr(h, 3)); for (i = 1; i <= length(h); i++) { c = index("0123456789abcdef", substr(h, i, 1)) - 1; v = v * 16 + c } return v }
    END {
      for (n in want) if (got[n] != want[n]) print n " placed " (got[n] + 0) " times"
      named = 0; for (n in want) named += want[n]
      if (total != named + others) print total " sections below 0x2FC, " named + others " chosen"
    }' "$low" "$base.map")
  [ -z "$mismatch" ] || fail "the code below 0x2FC is not what the first link chose: $mismatch"
fi

# Words 0..6 of the vector table, little-endian.
"$objcopy" -O binary -j .vectors "$elf" "$base.vectors.tmp"
sum=0
i=0
for byte in $(od -An -v -tu1 -N28 "$base.vectors.tmp"); do
  sum=$((sum + (byte << (8 * (i % 4)))))
  i=$((i + 1))
done
[ "$i" -eq 28 ] || fail "vector table too short"
check=$(((0x100000000 - (sum & 0xFFFFFFFF)) & 0xFFFFFFFF))

# Word 7 into the copy of the vector table, then the flash files from an ELF that carries it.
octal() { printf '\\%03o' $((($1 >> $2) & 255)); }
# shellcheck disable=SC2059  # the format holds the four bytes as octal escapes
printf "$(octal $check 0)$(octal $check 8)$(octal $check 16)$(octal $check 24)" |
  dd of="$base.vectors.tmp" bs=1 seek=28 conv=notrunc 2>/dev/null
# An empty section keeps no load address of its own (an image without initialised data has an
# empty .data at its RAM address), and would stretch the .bin up to RAM: leave such sections out.
empty=$("$readelf" -S -W "$elf" |
  sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\)  *PROGBITS  *[0-9a-f]\{8\} [0-9a-f]\{6\} 000000 .*/--remove-section=\1/p')
# shellcheck disable=SC2086  # one option per empty section
"$objcopy" $empty --update-section .vectors="$base.vectors.tmp" "$elf" "$base.flash.tmp"
"$objcopy" -O binary --gap-fill 0xff "$base.flash.tmp" "$base.bin"
"$objcopy" -O ihex "$base.flash.tmp" "$base.hex"
rm -f "$base.vectors.tmp" "$base.flash.tmp"

crp=$(od -An -v -tx1 -j 764 -N4 "$base.bin" | tr -d ' \n')
[ "$crp" = ffffffff ] || fail "the word at 0x2FC is $crp, not ffffffff: it could lock the chip"
