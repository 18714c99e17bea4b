#!/usr/bin/env bash
# The two-link layout below the CRP word: what the packer chooses from a first link's map, and
# the finishing step's check that the second link placed exactly that.
#
#   layout-test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

src=${1:?usage: layout-test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: layout-test.sh SOURCE_DIR BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
bad() { echo "FAIL: $*"; failures=$((failures + 1)); }

# 1. The packer on a first link's map: code from LTO's temporary object (gone, so its
#    alignment comes from the addresses), a libgcc member (a lasting file, read for its
#    alignment) and a second plain .text from the temporary object.
libgcc=$(arm-none-eabi-gcc -mcpu=cortex-m0plus -mthumb -print-libgcc-file-name)
lto=$tmp/cc0.ltrans0.ltrans.o
cat > "$tmp/first.map" <<EOF
Linker script and memory map

.text           0x000000d4      0x26f
 .text.startup.main
                0x000000d4       0x40 $lto
 .text          0x00000114       0x14 $libgcc(_thumb1_case_uqi.o)
 .text          0x00000128        0x6 $lto
 .text.tiny     0x0000012e        0x2 $lto
 .text.big      0x00000132      0x200 $lto
 .rodata.k      0x00000333        0x5 $lto

.crp            0x00010000        0x4
EOF
(cd "$tmp" && cmake -DMAP=first.map -DREADELF=arm-none-eabi-readelf -DOUT=low.ld \
   -P "$src/cmake/lpc-pack-low.cmake") || bad "the packer fails on the fixture map"
# Largest first from 0xd4 to 0x2FC (552 bytes): big (512) fits, main (64) no longer does; the
# libgcc member by archive and member (another .text shares its name), the temporary object's
# plain .text not at all (no lasting name). Behind them k (at an odd address in the first link:
# aligned to 1) and tiny (at 2 mod 4: aligned to 2 at most, so one byte of padding, not three):
# 764 - (212 + 512 + 20 + 5 + 1 + 2) = 12 bytes left.
want="*(.text.big)
$libgcc:_thumb1_case_uqi.o(.text)
*(.rodata.k)
*(.text.tiny)"
got=$(sed 1d "$tmp/low.ld" 2>/dev/null)
[ "$got" = "$want" ] || { bad "the packer chose:"; echo "$got"; echo "instead of:"; echo "$want"; }
grep -q '(12 bytes left)' "$tmp/low.ld" || bad "the gap is not 12 bytes: $(head -1 "$tmp/low.ld")"

# 2. The finishing step on a built image: it passes as built, and fails when the second link's
#    code below 0x2FC is not what the list chose (a pattern that placed nothing, a section
#    below that no pattern chose).
image=$build/firmware/blinktick
finish() {
  sh "$src/cmake/lpc-image-finish.sh" arm-none-eabi-objcopy arm-none-eabi-readelf "$tmp/img/blinktick.elf" 2>&1
}
mkdir -p "$tmp/img/link"
cp "$image/blinktick.elf" "$image/blinktick.map" "$tmp/img/"
cp "$image/link/lpc810_low.ld" "$tmp/img/link/"
out=$(finish) || bad "the finishing step fails on blinktick as built: $out"
cp "$image/link/lpc810_low.ld" "$tmp/img/link/lpc810_low.ld"
echo '*(.text.noSuchFunction)' >> "$tmp/img/link/lpc810_low.ld"
out=$(finish) && bad "a chosen section that the link did not place passes"
grep -q 'noSuchFunction placed 0 times' <<< "$out" || bad "not named: $out"
sed '2d' "$image/link/lpc810_low.ld" > "$tmp/img/link/lpc810_low.ld"
out=$(finish) && bad "a section below 0x2FC that was not chosen passes"
grep -q 'sections below 0x2FC' <<< "$out" || bad "not told: $out"

# 3. Another generator: with Unix Makefiles each link runs in the folder of its CMakeLists.txt,
#    where two images of one folder (cyclenode2 and its test-only twin) once took each other's
#    packing list. The whole firmware builds, every image passing the finishing step.
if cmake -S "$src/firmware" -B "$tmp/make" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
     -DCMAKE_BUILD_TYPE=MinSizeRel >"$tmp/make.log" 2>&1; then
  make -C "$tmp/make" -j "$(nproc)" >>"$tmp/make.log" 2>&1 ||
    { bad "the firmware does not build with Unix Makefiles:"; grep -E 'error|Error' "$tmp/make.log" | head -5; }
else
  bad "the firmware does not configure with Unix Makefiles:"; tail -5 "$tmp/make.log"
fi

[ "$failures" -eq 0 ] && echo "layout: all cases pass"
exit $((failures > 0))
