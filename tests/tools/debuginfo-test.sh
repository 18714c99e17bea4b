#!/usr/bin/env bash
# Debug information in the images changes nothing that is flashed: every shipped image's .elf
# carries DWARF line tables and variables, and the .bin and .hex of a build without it are the
# same bytes. That second build also takes compiler options of one's own (CMAKE_C_FLAGS and
# CMAKE_CXX_FLAGS), which must not displace the CPU options (the finishing step fails on any
# object that is not ARMv6-M code).
#
#   debuginfo-test.sh SOURCE_DIR BUILD_DIR LTO OPTIMIZE
set -uo pipefail

src=${1:?usage: debuginfo-test.sh SOURCE_DIR BUILD_DIR LTO OPTIMIZE}
build=${2:?}
lto=${3:?}
optimize=${4:?}
manifest=$build/firmware/images.tsv
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

images=$(awk -F '\t' '!/^#/ && $2 == "image" { print $1 }' "$manifest")
[ -n "$images" ] || { echo "FAIL: no shipped images in $manifest"; exit 1; }

for name in $images; do
  elf=$build/firmware/$name/$name.elf
  sections=$(arm-none-eabi-readelf -S -W "$elf") || { bad "cannot read $elf"; continue; }
  for s in .debug_info .debug_line; do
    grep -q " $s " <<<"$sections" || bad "$name.elf has no $s"
  done
done
# A global of the chip layer and a line of an image's own source, by name.
info=$(arm-none-eabi-readelf --debug-dump=info "$build/firmware/blinkdelay/blinkdelay.elf" 2>/dev/null)
grep -q 'DW_AT_name.*: SystemCoreClock$' <<<"$info" || bad "blinkdelay.elf does not describe SystemCoreClock"
lines=$(arm-none-eabi-readelf --debug-dump=decodedline "$build/firmware/blinkdelay/blinkdelay.elf" 2>/dev/null)
grep -q '^main.cpp ' <<<"$lines" || bad "blinkdelay.elf has no lines of its main.cpp"

plain=$("$src/tests/tools/firmware-variant.sh" "$src" "$build" nodebug "$images" \
  -DLPC_DEBUG_INFO=OFF -DLPC_LTO="$lto" -DLPC_OPTIMIZE="$optimize" \
  "-DCMAKE_C_FLAGS=-Wshadow" "-DCMAKE_CXX_FLAGS=-Wshadow") || exit 1
for name in $images; do
  grep -q ' .debug_info ' <<<"$(arm-none-eabi-readelf -S -W "$plain/$name/$name.elf")" &&
    bad "$name.elf of the build without debug information has some"
  for ext in bin hex; do
    cmp -s "$build/firmware/$name/$name.$ext" "$plain/$name/$name.$ext" ||
      bad "$name.$ext differs with debug information"
  done
done
[ "$failures" -eq 0 ] && echo "$(wc -w <<<"$images") images: the same .bin and .hex with and without debug information"
exit "$failures"
